#pragma once
// An owned block of samples: element count x element size bytes.
#include <cstdint>
#include <memory>

class CSampleBuffer
{
public:
    CSampleBuffer() = default;
    CSampleBuffer(CSampleBuffer&&) noexcept = default;
    CSampleBuffer& operator=(CSampleBuffer&&) noexcept = default;

    // Replaces the block, zero-filled, only when count x elementSize differs
    // from the present byte size; an equal size keeps the old block and the
    // old numbers. False (and nothing changed) when the memory cannot be had.
    bool Allocate(uint32_t count, uint32_t elementSize);

    uint8_t* Data() { return m_data.get(); }
    const uint8_t* Data() const { return m_data.get(); }
    uint32_t ByteSize() const { return m_count * m_elementSize; }
    uint32_t ElementSize() const { return m_elementSize; }
    uint32_t ElementCount() const { return m_count; }

private:
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_count = 0;
    uint32_t m_elementSize = 0;
};
