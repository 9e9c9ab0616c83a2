#pragma once

#include "Ravlin/dsp/CicDecimator.h"
#include "Ravlin/dsp/SinCosTable.h"
#include "Ravlin/dsp/TunerNco.h"

#include <cstdint>

// Front end of the OQPSK demodulator: the tuner oscillator on its own
// 512-entry table of amplitude 32768 (so the mixer halves the amplitude),
// feeding a CIC decimator. The table is declared first so that it outlives
// the oscillator attached to it.
class CFrontEnd
{
public:
    // Decimation ratio 4, frequency 0.
    CFrontEnd();
    virtual ~CFrontEnd();
    CFrontEnd(const CFrontEnd&) = delete;
    CFrontEnd& operator=(const CFrontEnd&) = delete;

    // The decimator's ratio: false (nothing changed) outside 1..1290.
    bool SetDecimation(uint32_t ratio) { return m_decimator.SetRatio(ratio); }
    // Cycles per input sample; NaN or infinity (a sample rate of 0) gives 0.
    void SetFrequency(double f) { m_nco.SetFrequency(f); }
    void SetStep(int32_t s) { m_nco.SetStep(s); }
    double GetFrequency() const { return m_nco.GetFrequency(); }

    // Per input pair: mix down and decimate; true when a decimated pair is
    // ready in GetOutputA/B.
    bool Process(int32_t a, int32_t b)
    {
        m_nco.Mix(a, b);
        return m_decimator.Decimate(m_nco.GetOutputA(), m_nco.GetOutputB());
    }
    int32_t GetOutputA() const { return m_decimator.GetOutputA(); }
    int32_t GetOutputB() const { return m_decimator.GetOutputB(); }

    const CTunerNco& Nco() const { return m_nco; }
    const CCicDecimator& Decimator() const { return m_decimator; }

private:
    CSinCosTable m_table;
    CCicDecimator m_decimator;
    CTunerNco m_nco;
};
