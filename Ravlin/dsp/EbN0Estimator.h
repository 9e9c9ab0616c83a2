#pragma once
// Eb/N0 of the OQPSK signal from the gains of the demodulator's two gain
// controls, and the average of the symbol gain that feeds it.
//
// The front-end AGC holds the whole input band (signal plus noise over the
// noise bandwidth) at a fixed amplitude; the symbol AGC, behind the mixer
// and the resampler's filter, holds the signal band at its own reference.
// The symbol AGC's gain therefore tells how much of the wideband power lies
// inside the signal band: with no noise nearly all of it, with much noise
// only the noise's share of the narrower band. N0 follows from the power
// difference over the bandwidth difference, the signal power from what is
// left.

#include <cstdint>

class CEbN0Estimator
{
public:
    // Amplitudes are the AGC references, bandwidths in Hz, the bit rate in
    // bits per second of information (after the (255, 223) code).
    struct Parameters
    {
        double amplitudeReference = 10000.0; // front-end AGC reference
        double mixerScale = 0.5;             // the tuner mixer halves the amplitude
        double noiseBandwidth = 36000.0;
        double signalBandwidth = 17970.0;
        double gainScale = 1.0;
        double symbolLevel = 5500.0; // symbol AGC reference
        double bitRate = 15714.0;
    };

    CEbN0Estimator() = default;
    virtual ~CEbN0Estimator();

    void SetParameters(const Parameters& p) { m_p = p; }
    const Parameters& GetParameters() const { return m_p; }
    // The settings that change with the configuration: the noise bandwidth,
    // and the signal bandwidth 2 x sample rate x resampler cutoff, of which
    // 223/255 is the information bit rate.
    void SetBandwidths(double noiseBandwidth, double signalBandwidth);

    // x: the average effective gain of the symbol AGC (1.0 = unity). The
    // estimate in dB, or 0.0 when none can be made: no noise or no signal
    // left, equal bandwidths, or any step that is not a finite number.
    double Estimate(double x) const;

private:
    Parameters m_p;
};

// The averaging in front of the estimator, once per input pair: every 50th
// pair the symbol AGC's gain register (Q16.16, 0x1000000 = unity) >> 8 is
// summed, and every 4096 such values (204800 pairs) their mean becomes a
// new estimate. The sum is 64 bits: 4096 values of up to 2^24 do not fit in
// 32, and a wrapped sum would report a plausible Eb/N0 with no signal.
class CEbN0Average
{
public:
    static constexpr uint32_t kDivider = 50;
    static constexpr int32_t kWindow = 4096; // values per estimate
    static constexpr uint32_t kShift = 12;   // log2 of the window
    static constexpr double kInitialValue = 6.0;

    CEbN0Average() = default;
    virtual ~CEbN0Average();

    // Starts a new window of values (the sum so far and the value stay).
    void RestartWindow() { m_countdown = kWindow; }

    // Per input pair. True when a new estimate replaced the value (also
    // when it is 0.0).
    bool Step(uint32_t symbolGain, const CEbN0Estimator& estimator)
    {
        if (--m_dividerCount != 0)
        {
            return false;
        }
        m_dividerCount = kDivider;
        m_sum += symbolGain >> 8;
        if (--m_countdown > 0)
        {
            return false;
        }
        m_countdown = kWindow;
        m_average = m_sum >> kShift;
        m_sum = 0;
        // average << 8 is the mean gain register; 2^24 is unity.
        m_value = estimator.Estimate(static_cast<double>(m_average) * (1.0 / 65536.0));
        return true;
    }

    // Eb/N0 in dB: 6.0 until the first estimate.
    double GetValue() const { return m_value; }
    // The last window's mean of gain >> 8.
    uint64_t GetAverage() const { return m_average; }
    uint32_t GetDividerCount() const { return m_dividerCount; }
    int32_t GetCountdown() const { return m_countdown; }

private:
    uint32_t m_dividerCount = kDivider;
    int32_t m_countdown = kWindow;
    uint64_t m_sum = 0;
    uint64_t m_average = 0;
    double m_value = kInitialValue;
};
