#pragma once

#include "Ravlin/dsp/FixedPoint.h"

#include <cstdint>

// Third-order CIC decimator for a pair of rails. Integrators and combs wrap
// at 32 bits on purpose (the comb differences undo the wrap); the output is
// divided toward zero by ratio^3, so the gain at zero frequency is 1.
class CCicDecimator
{
public:
    // Ratios whose cube fits in 31 bits; beyond that the divisor would wrap
    // (a multiple of 2048 even wraps to 0).
    static constexpr uint32_t kMaxRatio = 1290;

    CCicDecimator() = default;
    virtual ~CCicDecimator();

    // 1..1290: ratio, countdown, divisor R^3, and clears outputs and states.
    // Any other ratio returns false and changes nothing.
    bool SetRatio(uint32_t ratio);

    // Per input pair: true when an output pair is ready.
    bool Decimate(int32_t a, int32_t b)
    {
        Integrate(m_a, a);
        Integrate(m_b, b);
        if (--m_countdown != 0)
        {
            return false;
        }
        m_countdown = m_ratio;
        Comb();
        return true;
    }

    // The comb stage on the current integrators (called by Decimate when the
    // countdown expires).
    void Comb()
    {
        m_outA = CombRail(m_a);
        m_outB = CombRail(m_b);
    }

    int32_t GetOutputA() const { return m_outA; }
    int32_t GetOutputB() const { return m_outB; }
    uint32_t GetRatio() const { return m_ratio; }
    int32_t GetDivisor() const { return m_divisor; }
    uint32_t GetCountdown() const { return m_countdown; }

private:
    struct Rail
    {
        int32_t s1 = 0, s2 = 0, s3 = 0; // integrators
        int32_t c1 = 0, c2 = 0, c3 = 0; // comb states
    };

    static void Integrate(Rail& r, int32_t x)
    {
        r.s1 = fx::Add(r.s1, x);
        r.s2 = fx::Add(r.s2, r.s1);
        r.s3 = fx::Add(r.s3, r.s2);
    }

    // (s3[k] - 3 s3[k-1] + 3 s3[k-2] - s3[k-3]) / R^3 over the decimated s3.
    int32_t CombRail(Rail& r) const
    {
        // Ratio 1 (the OQPSK chain's) skips a division by 1 per sample.
        const int32_t sum = fx::Add(r.s3, r.c3);
        const int32_t out = m_divisor == 1 ? sum : fx::Div(sum, m_divisor);
        const int32_t s3x3 = fx::Mul(3, r.s3);
        r.c3 = fx::Sub(r.c2, s3x3);
        r.c2 = fx::Add(r.c1, s3x3);
        r.c1 = fx::Neg(r.s3);
        return out;
    }

    int32_t m_outA = 0;
    int32_t m_outB = 0;
    Rail m_a;
    Rail m_b;
    int32_t m_divisor = 8; // ratio^3, never 0
    uint32_t m_ratio = 2;
    uint32_t m_countdown = 2;
};
