// The OQPSK estimators and tracking: Eb/N0 from the AGC gains, the
// signal-present tests, the carrier loop's state machine, the per-symbol
// carrier detection, the automatic threshold and the resampler rate word.

#include "Ravlin/dsp/CarrierLoop.h"
#include "Ravlin/dsp/EbN0Estimator.h"
#include "Ravlin/dsp/FrontEnd.h"
#include "Ravlin/dsp/OqpskTracking.h"
#include "Ravlin/dsp/SignalPresentDetector.h"
#include "Ravlin/dsp/SymbolTimingLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace
{

TEST(EbN0Estimator, WorkedValues)
{
    struct Row
    {
        const char* what;
        double x;
        double db;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Row rows[] = {
        {"x 1.2", 1.2, 6.8954627},
        {"x 1.5", 1.5, -7.1812277},
        {"x 1.0: no noise left (N0 negative)", 1.0, 0.0},
        {"x 1.1: A equals the symbol level, N0 0", 1.1, 0.0},
        {"x 2.0: no signal left (S negative)", 2.0, 0.0},
        {"x 0: no gain", 0.0, 0.0},
        {"x NaN", nan, 0.0},
        {"x infinite", std::numeric_limits<double>::infinity(), 0.0},
    };
    const CEbN0Estimator e;
    for (const Row& r : rows)
    {
        EXPECT_NEAR(e.Estimate(r.x), r.db, 5e-7) << r.what;
    }

    // The values ApplyConfig sets: 48 kHz, cutoff 0.1875 (17970 Hz of signal
    // band would be 0.1871875), noise bandwidth 36000.
    CEbN0Estimator cfg;
    cfg.SetBandwidths(36000.0, 2 * 48000 * 0.1871875);
    EXPECT_DOUBLE_EQ(cfg.GetParameters().signalBandwidth, 17970.0);
    EXPECT_NEAR(cfg.GetParameters().bitRate, 15714.941176, 1e-6) << "223/255 of 17970";
    EXPECT_NEAR(cfg.Estimate(1.2), 6.8952026, 1e-6);

    // A noise bandwidth equal to the signal bandwidth divides by zero.
    for (double x : {1.0, 1.1, 1.2, 2.0})
    {
        CEbN0Estimator same;
        same.SetBandwidths(17970.0, 17970.0);
        EXPECT_EQ(same.Estimate(x), 0.0) << x;
    }
    // A signal bandwidth of 0 (sample rate 0) leaves no bit rate.
    CEbN0Estimator none;
    none.SetBandwidths(36000.0, 0.0);
    EXPECT_EQ(none.Estimate(1.2), 0.0);
}

// Runs `pairs` input pairs with a constant symbol gain register.
struct AverageRun
{
    int estimates = 0;
    long firstAt = 0;
};
AverageRun RunAverage(CEbN0Average& avg, const CEbN0Estimator& est, uint32_t gain, long pairs)
{
    AverageRun run;
    for (long n = 1; n <= pairs; ++n)
    {
        if (avg.Step(gain, est))
        {
            if (run.estimates++ == 0)
            {
                run.firstAt = n;
            }
        }
    }
    return run;
}

TEST(EbN0Average, FirstEstimateAfter204800PairsAndSixBefore)
{
    const CEbN0Estimator est;
    CEbN0Average avg;
    avg.RestartWindow();
    const uint32_t gain = 0x1333333; // 1.2
    AverageRun run = RunAverage(avg, est, gain, 204799);
    EXPECT_EQ(run.estimates, 0);
    EXPECT_EQ(avg.GetValue(), 6.0);
    run = RunAverage(avg, est, gain, 1);
    EXPECT_EQ(run.estimates, 1) << "pair 204800 = 50 x 4096";
    EXPECT_EQ(avg.GetAverage(), gain >> 8);
    EXPECT_NEAR(avg.GetValue(), est.Estimate((gain >> 8) / 65536.0), 1e-12);
    EXPECT_NEAR(avg.GetValue(), 6.895, 1e-3);

    run = RunAverage(avg, est, 0x2000000, 204800); // 2.0: no signal
    EXPECT_EQ(run.estimates, 1);
    EXPECT_EQ(avg.GetValue(), 0.0) << "0.0 replaces the previous value too";
}

TEST(EbN0Average, WeakSignalGainsDoNotWrapTheSum)
{
    // A symbol gain of 17.2 sums 4096 x 1127219 (> 2^32) values; wrapped at
    // 32 bits the mean would read 1.2 and report 6.9 dB with no signal.
    const CEbN0Estimator est;
    struct Row
    {
        uint32_t gain;
    };
    const Row rows[] = {{0x8000000u}, {0x11333333u}, {0x7FFF0000u}, {0x80000000u}, {0xFFFF0000u}};
    for (const Row& r : rows)
    {
        CEbN0Average avg;
        RunAverage(avg, est, r.gain, 204800);
        EXPECT_EQ(avg.GetAverage(), r.gain >> 8) << std::hex << r.gain;
        EXPECT_EQ(avg.GetValue(), 0.0) << std::hex << r.gain;
    }
}

TEST(SignalPresentDetector, LevelsAndStrictComparisons)
{
    struct LevelRow
    {
        uint32_t gain;
        double level;
    };
    const LevelRow levels[] = {
        {0x1000000, 1.0}, {0x10000, 256.0}, {0xFFFF, 0.0}, {0, 0.0}, {0xFFFF0000, 256.0 / 65535}};
    for (const LevelRow& r : levels)
    {
        EXPECT_DOUBLE_EQ(CSignalPresentDetector::Level(r.gain), r.level) << std::hex << r.gain;
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row
    {
        const char* what;
        double wideband, threshold, inBand, ratio;
        bool present, lobe;
    };
    const Row rows[] = {
        {"threshold 0, lowest gain's level", 1.0 / 255, 0.0, 1.0, 0.0, true, false},
        {"negative threshold", 0.5, -1.0, 1.0, 0.0, true, false},
        {"equal is not above", 2.0, 2.0, 1.0, 0.0, false, false},
        {"NaN threshold", 2.0, nan, 1.0, 0.0, false, false},
        {"side-lobe ratio 0 never", 100.0, 0.0, 0.0, 0.0, true, false},
        {"side lobe", 2.0, 1.0, 3.0, 2.0, true, true},
        {"side lobe: equal is not above", 2.0, 1.0, 4.0, 2.0, true, false},
    };
    for (const Row& r : rows)
    {
        CSignalPresentDetector d;
        d.SetWidebandLevel(r.wideband);
        d.SetThreshold(r.threshold);
        d.SetInBandLevel(r.inBand);
        d.SetSideLobeRatio(r.ratio);
        EXPECT_EQ(d.IsSignalPresent(), r.present) << r.what;
        EXPECT_EQ(d.IsSideLobe(), r.lobe) << r.what;
    }
}

// A carrier loop on the external lock, with a sweep of 0..1000 in steps of
// 10 starting at 500, and small gains so the folds are easy to follow.
class CarrierStateMachine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        loop.SetMode(0);
        loop.SetUseExternalLock(true);
        loop.SetMinFrequency(0.0);
        loop.SetMaxFrequency(1000.0 / 4294967296.0);
        loop.SetFrequency(500.0 / 4294967296.0);
        loop.SetSweepStep(10);
        loop.SetAcqGains(2, 4);
        loop.SetTrkGains(1, 2);
        loop.ConfigureFalseLock(200, 15, 3);
        loop.SetVerifyInterval(2);
    }
    // One update with the given lock indication, angle and event.
    uint32_t Step(bool lock, int32_t angle = 0, bool event = false)
    {
        loop.SetExternalLock(lock);
        loop.Update(angle, event, true);
        return loop.GetState();
    }
    void ToVerify() { ASSERT_EQ(Step(true), CCarrierLoop::kVerify); }
    void ToLocked()
    {
        ToVerify();
        for (int n = 0; n < 10 && loop.GetState() != CCarrierLoop::kLocked; ++n)
        {
            Step(true);
        }
        ASSERT_EQ(loop.GetState(), CCarrierLoop::kLocked);
    }
    void ToHoldOff()
    {
        loop.ConfigureFalseLock(200, 0, 3); // any update is a false lock
        ToVerify();
        ASSERT_EQ(Step(true), CCarrierLoop::kHoldOff);
    }

    CCarrierLoop loop;
};

TEST_F(CarrierStateMachine, SearchSweepsUntilLockThenFoldsIntoVerify)
{
    // Search, no lock: the sweep steps (falling from construction) and the
    // loop filter still pulls on top of it.
    EXPECT_EQ(Step(false, 100), CCarrierLoop::kSearch);
    EXPECT_EQ(loop.GetSweepValue(), 490);
    EXPECT_EQ(loop.GetOutput(), 100 * 2 + ((100 * 4) >> 5));
    EXPECT_TRUE(loop.LoopFilter().GetAcquire());

    // Search, lock: the integrator's share of the output folds into the
    // sweep, the proportional term stays this symbol's alone, the filter
    // restarts with tracking gains, the false-lock detector starts clean.
    const int32_t share = (100 * 4 + 50 * 4) >> 5;
    const int32_t proportional = 50 * 2;
    EXPECT_EQ(Step(true, 50, true), CCarrierLoop::kVerify);
    EXPECT_EQ(loop.GetSweepValue(), 490 + share);
    EXPECT_EQ(loop.GetOutput(), proportional);
    EXPECT_EQ(loop.GetSweepValue() + loop.GetOutput(), 490 + share + proportional)
        << "the oscillator does not move at the fold";
    EXPECT_EQ(loop.GetIntegrator(), 0);
    EXPECT_FALSE(loop.LoopFilter().GetAcquire());
    EXPECT_TRUE(loop.FalseLock().IsLocked());
    EXPECT_EQ(loop.FalseLock().GetCount(), 0);
    EXPECT_EQ(loop.FalseLock().GetSum(), 0);
}

TEST(CarrierLoopFold, OnlyTheIntegratorsFrequencyMovesIntoTheSweep)
{
    // A lock indication arrives on a symbol with a phase error. The
    // oscillator (sweep + output) keeps its value at the fold; on the next
    // symbol, with no error, it runs at the frequency the integrator held,
    // never with kp x that one error added for good.
    struct Row
    {
        const char* what;
        int32_t kp, ki;
        int32_t errorAtLock; // arc-table angle of the locking symbol
    };
    const Row rows[] = {
        {"positive error", 500, 150, 3000},
        {"negative error", 500, 150, -3000},
        {"large kp", 20000, 10, 8000},
        {"no integral gain", 500, 0, 5000},
        {"no error", 500, 150, 0},
    };
    for (const Row& r : rows)
    {
        CCarrierLoop loop;
        loop.SetMode(0);
        loop.SetUseExternalLock(true);
        loop.SetMinFrequency(-0.01);
        loop.SetMaxFrequency(0.01);
        loop.SetFrequency(0.0);
        loop.SetSweepStep(0);
        loop.SetAcqGains(r.kp, r.ki);
        loop.SetTrkGains(r.kp, r.ki);
        loop.ConfigureFalseLock(200, 201, 3);
        loop.SetVerifyInterval(100);
        // Some searching builds up an integrator.
        for (int n = 0; n < 20; ++n)
        {
            loop.SetExternalLock(false);
            loop.Update(1000, false, true);
        }
        const int32_t integrator = loop.GetIntegrator();
        loop.SetExternalLock(true);
        loop.Update(r.errorAtLock, false, true);
        ASSERT_EQ(loop.GetState(), CCarrierLoop::kVerify) << r.what;
        const int32_t heldAtLock = (integrator + r.errorAtLock * r.ki) >> 5;
        EXPECT_EQ(loop.GetSweepValue(), heldAtLock) << r.what;
        EXPECT_EQ(loop.GetSweepValue() + loop.GetOutput(), heldAtLock + r.kp * r.errorAtLock)
            << r.what << ": continuous at the fold";
        loop.Update(0, false, true);
        EXPECT_EQ(loop.GetSweepValue() + loop.GetOutput(), heldAtLock)
            << r.what << ": the phase correction does not stay on as a frequency";
    }
}

TEST_F(CarrierStateMachine, VerifyCountsDownThenLocks)
{
    ToVerify();
    const int32_t sweep = loop.GetSweepValue();
    EXPECT_EQ(Step(false), CCarrierLoop::kVerify) << "the lock indication is not read in verify";
    EXPECT_EQ(loop.GetVerifyCountdown(), 1);
    EXPECT_EQ(Step(false), CCarrierLoop::kVerify);
    EXPECT_EQ(loop.GetVerifyCountdown(), 0);
    EXPECT_EQ(Step(false), CCarrierLoop::kLocked) << "countdown 0";
    EXPECT_EQ(loop.GetVerifyCountdown(), 2) << "reloaded";
    EXPECT_FALSE(loop.LoopFilter().GetAcquire());
    EXPECT_EQ(loop.GetSweepValue(), sweep) << "no sweep steps in verify";
}

TEST_F(CarrierStateMachine, FalseLockInVerifyHoldsOffThenSearches)
{
    loop.ConfigureFalseLock(200, 2, 3);
    ToVerify();
    EXPECT_EQ(Step(true, 0, true), CCarrierLoop::kVerify) << "one event of two";
    EXPECT_EQ(Step(true, 0, true), CCarrierLoop::kHoldOff) << "the second: false lock";
    EXPECT_TRUE(loop.FalseLock().IsLocked()) << "cleared with verdict 1";
    EXPECT_EQ(loop.FalseLock().GetCount(), 0);
    EXPECT_TRUE(loop.LoopFilter().GetAcquire());

    // Hold-off 3: two updates sweep on, the third ends it without a step.
    const int32_t sweep = loop.GetSweepValue();
    EXPECT_EQ(Step(true), CCarrierLoop::kHoldOff);
    EXPECT_EQ(loop.GetHoldOffCount(), 1);
    EXPECT_EQ(Step(true), CCarrierLoop::kHoldOff);
    EXPECT_EQ(loop.GetSweepValue(), sweep - 20);
    EXPECT_EQ(Step(true), CCarrierLoop::kSearch);
    EXPECT_EQ(loop.GetSweepValue(), sweep - 20);
    EXPECT_EQ(loop.GetHoldOffCount(), 0);
    EXPECT_EQ(loop.GetVerifyCountdown(), 2);
    EXPECT_TRUE(loop.LoopFilter().GetAcquire());
}

TEST_F(CarrierStateMachine, LockedFoldsNearTheLimitAndSearchesOnLoss)
{
    ToLocked();
    // Locked, lock: nothing but the loop filter.
    const int32_t sweep = loop.GetSweepValue();
    EXPECT_EQ(Step(true, 1000), CCarrierLoop::kLocked);
    EXPECT_EQ(loop.GetSweepValue(), sweep);
    EXPECT_NE(loop.GetOutput(), 0);

    // Locked, lock, integrator past half its range: folded into the sweep.
    CCarrierLoop big;
    big.SetUseExternalLock(true);
    big.SetTrkGains(0, 65535);
    big.SetVerifyInterval(0);
    big.SetExternalLock(true);
    big.Update(0, false, true); // verify
    big.Update(0, false, true); // locked
    ASSERT_EQ(big.GetState(), CCarrierLoop::kLocked);
    // One error of half a cycle takes the integrator to its limit.
    const int32_t before = big.GetSweepValue();
    big.Update(32767, false, true);
    EXPECT_EQ(big.GetOutput(), 0) << "folded";
    EXPECT_EQ(big.GetIntegrator(), 0);
    EXPECT_EQ(big.GetSweepValue(), before + (0x8000000 >> 5));
    EXPECT_EQ(big.GetState(), CCarrierLoop::kLocked);
    // With a proportional gain the fold takes the integrator's share only;
    // the proportional term stays in the output for that symbol.
    CCarrierLoop both;
    both.SetUseExternalLock(true);
    both.SetTrkGains(7, 65535);
    both.SetVerifyInterval(0);
    both.SetExternalLock(true);
    both.Update(0, false, true);
    both.Update(0, false, true);
    ASSERT_EQ(both.GetState(), CCarrierLoop::kLocked);
    const int32_t start = both.GetSweepValue();
    both.Update(32767, false, true);
    EXPECT_EQ(both.GetSweepValue(), start + (0x8000000 >> 5));
    EXPECT_EQ(both.GetOutput(), 7 * 32767);
    EXPECT_EQ(both.GetIntegrator(), 0);

    // Locked, no lock: back to search with acquisition gains.
    EXPECT_EQ(Step(false), CCarrierLoop::kSearch);
    EXPECT_TRUE(loop.LoopFilter().GetAcquire());
    EXPECT_EQ(loop.GetVerifyCountdown(), 2);
}

TEST_F(CarrierStateMachine, EdgeSettings)
{
    // VerifyInterval 0: the next update in verify locks, without a false-lock
    // check even when every update is a false lock.
    loop.ConfigureFalseLock(200, 0, 3);
    loop.SetVerifyInterval(0);
    ToVerify();
    EXPECT_EQ(Step(true, 0, true), CCarrierLoop::kLocked);

    // MaxFalseCounts 0: verify falls to hold-off at its first decrementing
    // update.
    CCarrierLoop zero;
    zero.SetUseExternalLock(true);
    zero.ConfigureFalseLock(200, 0, 5);
    zero.SetVerifyInterval(100);
    zero.SetExternalLock(true);
    zero.Update(0, false, true);
    ASSERT_EQ(zero.GetState(), CCarrierLoop::kVerify);
    zero.Update(0, false, true);
    EXPECT_EQ(zero.GetState(), CCarrierLoop::kHoldOff);
    EXPECT_EQ(zero.GetVerifyCountdown(), 99);
}

TEST_F(CarrierStateMachine, HoldOffOfZeroAndOne)
{
    // SearchHoldOff 1: the first hold-off update ends it, with no sweep step.
    loop.ConfigureFalseLock(200, 0, 1);
    ToVerify();
    ASSERT_EQ(Step(true), CCarrierLoop::kHoldOff);
    const int32_t sweep = loop.GetSweepValue();
    EXPECT_EQ(Step(true), CCarrierLoop::kSearch);
    EXPECT_EQ(loop.GetSweepValue(), sweep);

    // SearchHoldOff 0: compared after the increment, so it runs until the
    // count wraps; the sweep steps all the while.
    CCarrierLoop never;
    never.SetUseExternalLock(true);
    never.SetMinFrequency(0.0);
    never.SetMaxFrequency(1000.0 / 4294967296.0);
    never.SetSweepStep(1);
    never.ConfigureFalseLock(200, 0, 0);
    never.SetExternalLock(true);
    never.Update(0, false, true);
    never.Update(0, false, true);
    ASSERT_EQ(never.GetState(), CCarrierLoop::kHoldOff);
    for (int n = 0; n < 5000; ++n)
    {
        never.Update(0, false, true);
    }
    EXPECT_EQ(never.GetState(), CCarrierLoop::kHoldOff);
    EXPECT_EQ(never.GetHoldOffCount(), 5000);
}

TEST_F(CarrierStateMachine, SweepStepWiderThanTheRangeJumpsBetweenTheLimits)
{
    loop.SetSweepStep(5000);
    const int32_t want[] = {0, 1000, 0, 1000};
    for (int32_t w : want)
    {
        Step(false);
        EXPECT_EQ(loop.GetSweepValue(), w);
    }
}

TEST_F(CarrierStateMachine, LockDetectorVerdictWithoutTheExternalLock)
{
    loop.SetUseExternalLock(false);
    loop.SetLockThreshold(1000);
    loop.SetLockWindow(4);
    loop.SetExternalLock(true); // ignored
    for (int n = 0; n < 3; ++n)
    {
        EXPECT_EQ(Step(true, 10), CCarrierLoop::kSearch) << n;
    }
    EXPECT_EQ(Step(true, 10), CCarrierLoop::kVerify) << "a window of small errors";

    // Disabled: only the phase error is kept.
    CCarrierLoop off;
    off.SetExternalLock(true);
    off.SetUseExternalLock(true);
    EXPECT_EQ(off.Update(300, true, false), 0);
    EXPECT_EQ(off.GetState(), CCarrierLoop::kSearch);
    EXPECT_EQ(off.GetPreviousPhase(), 300);
    EXPECT_EQ(off.GetOutput(), 0);
    off.Update(-32000, false, false);
    EXPECT_EQ(off.GetPhaseDifference(), -32300);
    off.Update(32000, false, false);
    EXPECT_EQ(off.GetPhaseDifference(), 64000 - 65536) << "wrapped into the 16-bit range";
}

TEST(OqpskCarrierDetector, WorkedRotations)
{
    struct Row
    {
        const char* what;
        int32_t hI, hQ;
        int32_t xd, yd, xr, yr;
    };
    const Row rows[] = {
        {"quadrant 0", 1000, 1000, 1414, 0, 541, 1306},
        {"quadrant 2", -1000, -1000, 1414, 0, -542, -1307},
        {"quadrant 1", -1000, 1000, 1414, 0, -1307, 541},
    };
    COqpskCarrierDetector d;
    CCarrierLoop loop;
    CFrontEnd fe;
    for (const Row& r : rows)
    {
        d.Update(r.hI, r.hQ, COqpskCarrierDetector::Quadrant(r.hI, r.hQ), false, loop, fe);
        EXPECT_EQ(d.DecisionRotator().GetOutputA(), r.xd) << r.what;
        EXPECT_EQ(d.DecisionRotator().GetOutputB(), r.yd) << r.what;
        EXPECT_EQ(d.ReferenceRotator().GetOutputA(), r.xr) << r.what;
        EXPECT_EQ(d.ReferenceRotator().GetOutputB(), r.yr) << r.what;
        EXPECT_EQ(d.GetCarrierX(), r.xd) << "no low-pass filter: " << r.what;
        EXPECT_EQ(d.GetCarrierAngle(), 0) << r.what;
    }
    EXPECT_EQ(COqpskCarrierDetector::Quadrant(0, 0), 0u);
    EXPECT_EQ(COqpskCarrierDetector::Quadrant(5, -1), 3u);
    EXPECT_EQ(COqpskCarrierDetector::Quadrant(-1, 0), 1u);
    EXPECT_EQ(COqpskCarrierDetector::Quadrant(-1, -1), 2u);
}

TEST(OqpskCarrierDetector, RoundedMagnitudeNeverSeesANegativeSum)
{
    struct Row
    {
        int32_t x, y, r;
    };
    const Row rows[] = {
        {3, 4, 5},
        {0, 0, 0},
        {1, 1, 1},                 // 1.414 + 0.5
        {46341, 46341, 65536},     // x^2 + y^2 beyond 2^31
        {-65536, 65536, 92682},    // 92681.9
        {INT32_MIN, 0, INT32_MAX}, // 2^31 itself does not fit
        {INT32_MIN, INT32_MIN, INT32_MAX},
        {INT32_MAX, INT32_MAX, INT32_MAX},
    };
    for (const Row& r : rows)
    {
        EXPECT_EQ(COqpskCarrierDetector::RoundedMagnitude(r.x, r.y), r.r) << r.x << "," << r.y;
    }
    // Transients that large pass through the detection without harm.
    COqpskCarrierDetector d;
    CCarrierLoop loop;
    CFrontEnd fe;
    d.SetLowPassEnable(true);
    for (int32_t v : {INT32_MAX, INT32_MIN, 40000, -40000})
    {
        d.Update(v, v, COqpskCarrierDetector::Quadrant(v, v), true, loop, fe);
        EXPECT_GE(d.GetCarrierAngle(), -32767);
        EXPECT_LE(d.GetCarrierAngle(), 32767);
    }
}

// Feeds n symbols at the given carrier phase error (degrees, on the four
// QPSK points) plus Gaussian noise of sigma on each rail.
void FeedSymbols(COqpskCarrierDetector& d, CCarrierLoop& loop, CFrontEnd& fe, int n,
                 double errorDegrees, double sigma, uint64_t seed, bool randomPhase = false)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    std::uniform_int_distribution<int> bit(0, 1);
    std::uniform_real_distribution<double> phase(-180.0, 180.0);
    for (int k = 0; k < n; ++k)
    {
        const double base = 45.0 + 90.0 * (2 * bit(rng) + bit(rng));
        const double deg = base + (randomPhase ? phase(rng) : errorDegrees);
        const double rad = deg * 3.141592653589793 / 180.0;
        const int32_t hI = static_cast<int32_t>(std::lround(2000.0 * std::cos(rad) + noise(rng)));
        const int32_t hQ = static_cast<int32_t>(std::lround(2000.0 * std::sin(rad) + noise(rng)));
        d.Update(hI, hQ, COqpskCarrierDetector::Quadrant(hI, hQ), false, loop, fe);
    }
}

