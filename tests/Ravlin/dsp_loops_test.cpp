// Gain control, loop filter, detectors, sweeps, the symbol timing loop, the
// carrier loop's setters and the front end: worked values as tables.

#include "Ravlin/dsp/Agc.h"
#include "Ravlin/dsp/CarrierLoop.h"
#include "Ravlin/dsp/ClampedAccumulator.h"
#include "Ravlin/dsp/DecimationCounter.h"
#include "Ravlin/dsp/FilterBankFir.h"
#include "Ravlin/dsp/FrontEnd.h"
#include "Ravlin/dsp/IntegrateDump.h"
#include "Ravlin/dsp/LockDetector.h"
#include "Ravlin/dsp/LoopFilter.h"
#include "Ravlin/dsp/MagnitudeEstimator.h"
#include "Ravlin/dsp/SymbolTimingLoop.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{

TEST(MagnitudeEstimator, MaxPlusThreeEighthsMin)
{
    struct Row
    {
        int32_t a, b;
        uint32_t m;
    };
    // The fraction is cut off: 7 and -7 give 7 + 21 / 8 = 7 + 2 = 9. The last row is why the
    // result is unsigned, since the magnitude of INT32_MIN does not fit in an int32_t.
    const Row rows[] = {{3, 4, 5},
                        {4, 3, 5},
                        {-8, 8, 11},
                        {0, 0, 0},
                        {-1000, 0, 1000},
                        {7, -7, 9},
                        {INT32_MIN, 0, 0x80000000u}};
    for (const Row& r : rows)
    {
        CMagnitudeEstimator m;
        EXPECT_EQ(m.Update(r.a, r.b), r.m) << r.a << "," << r.b;
        EXPECT_EQ(m.GetMagnitude(), r.m);
    }
}

TEST(Agc, UnityGainAndTheGainStep)
{
    CAgc agc;
    // The gain keeps its integer part in the upper 16 bits, where 256 stands for unity, so 256 <<
    // 16 is the starting value.
    EXPECT_EQ(agc.GetGain(), 0x1000000u);
    agc.SetRate(1.0 / 65536); // loop gain 1
    EXPECT_EQ(agc.GetLoopGain(), 1);
    int32_t a = 1000, b = 0;
    // Update scales the sample with the gain it already holds, writes it back through its
    // arguments, and only then corrects the gain from the scaled magnitude.
    agc.Update(a, b);
    EXPECT_EQ(a, 1000);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(agc.GetMagnitude(), 1000u);
    EXPECT_EQ(agc.GetGain(), 0x1000000u + 9000) << "reference 10000 - magnitude 1000";

    // The new gain only shows from the next sample; (gain >> 16) / 256.
    agc.SetReference(0);
    // The 9000 added above lies wholly in the low 16 bits, which the shift drops, so the gain in
    // use is still 256 / 256 and the sample passes unchanged.
    a = -512;
    b = 256;
    agc.Update(a, b);
    EXPECT_EQ(a, -512);
    EXPECT_EQ(b, 256);

    struct Rate
    {
        double rate;
        int32_t loopGain;
    };
    // The loop gain is the rate times 65536, truncated: 0.0001 gives 6.55 and so 6. A result of 0
    // is replaced by 1, which keeps the loop from standing still, while negative rates keep their
    // sign.
    const Rate rates[] = {{0.0, 1}, {0.0001, 6}, {1e-9, 1}, {-0.5, -32768}, {0.5, 32768}};
    for (const Rate& r : rates)
    {
        agc.SetRate(r.rate);
        EXPECT_EQ(agc.GetLoopGain(), r.loopGain) << r.rate;
    }
}

