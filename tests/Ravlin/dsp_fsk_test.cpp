// The FSK-only blocks: the carrier phase difference and the acquisition
// monitor, as tables of worked values.

#include "Ravlin/dsp/FskAcqMonitor.h"
#include "Ravlin/dsp/PhaseDiff.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{

// The expected values follow one rule: take the remainder of the phase by 65536, then move it half
// a cycle towards the other sign. 100000 leaves 34464, and less 32768 that is 1696; -1 plus 32768
// gives 32767. The sign of the input picks the direction, so 65536 gives -32768 but -65536 gives
// +32768, a value that does not fit in 16 bits.
TEST(PhaseDiff, NormalizeMovesByHalfACycle)
{
    struct Row
    {
        int32_t phase, normalized;
    };
    const Row rows[] = {{0, -32768},     {32767, -1}, {-32767, 1},    {32000, -768},  {-32000, 768},
                        {65536, -32768}, {-1, 32767}, {100000, 1696}, {-65536, 32768}};
    CPhaseDiff d;
    for (const Row& r : rows)
    {
        EXPECT_EQ(d.Normalize(r.phase), r.normalized) << r.phase;
    }
}

TEST(PhaseDiff, ChangesWrapTheShortWayRound)
{
    struct Row
    {
        const char* what;
        int32_t from, to, difference;
    };
    const Row rows[] = {
        {"across the seam upward", 32000, -32000, 1536},
        {"across the seam downward", -32000, 32000, -1536},
        {"small step", 100, 350, 250},
        {"half a cycle", -16384, 16383, 32767},
        {"no change", 5, 5, 0},
    };
    // Each row takes a fresh object, because Update measures from the phase stored by the call
    // before. From 32000 to -32000 the normalized phases are -768 and 768, which differ by 1536.
    // From -16384 to 16383 they are 16384 and -16385; the raw difference of -32769 wraps to 32767.
    // What is stored is the normalized phase, not the argument.
    for (const Row& r : rows)
    {
        CPhaseDiff d;
        d.Update(r.from);
        EXPECT_EQ(d.Update(r.to), r.difference) << r.what;
        EXPECT_EQ(d.GetDifference(), r.difference) << r.what;
        EXPECT_EQ(d.GetPrevious(), d.Normalize(r.to)) << r.what;
    }
    CPhaseDiff fresh;
    EXPECT_EQ(fresh.Update(0), -32768) << "the first change is from a previous phase of 0";
}

TEST(FskAcqMonitor, FreshMonitorReportsNothingAcquired)
{
    CFskAcqMonitor m;
    // With a tone sum of 0 the side lobe test compares 0 with this ratio, so a positive ratio is
    // needed for the monitor to report a side lobe.
    m.SetSideLobeRatio(0.5);
    EXPECT_TRUE(m.IsSideLobe());
    EXPECT_FALSE(m.IsSignalPresent()) << "level 0.0 is not above threshold 0.0";
    EXPECT_FALSE(m.IsHighTonePresent()) << "inverse tone sum 0.0 until the first tone sum";
    EXPECT_FALSE(m.IsLowTonePresent());
    EXPECT_FALSE(m.IsAcquired());
    EXPECT_EQ(m.GetFrequencyWord(), 0);
    EXPECT_EQ(m.GetTrkGainLead(), 1);
    EXPECT_EQ(m.GetAcqGainLead(), 1);
}

TEST(FskAcqMonitor, AveragesStopShortRisingAndReachTheInputFalling)
{
    // The shift rounds towards minus infinity, which makes the two directions differ. Rising, a
    // gap of 511 shifts to 0 and the average stops at 1000 - 511 = 489. Falling, even a gap of -1
    // shifts to -1, so the average goes on down to the input itself.
    struct Row
    {
        const char* what;
        uint32_t start, input, settled;
    };
    // Rising by (v - average) >> 9 per step stops once that is 0.
    const Row rows[] = {
        {"rising toward 1000", 0, 1000, 489},
        {"falling toward 1000 (from 4489)", 5000, 1000, 1000},
        {"rising toward 10000", 0, 10000, 9489},
        {"below 512 from 0", 0, 511, 0},
    };
    for (const Row& r : rows)
    {
        CFskAcqMonitor m;
        // This brings the averages to their starting point. With a start of 0 it ends after one
        // pass; with 5000 the break is never reached, since the average stops at 4489, and all the
        // passes run.
        for (int n = 0; n < 20000; ++n)
        {
            m.UpdateToneSum(r.start);
            m.UpdateHighLevel(r.start);
            m.UpdateLowLevel(r.start);
            if (m.GetToneSum() >= r.start)
            {
                break;
            }
        }
        for (int n = 0; n < 20000; ++n)
        {
            m.UpdateToneSum(r.input);
            m.UpdateHighLevel(r.input);
            m.UpdateLowLevel(r.input);
        }
        EXPECT_EQ(m.GetToneSum(), r.settled) << r.what;
        EXPECT_EQ(m.GetHighLevel(), r.settled) << r.what;
        EXPECT_EQ(m.GetLowLevel(), r.settled) << r.what;
    }

    CFskAcqMonitor m;
    m.UpdateToneSum(511);
    EXPECT_EQ(m.GetToneSum(), 0u);
    EXPECT_EQ(m.GetInverseToneSum(), 1.0) << "an average of 0 gives the inverse 1.0";
    // 1024 >> 9 moves the average from 0 to 2 in one step, and the inverse follows in the same
    // call.
    m.UpdateToneSum(1024);
    EXPECT_EQ(m.GetToneSum(), 2u);
    EXPECT_EQ(m.GetInverseToneSum(), 0.5);
}