TEST(OqpskCarrierDetector, ExternalLockFromTheAngleSums)
{
    // Per symbol |angle >> 2| averages a quarter cycle (4096) for the
    // reference and nearly 0 for the decision when locked; an eighth of the
    // decision range (1024) when the phase is random.
    struct Row
    {
        const char* what;
        double error;
        bool random;
        bool lock;
    };
    const Row rows[] = {
        {"locked, clean", 0.0, false, true},
        {"locked, 10 degrees off", 10.0, false, true},
        {"random phase", 0.0, true, false},
    };
    const uint32_t n = 1000;
    for (const Row& r : rows)
    {
        COqpskCarrierDetector d;
        CCarrierLoop loop;
        CFrontEnd fe;
        d.SetIntegrationLimit(n);
        loop.SetLockThreshold(3500 * n);
        loop.SetLockWindow(7);
        FeedSymbols(d, loop, fe, n, r.error, 50.0, 7, r.random);
        EXPECT_EQ(d.GetExternalLock(), r.lock) << r.what;
        EXPECT_EQ(loop.GetExternalLock(), r.lock) << r.what;
        EXPECT_EQ(loop.Lock().GetWindow(), static_cast<int32_t>(n)) << "window set again";
        const double a = d.GetReferenceSum() / double(n);
        EXPECT_NEAR(a, 4096.0, 300.0) << r.what;
    }
}

