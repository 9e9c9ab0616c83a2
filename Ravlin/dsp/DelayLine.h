#pragma once

#include <cstdint>

// Delay line of the real-input path: with length L each sample comes out
// L - 1 samples later.
class CDelayLine
{
public:
    static constexpr int32_t kCapacity = 200;

    CDelayLine();
    virtual ~CDelayLine();

    int32_t GetCapacity() const { return kCapacity; }
    uint32_t GetLength() const { return m_length; }
    // 1..capacity; anything else changes nothing. The ring is kept; the
    // position restarts when it lies beyond the new length.
    bool SetLength(uint32_t length);

    // Per sample: writes x, returns the sample written length - 1 calls ago.
    int32_t Delay(int32_t x)
    {
        m_ring[m_position] = x;
        ++m_position;
        if (m_position >= m_length)
        {
            m_position = 0;
        }
        return m_ring[m_position];
    }

private:
    uint32_t m_position = 0;
    uint32_t m_length = 1;
    int32_t m_ring[kCapacity] = {};
};