TEST(FskAcqMonitor, ThresholdsAreStrict)
{
    // Tone sum 1000 (falling from 5000 reaches it exactly), carrier levels
    // 200 and 100: relative levels 0.2 and 0.1; 1000 x 0.0002 = 0.2.
    CFskAcqMonitor m;
    // Going first to a higher value makes the average arrive from above, the only direction in
    // which it lands exactly on the input. Rising straight to 1000 would leave it at 489 and spoil
    // the equality rows below.
    for (uint32_t s : {5000u, 1000u})
    {
        for (int n = 0; n < 20000; ++n)
        {
            m.UpdateToneSum(s);
        }
    }
    ASSERT_EQ(m.GetToneSum(), 1000u);
    for (uint32_t v : {100000u, 200u})
    {
        for (int n = 0; n < 20000; ++n)
        {
            m.UpdateHighLevel(v);
        }
    }
    for (uint32_t v : {100000u, 100u})
    {
        for (int n = 0; n < 20000; ++n)
        {
            m.UpdateLowLevel(v);
        }
    }
    ASSERT_EQ(m.GetHighLevel(), 200u);
    ASSERT_EQ(m.GetLowLevel(), 100u);
    m.SetSignalLevel(2.0);

    struct Row
    {
        const char* what;
        double signalThreshold, toneThreshold, sideLobeRatio;
        bool present, high, low, lobe, acquired;
    };
    const Row rows[] = {
        {"all pass", 1.0, 0.05, 0.1, true, true, true, false, true},
        {"level equal to the threshold", 2.0, 0.05, 0.1, false, true, true, false, false},
        {"lower level equal to the threshold", 1.0, 0.1, 0.1, true, true, false, false, false},
        {"both levels at or below", 1.0, 0.2, 0.1, true, false, false, false, false},
        {"tone sum x 0.0002 equal to the ratio", 1.0, 0.05, 0.2, true, true, true, false, true},
        {"tone sum x 0.0002 below the ratio", 1.0, 0.05, 0.2000001, true, true, true, true, false},
    };
    // One monitor serves all the rows because each row sets all three limits again and the
    // averages stay untouched. Signal and tone levels must be above their thresholds, while a side
    // lobe is reported only when the scaled tone sum is below the ratio. Equality therefore fails
    // the first two tests but passes the last.
    for (const Row& r : rows)
    {
        m.SetSignalPresentThreshold(r.signalThreshold);
        m.SetToneThreshold(r.toneThreshold);
        m.SetSideLobeRatio(r.sideLobeRatio);
        EXPECT_EQ(m.IsSignalPresent(), r.present) << r.what;
        EXPECT_EQ(m.IsHighTonePresent(), r.high) << r.what;
        EXPECT_EQ(m.IsLowTonePresent(), r.low) << r.what;
        EXPECT_EQ(m.IsSideLobe(), r.lobe) << r.what;
        EXPECT_EQ(m.IsAcquired(), r.acquired) << r.what;
    }
}

// A monitor whose four tests pass (acquired) or fail.
CFskAcqMonitor Monitor(bool acquired)
{
    CFskAcqMonitor m;
    for (int n = 0; n < 5000; ++n)
    {
        m.UpdateToneSum(4000);
        m.UpdateHighLevel(1000);
        m.UpdateLowLevel(1000);
    }
    m.SetSignalLevel(1.0);
    // This threshold alone separates the two cases: a level of 1.0 is above 0.5 but not above 2.0.
    // The other tests pass either way, as the averages settle at 3489 and 489, giving a relative
    // level of about 0.14 against 0.1 and a scaled tone sum of about 0.70 against 0.5.
    m.SetSignalPresentThreshold(acquired ? 0.5 : 2.0);
    m.SetToneThreshold(0.1);
    m.SetSideLobeRatio(0.5);
    return m;
}

