#pragma once
// Packs bits into bytes, the first bit added the most significant. Used for
// the Viterbi channel's decoded stream and for packed hard decisions.
// Bits are one byte or word each; only the lowest bit counts.
#include <cstdint>

class CBitPacker
{
public:
    CBitPacker() = default;
    virtual ~CBitPacker() = default;

    void Reset()
    {
        m_bitCount = 0;
        m_accumulator = 0;
    }

    // Adds one bit; true when it completed a byte, which Byte() then holds.
    // The bit after a completed byte starts the next one.
    bool AddBit(uint32_t bit)
    {
        if (m_bitCount == kBitsPerByte)
            Reset();
        m_accumulator = 2 * m_accumulator + (bit & 1u);
        ++m_bitCount;
        return m_bitCount == kBitsPerByte;
    }

    // The bits added so far, right-aligned; a whole byte after AddBit
    // returned true.
    uint8_t Byte() const { return static_cast<uint8_t>(m_accumulator & 0xFFu); }
    uint32_t BitCount() const { return m_bitCount; }

private:
    static constexpr uint32_t kBitsPerByte = 8;
    uint32_t m_bitCount = 0;    // 0 .. 8
    uint32_t m_accumulator = 0; // the first bit added highest
};
