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

int32_t CSymbolTimingLoop::Quantize(int32_t x) const
{
    if (x >= m_maximum)
    {
        return m_levels - 1;
    }
    if (x <= m_minimum)
    {
        return 0;
    }
    return fx::Sar(fx::Add(x, m_bias), m_levelShift);
}

bool CSymbolTimingLoop::ComputeError(int32_t levelA, int32_t levelB)
{
    int32_t error = 0;
    uint32_t flags = 0;
    if (m_enableB && levelB != m_previousLevelB)
    {
        const int32_t t =
            fx::Add(fx::Shl(fx::Add(m_previousLevelB, levelB), m_halfLevelShift), m_minimum);
        error = fx::Sub(m_midB, t);
        if (levelB > m_previousLevelB)
        {
            error = fx::Neg(error);
        }
        flags = 2;
    }
    if (m_enableA && levelA != m_previousLevelA)
    {
        const int32_t t =
            fx::Add(fx::Shl(fx::Add(m_previousLevelA, levelA), m_halfLevelShift), m_minimum);
        error = fx::Add(error, levelA > m_previousLevelA ? fx::Sub(t, m_midA) : fx::Sub(m_midA, t));
        if (m_enableB)
        {
            error = error >> 1;
        }
        flags |= 1;
    }
    m_error = error;
    m_errorFlags = flags;
    m_previousLevelA = levelA;
    m_previousLevelB = levelB;
    return flags != 0;
}

bool CSymbolTimingLoop::Update(int32_t a, int32_t b)
{
    if (m_firstHalf)
    {
        m_midA = a;
        m_midB = b;
        m_error = 0;
        m_firstHalf = 0;
    }
    else
    {
        m_symbolA = a;
        m_symbolB = b;
        if (ComputeError(Quantize(a), Quantize(b)))
        {
            m_filteredError = m_error;
            if (m_filterEnable)
            {
                m_errorFilter.Filter(m_filteredError);
            }
            Step(m_filteredError);
            m_lock.Update(m_filteredError);
            if (SetAcquire(!m_lock.IsLocked()))
            {
                // Keep the rate where the loop had it: the integrator's share
                // moves into the sweep before the gains change.
                m_sweep.SetValue(
                    fx::Add(fx::Sar(GetIntegrator(), GetIntegratorShift()), m_sweep.GetValue()));
                ResetIntegrator();
            }
            const int32_t rate = fx::Add(m_sweep.GetValue(), GetOutput());
            if (rate > m_sweep.GetMax() || rate < m_sweep.GetMin())
            {
                ResetIntegrator();
            }
        }
        m_firstHalf = 1;
    }
    if (!m_lock.IsLocked())
    {
        m_sweep.Step();
    }
    return m_firstHalf != 0;
}
