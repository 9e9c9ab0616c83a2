#pragma once

#include <cstdint>

// Acquisition monitor of the FSK demodulator: decides whether an FSK signal
// is there and holds the mixer's frequency word.
//
// It keeps 511/512 running averages of the symbol path's tone sum (upper +
// lower tone magnitude, every input pair) and of the two carrier magnitudes
// (every carrier step), and tests them and the signal level against the
// configured thresholds. All four tests passing is "acquired": the chain then
// hands symbols on and tracks the carrier from the tones' phase rotation;
// otherwise it sweeps the mixer between the two limits.
//
// Numbers: the averages are unsigned words computed modulo 2^32 with a
// truncating shift, so an average rising toward a constant v stops at
// v - 511 while one falling toward v reaches v. The frequency word and the
// sweep limits are phase steps of the mixer, 2^32 per cycle per sample,
// signed; sums wrap. The tests compare in double, strictly.
//
// No thread and no lock: only the demodulator thread uses it. Nothing is
// reset after construction, so the averages and the word carry over across
// reconnections of the data source.
class CFskAcqMonitor
{
public:
    CFskAcqMonitor() = default;
    virtual ~CFskAcqMonitor();

    void SetTrkGains(int32_t lead, int32_t lag)
    {
        m_trkGainLead = lead;
        m_trkGainLag = lag;
    }
    void SetAcqGains(int32_t lead, int32_t lag)
    {
        m_acqGainLead = lead;
        m_acqGainLag = lag;
    }
    void SetSweepRate(int32_t rate) { m_sweepRate = rate; }
    // f in cycles per sample; the word is trunc(f x 2^32), low 32 bits.
    void SetMinFrequency(double f);
    void SetMaxFrequency(double f);
    void SetSignalPresentThreshold(double t) { m_signalPresentThreshold = t; }
    void SetToneThreshold(double t) { m_toneThreshold = t; }
    void SetSideLobeRatio(double r) { m_sideLobeRatio = r; }
    void SetFrequencyWord(int32_t word) { m_frequencyWord = word; }
    // 256 / (front-end AGC gain >> 16), from the chain.
    void SetSignalLevel(double level) { m_signalLevel = level; }

    // Per input pair: s = upper-tone + lower-tone magnitude.
    void UpdateToneSum(uint32_t s)
    {
        m_toneSum = Average(m_toneSum, s);
        m_inverseToneSum = m_toneSum == 0 ? 1.0 : 1.0 / static_cast<double>(m_toneSum);
    }
    // Per carrier step: the carrier phase detectors' magnitudes.
    void UpdateHighLevel(uint32_t m) { m_highLevel = Average(m_highLevel, m); }
    void UpdateLowLevel(uint32_t m) { m_lowLevel = Average(m_lowLevel, m); }

    bool IsSignalPresent() const { return m_signalLevel > m_signalPresentThreshold; }
    // Carrier levels relative to the average tone sum.
    bool IsHighTonePresent() const
    {
        return static_cast<int32_t>(m_highLevel) * m_inverseToneSum > m_toneThreshold;
    }
    bool IsLowTonePresent() const
    {
        return static_cast<int32_t>(m_lowLevel) * m_inverseToneSum > m_toneThreshold;
    }
    // True when the test fails: too little energy in the tone filters.
    bool IsSideLobe() const { return static_cast<double>(m_toneSum) * 0.0002 < m_sideLobeRatio; }
    bool IsAcquired() const
    {
        return IsSignalPresent() && IsHighTonePresent() && IsLowTonePresent() && !IsSideLobe();
    }

    // error: the sum of the two carriers' phase changes (65536 a cycle per
    // carrier step). The word moves by trunc(gain x error / 256), the
    // product wrapping at 32 bits; gain is the tracking lead gain while
    // acquired, else the acquisition lead gain. The lag gains take no part.
    int32_t Track(int32_t error);
    // One sweep step: a sawtooth from the minimum to the maximum for a
    // positive rate (from the maximum down for a negative one).
    void Sweep();

    int32_t GetFrequencyWord() const { return m_frequencyWord; }
    uint32_t GetToneSum() const { return m_toneSum; }
    uint32_t GetHighLevel() const { return m_highLevel; }
    uint32_t GetLowLevel() const { return m_lowLevel; }
    double GetInverseToneSum() const { return m_inverseToneSum; }
    double GetSignalLevel() const { return m_signalLevel; }
    int32_t GetMinWord() const { return m_minWord; }
    int32_t GetMaxWord() const { return m_maxWord; }
    int32_t GetSweepRate() const { return m_sweepRate; }
    int32_t GetTrkGainLead() const { return m_trkGainLead; }
    int32_t GetTrkGainLag() const { return m_trkGainLag; }
    int32_t GetAcqGainLead() const { return m_acqGainLead; }
    int32_t GetAcqGainLag() const { return m_acqGainLag; }

private:
    static uint32_t Average(uint32_t average, uint32_t input)
    {
        return (average * 511u + input) >> 9;
    }

    int32_t m_trkGainLead = 1;
    int32_t m_trkGainLag = 0; // stored only
    int32_t m_acqGainLag = 0; // stored only
    int32_t m_acqGainLead = 1;
    int32_t m_sweepRate = 0;
    int32_t m_minWord = 0;
    int32_t m_maxWord = 0;
    uint32_t m_toneSum = 0;
    int32_t m_frequencyWord = 0;
    uint32_t m_highLevel = 0;
    uint32_t m_lowLevel = 0;
    double m_signalPresentThreshold = 0.0;
    double m_toneThreshold = 0.0;
    double m_sideLobeRatio = 0.0;
    double m_signalLevel = 0.0;
    double m_inverseToneSum = 0.0; // 0 until the first tone sum: HI and LO fail
};
