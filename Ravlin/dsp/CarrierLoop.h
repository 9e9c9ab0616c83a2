#pragma once

#include "Ravlin/dsp/ClampedAccumulator.h"
#include "Ravlin/dsp/LockDetector.h"
#include "Ravlin/dsp/LoopFilter.h"

#include <cstdint>
#include <iterator>

// Carrier loop of the OQPSK demodulator: loop filter, frequency sweep (phase
// steps, 2^32 per cycle of the input sample rate), lock and false-lock
// detectors, and the search / verify / hold-off / locked state.
//
// The oscillator runs at sweep value + loop output. While searching (and in
// hold-off) the sweep walks the frequency range and the loop filter pulls
// on top of it; on a lock indication the integrator's share of the output
// (integrator >> shift, the frequency the loop holds) is folded into the
// sweep value and the loop filter starts again from 0 with tracking gains,
// so the integrator never has to hold a large offset. The proportional term
// stays out of the sweep: it is a phase correction for one symbol, not a
// frequency. Verify watches the
// false-lock detector (too many sign-change events in a window) for
// VerifyInterval updates before declaring the lock; a false lock sweeps on
// for SearchHoldOff updates before the search resumes.
class CCarrierLoop
{
public:
    enum State : uint32_t
    {
        kSearch = 0,
        kVerify = 1,
        kHoldOff = 2,
        kLocked = 3,
    };
    static constexpr uint32_t kStates = 4;

    CCarrierLoop() = default;
    virtual ~CCarrierLoop();

    // 0..3: the phase is multiplied by 1, 2, 4 or 8 before the error is
    // taken, so 1, 2, 4 or 8 phase states give the same error. Other values
    // change nothing.
    void SetMode(uint32_t mode);
    // Phase error in the 16-bit range from an arc-table angle:
    // (((offset + angle) << shift) modulo 65536) - 32768.
    int32_t PhaseError(int32_t angle) const
    {
        const uint32_t v = ((m_modeOffset + static_cast<uint32_t>(angle)) << m_modeShift) & 0xFFFFu;
        return static_cast<int32_t>(v) - 32768;
    }

    // Per symbol: angle in arc-table units (32767 = half a cycle); event
    // counts towards a false lock. With enable false only the phase error
    // is kept. Returns the sweep value; the oscillator belongs at sweep
    // value + GetOutput(). The lock indication is the external lock when
    // use-external-lock is set, else the lock detector's verdict.
    int32_t Update(int32_t angle, bool event, bool enable);

    // f in cycles per sample.
    void SetFrequency(double f);
    void SetMinFrequency(double f) { m_sweep.SetMinFrequency(f); }
    void SetMaxFrequency(double f) { m_sweep.SetMaxFrequency(f); }
    void SetSweepStep(int32_t s) { m_sweep.SetStep(s); }
    void SetLockThreshold(int32_t t) { m_lock.SetThreshold(t); }
    void SetLockWindow(int32_t n) { m_lock.SetWindow(n); }
    // Difference gains are 0; the acquisition gains are selected unless
    // locked, the tracking gains only while locked.
    void SetAcqGains(int32_t kp, int32_t ki);
    void SetTrkGains(int32_t kp, int32_t ki);
    void SetVerifyInterval(int32_t n);
    // Clears the false-lock detector (verdict 1, no false lock) and the
    // hold-off count.
    void ConfigureFalseLock(int32_t window, int32_t maxCount, int32_t holdOff);
    void SetExternalLock(bool locked) { m_externalLock = locked ? 1 : 0; }
    void SetUseExternalLock(bool use) { m_useExternalLock = use ? 1 : 0; }

    uint32_t GetState() const { return m_state; }
    int32_t GetOutput() const { return m_filter.GetOutput(); }
    int32_t GetIntegrator() const { return m_filter.GetIntegrator(); }
    int64_t GetLockSum() const { return m_lock.GetSum(); }
    int32_t GetSweepValue() const { return m_sweep.GetValue(); }
    uint32_t GetModeShift() const { return m_modeShift; }
    uint32_t GetModeOffset() const { return m_modeOffset; }
    int32_t GetVerifyInterval() const { return m_verifyInterval; }
    int32_t GetVerifyCountdown() const { return m_verifyCountdown; }
    int32_t GetHoldOffCount() const { return m_holdOffCount; }
    int32_t GetHoldOffLength() const { return m_holdOffLength; }
    int32_t GetPreviousPhase() const { return m_previousPhase; }
    int32_t GetPhaseDifference() const { return m_phaseDifference; }
    bool GetExternalLock() const { return m_externalLock != 0; }
    bool GetUseExternalLock() const { return m_useExternalLock != 0; }
    const CLoopFilter& LoopFilter() const { return m_filter; }
    const CClampedAccumulator& Sweep() const { return m_sweep; }
    const CLockDetector& Lock() const { return m_lock; }
    const CLockDetector& FalseLock() const { return m_falseLock; }

private:
    // Folds the integrator's share of the output into the sweep value and
    // restarts the integrator from 0, so the oscillator does not move and
    // the proportional term is not kept as a frequency.
    void FoldOutputIntoSweep();

    CLoopFilter m_filter;
    CClampedAccumulator m_sweep;
    CLockDetector m_lock{30000, 10};
    CLockDetector m_falseLock{15, 200, true}; // locked = no false lock
    // Kept by the OQPSK tracking step for the record; no block reads them.
    [[maybe_unused]] int32_t m_previousPhase = 0;
    [[maybe_unused]] int32_t m_phaseDifference = 0;
    int32_t m_holdOffCount = 0;
    int32_t m_holdOffLength = 200;
    uint32_t m_state = kSearch;
    int32_t m_verifyInterval = 1000;
    int32_t m_verifyCountdown = 1000;
    uint32_t m_modeShift = 0;
    uint32_t m_modeOffset = 32768;
    uint8_t m_externalLock = 0;
    uint8_t m_useExternalLock = 0;
};

inline constexpr const char* kCarrierLoopStateNames[] = {"search", "verify", "hold-off", "locked"};
static_assert(std::size(kCarrierLoopStateNames) == CCarrierLoop::kStates);