TEST(OqpskCarrierDetector, AutomaticThresholdReadsLockOnNoise)
{
    // The automatic threshold is far below the statistic's value with no
    // carrier at all (about 3072 per symbol against 89.6 at 0 dB, 729.6 at
    // 10 dB), so with EnableAutoThreshold the external lock is 1 on noise.
    for (double e : {0.0, 6.0, 10.0})
    {
        const uint32_t n = 4000;
        COqpskCarrierDetector d;
        CCarrierLoop loop;
        CFrontEnd fe;
        d.SetIntegrationLimit(n);
        ApplyAutoThreshold(loop, e, true, n, 1000000000, 10.0);
        std::mt19937_64 rng(11);
        std::normal_distribution<double> noise(0.0, 1000.0);
        for (uint32_t k = 0; k < n; ++k)
        {
            const int32_t hI = static_cast<int32_t>(noise(rng));
            const int32_t hQ = static_cast<int32_t>(noise(rng));
            d.Update(hI, hQ, COqpskCarrierDetector::Quadrant(hI, hQ), false, loop, fe);
        }
        EXPECT_TRUE(d.GetExternalLock()) << "Eb/N0 " << e;
        EXPECT_GT(d.GetReferenceSum() - d.GetDecisionSum(), 2500 * int64_t{n});
    }
}