TEST(Agc, GainStopsAtEitherLimitWithoutWrapping)
{
    CAgc agc;
    agc.SetRate(30000.0); // loop gain 1966080000: one step crosses the whole register
    // Silence leaves the whole reference of 10000 as the correction. Multiplied by this loop gain
    // it is far beyond 32 bits, so the sum has to be limited before it is stored in the register.
    for (int n = 0; n < 3; ++n)
    {
        int32_t a = 0, b = 0;
        agc.Update(a, b);
        ASSERT_EQ(agc.GetGain(), 0xFFFF0000u) << "maximum, step " << n;
    }
    int32_t big = 30000, small = -30000;
    agc.Update(big, small);
    EXPECT_EQ(agc.GetGain(), 0x10000u) << "from the maximum to the minimum in one step";
    // At the minimum gain of 1/256 the sample of 30000 shrinks to about 117 and the magnitude to
    // about 160. Against the reference of 10000 that would drive the gain up again; against 0 the
    // correction stays negative.
    agc.SetReference(0); // every correction negative from here on
    for (int n = 0; n < 3; ++n)
    {
        int32_t a = 30000, b = -30000;
        agc.Update(a, b);
        ASSERT_EQ(agc.GetGain(), 0x10000u) << "minimum, step " << n;
    }

    // Limits set crosswise: the minimum wins.
    CAgc crossed;
    crossed.SetMaxGain(10);
    crossed.SetMinGain(20);
    int32_t a = 0, b = 0;
    crossed.Update(a, b);
    EXPECT_EQ(crossed.GetGain(), 20u << 16);

    // At the maximum a positive correction keeps it there; at the minimum a
    // negative one.
    CAgc top;
    // 256 is the integer part of the starting gain, so the loop begins exactly on the limit and
    // the first correction already pushes against it.
    top.SetMaxGain(256);
    a = 0;
    b = 0;
    top.Update(a, b);
    EXPECT_EQ(top.GetGain(), 0x1000000u);
    CAgc bottom;
    bottom.SetMinGain(256);
    a = 100000;
    b = 0;
    bottom.Update(a, b);
    EXPECT_EQ(bottom.GetGain(), 0x1000000u);
}

TEST(LoopFilter, GainLimits)
{
    struct Row
    {
        const char* what;
        bool acquisition;
        int32_t kp, ki, kd;
        CLoopFilter::Gains want;
    };
    // Only the upper side is limited; negative gains pass unchanged. In acquisition kp stops at
    // 65535 and ki at 65536, in tracking both stop at 65535. Once ki reaches 65536 its limited
    // value also replaces kd, so a kd of 1 becomes 65536. A kd that is high by itself, as in the
    // second row, is not limited.
    const Row rows[] = {
        {"acq all high", true, 70000, 70000, 5, {65535, 65536, 65536}},
        {"acq kd follows ki", true, 10, 20, 70000, {10, 20, 70000}},
        {"acq at the limit", true, 65536, 65536, 1, {65535, 65536, 65536}},
        {"acq just below", true, 65535, 65535, 65535, {65535, 65535, 65535}},
        {"acq negative", true, -70000, -70000, -5, {-70000, -70000, -5}},
        {"trk kp high", false, 70000, 10, 5, {65535, 10, 5}},
        {"trk ki high", false, 1, 65536, 3, {1, 65535, 65535}},
        {"trk negative", false, -1, -2, -3, {-1, -2, -3}},
    };
    for (const Row& r : rows)
    {
        CLoopFilter f;
        CLoopFilter::Gains g{};
        if (r.acquisition)
        {
            f.SetAcqGains(r.kp, r.ki, r.kd);
            g = f.GetAcqGains();
        }
        else
        {
            f.SetTrkGains(r.kp, r.ki, r.kd);
            g = f.GetTrkGains();
        }
        EXPECT_EQ(g.proportional, r.want.proportional) << r.what;
        EXPECT_EQ(g.integral, r.want.integral) << r.what;
        EXPECT_EQ(g.difference, r.want.difference) << r.what;
    }
    CLoopFilter f;
    // The result tells whether the mode changed, not which mode is now set.
    EXPECT_FALSE(f.SetAcquire(true)) << "already acquiring";
    EXPECT_TRUE(f.SetAcquire(false));
    EXPECT_FALSE(f.SetAcquire(false));
    EXPECT_TRUE(f.SetAcquire(true));
}

