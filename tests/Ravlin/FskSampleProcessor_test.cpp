// The FSK sample chain on its own: input framing, DC removal, carrier
// decimation and its refused ratios, the input selector, sweep and fixed
// tuning, configuration changes, soft bytes, test points and status.
// Signals from the test transmitter (tests/support/FskSignal.h); settings
// from the shipped 1200 Bd configuration, changed where a case needs it.

#include "Ravlin/FskSampleProcessor.h"

#include "Ravlin/dsp/CicDecimator.h"
#include "Ravlin/dsp/FixedPoint.h"
#include "Ravlin/dsp/MagnitudeEstimator.h"
#include "tests/support/FskSignal.h"
#include "tests/support/ShippedConfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

// Keeps the soft bytes in arrival order. A test gives SetSinks one instance for the gated symbol
// output and another for the raw output, so the two can be compared. The chain gets pointers, so
// both instances must outlive the feeding.
struct Collect : CSoftSymbolSink
{
    std::vector<uint8_t> bytes;
    void Put(uint8_t b) override { bytes.push_back(b); }
};

// Returned by value, so a test can change its copy without touching the next one's. The check is
// EXPECT rather than ASSERT because ASSERT needs a function returning void; after a failed load
// the test is marked failed but goes on with whatever the record holds.
_EMWINDemodConfig Config1200()
{
    const testsupport::ShippedConfig c = testsupport::LoadShippedConfig("fsk-1200-12k.reg");
    EXPECT_TRUE(c.loaded);
    return c.config;
}

// The result is interleaved, two values a pair: 0.05 s at 12000 pairs a second gives 600 pairs, or
// 1200 values. The amplitude of 0.3 matters to the status test, which expects a level above the
// AGC reference.
std::vector<int16_t> CleanSignal(const _EMWINDemodConfig& config, double seconds,
                                 double carrierOffsetHz = 0.0)
{
    testtx::FskSignalSpec spec = testtx::FskSpecFor(config);
    spec.carrierOffsetHz = carrierOffsetHz;
    spec.amplitude = 0.3;
    return testtx::MakeFskRecording(spec, seconds, 5).iq;
}

// Feeds the samples in buffers of `pairs` pairs.
void Feed(CFskSampleProcessor& chain, const std::vector<int16_t>& iq, size_t pairs = 4096)
{
    // The index counts single values, not pairs, hence the factor 2. The last buffer is whatever
    // remains: 600 pairs at the default size go in as one buffer of min(8192, 1200) = 1200 values.
    // A size of 0 pairs would loop forever.
    for (size_t at = 0; at < iq.size(); at += 2 * pairs)
    {
        chain.ProcessSamples(iq.data() + at, std::min(2 * pairs, iq.size() - at));
    }
}

TEST(FskSampleProcessor, DcRemovalSettlesAndNegatesQ)
{
    // The expected mean fits an average that moves by 1e-5 of the difference at each pair. 500000
    // pairs are then five time constants, and 1000 * (1 - e^-5) = 993.26, inside the tolerance
    // around 993.3.
    CFskSampleProcessor chain;
    chain.ApplyConfig(Config1200(), true);
    const std::vector<int16_t> dc(2 * 500000, 1000);
    chain.ProcessSamples(dc.data(), dc.size());
    EXPECT_NEAR(chain.GetMeanI(), 993.3, 0.05);
    EXPECT_NEAR(chain.GetMeanQ(), 993.3, 0.05);
    // The correction is a whole number: with the mean at 993.26 exactly 993 is taken off, so the
    // outputs can be compared for equality although the mean itself needs a tolerance.
    EXPECT_EQ(chain.GetLastI(), 7) << "1000 - 993";
    EXPECT_EQ(chain.GetLastQ(), -7) << "993 - 1000: the Q rail is negated";
}

