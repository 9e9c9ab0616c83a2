#include "Ravlin/dsp/PhaseAccumulator.h"

CPhaseAccumulator::~CPhaseAccumulator()
{
    Detach();
}

bool CPhaseAccumulator::Attach(CSinCosTable* table)
{
    if (table == nullptr || table->GetSize() == 0)
    {
        return false;
    }
    Detach();
    // The number of halvings of round(2^32 / size): 23 for 512 entries, 19
    // for 8192, so phase >> shift runs over the whole table once per cycle.
    // Tables are powers of two of at least 2 entries, so the index stays
    // within the table.
    uint32_t k = fx::TruncToWord(4294967296.0 / table->GetSize() + 0.5);
    uint32_t shift = 0;
    while (k > 1 && shift < 32)
    {
        k >>= 1;
        ++shift;
    }
    m_pTable = table;
    m_shift = shift;
    m_pCos = table->AttachCos();
    m_pSin = table->AttachSin();
    return true;
}

void CPhaseAccumulator::Detach()
{
    if (m_pTable != nullptr)
    {
        m_pTable->ReleaseCos();
        m_pTable->ReleaseSin();
    }
    m_pTable = nullptr;
    m_pSin = nullptr;
    m_pCos = nullptr;
}

void CPhaseAccumulator::SetFrequency(double f)
{
    m_step = fx::TruncToWord(f * 4294967296.0);
}

void CPhaseAccumulator::SetStep(int32_t step)
{
    m_step = static_cast<uint32_t>(step);
}

double CPhaseAccumulator::GetFrequency() const
{
    return static_cast<int32_t>(m_step) * (1.0 / 4294967296.0);
}


void CPhaseAccumulator::AdjustPhase(uint32_t p)
{
    m_phase += p - m_lastExternalPhase;
    m_lastExternalPhase = p;
}
