/*
 * Turns each pair of half values into a carrier phase error and a lock verdict, runs the carrier
 * loop on them and, when steering is on, retunes the front end. The verdict compares two block
 * sums of unfiltered angles, while the loop's error may pass the low-pass filter first. The free
 * functions set the loop's lock threshold and sweep step, from Eb/N0 or from configured values.
 */
#include "Ravlin/dsp/OqpskTracking.h"

#include "Ravlin/dsp/FixedPoint.h"

#include <algorithm>
#include <cmath>

namespace
{

// max + 3/8 min of the absolute values, as CMagnitudeEstimator forms it;
// beyond 2^31 the angle look-up sees a magnitude below 2 and gives 0.
inline int32_t ApproxMagnitude(int32_t x, int32_t y)
{
    const uint32_t ax = fx::UAbs(x);
    const uint32_t ay = fx::UAbs(y);
    return static_cast<int32_t>(ax <= ay ? ay + ((3u * ax) >> 3) : ax + ((3u * ay) >> 3));
}

int32_t QuarterAbs(int32_t angle)
{
    // The arithmetic shift comes first and rounds down, so 5 gives 1 but -5 gives 2.
    return static_cast<int32_t>(fx::UAbs(fx::Sar(angle, 2)));
}

} // namespace

COqpskCarrierDetector::COqpskCarrierDetector()
{
    m_rotatorTable.Build(kRotatorTableSize, kRotatorAmplitude, 0.0);
    m_decision.Attach(&m_rotatorTable);
    // With step 0 the rotators turn only by their set phase and, for this one, the quadrant.
    m_decision.SetStep(0);
    m_decision.AdjustPhase(kDecisionPhase);
    m_reference.Attach(&m_rotatorTable);
    m_reference.SetStep(0);
    m_reference.AdjustPhase(kReferencePhase);
    m_phaseDetector.Attach(&m_arcTable);
}

COqpskCarrierDetector::~COqpskCarrierDetector() = default;

void COqpskCarrierDetector::SetIntegrationLimit(uint32_t n)
{
    m_integrationLimit = n;
    m_referenceSum.SetLength(static_cast<int32_t>(n));
    m_decisionSum.SetLength(static_cast<int32_t>(n));
}

int32_t COqpskCarrierDetector::RoundedMagnitude(int32_t x, int32_t y)
{
    // |x|^2 + |y|^2 <= 2^63 fits an unsigned 64-bit sum; a signed 32-bit
    // sum would go negative above about 46341 and the root would be NaN.
    const uint64_t ax = fx::UAbs(x);
    const uint64_t ay = fx::UAbs(y);
    const double r = std::sqrt(static_cast<double>(ax * ax + ay * ay)) + 0.5;
    // Full-scale inputs reach about 3.04e9, beyond int32_t, so the cast needs this limit.
    return r >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(r);
}

int32_t COqpskCarrierDetector::GetCarrierAtan2() const
{
    // Half a cycle, pi x 10430, truncates to 32766.
    return fx::TruncToInt(std::atan2(static_cast<double>(m_y), static_cast<double>(m_x)) * 10430.0);
}

void COqpskCarrierDetector::Update(int32_t hI, int32_t hQ, uint32_t quadrant, bool signChange,
                                   CCarrierLoop& loop, CFrontEnd& frontEnd)
{
    // Must precede Mix. Quadrant 1 makes the phase 45 + 90 = 135 degrees, which brings a point at
    // 135 degrees to angle 0.
    m_decision.SetQuadrant(quadrant);

    m_reference.Mix(hI, hQ);
    const int32_t xr = m_reference.GetOutputA();
    const int32_t yr = m_reference.GetOutputB();
    m_referenceAngle = m_phaseDetector.Angle(xr, yr, ApproxMagnitude(xr, yr));
    // Added before the decision sum, whose completion triggers reading both outputs; this one must
    // already include the current symbol.
    m_referenceSum.Add(QuarterAbs(m_referenceAngle));

    m_decision.Mix(hI, hQ);
    int32_t x = m_decision.GetOutputA();
    int32_t y = m_decision.GetOutputB();
    m_decisionAngle = m_phaseDetector.Angle(x, y, ApproxMagnitude(x, y));
    // Both sums have the same length and were restarted together, so they
    // complete in the same symbol.
    if (m_decisionSum.Add(QuarterAbs(m_decisionAngle)))
    {
        const int64_t statistic =
            int64_t{m_referenceSum.GetOutput()} - int64_t{m_decisionSum.GetOutput()};
        // Strictly above the threshold; the verdict then holds until the next block completes.
        m_externalLock = statistic > loop.Lock().GetThreshold();
        loop.SetExternalLock(m_externalLock);
        m_referenceSum.SetLength(static_cast<int32_t>(m_integrationLimit));
        m_decisionSum.SetLength(static_cast<int32_t>(m_integrationLimit));
        loop.SetLockWindow(static_cast<int32_t>(m_integrationLimit));
    }

    if (m_lowPassEnable)
    {
        m_lowPass.FilterPair(x, y);
    }
    m_x = x;
    m_y = y;
    // The loop error uses the rounded root, not the max + 3/8 min estimate that serves the lock
    // angles.
    m_angle = m_phaseDetector.Angle(x, y, RoundedMagnitude(x, y));

    loop.Update(m_angle, signChange, true);
    if (m_steerFrontEnd)
    {
        frontEnd.SetStep(fx::Add(loop.GetOutput(), loop.GetSweepValue()));
    }
}

OqpskAutoThreshold ComputeAutoThreshold(double ebN0, uint32_t integrationLimit)
{
    // For E = 4 and n = 100 this is 1350 x 1024 = 1382400, the threshold is about 34560 and the
    // sweep step 695. The step reaches its cap of 1000 near E = 5.3.
    const int32_t scaled = fx::TruncToInt((ebN0 * 250.0 + 350.0) * 1024.0);
    OqpskAutoThreshold t{};
    t.threshold = fx::TruncToInt(scaled * (integrationLimit * 0.00025));
    t.sweepStep = fx::TruncToInt(std::min((ebN0 * 17.143 + 80.409) * ebN0 + 100.0, 1000.0));
    return t;
}

void ApplyAutoThreshold(CCarrierLoop& loop, double ebN0, bool enableAuto, uint32_t integrationLimit,
                        uint32_t accumulatorLimit, double sweepRate)
{
    if (enableAuto)
    {
        const OqpskAutoThreshold t = ComputeAutoThreshold(ebN0, integrationLimit);
        loop.SetLockThreshold(t.threshold);
        loop.SetSweepStep(t.sweepStep);
    }
    else
    {
        loop.SetLockThreshold(static_cast<int32_t>(accumulatorLimit));
        loop.SetSweepStep(fx::TruncToInt(sweepRate));
    }
}