TEST(FskSampleProcessor, BuffersAreWholePairsOfLittleEndianSamples)
{
    struct Row
    {
        const char* what;
        size_t bytes;
        uint64_t pairs;
    };
    // Samples -2 and 300, then pairs of zeros.
    const uint8_t body[16] = {0xFE, 0xFF, 0x2C, 0x01};
    // ProcessBuffer takes a length in bytes and a pair is 4 of them, so the count is the length
    // divided by 4, rounded down: 15 bytes give 3 pairs, and the 3 bytes left over are not
    // counted.
    const Row rows[] = {{"7 samples", 14, 3},
                        {"7.5 samples", 15, 3},
                        {"one pair", 4, 1},
                        {"a lone sample", 2, 0},
                        {"empty", 0, 0}};
    for (const Row& r : rows)
    {
        // A new chain for each row, because PairsProcessed adds up over all the buffers a chain
        // has seen.
        CFskSampleProcessor chain;
        chain.ApplyConfig(Config1200(), true);
        chain.ProcessBuffer(body, r.bytes);
        EXPECT_EQ(chain.PairsProcessed(), r.pairs) << r.what;
    }
    CFskSampleProcessor chain;
    chain.ApplyConfig(Config1200(), true);
    // The low byte comes first: FE FF is 0xFFFE, or -2, and 2C 01 is 0x012C, or 300. Q comes out
    // negated as -300.
    chain.ProcessBuffer(body, 4);
    EXPECT_EQ(chain.GetLastI(), -2) << "the estimate of -2e-5 corrects by 0";
    EXPECT_EQ(chain.GetLastQ(), -300);
    // The null body comes with a length of 400, so the pointer itself has to be checked. The total
    // afterwards is 1 pair from before, 0 from here and 3 from the seven samples.
    chain.ProcessBuffer(nullptr, 400);
    const int16_t samples[7] = {1, 2, 3, 4, 5, 6, 7};
    chain.ProcessSamples(samples, 7);
    EXPECT_EQ(chain.PairsProcessed(), 4u) << "a null body processes nothing; 7 samples 3 pairs";
}

// A step needs an integration count that is both a multiple of the ratio and even. An odd ratio R
// therefore steps every R pairs (600 / 3 = 200) and an even one every R / 2 pairs (600 / 20 = 30).
TEST(FskSampleProcessor, CarrierStepsFollowTheDecimationRatio)
{
    struct Row
    {
        const char* what;
        uint32_t ratio;
        uint64_t steps; // in 600 pairs
        bool on;
    };
    // Two integrations per pair count toward the ratio; only a comb on the
    // second makes a step.
    const Row rows[] = {
        {"ratio 1", 1, 600, true},
        {"ratio 2: every pair", 2, 600, true},
        {"ratio 3: every third", 3, 200, true},
        {"ratio 40: every 20th", 40, 30, true},
        {"ratio 0: no carrier path", 0, 0, false},
        {"ratio 1291: refused", 1291, 0, false},
    };
    const _EMWINDemodConfig base = Config1200();
    const std::vector<int16_t> iq = CleanSignal(base, 0.05);
    // The step counts in the table hold for exactly 600 pairs, so a recording of another length
    // stops the test here instead of failing in each row.
    ASSERT_EQ(iq.size(), 2u * 600);
    for (const Row& r : rows)
    {
        _EMWINDemodConfig c = base;
        c.FskDemod.CTDecimationRatio = r.ratio;
        CFskSampleProcessor chain;
        chain.ApplyConfig(c, true);
        EXPECT_EQ(chain.IsCarrierPathOn(), r.on) << r.what;
        Feed(chain, iq);
        EXPECT_EQ(chain.CarrierSteps(), r.steps) << r.what;
    }
}

