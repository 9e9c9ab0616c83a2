#pragma once

#include "Ravlin/dsp/FixedPoint.h"
#include "Ravlin/dsp/MagnitudeEstimator.h"

#include <cstdint>

// Gain control: scales each pair by (gain >> 16) / 256 and moves the gain by
// loop gain x (reference - magnitude of the scaled pair). The gain register
// and its limits are Q16.16 words; 0x1000000 is unity.
class CAgc : public CMagnitudeEstimator
{
public:
    CAgc() = default;
    ~CAgc() override;

    // rate: gain change per unit of magnitude error, as a Q16 fraction;
    // the loop gain is trunc(rate x 65536), or 1 when that comes out 0.
    void SetRate(double rate);
    // n in whole units of the Q16.16 register (n << 16, modulo 2^32).
    void SetMaxGain(uint32_t n) { m_maxGain = n << 16; }
    void SetMinGain(uint32_t n) { m_minGain = n << 16; }
    void SetReference(int32_t r) { m_reference = r; }

    // Per sample, in place. The products wrap at 32 bits; the shift is
    // arithmetic. The gain update is exact (64 bits, saturating for absurd
    // loop gains) and then limited, the minimum winning if the two limits
    // cross, so the gain never wraps past a limit. The new gain applies from
    // the next sample.
    void Update(int32_t& a, int32_t& b)
    {
        const int32_t g = static_cast<int32_t>(m_gain >> 16);
        a = fx::Sar(fx::Mul(g, a), 8);
        b = fx::Sar(fx::Mul(g, b), 8);
        CMagnitudeEstimator::Update(a, b);
        int64_t gain = fx::MulAddSat(m_gain, m_loopGain,
                                     int64_t{m_reference} - int64_t{m_magnitude});
        if (gain > int64_t{m_maxGain})
        {
            gain = m_maxGain;
        }
        if (gain < int64_t{m_minGain})
        {
            gain = m_minGain;
        }
        m_gain = static_cast<uint32_t>(gain);
    }

    uint32_t GetGain() const { return m_gain; }
    uint32_t GetMaxGain() const { return m_maxGain; }
    uint32_t GetMinGain() const { return m_minGain; }
    int32_t GetLoopGain() const { return m_loopGain; }
    int32_t GetReference() const { return m_reference; }

private:
    uint32_t m_maxGain = 0xFFFF0000u; // Q16.16
    uint32_t m_minGain = 0x10000u;    // Q16.16
    int32_t m_loopGain = 1000;
    uint32_t m_gain = 0x1000000u; // Q16.16, unity
    int32_t m_reference = 10000;
};
