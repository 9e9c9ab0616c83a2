#include "Ravlin/dsp/CarrierLoop.h"

#include "Ravlin/dsp/FixedPoint.h"

CCarrierLoop::~CCarrierLoop() = default;

void CCarrierLoop::SetMode(uint32_t mode)
{
    // Offsets put the error's zero on the phase states of each mode.
    static constexpr uint32_t kOffset[4] = {32768, 32768, 0, 4096};
    if (mode < 4)
    {
        m_modeOffset = kOffset[mode];
        m_modeShift = mode;
    }
}

int32_t CCarrierLoop::PhaseError(int32_t angle) const
{
    const uint32_t v = ((m_modeOffset + static_cast<uint32_t>(angle)) << m_modeShift) & 0xFFFFu;
    return static_cast<int32_t>(v) - 32768;
}

void CCarrierLoop::SetFrequency(double f)
{
    m_sweep.SetValue(fx::TruncToInt(f * 4294967296.0));
}

void CCarrierLoop::SetAcqGains(int32_t kp, int32_t ki)
{
    m_filter.SetAcqGains(kp, ki, 0);
    if (m_state != kLocked)
    {
        m_filter.SetAcquire(true);
    }
}

void CCarrierLoop::SetTrkGains(int32_t kp, int32_t ki)
{
    m_filter.SetTrkGains(kp, ki, 0);
    if (m_state == kLocked)
    {
        m_filter.SetAcquire(false);
    }
}

void CCarrierLoop::SetVerifyInterval(int32_t n)
{
    m_verifyInterval = n;
    m_verifyCountdown = n;
}

void CCarrierLoop::ConfigureFalseLock(int32_t window, int32_t maxCount, int32_t holdOff)
{
    m_falseLock.SetThreshold(maxCount);
    m_falseLock.SetWindow(window);
    m_falseLock.Clear();
    m_falseLock.SetLocked(true);
    m_holdOffCount = 0;
    m_holdOffLength = holdOff;
}