TEST(FskSampleProcessor, RefusedDecimationRatioMeansNoAcquisitionButRawSymbols)
{
    // The registry default 0 once divided by zero after 2^32 integrations;
    // now it leaves the carrier untracked: no acquisition, no symbols for
    // the bit processor, the raw output as always.
    _EMWINDemodConfig c = Config1200();
    c.FskDemod.CTDecimationRatio = 0;
    CFskSampleProcessor chain;
    Collect symbols, raw;
    chain.SetSinks(&symbols, &raw);
    chain.ApplyConfig(c, true);
    // Eight seconds at 1200 symbols a second should give about 9600 raw bytes, with or without a
    // carrier path.
    const std::vector<int16_t> iq = CleanSignal(c, 8.0);
    Feed(chain, iq);
    _EMWINFskStatus status{};
    chain.FillStatus(status);
    EXPECT_EQ(status.TS, 0u);
    EXPECT_EQ(status.HI, 0);
    EXPECT_EQ(status.LO, 0);
    EXPECT_EQ(status.SS, 3u) << "the timing loop locks without the carrier path";
    EXPECT_TRUE(symbols.bytes.empty());
    EXPECT_NEAR(static_cast<double>(raw.bytes.size()), 8.0 * 1200, 20);

    // A valid ratio brings the carrier path back.
    c.FskDemod.CTDecimationRatio = 40;
    // Not forced, so the chain has to notice the new ratio by itself. It is the same chain with
    // the same sinks, and the symbol sink was empty up to here, so the bytes found below were all
    // let through after this change.
    EXPECT_TRUE(chain.ApplyConfig(c, false));
    EXPECT_TRUE(chain.IsCarrierPathOn());
    Feed(chain, iq);
    EXPECT_TRUE(chain.Monitor().IsAcquired());
    EXPECT_FALSE(symbols.bytes.empty());
}

TEST(FskSampleProcessor, InputSelectorIntegratesOnlyTheStrongerTone)
{
    // Without the tone filters the magnitudes the selector compares are
    // those of the oscillators' outputs, which the test can redo; the
    // reference decimators integrate the mixer output, then the selected
    // tone or zero.
    for (uint32_t selector : {0u, 1u})
    {
        _EMWINDemodConfig c = Config1200();
        c.FskDemod.FSKLPFEnable = 0;
        c.FskDemod.CTInputSelectorEnable = selector;
        // Ratio 6 makes one carrier step every three pairs. With tracking off, the sweep leaves
        // the mixer at its initial tuning while the two tones are compared.
        c.FskDemod.CTDecimationRatio = 6;
        c.FskDemod.FSKEnableCT = 0;
        CFskSampleProcessor chain;
        chain.ApplyConfig(c, true);
        CCicDecimator upper, lower;
        ASSERT_TRUE(upper.SetRatio(6));
        ASSERT_TRUE(lower.SetRatio(6));
        CMagnitudeEstimator upperMagnitude, lowerMagnitude;

        // The upper tone alone, then the lower alone.
        testtx::FskSignalSpec spec = testtx::FskSpecFor(c);
        // A 0 bit is sent as the upper tone and a 1 bit as the lower. At 1200 Bd and 12000 pairs a
        // second 40 bits span 400 pairs, enough for the 300 taken of each tone.
        const std::vector<uint8_t> bits(40, 0);
        std::vector<int16_t> iq = testtx::FskModulate(bits, spec, 300);
        const std::vector<int16_t> low =
            testtx::FskModulate(std::vector<uint8_t>(40, 1), spec, 300);
        iq.insert(iq.end(), low.begin(), low.end());
        uint64_t steps = 0;
        // One pair a call, because the mixer and oscillator outputs read below are those of the
        // latest pair and the reference needs them for every pair.
        for (size_t n = 0; n + 1 < iq.size(); n += 2)
        {
            chain.ProcessSamples(&iq[n], 2);
            const int32_t im = chain.Mixer().GetOutputA(), qm = chain.Mixer().GetOutputB();
            const int32_t a1 = chain.UpperToneOscillator().GetOutputA();
            const int32_t b1 = chain.UpperToneOscillator().GetOutputB();
            const int32_t a2 = chain.LowerToneOscillator().GetOutputA();
            const int32_t b2 = chain.LowerToneOscillator().GetOutputB();
            // First of the two integrations of a pair. Its result is ignored: with ratio 6 the
            // comb falls on the sixth integration, which is the second one of the third pair.
            upper.Decimate(im, qm);
            lower.Decimate(im, qm);
            // The choice is made before the estimators are updated further down, so it rests on
            // the previous pair's magnitudes. Updating first would move the switch by one pair and
            // the outputs would differ. Equal magnitudes select the lower tone.
            const bool upperStronger =
                upperMagnitude.GetMagnitude() > lowerMagnitude.GetMagnitude();
            const bool useUpper = selector == 0 || upperStronger;
            const bool useLower = selector == 0 || !upperStronger;
            // The tone not selected is integrated as zero instead of being skipped. Both
            // decimators thus keep the same integration count and comb together, and the result of
            // the upper one can stand for both.
            const bool ready = upper.Decimate(useUpper ? a1 : 0, useUpper ? b1 : 0);
            lower.Decimate(useLower ? a2 : 0, useLower ? b2 : 0);
            upperMagnitude.Update(a1, b1);
            lowerMagnitude.Update(a2, b2);
            if (ready)
            {
                ++steps;
                ASSERT_EQ(chain.UpperDecimator().GetOutputA(), upper.GetOutputA()) << n;
                ASSERT_EQ(chain.UpperDecimator().GetOutputB(), upper.GetOutputB()) << n;
                ASSERT_EQ(chain.LowerDecimator().GetOutputA(), lower.GetOutputA()) << n;
                ASSERT_EQ(chain.LowerDecimator().GetOutputB(), lower.GetOutputB()) << n;
            }
        }
        EXPECT_EQ(chain.CarrierSteps(), steps);
        // 300 pairs of each tone are 600 pairs, at three pairs a step.
        EXPECT_EQ(steps, 200u);
    }
}