TEST(LoopFilter, StepsWorkedByHand)
{
    // Defaults: acquisition kp 5000, ki 1000, kd 30; tracking 1000, 500, 2;
    // integrator shift 5.
    struct Row
    {
        const char* what;
        int32_t error;
        int32_t output;
        int32_t integrator;
    };
    CLoopFilter f;
    // The rows run in order on one filter, because each step builds on the integrator and the
    // previous error left by the one before. The integrator keeps its full precision and only its
    // share of the output is shifted: 50000 + 303 = 50303 while 9700 stays stored.
    const Row acq[] = {
        // 10 x 5000 + ((10 x 1000 + (0 - 10) x 30) >> 5) = 50000 + (9700 >> 5)
        {"first", 10, 50303, 9700},
        // -20000 + ((9700 - 4000 + (10 + 4) x 30) >> 5) = -20000 + (6120 >> 5)
        {"second", -4, -19809, 6120},
        // 0 + ((6120 + 0 + (-4 - 0) x 30) >> 5) = 6000 >> 5
        {"zero", 0, 187, 6000},
    };
    for (const Row& r : acq)
    {
        EXPECT_EQ(f.Step(r.error), r.output) << r.what;
        EXPECT_EQ(f.GetOutput(), r.output) << r.what;
        EXPECT_EQ(f.GetIntegrator(), r.integrator) << r.what;
    }

    // Inverted, over the same errors: the gains see -error, the difference
    // term and the stored previous error the raw one.
    const Row inverted[] = {
        // -50000 + ((-10000 + (0 - 10) x 30) >> 5); -10300 >> 5 rounds toward
        // minus infinity.
        {"first", 10, -50000 - 322, -10300},
        // 20000 + ((-10300 + 4000 + (10 + 4) x 30) >> 5) = 20000 + (-5880 >> 5)
        {"second", -4, 20000 - 184, -5880},
        // 0 + ((-5880 + 0 + (-4 - 0) x 30) >> 5) = -6000 >> 5
        {"zero", 0, -188, -6000},
    };
    CLoopFilter inv;
    inv.SetInvert(true);
    for (const Row& r : inverted)
    {
        EXPECT_EQ(inv.Step(r.error), r.output) << "inverted, " << r.what;
        EXPECT_EQ(inv.GetIntegrator(), r.integrator) << "inverted, " << r.what;
    }

    CLoopFilter trk;
    trk.SetAcquire(false);
    // Tracking gains give 10 x 1000 for the proportional part and 10 x 500 + (0 - 10) x 2 = 4980
    // for the integrator.
    EXPECT_EQ(trk.Step(10), 10000 + (4980 >> 5));
    EXPECT_EQ(trk.GetIntegrator(), 4980);

    CLoopFilter lim;
    // Preset loads the integrator and the output together. The next step would add about a million
    // to a value 5 below the limit, so the integrator must stop at 0x8000000. The near-limit test
    // starts just beyond half of that, with -0x4000000 itself still outside.
    lim.Preset(0x8000000 - 5);
    EXPECT_EQ(lim.GetOutput(), 0x8000000 - 5);
    EXPECT_TRUE(lim.IsNearLimit());
    lim.Step(1000);
    EXPECT_EQ(lim.GetIntegrator(), 0x8000000);
    lim.Preset(-0x4000000);
    EXPECT_FALSE(lim.IsNearLimit());
    lim.Preset(-0x4000001);
    EXPECT_TRUE(lim.IsNearLimit());
    lim.ResetIntegrator();
    EXPECT_EQ(lim.GetIntegrator(), 0);
    // After a reset the previous error is 0 again.
    EXPECT_EQ(lim.Step(10), 50303);
}

TEST(LockDetector, LocksAfterAWholeWindowAndUnlocksAtOnce)
{
    CLockDetector d;
    d.SetWindow(10);
    d.SetThreshold(100);
    // The detector sums magnitudes, so the alternating signs do not cancel. Ten updates of 5 reach
    // 50, below the threshold of 100, and the window closes with a lock. Count and sum then start
    // again from 0.
    for (int n = 1; n <= 10; ++n)
    {
        EXPECT_EQ(d.Update(n % 2 ? 5 : -5), n == 10) << "update " << n;
    }
    EXPECT_EQ(d.GetCount(), 0);
    EXPECT_EQ(d.GetSum(), 0);
    // Unlocking does not wait for the window to end: 5 + 90 + 5 reaches 100 on the third update,
    // which drops the lock and clears the sum.
    d.Update(5);
    EXPECT_TRUE(d.Update(90)) << "sum 95 still below";
    EXPECT_FALSE(d.Update(5)) << "sum 100 reaches the threshold";
    EXPECT_EQ(d.GetSum(), 0);
    EXPECT_FALSE(d.Update(INT32_MIN));
    d.SetThreshold(-1);
    EXPECT_EQ(d.GetThreshold(), -1) << "sign-extended";
}

