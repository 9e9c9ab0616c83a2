#pragma once
// Signal tests of the OQPSK demodulator from its two gain controls. A level
// is 256 / (gain >> 16) of an AGC's Q16.16 gain register: since the AGC holds
// its output at its reference, the level is proportional to the amplitude at
// its input. The wideband level (front-end AGC) against a threshold says
// whether anything is there at all; a wideband level that the side-lobe
// ratio makes larger than the in-band level (symbol AGC) says that most of
// the power lies outside the signal band, as when tuned to a side lobe.
// Neither test steers the demodulation; both are status.

#include <cstdint>

class CSignalPresentDetector
{
public:
    CSignalPresentDetector() = default;
    virtual ~CSignalPresentDetector();

    // 256 / (gain >> 16), or 0.0 when the integer part of the gain is 0.
    static double Level(uint32_t gain);

    void SetInBandLevel(double v) { m_inBandLevel = v; }
    void SetThreshold(double v) { m_threshold = v; }
    void SetSideLobeRatio(double v) { m_sideLobeRatio = v; }
    void SetWidebandLevel(double v) { m_widebandLevel = v; }

    // Strict comparisons: equal, or NaN on either side, is false.
    bool IsSignalPresent() const { return m_widebandLevel > m_threshold; }
    bool IsSideLobe() const { return m_widebandLevel * m_sideLobeRatio > m_inBandLevel; }

    double GetInBandLevel() const { return m_inBandLevel; }
    double GetThreshold() const { return m_threshold; }
    double GetSideLobeRatio() const { return m_sideLobeRatio; }
    double GetWidebandLevel() const { return m_widebandLevel; }

private:
    double m_inBandLevel = 0.0;
    double m_threshold = 0.0;
    double m_sideLobeRatio = 0.0;
    double m_widebandLevel = 0.0;
};