TEST(FskSampleProcessor, WithoutASignalTheSweepIsASawtoothTheMixerFollows)
{
    _EMWINDemodConfig c = Config1200();
    c.FskDemod.FSKSweepRate = 3000000.0; // wraps within a few hundred steps
    c.FskDemod.CTDecimationRatio = 2;    // one carrier step per pair
    CFskSampleProcessor chain;
    chain.ApplyConfig(c, true);
    const int32_t min = chain.Monitor().GetMinWord();
    const int32_t max = chain.Monitor().GetMaxWord();
    // The limits lie 150 Hz either side of the 1500 Hz tuning, as fractions of the sample rate
    // scaled to 2^32: about 483183820 and 590558003. The span of 107374182 holds 35 whole
    // increments of 3000000, so the sawtooth repeats every 36 steps.
    ASSERT_EQ(min, fx::TruncToInt(1350.0 / 12000 * 4294967296.0));
    ASSERT_EQ(max, fx::TruncToInt(1650.0 / 12000 * 4294967296.0));

    const int16_t silence[2] = {0, 0};
    int32_t word = 0;
    int restarts = 0;
    for (int n = 0; n < 2000; ++n)
    {
        chain.ProcessSamples(silence, 2);
        // The model starts from a word of 0, so its first value, 3000000, is below the minimum and
        // jumps to the maximum. The second step passes the maximum and restarts at the minimum,
        // and the regular sawtooth begins there.
        int32_t want = fx::Add(word, 3000000);
        if (want > max)
        {
            want = min;
            ++restarts;
        }
        // Tested after the upper limit: a word just set to the minimum is not below it, so one
        // step cannot jump twice.
        if (want < min)
        {
            want = max;
        }
        ASSERT_EQ(chain.Monitor().GetFrequencyWord(), want) << n;
        // The mixer's step is unsigned and the monitor's word signed, hence the cast. Checking it
        // after each pair shows that the mixer takes the new word within the same step.
        ASSERT_EQ(static_cast<int32_t>(chain.Mixer().GetStep()), want) << n;
        word = want;
    }
    EXPECT_FALSE(chain.Monitor().IsAcquired());
    EXPECT_GE(restarts, 5);
}

