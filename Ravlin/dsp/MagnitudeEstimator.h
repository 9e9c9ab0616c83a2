#pragma once

#include "Ravlin/dsp/FixedPoint.h"

#include <cstdint>

// Magnitude of (a, b) as max + 3/8 min of the absolute values, within about
// 7 percent of the Euclidean length. Unsigned 32-bit arithmetic throughout,
// so |INT32_MIN| is 2^31 and the sum wraps only for inputs near full scale.
class CMagnitudeEstimator
{
public:
    CMagnitudeEstimator() = default;
    virtual ~CMagnitudeEstimator();

    // Per sample.
    uint32_t Update(int32_t a, int32_t b)
    {
        const uint32_t ua = fx::UAbs(a);
        const uint32_t ub = fx::UAbs(b);
        m_magnitude = ua <= ub ? ub + ((3u * ua) >> 3) : ua + ((3u * ub) >> 3);
        return m_magnitude;
    }

    uint32_t GetMagnitude() const { return m_magnitude; }

protected:
    uint32_t m_magnitude = 0;
};
