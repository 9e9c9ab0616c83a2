#pragma once

#include "Ravlin/dsp/ClampedAccumulator.h"
#include "Ravlin/dsp/FilterBankFir.h"
#include "Ravlin/dsp/FixedPoint.h"
#include "Ravlin/dsp/LockDetector.h"
#include "Ravlin/dsp/LoopFilter.h"

#include <cstdint>

// Symbol timing loop of both demodulators, fed once per half symbol: first
// the mid-symbol pair, then the symbol pair. At a decision transition the
// mid-symbol sample against the threshold between the two levels gives the
// timing error (early or late by its sign); the loop filter (this class's
// base) turns it into a rate correction, the lock detector chooses
// acquisition or tracking gains, and while unlocked the sweep walks the rate.
// Rails: A (FSK discriminator, OQPSK I) and B (OQPSK Q).
class CSymbolTimingLoop : public CLoopFilter
{
public:
    CSymbolTimingLoop();
    ~CSymbolTimingLoop() override;

    // Quantiser range +-v, only for 1 < v < 65536.
    void SetRange(int32_t v);
    // Level step, shifts and bias from levels and range. The quantiser is
    // exact only when the step is a power of two.
    void ComputeLevels();
    void EnableA(bool on) { m_enableA = on ? 1 : 0; }
    void EnableB(bool on) { m_enableB = on ? 1 : 0; }
    void SetLockThreshold(int32_t t) { m_lock.SetThreshold(t); }
    void SetLockWindow(int32_t n) { m_lock.SetWindow(n); }
    void SetFilterEnable(bool on) { m_filterEnable = on ? 1 : 0; }
    void SelectFilterBank(int k) { m_errorFilter.SelectBank(k); }

    // Level index of x: 0 .. levels - 1.
    int32_t Quantize(int32_t x) const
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
    // Timing error from the new levels and the stored mid values; true when
    // a rail had a transition.
    bool ComputeError(int32_t levelA, int32_t levelB)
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
    // Per half symbol; true after the symbol half, when a pair is complete.
    bool Update(int32_t a, int32_t b)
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

    int32_t GetLevels() const { return m_levels; }
    int32_t GetMaximum() const { return m_maximum; }
    int32_t GetMinimum() const { return m_minimum; }
    int32_t GetBias() const { return m_bias; }
    uint32_t GetLevelShift() const { return m_levelShift; }
    uint32_t GetHalfLevelShift() const { return m_halfLevelShift; }
    // Right shift that brings the range to the soft-symbol scale of 128.
    uint32_t GetSoftShift() const { return m_softShift; }
    int32_t GetError() const { return m_error; }
    int32_t GetFilteredError() const { return m_filteredError; }
    uint32_t GetErrorFlags() const { return m_errorFlags; }
    int32_t GetSymbolA() const { return m_symbolA; }
    int32_t GetSymbolB() const { return m_symbolB; }
    int32_t GetMidA() const { return m_midA; }
    int32_t GetMidB() const { return m_midB; }
    bool IsFirstHalf() const { return m_firstHalf != 0; }
    const CLockDetector& GetLock() const { return m_lock; }
    bool IsLocked() const { return m_lock.IsLocked(); }
    // Rate sweep; in the OQPSK demodulator its value plus the loop output is
    // the resampler rate word.
    CClampedAccumulator& Sweep() { return m_sweep; }
    const CClampedAccumulator& Sweep() const { return m_sweep; }

private:
    CLockDetector m_lock{260000, 10};
    CClampedAccumulator m_sweep;
    CFilterBankFir m_errorFilter; // set 10
    int32_t m_error = 0;
    int32_t m_previousLevelB = 0;
    int32_t m_previousLevelA = 0;
    uint32_t m_errorFlags = 0; // bit 0: rail A contributed, bit 1: rail B
    int32_t m_levels = 2;
    int32_t m_maximum = 8192;
    int32_t m_minimum = -8192;
    int32_t m_bias = 0;
    uint32_t m_levelShift = 0;
    uint32_t m_halfLevelShift = 0;
    uint32_t m_softShift = 0;
    uint8_t m_enableA = 1;
    uint8_t m_enableB = 1;
    uint8_t m_firstHalf = 1;
    int32_t m_symbolA = 0;
    int32_t m_midA = 0;
    int32_t m_symbolB = 0;
    int32_t m_midB = 0;
    int32_t m_filteredError = 0;
    uint8_t m_filterEnable = 0;
};