TEST(ClampedAccumulator, TriangularSweep)
{
    CClampedAccumulator s;
    s.SetMin(0);
    s.SetMax(10);
    s.SetValue(0);
    s.SetDirection(false);
    s.SetStep(4);
    // A step that would pass a limit stops on it and turns the direction: 8 + 4 is cut to 10, and
    // the next step falls to 6. The same happens at 0 after 2 - 4.
    for (int32_t want : {4, 8, 10, 6, 2, 0, 4})
    {
        EXPECT_EQ(s.Step(), want);
    }

    // The step is a size without direction; the delta carries the sign. Passing false to
    // SetDirection means rising.
    CClampedAccumulator d;
    d.SetStep(10);
    EXPECT_EQ(d.GetDelta(), -10) << "falling after construction";
    d.SetDirection(false);
    EXPECT_EQ(d.GetDelta(), 10);
    EXPECT_EQ(d.GetStep(), 10);

    // Near the 32-bit limits it turns instead of wrapping.
    CClampedAccumulator edge;
    edge.SetValue(2147483640);
    edge.SetDirection(false);
    edge.SetStep(100);
    EXPECT_EQ(edge.Step(), 2147483647);
    EXPECT_TRUE(edge.IsFalling());
    edge.SetValue(-2147483600);
    // -2147483600 - 100 would leave the 32-bit range. The lower stop is -2147483647, one above
    // INT32_MIN, so the range is symmetric.
    EXPECT_EQ(edge.Step(), -2147483647);
    EXPECT_FALSE(edge.IsFalling());

    CClampedAccumulator f;
    f.SetMinFrequency(-0.25);
    f.SetMaxFrequency(0.125);
    // Frequencies become words of 2^32 per cycle, so a quarter cycle is 0x40000000 and an eighth
    // is 0x20000000.
    EXPECT_EQ(f.GetMin(), -0x40000000);
    EXPECT_EQ(f.GetMax(), 0x20000000);
}

TEST(DecimationCounter, BlockSumsShifted)
{
    CDecimationCounter c;
    EXPECT_TRUE(c.Add(7)) << "length 1: every value";
    EXPECT_EQ(c.GetOutput(), 7);
    c.SetLength(4);
    c.SetShift(1);
    // Refused values leave the earlier setting in place, so the length of 4 and the shift of 1
    // must survive these three calls.
    c.SetLength(0); // ignored
    c.SetShift(0);  // ignored
    c.SetShift(16); // ignored
    EXPECT_EQ(c.GetLength(), 4);
    EXPECT_EQ(c.GetShift(), 1u);
    const int32_t in[] = {1, 2, 3, 4, -1, -1, -1, 0};
    const bool ready[] = {false, false, false, true, false, false, false, true};
    for (int n = 0; n < 8; ++n)
    {
        EXPECT_EQ(c.Add(in[n]), ready[n]) << n;
    }
    // The second block sums -1 - 1 - 1 + 0 = -3. The 10 of the first block must be gone by then,
    // or the output would be 3.
    EXPECT_EQ(c.GetOutput(), -2) << "-3 >> 1 rounds toward minus infinity";
}

TEST(IntegrateDump, HalvesPairsAndDelaysI)
{
    CIntegrateDump d;
    // Each call here completes a dump. A half value is the input divided by 2, and a full value is
    // the sum of the current and the previous half, so the first full Q is 25 + 0.
    EXPECT_TRUE(d.Integrate(100, 50));
    EXPECT_EQ(d.GetHalfI(), 50);
    EXPECT_EQ(d.GetHalfQ(), 25);
    EXPECT_EQ(d.GetFullQ(), 25);
    EXPECT_FALSE(d.GetSignChange());
    EXPECT_TRUE(d.Integrate(100, -80));
    EXPECT_EQ(d.GetFullI(), 100);
    EXPECT_EQ(d.GetFullQ(), -15);
    // The change is found from sizes: halves of opposite sign partly cancel, here 25 - 40 = -15,
    // which leaves the sum smaller than the newest half. Two halves of the same sign, -40 and -40,
    // give -80 and no change.
    EXPECT_TRUE(d.GetSignChange()) << "|-15| < |-40|";
    EXPECT_TRUE(d.Integrate(0, -80));
    EXPECT_FALSE(d.GetSignChange()) << "same sign";

    CIntegrateDump late;
    late.SetDelay(true);
    late.Integrate(100, 10);
    EXPECT_EQ(late.GetHalfI(), 0) << "I comes one dump late";
    EXPECT_EQ(late.GetHalfQ(), 5);
    late.Integrate(300, 10);
    EXPECT_EQ(late.GetHalfI(), 50);
    late.Integrate(0, 10);
    EXPECT_EQ(late.GetHalfI(), 150);
}

