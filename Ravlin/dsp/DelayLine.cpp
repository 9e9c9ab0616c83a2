/*
 * Changes the delay length while keeping the stored samples.
 */
#include "Ravlin/dsp/DelayLine.h"

CDelayLine::CDelayLine() = default;

CDelayLine::~CDelayLine() = default;

bool CDelayLine::SetLength(uint32_t length)
{
    if (length < 1 || length > static_cast<uint32_t>(kCapacity))
    {
        return false;
    }
    m_length = length;
    // Delay() writes before it wraps, so a position beyond the new length would put one sample
    // where it is not read back.
    if (m_position >= m_length)
    {
        m_position = 0;
    }
    return true;
}
