#include "Ravlin/dsp/SymbolTimingLoop.h"

#include "Ravlin/dsp/FixedPoint.h"

namespace
{

// The smallest s in 0..31 with 2^s >= v, 32 when none.
uint32_t CeilLog2(int32_t v)
{
    for (uint32_t s = 0; s < 32; ++s)
    {
        if ((int64_t{1} << s) >= v)
        {
            return s;
        }
    }
    return 32;
}

} // namespace

CSymbolTimingLoop::CSymbolTimingLoop()
{
    ComputeLevels();
}

CSymbolTimingLoop::~CSymbolTimingLoop() = default;

void CSymbolTimingLoop::SetRange(int32_t v)
{
    if (v > 1 && v < 65536)
    {
        m_maximum = v;
        m_minimum = -v;
        ComputeLevels();
    }
}

void CSymbolTimingLoop::ComputeLevels()
{
    const int32_t step = fx::Div(fx::Sub(m_maximum, m_minimum), m_levels - 1);
    m_levelShift = CeilLog2(step);
    m_bias = fx::Sub(step >> 1, m_minimum);
    m_halfLevelShift = m_levelShift == 0 ? 0 : m_levelShift - 1;
    // A range below 128 would need a left shift; such soft values are
    // already within the byte, so the shift stays 0.
    const uint32_t t = CeilLog2(m_maximum);
    m_softShift = t > 7 ? t - 7 : 0;
}