TEST(SymbolTimingLoop, ComputeLevels)
{
    struct Row
    {
        const char* what;
        int32_t range; // 0: as constructed
        int32_t max;
        int32_t bias;
        uint32_t levelShift, halfShift, softShift;
    };
    // The bias is twice the maximum and the level shift is its base-2 logarithm rounded up: 131070
    // needs 17 and 200 needs 8. The half shift is one less. The soft shift is eight less but not
    // below 0. All rows share one loop, so the ignored ranges must still show the OQPSK values and
    // the order of the rows matters.
    const Row rows[] = {
        {"constructed", 0, 8192, 16384, 14, 13, 6},
        {"FSK", 16384, 16384, 32768, 15, 14, 7},
        {"OQPSK", 4096, 4096, 8192, 13, 12, 5},
        {"1 ignored", 1, 4096, 8192, 13, 12, 5},
        {"65536 ignored", 65536, 4096, 8192, 13, 12, 5},
        {"65535", 65535, 65535, 131070, 17, 16, 9},
        {"small range: no negative soft shift", 100, 100, 200, 8, 7, 0},
    };
    CSymbolTimingLoop loop;
    for (const Row& r : rows)
    {
        if (r.range != 0)
        {
            loop.SetRange(r.range);
        }
        EXPECT_EQ(loop.GetMaximum(), r.max) << r.what;
        EXPECT_EQ(loop.GetMinimum(), -r.max) << r.what;
        EXPECT_EQ(loop.GetBias(), r.bias) << r.what;
        EXPECT_EQ(loop.GetLevelShift(), r.levelShift) << r.what;
        EXPECT_EQ(loop.GetHalfLevelShift(), r.halfShift) << r.what;
        EXPECT_EQ(loop.GetSoftShift(), r.softShift) << r.what;
    }
}

TEST(SymbolTimingLoop, Quantize)
{
    CSymbolTimingLoop loop;
    loop.SetRange(4096);
    struct Row
    {
        int32_t x, level;
    };
    // The sign decides between the two levels, with 0 counted as the upper one. Inputs beyond the
    // range take the nearest level, and the extreme values check that adding the bias does not
    // wrap.
    const Row rows[] = {{0, 1},     {-1, 0},    {4095, 1},      {4096, 1},
                        {-4096, 0}, {-4095, 0}, {INT32_MAX, 1}, {INT32_MIN, 0}};
    for (const Row& r : rows)
    {
        EXPECT_EQ(loop.Quantize(r.x), r.level) << r.x;
    }
}

TEST(SymbolTimingLoop, ComputeErrorForEachRailCombination)
{
    struct Row
    {
        const char* what;
        bool a, b;
        int32_t mid;
        int32_t levelA, levelB; // from level 0
        int32_t error;
        uint32_t flags;
        bool result;
    };
    // The error is the mid value's distance from the threshold, negated for a rising rail. Flag 1
    // marks a move of A and flag 2 a move of B. With both rails enabled, A moving alone gives half
    // the error, -150, but B moving alone gives the full -300, so the rails cannot be swapped. The
    // result reports a transition, not a nonzero error: a mid value of 0 still returns true.
    const Row rows[] = {
        {"B alone, rising", false, true, 300, 1, 1, -300, 2, true},
        {"A alone, rising", true, false, 300, 1, 1, -300, 1, true},
        {"both, rising", true, true, 300, 1, 1, -300, 3, true},
        {"both, mid on the threshold", true, true, 0, 1, 1, 0, 3, true},
        {"B alone, mid 0", false, true, 0, 1, 1, 0, 2, true},
        {"both, A only moves: halved anyway", true, true, 300, 1, 0, -150, 1, true},
        {"both, B only moves", true, true, 300, 0, 1, -300, 2, true},
        {"no transition", true, true, 300, 0, 0, 0, 0, false},
        {"neither enabled", false, false, 300, 1, 1, 0, 0, false},
    };
    for (const Row& r : rows)
    {
        // A new loop per row puts both rails back to level 0. Calling ComputeError directly, after
        // one Update, sets the levels without going through the quantizer.
        CSymbolTimingLoop loop; // levels 2 over -8192..8192: threshold 0
        loop.EnableA(r.a);
        loop.EnableB(r.b);
        loop.Update(r.mid, r.mid); // first half: the mid values
        EXPECT_EQ(loop.ComputeError(r.levelA, r.levelB), r.result) << r.what;
        EXPECT_EQ(loop.GetError(), r.error) << r.what;
        EXPECT_EQ(loop.GetErrorFlags(), r.flags) << r.what;
    }
    // Falling transitions take the other sign.
    CSymbolTimingLoop loop;
    loop.Update(300, 300);
    // This call leaves both rails at level 1, so that the later (0, 0) is a fall.
    loop.ComputeError(1, 1);
    loop.Update(300, 300);
    EXPECT_TRUE(loop.ComputeError(0, 0));
    EXPECT_EQ(loop.GetError(), 300);
}

