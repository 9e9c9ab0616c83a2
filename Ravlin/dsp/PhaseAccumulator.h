#pragma once

#include "Ravlin/dsp/FixedPoint.h"
#include "Ravlin/dsp/SinCosTable.h"

#include <cstdint>

// Phase accumulator of an oscillator. Phase and step are 32-bit words, 2^32
// per cycle; both wrap freely. Frequencies are in cycles per sample; a
// negative frequency is a two's-complement step. Sine and cosine come from a
// borrowed CSinCosTable, which must outlive the accumulator.
class CPhaseAccumulator
{
public:
    CPhaseAccumulator() = default;
    ~CPhaseAccumulator();
    CPhaseAccumulator(const CPhaseAccumulator&) = delete;
    CPhaseAccumulator& operator=(const CPhaseAccumulator&) = delete;

    // False for a null or empty table (nothing changes). A table attached
    // before is released first.
    bool Attach(CSinCosTable* table);
    void Detach();

    // f in cycles per sample; a sample rate of 0 upstream (NaN, infinity)
    // gives step 0.
    void SetFrequency(double f);
    void SetStep(int32_t step);
    double GetFrequency() const;
    // Turns the phase to quadrant q (0..3, quarter cycles) from the quadrant
    // set last; other values of the low 16 bits change nothing.
    void SetQuadrant(uint32_t q)
    {
        if ((q & 0xFFFF) >= 4)
        {
            return;
        }
        // (q + 3 x previous) quarter cycles is (q - previous) modulo a cycle.
        m_phase += (q + 3 * m_quadrant) << 30;
        m_quadrant = q;
    }
    // Turns the phase by the change of an external phase since the last call.
    void AdjustPhase(uint32_t p);

    // Per sample: advance the phase and look up cosine and sine. Without a
    // table the outputs are 0.
    void Step()
    {
        m_phase += m_step;
        m_index = m_phase >> m_shift;
        if (m_pCos == nullptr)
        {
            m_cosOut = 0;
            m_sinOut = 0;
            return;
        }
        m_cosOut = m_pCos[m_index];
        m_sinOut = m_pSin[m_index];
    }

    int32_t GetCos() const { return m_cosOut; }
    int32_t GetSin() const { return m_sinOut; }
    uint32_t GetPhase() const { return m_phase; }
    uint32_t GetStep() const { return m_step; }
    uint32_t GetIndex() const { return m_index; }
    uint32_t GetShift() const { return m_shift; }
    uint32_t GetQuadrant() const { return m_quadrant; }
    const CSinCosTable* GetTable() const { return m_pTable; }

private:
    int32_t m_cosOut = 0;
    int32_t m_sinOut = 0;
    uint32_t m_lastExternalPhase = 0;
    uint32_t m_quadrant = 0;
    uint32_t m_step = 0x40000000; // a quarter cycle per sample
    uint32_t m_phase = 0;
    uint32_t m_index = 0;
    uint32_t m_shift = 16; // phase >> shift indexes the table
    CSinCosTable* m_pTable = nullptr;
    const int32_t* m_pSin = nullptr;
    const int32_t* m_pCos = nullptr;
};
