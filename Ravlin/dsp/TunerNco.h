#pragma once

#include "Ravlin/dsp/FixedPoint.h"
#include "Ravlin/dsp/PhaseAccumulator.h"

#include <cstdint>

// Numerically controlled oscillator with a complex mixer: rotates (a, b) by
// minus the oscillator phase. With a table amplitude of 65536 the outputs
// keep the input scale, with 32768 they are halved.
class CTunerNco : public CPhaseAccumulator
{
public:
    CTunerNco() = default;
    virtual ~CTunerNco();

    // Per sample. Products and sums wrap at 32 bits; the shift is arithmetic.
    void Mix(int32_t a, int32_t b)
    {
        Step();
        const int32_t c = GetCos();
        const int32_t s = GetSin();
        m_outA = fx::Sar(fx::Add(fx::Mul(a, c), fx::Mul(b, s)), 16);
        m_outB = fx::Sar(fx::Sub(fx::Mul(b, c), fx::Mul(a, s)), 16);
    }

    int32_t GetOutputA() const { return m_outA; }
    int32_t GetOutputB() const { return m_outB; }

private:
    int32_t m_outA = 0;
    int32_t m_outB = 0;
};
