/*
 * Sets gains and presets state for the inline Step, capping gains only from above.
 */
#include "Ravlin/dsp/LoopFilter.h"

#include "Ravlin/dsp/FixedPoint.h"

CLoopFilter::~CLoopFilter() = default;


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


void CLoopFilter::Preset(int32_t v)
{
    // Not limited here; the next integral step clamps it, and any Step recomputes the output.
    m_integrator = v;
    m_output = v;
}


