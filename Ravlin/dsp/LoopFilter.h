#pragma once

#include "Ravlin/dsp/FixedPoint.h"

#include <cstdint>

// Proportional plus integral loop filter with separate acquisition and
// tracking gains and a difference term on the integrator. Products and sums
// wrap at 32 bits; the integrator is limited after each step and adds
// integrator >> shift (arithmetic) to the output.
class CLoopFilter
{
public:
    struct Gains
    {
        int32_t proportional;
        int32_t integral;
        int32_t difference;
    };

    CLoopFilter() = default;
    virtual ~CLoopFilter();

    void SetInvert(bool invert) { m_invert = invert; }
    // True when the mode changed.
    bool SetAcquire(bool acquire)
    {
        const uint8_t v = acquire ? 1 : 0;
        const bool changed = v != m_acquire;
        m_acquire = v;
        return changed;
    }
    // Proportional gains of 65536 and above become 65535, integral gains
    // 65536 (acquisition) or 65535 (tracking). The difference gain takes the
    // same limit as the integral gain when the integral gain is at or above
    // 65536, whatever its own value; otherwise it passes unchanged. Negative
    // gains pass unchanged (they reverse the loop's sense).
    void SetAcqGains(int32_t kp, int32_t ki, int32_t kd);
    void SetTrkGains(int32_t kp, int32_t ki, int32_t kd);
    void ResetIntegrator()
    {
        m_integrator = 0;
        m_previousError = 0;
    }
    void Preset(int32_t v);
    // Integrator beyond half its range either way.
    bool IsNearLimit() const
    {
        return m_integrator > (m_integratorMax >> 1) || m_integrator < (m_integratorMin >> 1);
    }

    // Per step.
    int32_t Step(int32_t error)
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

    int32_t GetOutput() const { return m_output; }
    int32_t GetIntegrator() const { return m_integrator; }
    uint32_t GetIntegratorShift() const { return m_integratorShift; }
    int32_t GetIntegratorMin() const { return m_integratorMin; }
    int32_t GetIntegratorMax() const { return m_integratorMax; }
    bool GetAcquire() const { return m_acquire != 0; }
    bool GetInvert() const { return m_invert != 0; }
    Gains GetAcqGains() const { return {m_kpAcq, m_kiAcq, m_kdAcq}; }
    Gains GetTrkGains() const { return {m_kpTrk, m_kiTrk, m_kdTrk}; }
    // For an owner that folds part of the output into its sweep (the
    // carrier loop's state changes), so that its oscillator does not move.
    void SetOutput(int32_t v) { m_output = v; }

private:
    int32_t m_integratorMin = -0x8000000;
    int32_t m_integratorMax = 0x8000000;
    int32_t m_output = 0;
    int32_t m_kiTrk = 500;
    int32_t m_kiAcq = 1000;
    int32_t m_kpAcq = 5000;
    int32_t m_kpTrk = 1000;
    uint8_t m_acquire = 1;
    uint8_t m_proportionalEnable = 1;
    uint8_t m_integralEnable = 1;
    int32_t m_integrator = 0;
    int32_t m_previousError = 0; // raw error of the last step
    uint8_t m_invert = 0;
    int32_t m_kdAcq = 30;
    int32_t m_kdTrk = 2;
    uint32_t m_integratorShift = 5;
};
