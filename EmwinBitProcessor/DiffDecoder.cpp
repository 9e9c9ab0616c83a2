/*
 * Decodes each received bit by comparing it with the one before; SetMode picks the comparison and
 * sets the first reference level, and Decode then carries the last bit over from call to call.
 */
#include "EmwinBitProcessor/DiffDecoder.h"

bool CDiffDecoder::SetMode(uint32_t mode)
{
    m_mode = mode;
    if (mode == kNrzM)
        m_previousBit = 1;
    else if (mode == kNone || mode == kNrzS)
        m_previousBit = 0;
    return true;
}

uint8_t CDiffDecoder::Decode(uint32_t bit)
{
    bit &= 1u;
    uint32_t out = 0;
    switch (m_mode)
    {
    case kNone:
        out = bit;
        break;
    case kNrzM:
        out = bit != m_previousBit ? 1u : 0u;
        break;
    case kNrzS:
        out = bit == m_previousBit ? 1u : 0u;
        break;
    default:
        return 0;
    }
    m_previousBit = bit;
    return static_cast<uint8_t>(out);
}
