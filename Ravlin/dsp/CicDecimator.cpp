/*
 * Sets the decimation ratio and restarts both rails from zero, so no old integrator state meets
 * the new divisor.
 */
#include "Ravlin/dsp/CicDecimator.h"

CCicDecimator::~CCicDecimator() = default;

bool CCicDecimator::SetRatio(uint32_t ratio)
{
    if (ratio < 1 || ratio > kMaxRatio)
    {
        return false;
    }
    m_ratio = ratio;
    m_countdown = ratio;
    m_divisor = static_cast<int32_t>(ratio * ratio * ratio);
    m_outA = 0;
    m_outB = 0;
    m_a = Rail{};
    m_b = Rail{};
    return true;
}
