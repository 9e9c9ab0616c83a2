/*
 * Converts an AGC gain into a signal level.
 */
#include "Ravlin/dsp/SignalPresentDetector.h"

CSignalPresentDetector::~CSignalPresentDetector() = default;

double CSignalPresentDetector::Level(uint32_t gain)
{
    const uint32_t g = gain >> 16;
    // Gain 0x00048000 gives g = 4, hence 64.0.
    return g == 0 ? 0.0 : 256.0 / g;
}
