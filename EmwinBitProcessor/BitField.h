#pragma once
// Bit-range arithmetic shared by the frame buffer and the deframer's bit
// packing. Bits are numbered big-endian as transmitted: bit 0 is the most
// significant bit of byte 0, bit 8 the most significant bit of byte 1.
#include <cstddef>
#include <cstdint>

class CBitField
{
public:
    // The field from bit `first` to bit `last`, both included. A first bit
    // above the last is taken as the last (a one-bit field).
    CBitField(uint32_t first, uint32_t last);

    uint32_t FirstByte() const { return m_firstByte; }
    uint32_t LastByte() const { return m_lastByte; }
    uint32_t Width() const { return m_width; }

    // Whether the field lies within a buffer of `length` bytes and is 1 to 32
    // bits wide, the only fields Read and Write accept.
    bool Fits(size_t length) const;

    // The field's value, big-endian. The caller checks Fits first: an
    // unaligned 32-bit field touches five bytes, so the sum is kept in 64 bits.
    uint32_t Read(const uint8_t* bytes) const;

    // Writes the low Width() bits of `value`, leaving every other bit of the
    // touched bytes as it was. Higher bits of `value` are dropped so that a
    // too-large value cannot spill into the neighbouring fields.
    void Write(uint64_t value, uint8_t* bytes) const;

    // Packs n / 8 groups of eight source bytes into n / 8 destination bytes,
    // a non-zero source byte setting its bit. With msbFirst the first byte of
    // a group becomes the most significant bit, otherwise the least
    // significant. A trailing group of fewer than eight bytes is not packed.
    static void PackBits(uint8_t* dest, const uint8_t* src, size_t n, bool msbFirst);

private:
    uint32_t m_first;
    uint32_t m_last;
    uint32_t m_firstByte;
    uint32_t m_lastByte;
    uint32_t m_width;
    unsigned m_rightShift;   // bits below the field in its last byte
    uint8_t m_firstByteMask; // the field's bits in its first byte
};