TEST(OqpskCarrierDetector, SteersTheFrontEndOnlyWhenEnabled)
{
    for (bool steer : {false, true})
    {
        COqpskCarrierDetector d;
        CCarrierLoop loop;
        CFrontEnd fe;
        fe.SetFrequency(0.01);
        const uint32_t tuned = fe.Nco().GetStep();
        loop.SetUseExternalLock(true);
        loop.SetFrequency(0.01);
        loop.SetMinFrequency(0.0);
        loop.SetMaxFrequency(0.02);
        loop.SetSweepStep(1000);
        d.SetIntegrationLimit(10);
        d.SetSteerFrontEnd(steer);
        loop.SetLockThreshold(INT32_MAX); // never locks: it keeps sweeping
        FeedSymbols(d, loop, fe, 50, 20.0, 0.0, 3);
        EXPECT_NE(loop.GetSweepValue(), static_cast<int32_t>(tuned)) << "the loop runs";
        EXPECT_EQ(loop.GetState(), CCarrierLoop::kSearch);
        if (steer)
        {
            EXPECT_EQ(fe.Nco().GetStep(),
                      static_cast<uint32_t>(loop.GetSweepValue() + loop.GetOutput()));
        }
        else
        {
            EXPECT_EQ(fe.Nco().GetStep(), tuned) << "OQPSKEnableCT 0 keeps the tuning";
        }
    }
}