TEST(FskSampleProcessor, CarrierTrackingOnAndOff)
{
    _EMWINDemodConfig c = Config1200();
    // 1500 / 12000 is an eighth of a turn per sample, so the word is 2^32 / 8 = 536870912 exactly
    // and truncation loses nothing.
    const uint32_t tuned = fx::TruncToWord(1500.0 / 12000 * 4294967296.0);
    const std::vector<int16_t> noise = []
    {
        std::vector<int16_t> v(2 * 12000, 0);
        testtx::AddNoise(v, 2000.0, 3);
        return v;
    }();

    // Tracking off: the mixer keeps the initial tuning and the word follows it.
    c.FskDemod.FSKEnableCT = 0;
    CFskSampleProcessor chain;
    EXPECT_TRUE(chain.ApplyConfig(c, true));
    Feed(chain, noise);
    EXPECT_EQ(chain.Mixer().GetStep(), tuned);
    EXPECT_EQ(chain.Monitor().GetFrequencyWord(), static_cast<int32_t>(tuned));

    // On: the sweep moves the mixer; a change from 0 to 1 retunes nothing.
    c.FskDemod.FSKEnableCT = 1;
    // The result is false although the setting does take effect, as the moved mixer shows after
    // the next feed. The return value reports retuning, not whether a setting was taken over.
    EXPECT_FALSE(chain.ApplyConfig(c, false));
    EXPECT_EQ(chain.Mixer().GetStep(), tuned);
    Feed(chain, noise);
    EXPECT_NE(chain.Mixer().GetStep(), tuned);

    // Off again: back to the initial tuning at once.
    c.FskDemod.FSKEnableCT = 0;
    EXPECT_TRUE(chain.ApplyConfig(c, false));
    EXPECT_EQ(chain.Mixer().GetStep(), tuned);
}

TEST(FskSampleProcessor, ApplyConfigReportsRetuningAndAppliesOnChange)
{
    struct Row
    {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(_EMWINDemodConfig&);
        bool applied;
    };
    const Row rows[] = {
        {"nothing changed", [](_EMWINDemodConfig&) {}, false},
        {"tuning", [](_EMWINDemodConfig& c) { c.FskDemod.FEInitialTuneFreq += 1.0; }, true},
        {"tuning by less than 1e-8",
         [](_EMWINDemodConfig& c) { c.FskDemod.FEInitialTuneFreq += 1e-9; }, false},
        {"tone spacing", [](_EMWINDemodConfig& c) { c.FskDemod.FSKDeltaF = 500.0; }, true},
        {"AGC rate", [](_EMWINDemodConfig& c) { c.FskDemod.FEAGCGain *= 2; }, true},
        {"decimation ratio", [](_EMWINDemodConfig& c) { c.FskDemod.CTDecimationRatio = 20; }, true},
        {"sweep rate only", [](_EMWINDemodConfig& c) { c.FskDemod.FSKSweepRate = 1.0; }, false},
        {"timing gains only", [](_EMWINDemodConfig& c) { c.SymbolTrack.TrkGainLead = 1; }, false},
    };
    for (const Row& r : rows)
    {
        const _EMWINDemodConfig base = Config1200();
        CFskSampleProcessor chain;
        // Forced, so it reports true on a new chain whatever the values are. The second, unforced
        // call is the one that has to find the difference.
        EXPECT_TRUE(chain.ApplyConfig(base, true)) << r.what;
        _EMWINDemodConfig c = base;
        r.change(c);
        EXPECT_EQ(chain.ApplyConfig(c, false), r.applied) << r.what;
    }

    // What the values reach.
    _EMWINDemodConfig c = Config1200();
    CFskSampleProcessor chain;
    chain.ApplyConfig(c, true);
    // 600 / 12000 of 2^32 is 214748364.8 before truncation. The lower tone has the same step
    // negated, which as a 32-bit word turns the phase backward.
    EXPECT_EQ(chain.UpperToneOscillator().GetStep(), fx::TruncToWord(600.0 / 12000 * 4294967296.0));
    EXPECT_EQ(chain.LowerToneOscillator().GetStep(),
              fx::TruncToWord(-600.0 / 12000 * 4294967296.0));
    EXPECT_EQ(chain.Agc().GetLoopGain(), 4);
    EXPECT_EQ(chain.Resampler().GetTaps(), 35u);
    EXPECT_EQ(chain.Resampler().GetPhases(), 128u);
    EXPECT_EQ(chain.TimingLoop().GetLock().GetWindow(), 256);
    // The threshold is held as a product with the window: 256 * 2200 = 563200.
    EXPECT_EQ(chain.TimingLoop().GetLock().GetThreshold(), 256 * 2200);
    EXPECT_EQ(chain.Monitor().GetTrkGainLead(), 1638);
    // FEDecimationRatio multiplies the tone frequency: 0 puts both tones on
    // the mixer frequency.
    c.FskDemod.FEDecimationRatio = 0;
    // Not forced either, so a change of FEDecimationRatio alone must be noticed for the steps to
    // reach 0.
    chain.ApplyConfig(c, false);
    EXPECT_EQ(chain.UpperToneOscillator().GetStep(), 0u);
    EXPECT_EQ(chain.LowerToneOscillator().GetStep(), 0u);
}

