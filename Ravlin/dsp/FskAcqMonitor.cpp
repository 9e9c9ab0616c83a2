/*
 * Moves the mixer's one frequency word, either by a gain-scaled carrier error or by a sweep step,
 * so each continues from where the other left it.
 */
#include "Ravlin/dsp/FskAcqMonitor.h"

#include "Ravlin/dsp/FixedPoint.h"

CFskAcqMonitor::~CFskAcqMonitor() = default;

void CFskAcqMonitor::SetMinFrequency(double f)
{
    m_minWord = fx::TruncToInt(f * 4294967296.0);
}

void CFskAcqMonitor::SetMaxFrequency(double f)
{
    m_maxWord = fx::TruncToInt(f * 4294967296.0);
}

int32_t CFskAcqMonitor::Track(int32_t error)
{
    const int32_t gain = IsAcquired() ? m_trkGainLead : m_acqGainLead;
    // p / 256 truncated toward zero, as the division of a double would.
    m_frequencyWord = fx::Add(m_frequencyWord, fx::Div(fx::Mul(gain, error), 256));
    return m_frequencyWord;
}

void CFskAcqMonitor::Sweep()
{
    m_frequencyWord = fx::Add(m_frequencyWord, m_sweepRate);
    // The overshoot is dropped: with a maximum of 1000 and a rate of 300, 900 goes to exactly the
    // minimum.
    if (m_frequencyWord > m_maxWord)
    {
        m_frequencyWord = m_minWord;
    }
    if (m_frequencyWord < m_minWord)
    {
        m_frequencyWord = m_maxWord;
    }
}
