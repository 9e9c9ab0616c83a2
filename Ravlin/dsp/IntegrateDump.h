#pragma once

#include "Ravlin/dsp/FixedPoint.h"

#include <cstdint>

// Half-symbol integrator of the OQPSK chain. Every input is a dump (length
// 1) and both accumulators are halved (shift 1) at each dump; with the I
// delay set the I rail runs one half symbol late, which lines up the offset
// I and Q rails of OQPSK. Sums wrap at 32 bits.
class CIntegrateDump
{
public:
    CIntegrateDump() = default;
    virtual ~CIntegrateDump();

    void SetDelay(bool delay) { m_iDelay = delay ? 1 : 0; }

    // Per input pair; true at a dump, when the half and full values are new.
    bool Integrate(int32_t i, int32_t q)
    {
        m_accI = fx::Add(m_accI, i);
        m_accQ = fx::Add(m_accQ, q);
        if (--m_countdown > 0)
        {
            return false;
        }
        m_countdown = m_length;
        if (m_iDelay)
        {
            const int32_t t = m_accI;
            m_accI = m_storedI;
            m_storedI = t;
        }
        m_accI = fx::Sar(m_accI, m_shift);
        m_accQ = fx::Sar(m_accQ, m_shift);
        Pair();
        m_accI = 0;
        m_accQ = 0;
        return true;
    }

    // The half/full bookkeeping of a dump: full = last two halves. The sign
    // change flag is set when the full Q is smaller in magnitude than the new
    // half, which needs the two Q halves to differ in sign.
    void Pair()
    {
        m_fullI = fx::Add(m_halfI, m_accI);
        m_fullQ = fx::Add(m_halfQ, m_accQ);
        m_halfI = m_accI;
        m_halfQ = m_accQ;
        m_signChange = fx::UAbs(m_fullQ) < fx::UAbs(m_accQ) ? 1 : 0;
    }

    bool GetSignChange() const { return m_signChange != 0; }
    int32_t GetFullI() const { return m_fullI; }
    int32_t GetFullQ() const { return m_fullQ; }
    int32_t GetHalfI() const { return m_halfI; }
    int32_t GetHalfQ() const { return m_halfQ; }
    bool GetDelay() const { return m_iDelay != 0; }

private:
    uint8_t m_signChange = 0;
    int32_t m_fullQ = 0;
    int32_t m_fullI = 0;
    uint8_t m_iDelay = 0;
    int32_t m_halfQ = 0;
    int32_t m_halfI = 0;
    uint32_t m_shift = 1;
    int32_t m_storedI = 0;
    int32_t m_countdown = 1;
    int32_t m_length = 1;
    int32_t m_accQ = 0;
    int32_t m_accI = 0;
};