TEST(FskSampleProcessor, SoftBytesClampToTheByte)
{
    struct Row
    {
        int32_t v;
        uint8_t byte;
    };
    // The byte is the value plus 128, limited to 0 to 255, so 128 stands for a soft value of zero:
    // 64 gives 192 and -1 gives 127. Limiting has to come before narrowing: the low eight bits of
    // INT32_MIN are 0 and would give 128 instead of 0.
    const Row rows[] = {{300, 255}, {-300, 0}, {0, 128},  {127, 255},
                        {-128, 0},  {-1, 127}, {64, 192}, {INT32_MIN, 0}};
    for (const Row& r : rows)
    {
        EXPECT_EQ(CFskSampleProcessor::SoftByte(r.v), r.byte) << r.v;
    }
}

// The six channels of a capture, as far as it was filled.
std::vector<std::vector<int16_t>> Channels(const CDebugCapture& cap)
{
    // The samples are copied because the capture belongs to a chain that ends with its loop pass,
    // while the comparisons between test points come after the loop.
    std::vector<std::vector<int16_t>> ch(6);
    for (uint32_t i = 0; i < 6; ++i)
    {
        const int16_t* data = static_cast<const int16_t*>(cap.Channel(i)->Data);
        ch[i].assign(data, data + cap.SampleCount());
    }
    return ch;
}

