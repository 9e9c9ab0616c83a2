/*
 * Converts sweep limits to phase steps and keeps the signed increment in line with step size and
 * direction.
 */
#include "Ravlin/dsp/ClampedAccumulator.h"

#include "Ravlin/dsp/FixedPoint.h"

CClampedAccumulator::~CClampedAccumulator() = default;

void CClampedAccumulator::SetMinFrequency(double f)
{
    m_minimum = fx::TruncToInt(f * 4294967296.0);
}

void CClampedAccumulator::SetMaxFrequency(double f)
{
    // A limit of 0.25 gives 1073741824; 0.5 would give 2^31, which wraps to the most negative
    // word.
    m_maximum = fx::TruncToInt(f * 4294967296.0);
}

void CClampedAccumulator::SetStep(int32_t s)
{
    m_step = s;
    // Step() adds this increment without consulting the direction, so it is rebuilt here: a step
    // of 5 becomes -5 while falling.
    m_delta = m_falling ? fx::Neg(s) : s;
}

void CClampedAccumulator::SetDirection(bool falling)
{
    m_falling = falling ? 1 : 0;
    m_delta = m_falling ? fx::Neg(m_step) : m_step;
}

