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

void CDecimationCounter::SetShift(uint32_t n)
{
    if (n >= 1 && n <= 15)
    {
        m_shift = n;
    }
}

bool CDecimationCounter::Add(int32_t value)
{
    m_sum = fx::Add(m_sum, value);
    if (--m_countdown > 0)
    {
        return false;
    }
    m_countdown = m_length;
    m_output = fx::Sar(m_sum, m_shift);
    m_sum = 0;
    return true;
}