TEST(FskSampleProcessor, TestPointsCaptureWhereTheirPlaceIs)
{
    const _EMWINDemodConfig base = Config1200();
    const std::vector<int16_t> iq = CleanSignal(base, 0.5); // 6000 pairs
    const std::vector<int16_t> first(iq.begin(), iq.begin() + 2 * 3000);
    const std::vector<int16_t> second(iq.begin() + 2 * 3000, iq.end());
    std::vector<std::vector<int16_t>> captures[7];
    for (uint32_t tp : {0u, 1u, 2u, 3u, 4u, 5u, 6u})
    {
        _EMWINDemodConfig c = base;
        c.DemodService.TestPoint = tp;
        CFskSampleProcessor chain;
        chain.ApplyConfig(c, true);
        chain.ProcessSamples(first.data(), first.size());
        // These counters run on across buffers but the capture holds only the second one, so the
        // counts to compare with are the differences from here.
        const uint64_t steps = chain.CarrierSteps();
        const uint64_t symbols = chain.RawSymbolsOut();
        chain.ProcessSamples(second.data(), second.size()); // the capture restarts
        const uint64_t stepsHere = chain.CarrierSteps() - steps;
        const uint64_t symbolsHere = chain.RawSymbolsOut() - symbols;
        const uint32_t count = chain.WorkingCapture().SampleCount();
        switch (tp)
        {
        case 0:
        case 1:
            EXPECT_EQ(count, 3000u) << tp;
            break;
        case 2:
        case 3:
        case 4:
            EXPECT_EQ(count, stepsHere) << tp;
            break;
        case 5: // every resampler output, two a symbol
            // The tolerance of 1 allows for a buffer boundary that falls between the two outputs
            // of a symbol.
            EXPECT_NEAR(count, 2.0 * static_cast<double>(symbolsHere), 1.0) << tp;
            break;
        default:
            EXPECT_EQ(count, 0u) << tp;
        }
        captures[tp] = Channels(chain.WorkingCapture());
    }
    // The same signal through the same chain: the places line up across runs.
    const auto& tp1 = captures[1];
    const auto& tp2 = captures[2];
    const auto& tp3 = captures[3];
    const auto& tp4 = captures[4];
    // Makes sure the loop over the carrier steps has something to compare; with empty captures it
    // would pass without checking anything.
    ASSERT_GT(tp2[0].size(), 100u);
    for (size_t k = 0; k < tp1[0].size(); ++k)
    {
        // The sum is formed in int and then cut to 16 bits, so a sum too large for a sample is
        // expected to wrap in the capture too.
        ASSERT_EQ(tp1[2][k], static_cast<int16_t>(tp1[0][k] + tp1[1][k])) << "U + L";
        ASSERT_EQ(tp1[3][k], static_cast<int16_t>(tp1[0][k] - tp1[1][k])) << "e = U - L";
        ASSERT_EQ(tp1[5][k], 0);
        ASSERT_EQ(captures[0][4][k], tp1[0][k]) << "U at test points 0 and 1";
    }
    for (size_t k = 0; k < tp2[0].size(); ++k)
    {
        CMagnitudeEstimator m;
        for (size_t i = 0; i < 4; ++i)
        {
            ASSERT_EQ(tp2[i][k], tp3[i][k]);
            ASSERT_EQ(tp3[i][k], tp4[i][k]);
        }
        // The magnitudes max + 3/8 min of the filtered carrier pairs.
        ASSERT_EQ(tp2[4][k], static_cast<int16_t>(m.Update(tp2[0][k], tp2[1][k])));
        ASSERT_EQ(tp2[5][k], static_cast<int16_t>(m.Update(tp2[2][k], tp2[3][k])));
        ASSERT_EQ(tp4[4][k], static_cast<int16_t>(tp3[4][k] + tp3[5][k])) << "d1 + d2";
    }
    for (size_t k = 0; k < captures[5][1].size(); ++k)
    {
        // The soft value is limited to -128 to 127, so a hundred times it still fits in 16 bits.
        // The remainder is 0 for negative multiples as well.
        ASSERT_EQ(captures[5][1][k] % 100, 0) << "100 x the clamped soft value";
    }

    // Never more than 5000 a buffer.
    _EMWINDemodConfig c = base;
    c.DemodService.TestPoint = 0;
    CFskSampleProcessor chain;
    chain.ApplyConfig(c, true);
    // All 6000 pairs in one buffer, at a test point that takes one sample a pair, so the capture
    // must stop with 1000 pairs still to come.
    chain.ProcessSamples(iq.data(), iq.size());
    EXPECT_EQ(chain.WorkingCapture().SampleCount(), 5000u);
}