TEST(SymbolTimingLoop, LocksOnCleanTransitionsAndSweepsUntilThen)
{
    CSymbolTimingLoop loop;
    loop.SetInvert(true);
    loop.SetRange(4096);
    loop.Preset(0);
    loop.Sweep().SetMin(-1000);
    loop.Sweep().SetMax(1000);
    loop.Sweep().SetStep(1);
    // Alternating symbols with mid values on the threshold: error 0 at
    // every pair, so the lock comes after one window of 10 pairs.
    int pairs = 0;
    // The bound of 40 only ends the test if no lock comes. An Update returns false for the
    // mid-symbol half and true for the half that completes the pair.
    for (int n = 0; n < 40 && !loop.IsLocked(); ++n)
    {
        const int32_t s = n % 2 ? 3000 : -3000;
        EXPECT_FALSE(loop.Update(0, 0));
        EXPECT_TRUE(loop.Update(s, -s));
        ++pairs;
    }
    EXPECT_EQ(pairs, 10);
    EXPECT_TRUE(loop.IsLocked());
    EXPECT_FALSE(loop.GetAcquire()) << "tracking gains once locked";
    // Two sweep steps per pair while unlocked; none after the lock.
    EXPECT_EQ(loop.Sweep().GetValue(), -19);
    loop.Update(0, 0);
    loop.Update(3000, -3000);
    EXPECT_EQ(loop.Sweep().GetValue(), -19);
    EXPECT_EQ(loop.GetSymbolA(), 3000);
    EXPECT_EQ(loop.GetSymbolA() >> loop.GetSoftShift(), 93);
}

// Pairs with real timing errors. Rail A only, two levels over -8192..8192
// (threshold 0), mid values of 100: a rising pair gives -100, a falling one
// +100. Default gains (acquisition 5000, 1000, 30; tracking 1000, 500, 2;
// integrator shift 5) and a sweep that does not move by itself (step 0), so
// each value below is worked by hand:
//   pair 1 (e = -100): output -500000 + (-97000 >> 5) = -503032,
//                      integrator -100000 + (0 + 100) x 30 = -97000;
//   pair 2 (e = +100): integrator -97000 + 100000 + (-100 - 100) x 30 = -3000,
//                      output 500000 + (-3000 >> 5) = 499906.
struct TimingPair
{
    // Held by reference, so the loop has to outlive the helper.
    CSymbolTimingLoop& loop;
    int n = 0;
    // One mid-symbol and one symbol half; true when the pair completed.
    bool Next()
    {
        // Starting with the positive symbol makes the first pair rise, because a new loop begins
        // at level 0. From then on each pair is a transition and the errors alternate between -100
        // and +100.
        const int32_t symbol = n++ % 2 == 0 ? 5000 : -5000;
        loop.Update(100, 0);
        return loop.Update(symbol, 0);
    }
};

CSymbolTimingLoop& RailAOnly(CSymbolTimingLoop& loop)
{
    // Rail B has to be off: its constant 0 has no timing information, and with both rails enabled
    // the error of A would be halved.
    loop.EnableB(false);
    return loop;
}

TEST(SymbolTimingLoop, GainSwitchFoldsTheIntegratorIntoTheSweep)
{
    CSymbolTimingLoop loop;
    TimingPair pairs{RailAOnly(loop)};
    loop.SetLockWindow(2);
    loop.SetLockThreshold(1000);
    ASSERT_TRUE(pairs.Next());
    EXPECT_EQ(loop.GetError(), -100);
    EXPECT_EQ(loop.GetOutput(), -503032);
    EXPECT_EQ(loop.GetIntegrator(), -97000);
    EXPECT_EQ(loop.Sweep().GetValue(), 0);
    EXPECT_TRUE(loop.GetAcquire());

    // The second pair closes the lock window (|-100| + |100| < 1000): the
    // gains switch to tracking, and the integrator's share of the rate
    // (-3000 >> 5) moves into the sweep before the integrator is cleared.
    ASSERT_TRUE(pairs.Next());
    EXPECT_EQ(loop.GetError(), 100);
    EXPECT_TRUE(loop.IsLocked());
    EXPECT_FALSE(loop.GetAcquire());
    // The output still holds the rate worked out with the acquisition gains; the switch acts from
    // the next pair on. -3000 >> 5 rounds down to -94, which is the sweep value checked next.
    EXPECT_EQ(loop.GetOutput(), 499906);
    EXPECT_EQ(loop.Sweep().GetValue(), -94);
    EXPECT_EQ(loop.GetIntegrator(), 0);

    // Tracking from a cleared integrator (previous error 0 too): -100 gives
    // -100000 + ((-50000 + 200) >> 5) and the sweep stays.
    ASSERT_TRUE(pairs.Next());
    EXPECT_EQ(loop.GetIntegrator(), -49800);
    EXPECT_EQ(loop.GetOutput(), -100000 + (-49800 >> 5));
    EXPECT_EQ(loop.Sweep().GetValue(), -94);
}

