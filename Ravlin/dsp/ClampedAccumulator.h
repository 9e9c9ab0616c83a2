#pragma once

#include "Ravlin/dsp/FixedPoint.h"

#include <cstdint>

// Triangular sweep between a minimum and a maximum: each step adds the
// signed increment (minus the step while falling) and turns at a limit.
// Frequencies are phase steps, 2^32 per cycle.
class CClampedAccumulator
{
public:
    CClampedAccumulator() = default;
    virtual ~CClampedAccumulator();

    void SetValue(int32_t v) { m_value = v; }
    void SetMin(int32_t v) { m_minimum = v; }
    void SetMax(int32_t v) { m_maximum = v; }
    // f in cycles per sample.
    void SetMinFrequency(double f);
    void SetMaxFrequency(double f);
    void SetStep(int32_t s);
    void SetDirection(bool falling);

    // Per step. The sum is formed in 64 bits, so a value near the 32-bit
    // limits turns at the limit instead of wrapping to the other end.
    int32_t Step()
    {
        const int64_t v = int64_t{m_value} + m_delta;
        if (v > m_maximum)
        {
            m_falling = 1;
            m_delta = fx::Neg(m_step);
            m_value = m_maximum;
        }
        else if (v >= m_minimum)
        {
            m_value = static_cast<int32_t>(v);
        }
        else
        {
            m_falling = 0;
            m_delta = m_step;
            m_value = m_minimum;
        }
        return m_value;
    }

    int32_t GetValue() const { return m_value; }
    int32_t GetMin() const { return m_minimum; }
    int32_t GetMax() const { return m_maximum; }
    int32_t GetStep() const { return m_step; }
    int32_t GetDelta() const { return m_delta; }
    bool IsFalling() const { return m_falling != 0; }

private:
    int32_t m_minimum = -2147483647;
    int32_t m_maximum = 2147483647;
    uint8_t m_falling = 1;
    int32_t m_value = 0;
    int32_t m_step = 0;
    int32_t m_delta = 0; // -step while falling, +step while rising
};
