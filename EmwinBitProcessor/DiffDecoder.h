#pragma once
// Differential decoder for the line codes the broadcast may use. NRZ-M
// (mark): a 1 is sent as a change of level, so a receiver locked to the
// inverted carrier phase still decodes the right bits after the first one.
// Bits in and out are 0 or 1; only the lowest bit of an input counts.
#include <cstdint>

class CDiffDecoder
{
public:
    enum : uint32_t
    {
        kNone = 0, // bits pass unchanged
        kNrzM = 1, // 1 where the level changed
        kNrzS = 2, // 1 where the level stayed
    };

    CDiffDecoder() = default;
    virtual ~CDiffDecoder() = default;

    // Stores the mode and starts the level history from it: 1 for NRZ-M
    // (the level an NRZ-M sender starts from), 0 for none and NRZ-S. Any
    // other mode is stored too; the decoder then outputs only zeros and the
    // history stays as it was. Returns true.
    bool SetMode(uint32_t mode);

    // One received bit (0 or 1) to one decoded bit (0 or 1).
    uint8_t Decode(uint32_t bit);

    uint32_t Mode() const { return m_mode; }
    uint32_t PreviousBit() const { return m_previousBit; }

private:
    uint32_t m_previousBit = 1;
    uint32_t m_mode = kNrzM;
};