TEST(SymbolTimingLoop, RateOutsideTheSweepRangeClearsTheIntegrator)
{
    struct Row
    {
        const char* what;
        int32_t min, max;
        int32_t integratorAfter1, integratorAfter2;
    };
    const Row rows[] = {
        // Both rates (-503032, 499906) inside: the integrator goes on.
        {"inside", -1000000, 1000000, -97000, -3000},
        // The first rate falls below: cleared, previous error too, so the
        // second starts again: 100000 + (0 - 100) x 30 = 97000.
        {"below the minimum", -1000, 1000000, 0, 97000},
        // The second rate rises above: cleared after it.
        {"above the maximum", -1000000, 1000, -97000, 0},
    };
    for (const Row& r : rows)
    {
        // Two pairs are too few for a lock with the default window, so a cleared integrator here
        // can only come from the range check and not from a gain switch.
        CSymbolTimingLoop loop;
        TimingPair pairs{RailAOnly(loop)};
        loop.Sweep().SetMin(r.min);
        loop.Sweep().SetMax(r.max);
        ASSERT_TRUE(pairs.Next());
        EXPECT_EQ(loop.GetIntegrator(), r.integratorAfter1) << r.what;
        ASSERT_TRUE(pairs.Next());
        EXPECT_EQ(loop.GetIntegrator(), r.integratorAfter2) << r.what;
        EXPECT_TRUE(loop.GetAcquire()) << r.what << ": not locked";
    }
}

TEST(SymbolTimingLoop, FilteredErrorFeedsTheLoopAndTheLockDetector)
{
    for (bool filtered : {false, true})
    {
        SCOPED_TRACE(filtered ? "filter on" : "filter off");
        CSymbolTimingLoop loop;
        TimingPair pairs{RailAOnly(loop)};
        loop.SetFilterEnable(filtered);
        loop.SelectFilterBank(3);
        // The same error path built from the parts.
        CFilterBankFir filter;
        filter.SelectBank(3);
        CLoopFilter reference;
        int64_t lockSum = 0;
        for (int n = 0; n < 5; ++n)
        {
            ASSERT_TRUE(pairs.Next());
            int32_t e = loop.GetError();
            if (filtered)
            {
                filter.Filter(e);
            }
            EXPECT_EQ(loop.GetFilteredError(), e) << "pair " << n;
            EXPECT_EQ(loop.GetOutput(), reference.Step(e)) << "pair " << n;
            lockSum += e < 0 ? -int64_t{e} : e;
            EXPECT_EQ(loop.GetLock().GetSum(), lockSum) << "pair " << n;
        }
        if (filtered)
        {
            // Without this check a filter that passes the error unchanged would satisfy the
            // comparisons above.
            EXPECT_NE(loop.GetFilteredError(), loop.GetError());
        }
    }
}

TEST(CarrierLoop, PhaseErrorByMode)
{
    struct Row
    {
        uint32_t mode;
        int32_t angle;
        int32_t error;
    };
    // The angle is multiplied by 2 to the power of the mode and wrapped to one cycle of 65536,
    // which folds the equivalent phases onto one error. Modes 1 and 2 also move by half a cycle:
    // in mode 1, 100 gives 200 - 32768 = -32568. Their zeros therefore lie at 16384 and 8192,
    // while modes 0 and 3 have a zero at angle 0.
    const Row rows[] = {
        {0, 0, 0},     {0, 32767, 32767},    {0, -32767, -32767},  {0, 100, 100},
        {1, 16384, 0}, {1, -16384, 0},       {1, 0, -32768},       {1, 100, -32568},
        {2, 8192, 0},  {2, 8192 + 16384, 0}, {2, 8192 - 16384, 0}, {2, 0, -32768},
        {3, 0, 0},     {3, 8192, 0},         {3, -8192, 0},        {3, 24576, 0},
        {3, 100, 800},
    };
    for (const Row& r : rows)
    {
        CCarrierLoop c;
        c.SetMode(r.mode);
        EXPECT_EQ(c.PhaseError(r.angle), r.error) << "mode " << r.mode << " angle " << r.angle;
    }
    CCarrierLoop c;
    c.SetMode(2);
    c.SetMode(4); // ignored
    EXPECT_EQ(c.GetModeShift(), 2u);
    // The offset reads 0 although mode 2 gives -32768 at angle 0, so the half-cycle move cannot be
    // read from this getter.
    EXPECT_EQ(c.GetModeOffset(), 0u);
}

