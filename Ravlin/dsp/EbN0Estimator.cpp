/*
 * Solves the two gain controls' power balance for noise density and signal power, and gives their
 * ratio per information bit in dB.
 */
#include "Ravlin/dsp/EbN0Estimator.h"

#include <cmath>

CEbN0Estimator::~CEbN0Estimator() = default;
CEbN0Average::~CEbN0Average() = default;

void CEbN0Estimator::SetBandwidths(double noiseBandwidth, double signalBandwidth)
{
    m_p.noiseBandwidth = noiseBandwidth;
    m_p.signalBandwidth = signalBandwidth;
    m_p.bitRate = signalBandwidth * 0.8745098039215686; // 223 / 255
}

double CEbN0Estimator::Estimate(double x) const
{
    const double g = m_p.gainScale * x;
    const double a = m_p.amplitudeReference * m_p.mixerScale * g;
    const double denominator = (m_p.noiseBandwidth - m_p.signalBandwidth) * g * g;
    // Equal bandwidths (or no gain) leave no band to measure the noise in.
    if (!(denominator != 0.0))
    {
        return 0.0;
    }
    // With the default parameters and x = 1.2, a is 6000 and n0 about 221, which leaves s near
    // 17.0 million and a result of about 6.9 dB. At x = 1.1, a equals the symbol level, n0 is 0
    // and the estimate is 0.0.
    const double n0 = (a * a - m_p.symbolLevel * m_p.symbolLevel) / denominator;
    const double s =
        m_p.amplitudeReference * m_p.amplitudeReference * m_p.mixerScale * m_p.mixerScale -
        n0 * m_p.noiseBandwidth;
    // The negated comparisons also catch NaN, which fails every ordering test.
    if (!(s > 0.0) || !(n0 > 0.0))
    {
        return 0.0;
    }
    const double db = 10.0 * std::log10(s / (n0 * m_p.bitRate));
    return std::isfinite(db) ? db : 0.0;
}