TEST(FskAcqMonitor, TrackMovesTheWordByTheLeadGainTruncated)
{
    struct Row
    {
        const char* what;
        bool acquired;
        int32_t trkLead, trkLag, acqLead, acqLag, error, start, word;
    };
    // The step is error times lead gain, kept to 32 bits and then divided by 256 with truncation
    // towards zero. The acquisition row gives 100 x 512 / 256 = 200. 65536 x 65536 leaves 0 in 32
    // bits, so that word does not move.
    const Row rows[] = {
        {"gain 10, error -100: -3.9 truncates to -3", true, 10, 0, 1, 0, -100, 1000, 997},
        {"gain 10, error 100", true, 10, 0, 1, 0, 100, 1000, 1003},
        {"lag gains take no part", true, 10, 12345, 1, -777, -100, 1000, 997},
        {"acquisition lead gain while not acquired", false, 10, 0, 512, 0, 100, 0, 200},
        {"the product wraps at 32 bits", true, 65536, 0, 1, 0, 65536, 0, 0},
        {"the word wraps", true, 256, 0, 1, 0, 1, INT32_MAX, INT32_MIN},
    };
    for (const Row& r : rows)
    {
        CFskAcqMonitor m = Monitor(r.acquired);
        ASSERT_EQ(m.IsAcquired(), r.acquired) << r.what;
        m.SetTrkGains(r.trkLead, r.trkLag);
        m.SetAcqGains(r.acqLead, r.acqLag);
        m.SetFrequencyWord(r.start);
        EXPECT_EQ(m.Track(r.error), r.word) << r.what;
        EXPECT_EQ(m.GetFrequencyWord(), r.word) << r.what;
    }
}

TEST(FskAcqMonitor, SweepIsASawtooth)
{
    struct Row
    {
        const char* what;
        int32_t rate, start;
        int32_t words[4];
    };
    // A step that passes a limit jumps to the opposite one and drops the excess: 190 + 30 = 220
    // restarts at 100, not 120. The two limits are checked whatever the direction, so a rising
    // sweep from 0 reaches 30, is still below 100, and goes to 200.
    const Row rows[] = {
        {"up past the maximum restarts at the minimum", 30, 190, {100, 130, 160, 190}},
        {"down past the minimum restarts at the maximum", -30, 110, {200, 170, 140, 110}},
        {"landing on a limit stays", 10, 190, {200, 100, 110, 120}},
        {"from 0, below the minimum: to the maximum", 30, 0, {200, 100, 130, 160}},
    };
    for (const Row& r : rows)
    {
        CFskAcqMonitor m;
        // Limits are given in cycles per sample and held as words of 2^32 per cycle. Dividing by a
        // power of two is exact in a double, so the words come back as 100 and 200.
        m.SetMinFrequency(100 / 4294967296.0);
        m.SetMaxFrequency(200 / 4294967296.0);
        ASSERT_EQ(m.GetMinWord(), 100);
        ASSERT_EQ(m.GetMaxWord(), 200);
        m.SetSweepRate(r.rate);
        m.SetFrequencyWord(r.start);
        for (int32_t want : r.words)
        {
            m.Sweep();
            EXPECT_EQ(m.GetFrequencyWord(), want) << r.what;
        }
    }
}

TEST(FskAcqMonitor, FrequencyLimitsTruncateTowardZero)
{
    struct Row
    {
        double f;
        int32_t word;
    };
    // 0.1 x 2^32 is 429496729.6 and loses its fraction. Values beyond the signed range keep their
    // low 32 bits: 0.5 becomes INT32_MIN, and 1.25 drops its whole cycle and gives the word for
    // 0.25.
    const Row rows[] = {{0.1, 429496729},
                        {-0.1, -429496729},
                        {1350.0 / 12000, 483183820},
                        {0.5, INT32_MIN},
                        {1.25, 1073741824}};
    for (const Row& r : rows)
    {
        CFskAcqMonitor m;
        m.SetMinFrequency(r.f);
        m.SetMaxFrequency(r.f);
        EXPECT_EQ(m.GetMinWord(), r.word) << r.f;
        EXPECT_EQ(m.GetMaxWord(), r.word) << r.f;
    }
}

} // namespace
