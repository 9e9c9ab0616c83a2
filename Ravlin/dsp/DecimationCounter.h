#pragma once

#include "Ravlin/dsp/FixedPoint.h"

#include <cstdint>

// Block averager: sums `length` values (32-bit wrap) and gives the sum
// shifted right (arithmetic) by `shift` at the end of each block.
class CDecimationCounter
{
public:
    CDecimationCounter() = default;
    virtual ~CDecimationCounter();

    // Only n > 0; restarts the countdown.
    void SetLength(int32_t n);
    // Only 1..15.
    void SetShift(uint32_t n);

    // Per value; true when a block completed and the output is new.
    bool Add(int32_t value)
    {
        m_sum = fx::Add(m_sum, value);
        if (--m_countdown > 0)
        {
            return false;
        }
        m_countdown = m_length;
        m_output = fx::Sar(m_sum, m_shift);
        m_sum = 0;
        return true;
    }

    int32_t GetOutput() const { return m_output; }
    uint32_t GetShift() const { return m_shift; }
    int32_t GetLength() const { return m_length; }
    int32_t GetCountdown() const { return m_countdown; }

private:
    int32_t m_output = 0;
    uint32_t m_shift = 0;
    int32_t m_countdown = 1;
    int32_t m_length = 1;
    int32_t m_sum = 0;
};
