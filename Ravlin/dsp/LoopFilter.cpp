#include "Ravlin/dsp/LoopFilter.h"

#include "Ravlin/dsp/FixedPoint.h"

CLoopFilter::~CLoopFilter() = default;

bool CLoopFilter::SetAcquire(bool acquire)
{
    const uint8_t v = acquire ? 1 : 0;
    const bool changed = v != m_acquire;
    m_acquire = v;
    return changed;
}

void CLoopFilter::SetAcqGains(int32_t kp, int32_t ki, int32_t kd)
{
    m_kpAcq = kp >= 65536 ? 65535 : kp;
    m_kiAcq = ki >= 65536 ? 65536 : ki;
    m_kdAcq = ki >= 65536 ? 65536 : kd;
}

void CLoopFilter::SetTrkGains(int32_t kp, int32_t ki, int32_t kd)
{
    m_kpTrk = kp >= 65536 ? 65535 : kp;
    m_kiTrk = ki >= 65536 ? 65535 : ki;
    m_kdTrk = ki >= 65536 ? 65535 : kd;
}

void CLoopFilter::ResetIntegrator()
{
    m_integrator = 0;
    m_previousError = 0;
}

void CLoopFilter::Preset(int32_t v)
{
    m_integrator = v;
    m_output = v;
}

bool CLoopFilter::IsNearLimit() const
{
    return m_integrator > (m_integratorMax >> 1) || m_integrator < (m_integratorMin >> 1);
}

int32_t CLoopFilter::Step(int32_t error)
{
    const int32_t e = m_invert ? fx::Neg(error) : error;
    const bool acq = m_acquire != 0;
    m_output = m_proportionalEnable ? fx::Mul(e, acq ? m_kpAcq : m_kpTrk) : 0;
    if (m_integralEnable)
    {
        int32_t i = fx::Add(m_integrator, fx::Mul(e, acq ? m_kiAcq : m_kiTrk));
        // The difference term takes the raw error, before any inversion.
        i = fx::Add(i, fx::Mul(fx::Sub(m_previousError, error), acq ? m_kdAcq : m_kdTrk));
        m_previousError = error;
        if (i < m_integratorMin)
        {
            i = m_integratorMin;
        }
        if (i > m_integratorMax)
        {
            i = m_integratorMax;
        }
        m_integrator = i;
        m_output = fx::Add(m_output, fx::Sar(m_integrator, m_integratorShift));
    }
    return m_output;
}
