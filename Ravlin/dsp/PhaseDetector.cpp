#include "Ravlin/dsp/PhaseDetector.h"

CPhaseDetector::~CPhaseDetector()
{
    ReleaseTable();
}

void CPhaseDetector::ReleaseTable()
{
    if (m_pTable != nullptr)
    {
        m_pTable->ReleaseCos();
        m_pTable->ReleaseSin();
    }
}

bool CPhaseDetector::Attach(CArcTable* table)
{
    if (table == nullptr || table->GetSize() == 0)
    {
        return false;
    }
    ReleaseTable();
    // One less than the halvings that bring the size to 1 (15 for 65536), so
    // a ratio of +-1 lands half a table away from the centre.
    uint32_t halvings = 0;
    for (uint32_t n = table->GetSize(); n > 1 && halvings < 32; n >>= 1)
    {
        ++halvings;
    }
    m_pTable = table;
    m_shift = halvings - 1;
    m_pAcos = table->AttachCos();
    m_pAsin = table->AttachSin();
    m_size = table->GetSize();
    m_offset = m_size >> 1;
    m_amplitude = table->GetAmplitude();
    return true;
}
