/*
 * Raises a loop gain truncated to 0, which would freeze adaptation.
 */
#include "Ravlin/dsp/Agc.h"

CAgc::~CAgc() = default;

void CAgc::SetRate(double rate)
{
    m_loopGain = fx::TruncToInt(rate * 65536.0);
    if (m_loopGain == 0)
    {
        m_loopGain = 1;
    }
}
