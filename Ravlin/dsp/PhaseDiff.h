#pragma once

#include "Ravlin/dsp/FixedPoint.h"

#include <cstdint>

// Phase change of a carrier between two carrier-tracking steps of the FSK
// chain, from the phase detector's angle (32767 = half a cycle). Phases here
// are 65536 per cycle; the change is wrapped to -32768..32768, so a step
// across the +-half-cycle seam (32000 to -32000) reads as the short way
// round (+1536), not as -64000.
class CPhaseDiff
{
public:
    CPhaseDiff() = default;
    virtual ~CPhaseDiff();

    // v = (phase + offset) << shift, then v remainder 65536 (sign of v)
    // moved by half a cycle: an arc-table angle comes out within
    // -32768..32768. The sum and the shift wrap at 32 bits.
    int32_t Normalize(int32_t phase) const
    {
        const int32_t v = fx::Shl(fx::Add(phase, m_offset), m_shift);
        const int32_t r = v % 65536;
        return v >= 0 ? r - 32768 : r + 32768;
    }

    // Per carrier step: the change since the previous step's phase.
    int32_t Update(int32_t phase)
    {
        const int32_t p = Normalize(phase);
        int32_t d = p - m_previous; // both within +-32768: no overflow
        m_previous = p;
        if (d > 32768)
        {
            d -= 65536;
        }
        if (d < -32768)
        {
            d += 65536;
        }
        m_difference = d;
        return d;
    }

    int32_t GetDifference() const { return m_difference; }
    int32_t GetPrevious() const { return m_previous; }

private:
    int32_t m_difference = 0;
    int32_t m_previous = 0;
    int32_t m_offset = 0; // never changed from 0 by the chain
    uint32_t m_shift = 0; // never changed from 0 by the chain
};
