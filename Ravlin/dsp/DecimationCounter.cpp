/*
 * Sets the averager's block length and output shift; a value out of range leaves the old setting.
 */
#include "Ravlin/dsp/DecimationCounter.h"

#include "Ravlin/dsp/FixedPoint.h"

CDecimationCounter::~CDecimationCounter() = default;

void CDecimationCounter::SetLength(int32_t n)
{
    if (n > 0)
    {
        m_length = n;
        m_countdown = n;
    }
}

// The output is the block's mean only when the length is 2^n, such as 8 values with a shift of 3.
void CDecimationCounter::SetShift(uint32_t n)
{
    if (n >= 1 && n <= 15)
    {
        m_shift = n;
    }
}

