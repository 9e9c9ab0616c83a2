// Filters and the filter design: worked values, the bank's invariants, and
// the kernels against direct convolutions computed here.

#include "Ravlin/dsp/CicDecimator.h"
#include "Ravlin/dsp/DelayLine.h"
#include "Ravlin/dsp/FilterBankFir.h"
#include "Ravlin/dsp/HilbertFir.h"
#include "Ravlin/dsp/PolyphaseFilterBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

namespace
{

// The 25 full taps of a bank set, from its 13 stored values.
std::vector<int32_t> FullTaps(int set)
{
    const auto& b = CFilterBankFir::Bank(set);
    std::vector<int32_t> h(25);
    for (int k = 0; k < 13; ++k)
    {
        // The taps are symmetric about index 12. At k = 12 both assignments write the same centre
        // tap.
        h[k] = b.coefficients[k];
        h[24 - k] = b.coefficients[k];
    }
    return h;
}

// y[n] = (sum of h[k] x[n-k], wrapped at 32 bits) / divisor, toward zero.
int32_t DirectFir(const std::vector<int32_t>& h, const std::deque<int32_t>& newestFirst,
                  int32_t divisor)
{
    // The sum is unsigned because signed overflow is undefined in C++, while unsigned arithmetic
    // wraps modulo 2^32 as the comparison needs.
    uint32_t y = 0;
    for (size_t k = 0; k < h.size(); ++k)
    {
        // Inputs from before the first sample count as zero, which matches a filter that starts
        // with a cleared history.
        const int32_t x = k < newestFirst.size() ? newestFirst[k] : 0;
        y += static_cast<uint32_t>(h[k]) * static_cast<uint32_t>(x);
    }
    // The wrapped sum becomes signed before the division, and C++ division truncates: -7 / 2 gives
    // -3, where a shift would give -4.
    return static_cast<int32_t>(y) / divisor;
}

TEST(FilterBankFir, BankInvariants)
{
    // Sets 12 to 19 are derived from these sets, in this order: 12 from 10, 13 from 9, down to 18
    // from 4, and then 19 from 2.
    const int partner[8] = {10, 9, 8, 7, 6, 5, 4, 2};
    for (int s = 12; s < 20; ++s)
    {
        const auto& c = CFilterBankFir::Bank(s);
        const auto& p = CFilterBankFir::Bank(partner[s - 12]);
        EXPECT_EQ(c.divisor, p.divisor) << "set " << s;
        for (int k = 0; k < 12; ++k)
        {
            // Together with the centre tap below, this is a unit impulse minus the partner with
            // every second tap negated. Negating alternate taps moves a response by half the
            // sample rate, so a low-pass with a low cutoff yields one whose cutoff lies equally
            // far below half the sample rate. Changing one set means changing its partner as well.
            EXPECT_EQ(c.coefficients[k], k % 2 == 0 ? -p.coefficients[k] : p.coefficients[k])
                << "set " << s << " c" << k;
        }
        EXPECT_EQ(c.coefficients[12], c.divisor - p.coefficients[12]) << "set " << s;
    }
    // Set 11 is a half-band filter: taps at an even distance from the centre are zero and the
    // centre is half the divisor. The rule above would map it onto itself.
    const auto& half = CFilterBankFir::Bank(11);
    for (int k = 0; k < 12; k += 2)
    {
        EXPECT_EQ(half.coefficients[k], 0) << "c" << k;
    }
    EXPECT_EQ(2 * half.coefficients[12], half.divisor);
    for (int s = 0; s < 20; ++s)
    {
        int64_t sum = 0;
        for (int32_t v : FullTaps(s))
        {
            sum += v;
        }
        // The sum of the taps over the divisor is the gain for a constant input, so every set
        // passes DC nearly unchanged.
        const double gain = static_cast<double>(sum) / CFilterBankFir::Bank(s).divisor;
        EXPECT_GE(gain, 0.90) << "set " << s;
        EXPECT_LE(gain, 1.081) << "set " << s; // set 19: 3993 / 3697 = 1.08006
    }
}

TEST(FilterBankFir, SelectBankRange)
{
    CFilterBankFir f;
    // A new filter starts with bank 10 selected.
    EXPECT_EQ(f.GetDivisor(), CFilterBankFir::Bank(10).divisor);
    EXPECT_EQ(f.GetTaps(), 25);
    EXPECT_EQ(f.GetUniqueCount(), 13);
    f.SelectBank(3);
    EXPECT_EQ(f.GetDivisor(), 4014);
    // An index outside 0 to 19 is ignored. Checking a coefficient as well as the divisor shows
    // that the two still belong to the same set.
    for (int bad : {20, -1, 1000})
    {
        f.SelectBank(bad);
        EXPECT_EQ(f.GetDivisor(), 4014) << bad;
        EXPECT_EQ(f.GetCoefficients()[0], -149) << bad;
    }
}

TEST(FilterBankFir, FilterPairEqualsDirectConvolution)
{
    // The generator runs on from case to case, so adding or reordering rows changes the random
    // data of the rows after them.
    std::mt19937 rng(12345); // fixed seed
    std::uniform_int_distribution<int32_t> sample(-32768, 32767);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    struct Case
    {
        const char* what;
        int set;
        int kind; // 0 16-bit random, 1 full-scale random, 2 rail to rail
    };
    const Case cases[] = {{"16-bit random, set 10", 10, 0}, {"16-bit random, set 0", 0, 0},
                          {"full-scale random, set 7", 7, 1}, {"full-scale random, set 19", 19, 1},
                          {"rail to rail, set 11", 11, 2}, {"rail to rail, set 5", 5, 2}};
    for (const Case& c : cases)
    {
        CFilterBankFir f;
        f.SelectBank(c.set);
        const std::vector<int32_t> h = FullTaps(c.set);
        const int32_t d = CFilterBankFir::Bank(c.set).divisor;
        std::deque<int32_t> histA, histB;
        for (int n = 0; n < 300; ++n)
        {
            int32_t a = 0, b = 0;
            switch (c.kind)
            {
            case 0: a = sample(rng); b = sample(rng); break;
            case 1: a = any(rng); b = any(rng); break;
            default:
                // The rails flip every 3 and every 5 samples and start at opposite ends, so the
                // two channels differ and a mix-up between them would show. The products run far
                // past 32 bits, which exercises the wrap.
                a = (n / 3) % 2 ? INT32_MAX : INT32_MIN;
                b = (n / 5) % 2 ? INT32_MIN : INT32_MAX;
                break;
            }
            // The history takes its copy before the call because FilterPair overwrites both
            // arguments with the results.
            histA.push_front(a);
            histB.push_front(b);
            const int32_t wantA = DirectFir(h, histA, d);
            const int32_t wantB = DirectFir(h, histB, d);
            f.FilterPair(a, b);
            ASSERT_EQ(a, wantA) << c.what << ", sample " << n;
            ASSERT_EQ(b, wantB) << c.what << ", sample " << n;
        }
    }
}

TEST(FilterBankFir, SingleRailFilterEqualsDirectConvolutionAndKeepsHistoryOnBankChange)
{
    std::mt19937 rng(777);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    CFilterBankFir f;
    std::deque<int32_t> hist;
    for (int n = 0; n < 200; ++n)
    {
        const int set = n < 100 ? 10 : 4; // the switch keeps the history
        if (n == 100)
        {
            f.SelectBank(4);
        }
        int32_t x = any(rng);
        hist.push_front(x);
        // The new taps apply to the old inputs at once. At sample 100, set 4 weighs the new input
        // together with samples 76 to 99, which went in under set 10.
        const int32_t want = DirectFir(FullTaps(set), hist, CFilterBankFir::Bank(set).divisor);
        f.Filter(x);
        ASSERT_EQ(x, want) << "sample " << n;
    }
}

TEST(FirFilter, SetCoefficientsRefusesWithoutSideEffects)
{
    CFilterBankFir f;
    // One more than the 200 taps a filter accepts.
    std::vector<int32_t> big(201, 1);
    EXPECT_FALSE(f.SetCoefficients(big.data(), 201, 5, true));
    EXPECT_EQ(f.GetUniqueCount(), 13) << "a refused set keeps the old unique count";
    EXPECT_EQ(f.GetTaps(), 25);
    EXPECT_FALSE(f.SetCoefficients(big.data(), -1, 5, false));
    EXPECT_FALSE(f.SetCoefficients(nullptr, 10, 5, false));
    // The longest accepted set. The unique count follows taps / 2 + 1, so 200 gives 101, just as
    // 25 gives 13.
    EXPECT_TRUE(f.SetCoefficients(big.data(), 200, 0, false));
    EXPECT_EQ(f.GetDivisor(), 1) << "a divisor below 1 becomes 1";
    EXPECT_EQ(f.GetUniqueCount(), 101);
    EXPECT_EQ(f.GetPosition(), 0u);
}

TEST(HilbertFir, SetLength)
{
    CHilbertFir h;
    EXPECT_EQ(h.GetTaps(), 11);
    EXPECT_EQ(h.GetDivisor(), 1024);
    EXPECT_TRUE(h.SetLength(23));
    EXPECT_EQ(h.GetTaps(), 23);
    EXPECT_EQ(h.GetUniqueCount(), 12);
    EXPECT_EQ(h.GetDivisor(), 3844);
    // Index 10 is next to the centre tap at 11. An ideal Hilbert transformer has 2 / pi, about
    // 0.637, there; 2421 / 3844 is about 0.630.
    EXPECT_EQ(h.GetCoefficients()[10], 2421);
    // 12 and 200 are even, 0 and -11 are not positive. Each refusal leaves the 23-tap design in
    // place.
    for (int32_t bad : {12, 0, -11, 200})
    {
        EXPECT_FALSE(h.SetLength(bad)) << bad;
        EXPECT_EQ(h.GetTaps(), 23) << bad;
    }
    // 0x10023 is 65571 as a whole, yet it is accepted because the upper 16 bits are ignored: 0x23
    // is 35.
    EXPECT_TRUE(h.SetLength(0x10023)); // low 16 bits 35
    EXPECT_EQ(h.GetTaps(), 35);
    EXPECT_EQ(h.GetDivisor(), 1005);
    EXPECT_EQ(h.GetCoefficients()[0], -8);
}

TEST(DelayLine, DelaysByLengthMinusOne)
{
    CDelayLine d;
    EXPECT_EQ(d.Delay(5), 5) << "length 1 passes through";
    EXPECT_FALSE(d.SetLength(0));
    EXPECT_FALSE(d.SetLength(201));
    ASSERT_TRUE(d.SetLength(11));
    for (int n = 1; n <= 40; ++n)
    {
        // Length 11 delays by 10 calls, so call 11 returns the 100 that went in at call 1. The
        // first ten results are not checked.
        const int32_t out = d.Delay(n * 100);
        if (n > 10)
        {
            ASSERT_EQ(out, (n - 10) * 100) << n;
        }
    }
}

TEST(CicDecimator, RatioOnePassesThrough)
{
    CCicDecimator c;
    ASSERT_TRUE(c.SetRatio(1));
    EXPECT_EQ(c.GetDivisor(), 1);
    const int32_t in[][2] = {{5, -3}, {1000, 2000}, {-32768, 32767}, {0, 0}, {7, 7}};
    for (const auto& p : in)
    {
        // At ratio 1 each input completes an output, and the divisor of 1 leaves the value
        // unscaled.
        ASSERT_TRUE(c.Decimate(p[0], p[1]));
        EXPECT_EQ(c.GetOutputA(), p[0]);
        EXPECT_EQ(c.GetOutputB(), p[1]);
    }
}

TEST(CicDecimator, RefusesRatiosWhoseDivisorWouldWrap)
{
    CCicDecimator c;
    ASSERT_TRUE(c.SetRatio(4));
    // The divisor is the cube of the ratio and has to fit a signed 32-bit value. 1291 cubed is
    // 2151685171, just above 2147483647, and 2048 cubed is 2^33, which would wrap to a divisor of
    // 0.
    for (uint32_t bad : {0u, 1291u, 2048u, 4096u, 0xFFFFFFFFu})
    {
        EXPECT_FALSE(c.SetRatio(bad)) << bad;
        EXPECT_EQ(c.GetRatio(), 4u) << bad;
        EXPECT_EQ(c.GetDivisor(), 64) << bad;
    }
    // The largest ratio that fits: 1290 cubed is 2146689000.
    EXPECT_TRUE(c.SetRatio(1290));
    EXPECT_EQ(c.GetDivisor(), 1290 * 1290 * 1290);
}

TEST(CicDecimator, MatchesTheCombFormulaThroughIntegratorWrap)
{
    // Full-scale 16-bit input: the third integrator wraps after a few dozen
    // samples, the comb difference must still come out exact.
    std::mt19937 rng(4242);
    std::uniform_int_distribution<int32_t> sample(-32768, 32767);
    for (uint32_t ratio : {2u, 4u, 5u, 16u})
    {
        CCicDecimator c;
        ASSERT_TRUE(c.SetRatio(ratio));
        // Widened first, so that the reference cannot wrap where the decimator does.
        const int64_t r3 = int64_t{ratio} * ratio * ratio;
        std::deque<int32_t> in; // newest first, exact sums over it below
        int produced = 0;
        for (int n = 0; n < 4000; ++n)
        {
            // Full scale at every seventh sample gives the input a positive mean, which drives the
            // integrators steadily upward into their wrap.
            const int32_t x = n % 7 == 0 ? 32767 : sample(rng);
            in.push_front(x);
            // The second channel gets the negated input, so its expected output is the exact
            // negative of the first.
            const bool ready = c.Decimate(x, fx::Neg(x));
            // Outputs come with inputs number R, 2R, 3R and so on, counted from 1.
            ASSERT_EQ(ready, (n + 1) % ratio == 0) << "ratio " << ratio << " n " << n;
            if (!ready)
            {
                continue;
            }
            // A third-order CIC is an FIR with the cube of a boxcar of R:
            // weights of the convolution of three boxcars, length 3R - 2.
            std::vector<int64_t> box(ratio, 1), w = box;
            // Each pass convolves the weights with one more boxcar. For R = 2, {1, 1} becomes {1,
            // 2, 1} and then {1, 3, 3, 1}; these add up to 8, which is R cubed and thus the
            // divisor.
            for (int stage = 0; stage < 2; ++stage)
            {
                std::vector<int64_t> next(w.size() + ratio - 1, 0);
                for (size_t i = 0; i < w.size(); ++i)
                {
                    for (size_t j = 0; j < ratio; ++j)
                    {
                        next[i + j] += w[i];
                    }
                }
                w = next;
            }
            int64_t sum = 0;
            // Early outputs have fewer inputs than weights; the missing ones count as zero.
            for (size_t k = 0; k < w.size() && k < in.size(); ++k)
            {
                sum += w[k] * in[k];
            }
            // Integer division drops the fraction toward zero, so the sign does not affect the
            // size of the result and both channels compare exactly.
            ASSERT_EQ(c.GetOutputA(), sum / r3) << "ratio " << ratio << " n " << n;
            ASSERT_EQ(c.GetOutputB(), -sum / r3) << "ratio " << ratio << " n " << n;
            ++produced;
        }
        EXPECT_GT(produced, 100);
    }
}

TEST(PolyphaseFilterBank, SetRate)
{
    struct Row
    {
        uint32_t rate;
        uint32_t step;
        int32_t offset;
    };
    // The step is 2^32 divided by the upper 16 bits of the rate, and the offset is 131072 minus
    // the step, kept within -1310710 to 0. For 429496730 the upper half is 6553: 2^32 / 6553 =
    // 655420 and 131072 - 655420 = -524348.
    const Row rows[] = {
        {0xFFFF, 0x20000, 0},         // ignored: the constructed values stay
        {0x10000, 0, 0},              // 2^32 wraps to 0; offset 2^17 limited to 0
        {429496730, 655420, -524348}, // 0.1 x 2^32: 2^32 / 6553
        {0x20000, 0x80000000u, -1310710},  // limited: 11 inputs per output at most
        {0xFFFFFFFFu, 65537, 0},           // offset 65535 would mean more outputs than inputs
        {0x8000000, 2097152, -1310710},    // 2^32 / 2048
        {0x1A0000, 165191049, -1310710},   // 2^32 / 26
        {0x0CCC0000, 1311040, -1179968},   // 2^32 / 3276
    };
    // One bank serves all rows, and the ignored rate has to stay first because it expects the
    // values set at construction.
    CPolyphaseFilterBank f;
    for (const Row& r : rows)
    {
        f.SetRate(r.rate);
        EXPECT_EQ(f.GetPhaseStep(), r.step) << r.rate;
        EXPECT_EQ(f.GetRateOffset(), r.offset) << r.rate;
    }
}

TEST(ComplexFft, DeltaBothWaysAndRefusals)
{
    // Real and imaginary parts alternate, so 1024 points take 2048 doubles.
    std::vector<double> x(2 * 1024, 0.0);
    x[0] = 1.0;
    ASSERT_TRUE(ComplexFft(x.data(), 1024, false));
    for (int k = 0; k < 1024; ++k)
    {
        // The forward direction carries the 1/N factor, so a unit impulse gives 1/1024 in every
        // bin. The inverse is unscaled and brings the impulse back to 1.
        ASSERT_DOUBLE_EQ(x[2 * k], 1.0 / 1024) << k;
        ASSERT_DOUBLE_EQ(x[2 * k + 1], 0.0) << k;
    }
    ASSERT_TRUE(ComplexFft(x.data(), 1024, true));
    EXPECT_NEAR(x[0], 1.0, 1e-12);
    for (int k = 1; k < 1024; ++k)
    {
        ASSERT_NEAR(x[2 * k], 0.0, 1e-12) << k;
    }
    std::vector<double> y = {1, 2, 3, 4, 5, 6};
    // Three points are not a power of two. The refusal has to come before any reordering, since
    // the data is compared afterwards.
    EXPECT_FALSE(ComplexFft(y.data(), 3, false));
    EXPECT_EQ(y, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(ComplexFft(y.data(), 0, false));
    EXPECT_FALSE(ComplexFft(y.data(), -4, false));
}

TEST(ComplexFft, AgreesWithADirectTransform)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // A single point is the smallest legal size, where both directions return the input unchanged.
    for (int n : {1, 2, 8, 64})
    {
        std::vector<double> x(2 * n);
        for (double& v : x)
        {
            v = u(rng);
        }
        for (bool inverse : {false, true})
        {
            // Both directions start from the same input rather than from each other's result, so
            // errors cannot cancel out.
            std::vector<double> got = x;
            ASSERT_TRUE(ComplexFft(got.data(), n, inverse));
            const double sign = inverse ? 1.0 : -1.0;
            for (int k = 0; k < n; ++k)
            {
                double re = 0, im = 0;
                for (int t = 0; t < n; ++t)
                {
                    const double a = sign * 2 * M_PI * k * t / n;
                    // The real part of the complex product (xr + i xi)(cos a + i sin a), with the
                    // imaginary part below. The sign of the angle is the only other difference
                    // between the directions besides the scale.
                    re += x[2 * t] * std::cos(a) - x[2 * t + 1] * std::sin(a);
                    im += x[2 * t] * std::sin(a) + x[2 * t + 1] * std::cos(a);
                }
                if (!inverse)
                {
                    re /= n;
                    im /= n;
                }
                EXPECT_NEAR(got[2 * k], re, 1e-9) << "n " << n << " k " << k;
                EXPECT_NEAR(got[2 * k + 1], im, 1e-9) << "n " << n << " k " << k;
            }
        }
    }
}

TEST(PolyphaseFilterBank, DesignShape)
{
    struct Case
    {
        const char* what;
        double cutoff, rollOff;
        uint32_t phases;
        int32_t taps;
        uint32_t type;
    };
    // The maximally flat type does not use the roll-off, so -1 is accepted there.
    const Case cases[] = {
        {"OQPSK root raised cosine", 0.25, 0.5, 32, 35, 1},
        {"FSK raised cosine", 0.25, 0.35, 128, 35, 0},
        {"maximally flat", 0.25, -1.0, 32, 35, 2},
        {"constructor design", 0.35, 0.5, 32, 9, 0},
    };
    for (const Case& c : cases)
    {
        CPolyphaseFilterBank f;
        ASSERT_TRUE(f.Design(c.cutoff, c.rollOff, c.phases, c.taps, c.type)) << c.what;
        const uint32_t P = c.phases;
        const int32_t T = c.taps;
        // The tap counts are odd, so a single middle tap exists: index 17 for 35 taps, 4 for 9.
        const int32_t centre = (T - 1) / 2;
        EXPECT_EQ(f.GetRingLength(), static_cast<uint32_t>(T));
        // A new design leaves the ring position at its last slot.
        EXPECT_EQ(f.GetRingPosition(), static_cast<uint32_t>(T - 1));
        for (uint32_t p = 0; p < P; ++p)
        {
            const int32_t* h = f.GetSet(p);
            int64_t sum = 0;
            int peak = 0;
            for (int32_t j = 0; j < T; ++j)
            {
                sum += h[j];
                if (h[j] > h[peak])
                {
                    // The delays stay below half a sample, so the largest tap remains the middle
                    // one in every set.
                    peak = j;
                }
                // Mirror image: delay d and -d.
                ASSERT_EQ(h[j], f.GetSet(P - 1 - p)[T - 1 - j]) << c.what << " set " << p;
            }
            // The taps are scaled by 2048, which the resampler removes with a shift by 11. A sum
            // near 2048 therefore means a gain near 1; the margin of 40, about 2 percent, allows
            // for rounding and for the response cut off at the outer taps.
            EXPECT_NEAR(static_cast<double>(sum), 2048.0, 40.0) << c.what << " set " << p;
            EXPECT_EQ(peak, centre) << c.what << " set " << p;
        }
    }
}

// The response of a design, sampled at 1024 bins, evaluated here by a
// direct inverse transform of the real, delayed response:
// h(n) = (H0 + 2 sum over k of Hk cos(2 pi k (n - d) / 1024)) / 1024.
double ReferenceTap(double cutoff, double a, uint32_t type, double d, int n)
{
    // The cutoff is a fraction of the sample rate, turned into radians per sample here.
    const double wc = 2 * M_PI * cutoff;
    double sum = 0;
    for (int k = 0; k < 512; ++k)
    {
        const double w = k * 2 * M_PI / 1024;
        double H = 0;
        if (type == 2)
        {
            // A sixth-order Butterworth magnitude: the exponent is twice the order, and the value
            // at the cutoff is 1 / sqrt(2).
            H = 1 / std::sqrt(1 + std::pow(k / 1024.0 / cutoff, 12));
        }
        else
        {
            // A raised cosine falls from 1 to 0 between (1 - a) and (1 + a) times the cutoff. With
            // cutoff 0.25 and a = 0.5 it is flat up to 0.125, one half at 0.25 and zero beyond
            // 0.375. The width 2 a wc is a divisor, so a must not be 0 inside the slope.
            H = w < (1 - a) * wc ? 1.0
                : w > (1 + a) * wc ? 0.0
                                   : 0.5 + 0.5 * std::cos(M_PI * (w - (1 - a) * wc) / (2 * a * wc));
            if (type == 1)
            {
                // The root type splits the raised cosine between two filters: two of them in
                // cascade give the full shape.
                H = std::sqrt(H);
            }
        }
        // Bin 0 counts once; each other bin counts twice because it also stands for its mirror at
        // the negative frequency. Bin 512 is left out.
        sum += (k == 0 ? 1 : 2) * H * std::cos(2 * M_PI * k * (n - d) / 1024);
    }
    return sum / 1024;
}

TEST(PolyphaseFilterBank, DesignMatchesADirectInverseTransform)
{
    struct Case
    {
        double cutoff, rollOff;
        uint32_t phases;
        int32_t taps;
        uint32_t type;
    };
    const Case cases[] = {{0.25, 0.5, 32, 35, 1}, {0.25, 0.35, 128, 35, 0}, {0.2, 0.0, 32, 35, 2}};
    for (const Case& c : cases)
    {
        CPolyphaseFilterBank f;
        ASSERT_TRUE(f.Design(c.cutoff, c.rollOff, c.phases, c.taps, c.type));
        int exact = 0, total = 0;
        for (uint32_t p = 0; p < c.phases; ++p)
        {
            // The sets cover one input sample in equal steps centred on zero. With 32 phases the
            // delays run from -0.484375 to +0.484375, so none is exactly 0.
            const double d = (p + 0.5) / c.phases - 0.5;
            for (int32_t j = 0; j < c.taps; ++j)
            {
                // Subtracting 17 puts the time origin on the middle of the 35 taps.
                const double want = 2048 * ReferenceTap(c.cutoff, c.rollOff, c.type, d, j - 17);
                const int32_t got = f.GetSet(p)[j];
                // Rounding to an integer costs at most half a unit; the small extra allows for
                // floating-point noise.
                ASSERT_NEAR(got, want, 0.5 + 1e-6) << "type " << c.type << " set " << p << " tap " << j;
                exact += got == static_cast<int32_t>(std::lround(want));
                ++total;
            }
        }
        // Up to two taps may lie so close to a half that the two calculations round them in
        // opposite directions.
        EXPECT_GE(exact, total - 2) << "type " << c.type;
    }
}

TEST(PolyphaseFilterBank, RefusedDesignsKeepThePreviousSets)
{
    CPolyphaseFilterBank f;
    ASSERT_TRUE(f.Design(0.25, 0.5, 32, 35, 1));
    // A copy, because GetSet points into the bank that the refused designs below could change.
    const std::vector<int32_t> before(f.GetSet(7), f.GetSet(7) + 35);
    struct Case
    {
        const char* what;
        double cutoff, rollOff;
        uint32_t phases;
        int32_t taps;
        uint32_t type;
    };
    const double nan = std::nan("");
    // Roll-off 0 makes the slope width a zero divisor for types 0 and 1, and cutoff 0 does the
    // same for type 2. The tap count stops at 64.
    const Case cases[] = {
        {"roll-off 0", 0.25, 0.0, 32, 35, 0},
        {"roll-off 0, root", 0.25, 0.0, 32, 35, 1},
        {"cutoff 0, flat", 0.0, 0.5, 32, 35, 2},
        {"65 taps", 0.25, 0.5, 32, 65, 0},
        {"0 taps", 0.25, 0.5, 32, 0, 0},
        {"negative taps", 0.25, 0.5, 32, -3, 0},
        {"0 phases", 0.25, 0.5, 0, 35, 0},
        {"unknown type", 0.25, 0.5, 32, 35, 3},
        {"NaN cutoff", nan, 0.5, 32, 35, 0},
        {"infinite roll-off", 0.25, INFINITY, 32, 35, 1},
    };
    for (const Case& c : cases)
    {
        EXPECT_FALSE(f.Design(c.cutoff, c.rollOff, c.phases, c.taps, c.type)) << c.what;
        EXPECT_EQ(f.GetTaps(), 35u) << c.what;
        EXPECT_EQ(f.GetPhases(), 32u) << c.what;
        EXPECT_EQ(std::vector<int32_t>(f.GetSet(7), f.GetSet(7) + 35), before) << c.what;
    }
    EXPECT_TRUE(f.Design(0.25, 0.5, 32, 64, 0)) << "64 taps still fit the rings";
}

// The resampler step for one input, as a plain reference: newest-first
// history, the row from the phase, the sum with 32-bit wrap.
struct ReferenceResampler
{
    // Held by reference, so rate changes made on the tested bank reach the reference model too.
    const CPolyphaseFilterBank& bank;
    std::deque<int32_t> a, b;
    int32_t phi = 0;
    bool Step(int32_t x, int32_t y, int32_t& outA, int32_t& outB)
    {
        const uint32_t T = bank.GetTaps();
        a.push_front(x);
        b.push_front(y);
        // 131072 phase units are one input sample. Below -65536 the next output is more than half
        // an input away, so the input enters the history and moves the phase on without an output.
        if (phi < -65536)
        {
            phi += 131072;
            return false;
        }
        // Adding 65536 makes the phase non-negative before the unsigned product. With 32 phases,
        // -65536 selects row 0, 0 selects row 15 and 65535 selects row 30.
        const uint32_t row = ((bank.GetPhases() - 1) * (static_cast<uint32_t>(phi) + 65536)) >> 17;
        const int32_t* h = bank.GetSet(row);
        uint32_t sa = 0, sb = 0;
        for (uint32_t j = 0; j < T; ++j)
        {
            sa += static_cast<uint32_t>(h[j]) * static_cast<uint32_t>(j < a.size() ? a[j] : 0);
            sb += static_cast<uint32_t>(h[j]) * static_cast<uint32_t>(j < b.size() ? b[j] : 0);
        }
        // An arithmetic shift rounds toward minus infinity, unlike the truncating division in the
        // FIR filters, so negative sums that are not multiples of 2048 differ by one between the
        // two methods.
        outA = static_cast<int32_t>(sa) >> 11;
        outB = static_cast<int32_t>(sb) >> 11;
        // With offset -524348 the phase goes from 0 to -524348, four inputs raise it to -60, and
        // the fifth gives the next output.
        phi += bank.GetRateOffset();
        return true;
    }
};

TEST(PolyphaseFilterBank, ResamplersEqualTheReferenceForEveryTapCount)
{
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    for (int32_t taps : {5, 9, 13, 17, 35})
    {
        CPolyphaseFilterBank pair;
        CPolyphaseFilterBank single;
        ASSERT_TRUE(pair.Design(0.25, 0.5, 32, taps, 1));
        ASSERT_TRUE(single.Design(0.25, 0.5, 32, taps, 1));
        // The reference reads its taps and rate from pair; single needs the same design and the
        // same SetRate calls to stay comparable.
        ReferenceResampler ref{pair, {}, {}, 0};
        int outputs = 0;
        for (int n = 0; n < 2000; ++n)
        {
            if (n % 500 == 0)
            {
                // The rate changes in mid-stream without a reset, so the phase and the history
                // must carry over in both resamplers.
                const uint32_t rate = 429496730u + static_cast<uint32_t>(n) * 100000u;
                pair.SetRate(rate);
                single.SetRate(rate);
            }
            const int32_t x = any(rng);
            const int32_t y = any(rng);
            int32_t wantA = 0, wantB = 0;
            const bool want = ref.Step(x, y, wantA, wantB);
            ASSERT_EQ(pair.ResamplePair(x, y), want) << taps << " taps, input " << n;
            ASSERT_EQ(single.ResampleA(x), want) << taps << " taps, input " << n;
            // Compared at every input, including those without an output, so a drift in timing is
            // caught where it begins.
            ASSERT_EQ(pair.GetPhaseAccumulator(), ref.phi);
            if (want)
            {
                ++outputs;
                ASSERT_EQ(pair.GetOutputA(), wantA) << taps << " taps, input " << n;
                ASSERT_EQ(pair.GetOutputB(), wantB) << taps << " taps, input " << n;
                ASSERT_EQ(single.GetOutputA(), wantA) << taps << " taps, input " << n;
            }
        }
        // The rates give about 0.2 to 0.27 outputs per input, roughly 470 in all, so the
        // comparisons above cannot pass by never running.
        EXPECT_GT(outputs, 300) << taps;
    }
}

TEST(PolyphaseFilterBank, OtherTapCountsLeaveTheOutputsAndResetClears)
{
    CPolyphaseFilterBank f;
    ASSERT_TRUE(f.Design(0.25, 0.5, 32, 35, 1));
    for (int n = 0; n < 50; ++n)
    {
        f.ResamplePair(1000, -1000);
    }
    // Shows that 35 taps do produce output, so the zeros checked below come from the new design.
    EXPECT_NE(f.GetOutputA(), 0);
    // A count of 20 is a valid design, yet resampling with it computes no sum and the outputs keep
    // their reset value.
    ASSERT_TRUE(f.Design(0.25, 0.5, 32, 20, 1)); // resets
    EXPECT_EQ(f.GetOutputA(), 0);
    EXPECT_EQ(f.GetPhaseAccumulator(), 0);
    for (int n = 0; n < 50; ++n)
    {
        f.ResamplePair(1000, -1000);
        EXPECT_EQ(f.GetOutputA(), 0);
        // The ring position still has to stay inside the new length of 20, even though no output
        // is computed.
        EXPECT_LT(f.GetRingPosition(), 20u);
    }
}

} // namespace
