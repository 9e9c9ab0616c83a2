// Tables, oscillators and the phase detector: worked values and the rules
// that keep a borrowed table valid.

#include "Ravlin/dsp/ArcTable.h"
#include "Ravlin/dsp/FixedPoint.h"
#include "Ravlin/dsp/PhaseAccumulator.h"
#include "Ravlin/dsp/PhaseDetector.h"
#include "Ravlin/dsp/SinCosTable.h"
#include "Ravlin/dsp/TunerNco.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace
{

// The low 32 bits matter because one cycle is 2^32 phase units, so whole cycles must drop out and
// a negative fraction must wrap: -0.25 x 2^32 is -2^30, which as a word is 0xC0000000, three
// quarters forward.
TEST(FixedPoint, TruncToWordKeepsLow32BitsAndDefinesInvalidInput)
{
    struct Row
    {
        const char* what;
        double in;
        uint32_t out;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Row rows[] = {
        {"truncates up", 2.9, 2},
        {"truncates toward zero", -2.9, 0xFFFFFFFEu},
        {"minus a quarter cycle", -0.25 * 4294967296.0, 0xC0000000u},
        {"2^32 wraps to 0", 4294967296.0, 0},
        {"2^32 + 5 keeps the low bits", 4294967301.0, 5},
        {"2^40 + 7", 1099511627783.0, 7},
        {"NaN", nan, 0},
        {"+infinity", inf, 0},
        {"-infinity", -inf, 0},
        {"beyond 2^63", 1e19, 0},
        {"below -2^63", -1e19, 0},
    };
    for (const Row& r : rows)
    {
        EXPECT_EQ(fx::TruncToWord(r.in), r.out) << r.what;
    }
    // Halves go away from zero on both sides, so positive and negative inputs round symmetrically.
    EXPECT_EQ(fx::RoundToInt(2.5), 3);
    EXPECT_EQ(fx::RoundToInt(-2.5), -3);
    EXPECT_EQ(fx::RoundToInt(-2.4), -2);
}

TEST(FixedPoint, DivisionAndShiftsAreDefinedEverywhere)
{
    // Div truncates toward zero while Sar below rounds down: -3 divided by 2 would give -1, but
    // Sar(-3, 1) gives -2. One cannot replace the other for negative values.
    EXPECT_EQ(fx::Div(-7, 2), -3);
    EXPECT_EQ(fx::Div(7, -2), -3);
    EXPECT_EQ(fx::Div(7, 0), 0);
    EXPECT_EQ(fx::Div(INT32_MIN, -1), INT32_MIN);
    EXPECT_EQ(fx::Sar(-1, 5), -1);
    EXPECT_EQ(fx::Sar(-3, 1), -2);
    // Counts of 32 and more act as if every bit had been shifted out, leaving only the sign fill.
    // A count masked to five bits would instead turn Sar(5, 32) into 5 and Shl(3, 32) into 3.
    EXPECT_EQ(fx::Sar(-5, 40), -1);
    EXPECT_EQ(fx::Sar(5, 32), 0);
    EXPECT_EQ(fx::Shl(-1, 31), INT32_MIN);
    EXPECT_EQ(fx::Shl(3, 32), 0);
    EXPECT_EQ(fx::Add(INT32_MAX, 1), INT32_MIN);
    EXPECT_EQ(fx::Mul(65536, 65536), 0);
    EXPECT_EQ(fx::UAbs(INT32_MIN), 0x80000000u);
    // The first argument is the addend: 10 + (-3 x 4) = -2. Saturation covers an overflowing
    // product as well as an overflowing final sum, as the INT64_MAX + 1 x 1 case shows.
    EXPECT_EQ(fx::MulAddSat(5, INT64_MAX, 2), INT64_MAX);
    EXPECT_EQ(fx::MulAddSat(5, INT64_MIN, 2), INT64_MIN);
    EXPECT_EQ(fx::MulAddSat(INT64_MAX, 1, 1), INT64_MAX);
    EXPECT_EQ(fx::MulAddSat(10, -3, 4), -2);
}

TEST(SinCosTable, EntriesAreTruncatedNotRounded)
{
    CSinCosTable t;
    ASSERT_EQ(t.Build(512, 32768, 0.0), 512u);
    const int32_t* c = t.AttachCos();
    const int32_t* s = t.AttachSin();
    struct Row
    {
        int i;
        int32_t cos, sin;
    };
    // cos[128] is a tiny negative value truncated to 0; the negative
    // entries at 257 show truncation toward zero, not toward minus infinity.
    const Row rows[] = {{0, 32768, 0},        {1, 32765, 402},     {64, 23170, 23170},
                        {128, 0, 32768},      {256, -32768, 0},    {257, -32765, -402},
                        {384, 0, -32768},     {511, 32765, -402}};
    for (const Row& r : rows)
    {
        EXPECT_EQ(c[r.i], r.cos) << "cosine " << r.i;
        // The sine at index 256 is not compared, so the 0 in that row pins nothing.
        if (r.i != 256)
        {
            EXPECT_EQ(s[r.i], r.sin) << "sine " << r.i;
        }
    }
    t.ReleaseCos();
    t.ReleaseSin();
}

TEST(SinCosTable, RebuildRules)
{
    CSinCosTable t; // 512 entries, amplitude 32768
    EXPECT_EQ(t.GetSize(), 512u);
    EXPECT_EQ(t.GetAmplitude(), 32768);

    // Same size and amplitude: nothing rebuilt, even with another offset.
    EXPECT_EQ(t.Build(512, 32768, 1.0), 512u);
    const int32_t* s = t.AttachSin();
    // Had the offset of 1.0 been applied, this entry would be trunc(sin(1.0) x 32768) = 27573.
    EXPECT_EQ(s[0], 0);
    t.ReleaseSin();

    // A different amplitude rebuilds; the offset moves the sine array only.
    EXPECT_EQ(t.Build(512, 65536, 1.0), 512u);
    // Each attach here also counts a user, and the two stay counted until their releases below;
    // that is what makes the next two builds refuse.
    EXPECT_EQ(t.AttachSin()[0], 55146); // trunc(sin(1.0) x 65536)
    EXPECT_EQ(t.AttachCos()[0], 65536);

    // Refused while attached: size stays, entries stay.
    EXPECT_EQ(t.Build(8192, 65536, 0.0), 512u);
    t.ReleaseSin();
    EXPECT_EQ(t.Build(8192, 65536, 0.0), 512u) << "the cosine user is still counted";
    t.ReleaseCos();
    EXPECT_EQ(t.Build(8192, 65536, 0.0), 8192u);

    // Sizes the phase shift cannot index are refused; the table stays usable.
    for (uint32_t bad : {0u, 1u, 100u, 513u})
    {
        // Build returns the size in force after the call, so a refusal shows only as the old size
        // coming back. 1 is a power of two, yet its index shift would be 32, the full width of the
        // phase word.
        EXPECT_EQ(t.Build(bad, 1000, 0.0), 8192u) << bad;
    }
    EXPECT_EQ(t.GetAmplitude(), 65536);
}

TEST(ArcTable, WorkedEntriesAndRebuildRules)
{
    CArcTable t; // 65536 entries, amplitude 32767
    ASSERT_EQ(t.GetSize(), 65536u);
    const int32_t* acos = t.AttachCos();
    const int32_t* asin = t.AttachSin();
    struct Row
    {
        int i;
        int32_t acos, asin;
    };
    // Entry i stands for x = (i - 32768) / 32768, and half a cycle is scaled to the amplitude. For
    // i = 16384, x is -0.5: the arccosine is 2/3 of 32767, truncated to 21844, and the arcsine is
    // -1/6 of it, truncated to -5461.
    const Row rows[] = {{0, 32767, -16383}, // -16383.5 truncated toward zero
                        {32768, 16383, 0},
                        {65535, 81, 16302},
                        {16384, 21844, -5461}};
    for (const Row& r : rows)
    {
        EXPECT_EQ(acos[r.i], r.acos) << r.i;
        EXPECT_EQ(asin[r.i], r.asin) << r.i;
    }
    EXPECT_EQ(t.Build(1024, 100), 65536u) << "refused while attached";
    t.ReleaseCos();
    t.ReleaseSin();
    // Only the size decides whether this table is rebuilt, unlike CSinCosTable, which compares the
    // amplitude too. A new amplitude takes effect only together with a new size.
    EXPECT_EQ(t.Build(65536, 100), 65536u);
    EXPECT_EQ(t.GetAmplitude(), 32767) << "the same size with another amplitude changes nothing";
    EXPECT_EQ(t.Build(1000, 100), 65536u) << "not a power of two";
    EXPECT_EQ(t.Build(0, 100), 65536u);
    EXPECT_EQ(t.Build(1024, 100), 1024u);
    EXPECT_EQ(t.GetAmplitude(), 100);
}

TEST(PhaseAccumulator, AttachDerivesTheIndexShiftAndCountsUsers)
{
    CSinCosTable small; // 512
    CSinCosTable large;
    large.Build(8192, 65536, 0.0);
    {
        // The inner scope ends the accumulator before both tables, so its destructor can still
        // reach the one it borrowed and the counts can be checked afterwards.
        CPhaseAccumulator a;
        EXPECT_FALSE(a.Attach(nullptr));
        EXPECT_EQ(a.GetShift(), 16u);
        ASSERT_TRUE(a.Attach(&small));
        // The shift leaves just enough top bits of the phase to index the table: 512 is 2^9, so 32
        // - 9 = 23, and 8192 is 2^13, so 32 - 13 = 19.
        EXPECT_EQ(a.GetShift(), 23u);
        EXPECT_EQ(small.GetCosUsers(), 1u);
        EXPECT_EQ(small.GetSinUsers(), 1u);
        // Moving to another table lets the first one go.
        ASSERT_TRUE(a.Attach(&large));
        EXPECT_EQ(a.GetShift(), 19u);
        EXPECT_EQ(small.GetCosUsers(), 0u);
        EXPECT_EQ(large.Build(512, 65536, 0.0), 8192u);
    }
    // The destructor counted itself out: the table may be rebuilt again.
    EXPECT_EQ(large.GetCosUsers(), 0u);
    EXPECT_EQ(large.Build(512, 65536, 0.0), 512u);
}

TEST(PhaseAccumulator, FrequencyStepQuadrantAndPhaseAdjust)
{
    CPhaseAccumulator a;
    a.SetFrequency(-0.25);
    EXPECT_EQ(a.GetStep(), 0xC0000000u);
    // The step is read back as a signed number, so frequencies in the upper half of the word come
    // out negative.
    EXPECT_EQ(a.GetFrequency(), -0.25);
    a.SetStep(-1);
    EXPECT_EQ(a.GetStep(), 0xFFFFFFFFu);
    EXPECT_EQ(a.GetFrequency(), -1.0 / 4294967296.0);
    a.SetFrequency(1000.0 / 0.0); // a sample rate of 0 upstream
    EXPECT_EQ(a.GetStep(), 0u);
    a.SetFrequency(std::nan(""));
    EXPECT_EQ(a.GetStep(), 0u);

    CPhaseAccumulator q;
    struct Row
    {
        uint32_t quadrant;
        uint32_t phase;
    };
    // The rows share one accumulator and depend on their order: each accepted call moves the phase
    // by the difference from the last accepted quadrant, times 2^30. Going from 0 to 3 adds three
    // quarters, and 3 to 1 takes two away.
    const Row rows[] = {
        {1, 0x40000000u},     // one quarter on
        {2, 0x80000000u},     // +2^30
        {0, 0x00000000u},     // back two quarters
        {4, 0x00000000u},     // ignored
        {0x10004, 0x00000000u}, // low 16 bits 4: ignored
        {3, 0xC0000000u},
        {1, 0x40000000u},     // two quarters back
    };
    for (const Row& r : rows)
    {
        q.SetQuadrant(r.quadrant);
        EXPECT_EQ(q.GetPhase(), r.phase) << "quadrant " << r.quadrant;
    }

    CPhaseAccumulator p;
    // The argument is an absolute offset, not an increment. The accumulator remembers the last one
    // and applies only the difference, so repeating a value does not move the phase.
    p.AdjustPhase(0x20000000u);
    EXPECT_EQ(p.GetPhase(), 0x20000000u);
    p.AdjustPhase(0x20000000u);
    EXPECT_EQ(p.GetPhase(), 0x20000000u);
    p.AdjustPhase(0x10000000u); // back by the change
    EXPECT_EQ(p.GetPhase(), 0x10000000u);
}

TEST(PhaseAccumulator, StepWithoutTableGivesZeroAndStaysInBounds)
{
    CSinCosTable t; // 512 entries; declared first so that it outlives its user
    CPhaseAccumulator a;
    // The phase advances even with no table attached; only the outputs stay 0.
    a.Step();
    EXPECT_EQ(a.GetPhase(), 0x40000000u);
    EXPECT_EQ(a.GetCos(), 0);
    ASSERT_TRUE(a.Attach(&t));
    a.SetStep(-1); // walks through index 511 at once
    a.Step();
    // The phase is now 0x3FFFFFFF, and shifting by 23 gives index 127. The nine bits left by the
    // shift cannot exceed 511, so no separate range check is needed for 512 entries.
    EXPECT_EQ(a.GetIndex(), (0x40000000u - 1) >> 23);
    for (int i = 0; i < 3; ++i)
    {
        a.SetFrequency(0.999999);
        a.Step();
        EXPECT_LT(a.GetIndex(), 512u);
    }
}

TEST(TunerNco, MixRotatesByMinusThePhase)
{
    CSinCosTable t;
    // Mix drops 16 bits after multiplying, so an amplitude of 65536 gives unit gain. The default
    // 32768 would halve the outputs.
    t.Build(8192, 65536, 0.0);
    CTunerNco n;
    ASSERT_TRUE(n.Attach(&t));
    n.SetStep(0);
    n.Mix(1000, -500); // phase 0: unchanged
    EXPECT_EQ(n.GetOutputA(), 1000);
    EXPECT_EQ(n.GetOutputB(), -500);
    n.SetStep(0x40000000); // each Mix turns a further quarter
    // The phase advances before the products are formed, so the new step already acts on this
    // call. That is also why GetCos and GetSin below still return the values the last Mix used.
    n.Mix(1000, -500);     // phase a quarter: (a, b) -> (b, -a)
    EXPECT_EQ(n.GetOutputA(), -500);
    EXPECT_EQ(n.GetOutputB(), -1000);

    // Full-scale inputs: the products wrap at 32 bits on purpose.
    n.SetStep(0x15555555);
    const int32_t a = INT32_MAX;
    const int32_t b = INT32_MIN + 7;
    n.Mix(a, b);
    const int64_t c = n.GetCos();
    const int64_t s = n.GetSin();
    const auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
    // The reference sums in 64 bits and cuts to 32 bits before the shift. Shifting first would
    // keep high bits that the 32-bit arithmetic has lost.
    EXPECT_EQ(n.GetOutputA(), wrap(a * c + b * s) >> 16);
    EXPECT_EQ(n.GetOutputB(), wrap(b * c - a * s) >> 16);
}

TEST(PhaseDetector, WorkedAnglesAndAttach)
{
    CArcTable arc;
    CPhaseDetector d;
    EXPECT_EQ(d.Angle(100, 0, 100), 0) << "no table yet";
    EXPECT_FALSE(d.Attach(nullptr));
    ASSERT_TRUE(d.Attach(&arc));
    // The arc table spans -1 to 1 with 65536 entries, so a ratio of 1.0 is 2^15 entries away from
    // the centre at 32768.
    EXPECT_EQ(d.GetShift(), 15u);
    struct Row
    {
        int32_t i, q, m, angle;
    };
    // An angle of 32767 is half a cycle, and its sign follows q. In the last row 100 x 32768 / 141
    // is 23239, plus 32768 gives 56007; the result is the arcsine entry there, as the arccosine
    // would be 8160.
    const Row rows[] = {
        {100, 0, 100, 0},
        {-100, 0, 100, 32767},
        {0, 100, 100, 16383},
        {0, -100, 100, -16383},
        {1, 0, 1, 0},   // m below 2
        {5, 5, -7, 0},  // negative magnitude
        {100, 100, 141, 8222}, // index 56007: a little past an eighth of a cycle
    };
    for (const Row& r : rows)
    {
        EXPECT_EQ(d.Angle(r.i, r.q, r.m), r.angle) << r.i << "," << r.q << "," << r.m;
        // The magnitude is kept even when the angle is refused: -7 reads back as 4294967289.
        EXPECT_EQ(d.GetMagnitude(), static_cast<uint32_t>(r.m));
    }
}

TEST(PhaseDetector, FollowsTheCircleInEveryQuadrant)
{
    CArcTable arc;
    CPhaseDetector d;
    ASSERT_TRUE(d.Attach(&arc));
    for (int deg = -179; deg <= 180; deg += 7)
    {
        const double w = deg * M_PI / 180.0;
        const int32_t i = static_cast<int32_t>(std::lround(10000 * std::cos(w)));
        const int32_t q = static_cast<int32_t>(std::lround(10000 * std::sin(w)));
        const int32_t m = static_cast<int32_t>(std::lround(std::hypot(i, q)));
        const double expected = std::atan2(q, i) / M_PI * 32767.0;
        // Truncated table entries, the whole-number index and the rounded magnitude each add a
        // small error. The tolerance of 12 units is about 0.07 degrees.
        EXPECT_NEAR(d.Angle(i, q, m), expected, 12.0) << deg << " degrees";
    }
    // Extreme inputs never index past the table.
    for (const auto& [i, q] : {std::pair{INT32_MIN, INT32_MIN}, std::pair{3, INT32_MAX},
                               std::pair{INT32_MAX, -5}, std::pair{-9, INT32_MIN}})
    {
        // A magnitude of 2 is the smallest accepted and far too small for these inputs. Even i = 3
        // gives 3 x 32768 / 2 + 32768 = 81920, beyond the last index 65535, unless it is limited.
        const int32_t a = d.Angle(i, q, 2);
        EXPECT_GE(a, -32767);
        EXPECT_LE(a, 32767);
    }
}

} // namespace