TEST(OqpskTracking, AutomaticThreshold)
{
    struct Row
    {
        double e;
        uint32_t n;
        int32_t threshold, step;
    };
    const Row rows[] = {
        {0.0, 4000, 358400, 100},   {0.0, 1000, 89600, 100}, {0.0, 10, 896, 100},
        {6.0, 1000, 473600, 1000}, // 1199.6, limited
        {10.0, 1000, 729600, 1000}, {-2.0, 1000, -38400, 7}, {-7.1812277, 1000, -369998, 406},
    };
    for (const Row& r : rows)
    {
        const OqpskAutoThreshold t = ComputeAutoThreshold(r.e, r.n);
        EXPECT_EQ(t.threshold, r.threshold) << r.e << " dB, " << r.n;
        EXPECT_EQ(t.sweepStep, r.step) << r.e << " dB";
    }

    // Applied, or the configured values put back.
    CCarrierLoop loop;
    loop.SetSweepStep(5); // falling from construction
    ApplyAutoThreshold(loop, 0.0, true, 4000, 123, 7.9);
    EXPECT_EQ(loop.Lock().GetThreshold(), 358400);
    EXPECT_EQ(loop.Sweep().GetStep(), 100);
    EXPECT_EQ(loop.Sweep().GetDelta(), -100) << "keeps the direction";
    ApplyAutoThreshold(loop, 0.0, false, 4000, 123, 7.9);
    EXPECT_EQ(loop.Lock().GetThreshold(), 123);
    EXPECT_EQ(loop.Sweep().GetStep(), 7);
    ApplyAutoThreshold(loop, 0.0, false, 4000, 0xFFFFFFFFu, 7.9);
    EXPECT_EQ(loop.Lock().GetThreshold(), -1) << "the limit taken as a signed word";
}

TEST(OqpskTracking, RateWordFollowsTheLoopOnlyWithSymbolTracking)
{
    CSymbolTimingLoop loop;
    loop.Sweep().SetValue(1607900000);
    loop.Preset(12345);
    EXPECT_EQ(OqpskRateWord(loop, true, 77), 1607912345u);
    EXPECT_EQ(OqpskRateWord(loop, false, 77), 77u) << "EnableST 0: the nominal word";
    loop.Sweep().SetValue(INT32_MAX);
    EXPECT_EQ(OqpskRateWord(loop, true, 77), 0x80000000u + 12344u) << "wraps at 32 bits";
}

} // namespace
