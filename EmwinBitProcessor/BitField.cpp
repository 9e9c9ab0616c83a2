/*
 * Turns a first and last bit number into byte indexes, a shift and a mask once, in the
 * constructor, and moves field values in and out of byte arrays with them. Read and Write do not
 * check the array, so Fits must have passed first.
 */
#include "EmwinBitProcessor/BitField.h"

CBitField::CBitField(uint32_t first, uint32_t last)
    : m_first(first > last ? last : first), m_last(last), m_firstByte(m_first / 8),
      m_lastByte(m_last / 8), m_width(m_last - m_first + 1), m_rightShift(7 - (m_last % 8)),
      m_firstByteMask(static_cast<uint8_t>((1u << (8 - (m_first % 8))) - 1))
{
}

bool CBitField::Fits(size_t length) const
{
    // The lower bound matters: bits 0 to 4294967295 make the 32-bit width wrap to 0.
    return m_width >= 1 && m_width <= 32 && m_lastByte < length;
}

uint32_t CBitField::Read(const uint8_t* bytes) const
{
    uint64_t v = bytes[m_firstByte] & m_firstByteMask;
    for (uint32_t i = m_firstByte + 1; i <= m_lastByte; ++i)
        v = (v << 8) | bytes[i];
    return static_cast<uint32_t>(v >> m_rightShift);
}

void CBitField::Write(uint64_t value, uint8_t* bytes) const
{
    const uint64_t fieldMask = m_width >= 64 ? ~0ull : ((1ull << m_width) - 1);
    const uint8_t firstKeep = static_cast<uint8_t>(~m_firstByteMask);
    const uint8_t lastKeep = static_cast<uint8_t>((1u << m_rightShift) - 1);
    const uint8_t oldFirst = bytes[m_firstByte];
    const uint8_t oldLast = bytes[m_lastByte];

    // Example: 0xAB into bits 34-41 has m_rightShift 6, so w is 0x2AC0. Byte 5 gets 0xC0 and byte
    // 4 gets 0x2A; then the top two bits of byte 4 and the low six of byte 5 are put back from the
    // saved copies.
    uint64_t w = (value & fieldMask) << m_rightShift;
    for (uint32_t i = m_lastByte + 1; i-- > m_firstByte;)
    {
        bytes[i] = static_cast<uint8_t>(w);
        w >>= 8;
    }
    bytes[m_firstByte] = static_cast<uint8_t>(bytes[m_firstByte] | (oldFirst & firstKeep));
    bytes[m_lastByte] = static_cast<uint8_t>(bytes[m_lastByte] | (oldLast & lastKeep));
}

void CBitField::PackBits(uint8_t* dest, const uint8_t* src, size_t n, bool msbFirst)
{
    for (size_t g = 0; g < n / 8; ++g)
    {
        uint8_t v = 0;
        for (unsigned b = 0; b < 8; ++b)
        {
            if (src[g * 8 + b] != 0)
                v = static_cast<uint8_t>(v | (msbFirst ? 0x80u >> b : 1u << b));
        }
        dest[g] = v;
    }
}