TEST(CarrierLoop, Setters)
{
    CCarrierLoop c;
    EXPECT_EQ(c.GetState(), 0u);
    EXPECT_TRUE(c.FalseLock().IsLocked());
    EXPECT_EQ(c.Lock().GetThreshold(), 30000);
    EXPECT_EQ(c.FalseLock().GetWindow(), 200);
    c.SetFrequency(-0.25);
    EXPECT_EQ(c.GetSweepValue(), -0x40000000);
    // Infinity has no frequency word. It sets the sweep to 0, replacing the quarter cycle set just
    // before.
    c.SetFrequency(1.0 / 0.0);
    EXPECT_EQ(c.GetSweepValue(), 0);
    c.SetTrkGains(70000, 3);
    EXPECT_TRUE(c.LoopFilter().GetAcquire()) << "not locked: acquisition stays";
    EXPECT_EQ(c.LoopFilter().GetTrkGains().proportional, 65535);
    // The carrier loop's setters take no difference gain, so it is 0 unless the integral gain
    // reaches its limit. In the acquisition case below, 70000 is cut to 65536 and the difference
    // gain takes the same value.
    EXPECT_EQ(c.LoopFilter().GetTrkGains().difference, 0);
    c.SetAcqGains(5, 70000);
    EXPECT_EQ(c.LoopFilter().GetAcqGains().integral, 65536);
    EXPECT_EQ(c.LoopFilter().GetAcqGains().difference, 65536);
    c.SetVerifyInterval(7);
    EXPECT_EQ(c.GetVerifyCountdown(), 7);
    c.ConfigureFalseLock(50, 3, 9);
    EXPECT_EQ(c.FalseLock().GetWindow(), 50);
    EXPECT_EQ(c.FalseLock().GetThreshold(), 3);
    EXPECT_EQ(c.GetHoldOffLength(), 9);
    EXPECT_EQ(c.GetHoldOffCount(), 0);
    c.SetSweepStep(12);
    // The sweep starts out falling, so a positive step shows as a negative delta.
    EXPECT_EQ(c.Sweep().GetDelta(), -12);
}

TEST(FrontEnd, HalvesAndDecimatesAndOwnsItsTable)
{
    CFrontEnd fe;
    EXPECT_EQ(fe.Decimator().GetRatio(), 4u);
    // 512 entries need 9 bits of index, and 32 - 9 = 23 bits of the phase are shifted away.
    EXPECT_EQ(fe.Nco().GetShift(), 23u) << "attached to its 512-entry table";
    EXPECT_EQ(fe.GetFrequency(), 0.0);
    int ready = 0;
    for (int n = 0; n < 40; ++n)
    {
        if (fe.Process(1000, -2000))
        {
            ++ready;
            // The first three outputs are still building up and are left unchecked. 40 inputs at a
            // ratio of 4 give 10 outputs, so seven are compared.
            if (ready > 3) // after the comb has filled
            {
                EXPECT_EQ(fe.GetOutputA(), 500);
                EXPECT_EQ(fe.GetOutputB(), -1000);
            }
        }
    }
    EXPECT_EQ(ready, 10);
    EXPECT_FALSE(fe.SetDecimation(0));
    EXPECT_TRUE(fe.SetDecimation(1));
    // With a ratio of 1 a single input is enough for an output.
    EXPECT_TRUE(fe.Process(64, 64));
    fe.SetFrequency(0.25);
    EXPECT_EQ(fe.GetFrequency(), 0.25);
    // The step is read as a signed word, so this one gives -0.25 and not 0.75.
    fe.SetStep(-0x40000000);
    EXPECT_EQ(fe.GetFrequency(), -0.25);
}

} // namespace