TEST(FskSampleProcessor, StatusFieldsAndARateWordWithoutAPhaseStep)
{
    _EMWINDemodConfig c = Config1200();
    // With the timing loop off the rate word stays at its start value, so the phase step and SR
    // can be compared exactly.
    c.SymbolTrack.EnableST = 0;
    CFskSampleProcessor chain;
    chain.ApplyConfig(c, true);
    const std::vector<int16_t> iq = CleanSignal(c, 0.2);
    Feed(chain, iq);
    _EMWINFskStatus status;
    // A pattern no field would hold by chance: whatever FillStatus leaves alone can be recognized
    // afterwards.
    std::memset(&status, 0xAB, sizeof status);
    chain.FillStatus(status);
    // The start rate 429496730: phase step 2^32 / 6553 = 655420.
    EXPECT_EQ(chain.Resampler().GetPhaseStep(), 655420u);
    // The upper 16 bits of the rate word, 429496730 / 65536 = 6553. Over 32768 that is 0.19998,
    // close to 2 * 1200 / 12000 = 0.2, two resampler outputs a symbol.
    EXPECT_EQ(status.SR, 6553 / 32768.0);
    EXPECT_EQ(status.CF, chain.Mixer().GetFrequency());
    EXPECT_EQ(status.SL, 100 * chain.GetSignalLevel());
    EXPECT_GT(status.SL, 100.0) << "0.3 of full scale is above the AGC reference";
    EXPECT_EQ(status.SignalPresent, 1);
    uint64_t dr = 0;
    // Copied out as bits, because the test is whether the bytes are untouched, not what number
    // they make.
    std::memcpy(&dr, &status.DR, sizeof dr);
    EXPECT_EQ(dr, 0xABABABABABABABABu) << "DR is the thread's";
    EXPECT_EQ(status.DataSourceState, 0xABABABABu) << "so is the connection state";

    // A nominal rate word of 70000 makes the phase step 2^32 / 1, which is 0
    // in 32 bits; the status reads 0 rather than dividing by it.
    c.SymbolTrack.EnableST = 1;
    // 70000 / 65536 is 1 in whole numbers, which gives the divisor 1. The four gains are zero so
    // that the loop, though enabled, adds no correction that would move the word away.
    c.SymbolTrack.SymbolRateNominal = 70000;
    c.SymbolTrack.AcqGainLead = 0;
    c.SymbolTrack.AcqGainLag = 0;
    c.SymbolTrack.TrkGainLead = 0;
    c.SymbolTrack.TrkGainLag = 0;
    CFskSampleProcessor stepless;
    stepless.ApplyConfig(c, true);
    Feed(stepless, iq);
    EXPECT_EQ(stepless.Resampler().GetPhaseStep(), 0u);
    stepless.FillStatus(status);
    EXPECT_EQ(status.SR, 0.0);
}

TEST(FskSampleProcessor, AnUnconfiguredRecordDemodulatesNothingAndNeverCrashes)
{
    // Every FSK value at its registry default (0): a sample rate of 0, no
    // tone spacing, no filters, no carrier path.
    _EMWINDemodConfig c;
    std::memset(&c, 0, sizeof c);
    CFskSampleProcessor chain;
    Collect symbols, raw;
    chain.SetSinks(&symbols, &raw);
    chain.ApplyConfig(c, true);
    // The signal is made from the shipped settings, since the zeroed record has no sample rate or
    // tone spacing to make one from.
    const std::vector<int16_t> iq = CleanSignal(Config1200(), 2.0);
    Feed(chain, iq, 1000);
    _EMWINFskStatus status{};
    chain.FillStatus(status);
    EXPECT_EQ(status.TS, 0u);
    EXPECT_TRUE(symbols.bytes.empty());
    // A division by the sample rate of 0 would show up here as an infinity or a NaN.
    EXPECT_TRUE(std::isfinite(status.CF));
    EXPECT_TRUE(std::isfinite(status.SR));
    EXPECT_TRUE(std::isfinite(status.SL));
}

} // namespace
