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

void CCarrierLoop::FoldOutputIntoSweep()
{
    // Only the integrator's share of the output is a frequency. The
    // proportional term is this symbol's phase correction: folded into the
    // sweep it would stay on as a frequency error of kp x (one noisy phase
    // error), and a narrow loop answers such a step with a phase excursion
    // as large as that error itself, at every lock indication. Below 4 dB,
    // where the lock indication comes and goes, those excursions slipped
    // the carrier every few seconds. The oscillator (sweep + output) is the
    // same before and after.
    const int32_t share = fx::Sar(m_filter.GetIntegrator(), m_filter.GetIntegratorShift());
    m_sweep.SetValue(fx::Add(m_sweep.GetValue(), share));
    m_filter.SetOutput(fx::Sub(m_filter.GetOutput(), share));
    m_filter.ResetIntegrator();
}

int32_t CCarrierLoop::Update(int32_t angle, bool event, bool enable)
{
    const int32_t e = PhaseError(angle);
    // Both in the 16-bit range, so the difference wraps there too.
    m_phaseDifference =
        static_cast<int32_t>((static_cast<uint32_t>(e - m_previousPhase) + 32768u) & 0xFFFFu) -
        32768;
    m_previousPhase = e;
    if (!enable)
    {
        return m_sweep.GetValue();
    }

    m_lock.Update(e);
    m_falseLock.Update(event ? 1 : 0);
    m_filter.Step(e);
    const bool locked = m_useExternalLock ? m_externalLock != 0 : m_lock.IsLocked();

    switch (m_state)
    {
    case kSearch:
        if (locked)
        {
            m_filter.SetAcquire(false);
            FoldOutputIntoSweep();
            m_falseLock.Clear();
            m_falseLock.SetLocked(true);
            m_state = kVerify;
        }
        else
        {
            m_sweep.Step();
        }
        break;
    case kVerify:
        if (m_verifyCountdown == 0)
        {
            m_filter.SetAcquire(false);
            m_verifyCountdown = m_verifyInterval;
            m_state = kLocked;
        }
        else if (m_verifyCountdown > 0)
        {
            --m_verifyCountdown;
            if (!m_falseLock.IsLocked())
            {
                m_falseLock.Clear();
                m_falseLock.SetLocked(true);
                m_filter.SetAcquire(true);
                m_state = kHoldOff;
            }
        }
        break;
    case kHoldOff:
        // Compared after the increment: a hold-off of 0 only ends when the
        // count wraps, one of 1 at the first update.
        m_holdOffCount = fx::Add(m_holdOffCount, 1);
        if (m_holdOffCount != m_holdOffLength)
        {
            m_sweep.Step();
        }
        else
        {
            m_holdOffCount = 0;
            m_filter.SetAcquire(true);
            m_verifyCountdown = m_verifyInterval;
            m_state = kSearch;
        }
        break;
    case kLocked:
        if (!locked)
        {
            m_filter.SetAcquire(true);
            m_verifyCountdown = m_verifyInterval;
            m_state = kSearch;
        }
        else if (m_filter.IsNearLimit())
        {
            FoldOutputIntoSweep();
        }
        break;
    default:
        break;
    }
    return m_sweep.GetValue();
}
