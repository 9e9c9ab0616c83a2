// The OQPSK sample chain fed directly: buffer handling, DC removal and the
// conjugation, the resampler's rows and rate, the half-symbol alignment,
// the symbol hand-over, test points, status and dump values.

#include "Ravlin/OqpskSampleProcessor.h"

#include "tests/support/OqpskSignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

// Soft bytes in the order the chain hands them out, and which sink got them.
struct RecordingSink : COqpskSymbolSink
{
    std::vector<uint8_t> bytes;
    void PutSymbolPair(uint8_t inPhase, uint8_t quadrature) override
    {
        bytes.push_back(inPhase);
        bytes.push_back(quadrature);
    }
};

// A configuration for 17970 symbols/s at 48000 pairs/s with plain loops.
_EMWINDemodConfig ChainConfig()
{
    _EMWINDemodConfig c{};
    _EMWINOqpskDemodConfig& o = c.OqpskDemod;
    o.FESampleRate = 48000;
    o.FEDecimationRatio = 1;
    o.FEAGCGain = 0.0001;
    o.OQPSKEnableCT = 1;
    o.OQPSKMinFreq = -100.0;
    o.OQPSKMaxFreq = 100.0;
    o.OQPSKAcqGainLead = 500;
    o.OQPSKAcqGainLag = 150;
    o.OQPSKTrkGainLead = 500;
    o.OQPSKTrkGainLag = 150;
    o.CTErrorIntegrationLimit = 2000;
    o.CTErrorAccumulatorLimit = 6660000;
    o.FalseLockWindow = 200;
    o.MaxFalseCounts = 201;
    o.SearchHoldOff = 1000;
    o.VerifyInterval = 200;
    o.NoiseBandwidth = 48000;
    _EMWINSymbolTrackConfig& t = c.SymbolTrack;
    t.SymbolRateNominal = 1607928381; // 17970 x 2^32 / 48000
    t.SymbolRateMin = 1604712524;
    t.SymbolRateMax = 1611144238;
    t.AcqGainLead = 1000;
    t.AcqGainLag = 60;
    t.TrkGainLead = 500;
    t.TrkGainLag = 15;
    t.EnableST = 1;
    t.LPFEnable = 1;
    t.STFilterBank = 5;
    t.ErrorThreshold = 800000;
    t.ErrorIntegrationTime = 1000;
    t.ResamplerCutoff = 0.1871875;
    t.ResamplerTransitionWidth = 0.5;
    c.BitProcessor.Format = OQPSK;
    return c;
}

std::vector<int16_t> CleanSignal(double seconds)
{
    testtx::OqpskSignalSettings s;
    return testtx::MakeOqpskRecording(s, seconds).samples;
}

TEST(OqpskSampleProcessor, BuffersOfOneValueOrAnOddCount)
{
    COqpskSampleProcessor p;
    p.ApplyConfig(ChainConfig(), true);
    const uint32_t gain = p.FrontEndAgc().GetGain();
    const int16_t one[] = {20000};
    p.Process(one, 1);
    EXPECT_EQ(p.PairCount(), 0u) << "a single value is not a pair";
    EXPECT_EQ(p.GetDcI(), 0.0);
    EXPECT_EQ(p.FrontEndAgc().GetGain(), gain);
    p.Process(nullptr, 8);
    EXPECT_EQ(p.PairCount(), 0u);

    // Three values are one pair and a value that is not used: the same as
    // the pair alone.
    COqpskSampleProcessor odd, even;
    odd.ApplyConfig(ChainConfig(), true);
    even.ApplyConfig(ChainConfig(), true);
    const int16_t three[] = {1200, -3400, 32767};
    odd.Process(three, 3);
    even.Process(three, 2);
    EXPECT_EQ(odd.PairCount(), 1u);
    EXPECT_EQ(odd.GetDcI(), even.GetDcI());
    EXPECT_EQ(odd.GetDcQ(), even.GetDcQ());
    EXPECT_EQ(odd.FrontEndAgc().GetGain(), even.FrontEndAgc().GetGain());

    // A data message body: little-endian values at any alignment, a trailing
    // odd byte and value ignored.
    COqpskSampleProcessor bytes;
    bytes.ApplyConfig(ChainConfig(), true);
    uint8_t body[1 + 7] = {0xEE, 0xB0, 0x04, 0xB8, 0xF2, 0xFF, 0x7F, 0x55};
    bytes.ProcessBytes(body + 1, 7);
    EXPECT_EQ(bytes.PairCount(), 1u);
    EXPECT_EQ(bytes.GetDcI(), even.GetDcI()) << "0x04B0 = 1200";
    EXPECT_EQ(bytes.GetDcQ(), even.GetDcQ()) << "0xF2B8 = -3400";
}

TEST(OqpskSampleProcessor, DcRemovalTimeConstantAndTheNegatedQ)
{
    _EMWINDemodConfig c = ChainConfig();
    c.DemodService.TestPoint = COqpskSampleProcessor::kTestPointDecimated;
    c.OqpskDemod.OQPSKEnableCT = 0; // the tuner stays at 0 Hz
    COqpskSampleProcessor p;
    p.ApplyConfig(c, true);
    std::vector<int16_t> dc(2 * 1000, 1000);
    p.Process(dc.data(), dc.size());
    // The chain works on the conjugate: a received (x, x) reaches the mixer
    // as (x, -x), and with the tuner at 0 Hz leaves it so.
    const CDebugCapture& cap = p.WorkingCapture();
    ASSERT_EQ(cap.SampleCount(), 1000u);
    for (uint32_t k = 0; k < cap.SampleCount(); k += 97)
    {
        const int16_t id = cap.Channel(0)->Data[k];
        const int16_t qd = cap.Channel(1)->Data[k];
        EXPECT_GT(id, 0) << k;
        EXPECT_NEAR(qd, -id, 1) << k; // the AGC's arithmetic shift rounds down
        EXPECT_EQ(cap.Channel(2)->Data[k], 1000) << "raw xI";
        EXPECT_EQ(cap.Channel(4)->Data[k], 1000) << "raw xQ";
        EXPECT_EQ(cap.Channel(3)->Data[k], 0) << "tuner at 0 Hz";
    }
    // 100000 pairs of a constant: the estimate has come 1 - 1/e of the way,
    // so the DC left at the AGC input has decayed to 1/e.
    std::vector<int16_t> more(2 * 99000, 1000);
    p.Process(more.data(), more.size());
    const double want = 1000.0 * (1.0 - std::pow(0.99999, 100000));
    EXPECT_NEAR(p.GetDcI(), want, 0.01);
    EXPECT_NEAR(p.GetDcQ(), want, 0.01);
    EXPECT_NEAR((1000.0 - p.GetDcI()) / 1000.0, std::exp(-1.0), 1e-4);
}

TEST(OqpskSampleProcessor, ResamplerRowsAndRate)
{
    struct Row
    {
        int32_t phi;
        uint32_t phases, row;
    };
    const Row rows[] = {
        {-65536, 32, 0}, {0, 32, 15}, {65535, 32, 30}, {-1, 32, 15}, {65535, 128, 126}};
    for (const Row& r : rows)
    {
        EXPECT_EQ(CPolyphaseFilterBank::RowForPhase(r.phi, r.phases), r.row) << r.phi;
    }

    // With symbol tracking off the resampler runs at SymbolRateNominal; a
    // word below 65536 keeps the rate the chain started with, the offset is
    // held at 11 inputs per output and at one.
    struct Rate
    {
        const char* what;
        uint32_t nominal;
        uint32_t step;
        int32_t offset;
    };
    const Rate rates[] = {
        {"below 65536: the starting rate", 65535, 655420, -524348},
        {"17970 at 48000", 1607928381, 175054, 131072 - 175054},
        {"more than 11 inputs per output", 0x20000, 0x80000000u, -1310710},
        {"more outputs than inputs", 0xFFFFFFFFu, 65537, 0},
    };
    for (const Rate& r : rates)
    {
        _EMWINDemodConfig c = ChainConfig();
        c.SymbolTrack.EnableST = 0;
        c.SymbolTrack.SymbolRateNominal = r.nominal;
        COqpskSampleProcessor p;
        p.ApplyConfig(c, true);
        const std::vector<int16_t> x = CleanSignal(0.05);
        p.Process(x.data(), x.size());
        EXPECT_EQ(p.Resampler().GetPhaseStep(), r.step) << r.what;
        EXPECT_EQ(p.Resampler().GetRateOffset(), r.offset) << r.what;
        EXPECT_EQ(p.Resampler().GetTaps(), 35u);
    }
}

TEST(OqpskSampleProcessor, IRailOneDumpBehindAndSymbolsHandedOverInOrder)
{
    _EMWINDemodConfig c = ChainConfig();
    c.DemodService.TestPoint = COqpskSampleProcessor::kTestPointIntegrator;
    COqpskSampleProcessor p;
    RecordingSink symbols, raw;
    p.SetSinks(&symbols, &raw);
    p.ApplyConfig(c, true);
    const std::vector<int16_t> x = CleanSignal(0.1);
    p.Process(x.data(), 2 * 3000);
    // Test point 4, at each resampler output: I2, Q2, hI, hQ, fI, fQ. The
    // half values are the outputs halved, I one output late.
    const CDebugCapture& cap = p.WorkingCapture();
    ASSERT_GT(cap.SampleCount(), 2000u);
    for (uint32_t k = 1; k < cap.SampleCount(); ++k)
    {
        const int32_t i2Before = cap.Channel(0)->Data[k - 1];
        const int32_t q2 = cap.Channel(1)->Data[k];
        ASSERT_EQ(cap.Channel(2)->Data[k], i2Before >> 1) << k;
        ASSERT_EQ(cap.Channel(3)->Data[k], q2 >> 1) << k;
        ASSERT_EQ(cap.Channel(5)->Data[k],
                  static_cast<int16_t>(cap.Channel(3)->Data[k] + cap.Channel(3)->Data[k - 1]))
            << k;
    }
    // Two outputs per symbol; every symbol period gives two bytes to each
    // sink, the same bytes in the same order.
    EXPECT_NEAR(static_cast<double>(cap.SampleCount()) / 3000.0, 0.74875, 0.001);
    EXPECT_EQ(symbols.bytes.size(), 2 * p.SymbolCount());
    EXPECT_EQ(symbols.bytes, raw.bytes);
}

TEST(OqpskSampleProcessor, SoftBytesDoNotDependOnHowTheInputIsCut)
{
    const std::vector<int16_t> x = CleanSignal(0.5);
    std::vector<uint8_t> reference;
    for (size_t cut : {x.size(), size_t{2}, size_t{9600}, size_t{4098}, size_t{7}})
    {
        COqpskSampleProcessor p;
        RecordingSink s;
        p.SetSinks(&s, nullptr);
        p.ApplyConfig(ChainConfig(), true);
        // A cut of an odd count drops a value at each boundary, so feed
        // whole pairs for those and check the odd one separately above.
        const size_t step = cut % 2 ? cut + 1 : cut;
        for (size_t k = 0; k < x.size(); k += step)
        {
            p.Process(x.data() + k, std::min(step, x.size() - k));
        }
        if (reference.empty())
        {
            reference = s.bytes;
            ASSERT_GT(reference.size(), 15000u);
        }
        EXPECT_EQ(s.bytes, reference) << "buffers of " << step << " values";
    }
}

TEST(OqpskSampleProcessor, TestPointCaptures)
{
    struct Row
    {
        const char* what;
        uint32_t testPoint;
        uint32_t pairs;
        uint32_t minimum, maximum; // captures in the buffer
    };
    const Row rows[] = {
        {"0: every decimated pair, at most 5000", 0, 6000, 5000, 5000},
        {"1: every symbol", 1, 3000, 1120, 1125},
        {"7: as 1", 7, 3000, 1120, 1125},
        {"3: every resampler output", 3, 3000, 2240, 2250},
        {"6: every symbol", 6, 3000, 1120, 1125},
        {"2: every symbol", 2, 3000, 1120, 1125},
        {"5: nothing", 5, 3000, 0, 0},
        {"8: nothing", 8, 3000, 0, 0},
    };
    const std::vector<int16_t> x = CleanSignal(0.3);
    for (const Row& r : rows)
    {
        _EMWINDemodConfig c = ChainConfig();
        c.DemodService.TestPoint = r.testPoint;
        COqpskSampleProcessor p;
        RecordingSink s;
        p.SetSinks(&s, nullptr);
        p.ApplyConfig(c, true);
        p.Process(x.data(), 2 * r.pairs);
        const uint32_t n = p.WorkingCapture().SampleCount();
        EXPECT_GE(n, r.minimum) << r.what;
        EXPECT_LE(n, r.maximum) << r.what;
        if (r.testPoint == 1 && n > 0)
        {
            // hI, hQ, 5500, s1, s2, 0: s1 and s2 are the bytes less 128.
            const CDebugCapture& cap = p.WorkingCapture();
            for (uint32_t k = 0; k < n; ++k)
            {
                ASSERT_EQ(cap.Channel(2)->Data[k], 5500);
                ASSERT_EQ(cap.Channel(3)->Data[k], s.bytes[2 * k] - 128) << k;
                ASSERT_EQ(cap.Channel(4)->Data[k], s.bytes[2 * k + 1] - 128) << k;
                ASSERT_EQ(cap.Channel(5)->Data[k], 0);
            }
        }
        // The next buffer starts a new capture.
        p.Process(x.data(), 2);
        EXPECT_LE(p.WorkingCapture().SampleCount(), 1u) << r.what;
    }
}

TEST(OqpskSampleProcessor, StatusAndDumpValues)
{
    COqpskSampleProcessor p;
    p.ApplyConfig(ChainConfig(), true);
    const std::vector<int16_t> x = CleanSignal(0.2);
    p.Process(x.data(), x.size());
    _EMWINOqpskStatus st{};
    p.FillStatus(st);
    EXPECT_EQ(st.EBN0, 6.0) << "before 204800 pairs";
    EXPECT_LE(st.TS, 3u);
    EXPECT_TRUE(st.SS == 0 || st.SS == 3);
    EXPECT_EQ(st.SignalPresent, 1);
    EXPECT_EQ(st.Lobe, 0);
    const uint32_t g = p.FrontEndAgc().GetGain() >> 16;
    EXPECT_DOUBLE_EQ(st.SL, 100.0 * 256.0 / g);
    EXPECT_DOUBLE_EQ(st.CF, p.FrontEnd().GetFrequency());
    // SR is (2^32 / W) x 2^-15, twice the symbol rate over the sample rate.
    EXPECT_NEAR(st.SR * 48000.0 / 2.0, 17970.0, 40.0);
    const COqpskSampleProcessor::DumpFrames d = p.GetDumpFrames();
    EXPECT_NEAR(static_cast<double>(d.symbolRateHz), 17970.0, 40.0);

    // A phase step of 0 (rate words 65536 .. 131071) reads as rate 0, and
    // sample rates above 65 kHz do not overflow the dump values.
    struct Row
    {
        const char* what;
        uint32_t sampleRate;
        uint32_t nominal;
        double tuner;
        double symbolRate, tunerHz;
    };
    const Row rows[] = {
        {"phase step 0", 48000, 0x10000, 0.0, 0.0, 0.0},
        {"96 kHz", 96000, 803964190, 150.0, 17970.0, 150.0},
        {"192 kHz", 192000, 401982095, -2500.0, 17970.0, -2500.0},
    };
    for (const Row& r : rows)
    {
        _EMWINDemodConfig c = ChainConfig();
        c.OqpskDemod.FESampleRate = r.sampleRate;
        c.OqpskDemod.FETunerFrequency = r.tuner;
        c.OqpskDemod.OQPSKEnableCT = 0;
        c.OqpskDemod.OQPSKMinFreq = -5000.0; // the sweep holds the tuning
        c.OqpskDemod.OQPSKMaxFreq = 5000.0;
        c.SymbolTrack.EnableST = 0;
        c.SymbolTrack.SymbolRateNominal = r.nominal;
        COqpskSampleProcessor q;
        q.ApplyConfig(c, true);
        q.Process(x.data(), 2 * 100);
        _EMWINOqpskStatus s{};
        q.FillStatus(s);
        const COqpskSampleProcessor::DumpFrames f = q.GetDumpFrames();
        EXPECT_NEAR(s.SR * r.sampleRate / 2.0, r.symbolRate, 3.0) << r.what;
        EXPECT_NEAR(static_cast<double>(f.symbolRateHz), r.symbolRate, 3.0) << r.what;
        EXPECT_NEAR(static_cast<double>(f.tunerHz), r.tunerHz, 1.0) << r.what;
        EXPECT_NEAR(static_cast<double>(f.sweepHz), r.tunerHz, r.sampleRate / 65536.0) << r.what;
    }
}

TEST(OqpskSampleProcessor, ConfigurationPasses)
{
    // The first pass applies everything; later passes apply changes, and the
    // verify interval and the timing lock settings follow changes only.
    _EMWINDemodConfig c = ChainConfig();
    COqpskSampleProcessor p;
    EXPECT_TRUE(p.ApplyConfig(c, true));
    EXPECT_EQ(p.CarrierLoop().GetVerifyInterval(), 200);
    EXPECT_EQ(p.TimingLoop().GetLock().GetWindow(), 1000);
    EXPECT_FALSE(p.ApplyConfig(c, false)) << "nothing changed";
    EXPECT_TRUE(p.ApplyConfig(c, true)) << "a forced pass retunes";

    c.OqpskDemod.FETunerFrequency = 480.0;
    EXPECT_TRUE(p.ApplyConfig(c, false));
    EXPECT_DOUBLE_EQ(p.FrontEnd().GetFrequency(),
                     static_cast<int32_t>(0.01 * 4294967296.0) / 4294967296.0);
    EXPECT_EQ(p.CarrierLoop().GetSweepValue(), static_cast<int32_t>(p.FrontEnd().Nco().GetStep()));

    // Switching carrier tracking off retunes to FETunerFrequency.
    c.OqpskDemod.OQPSKEnableCT = 0;
    EXPECT_TRUE(p.ApplyConfig(c, false));
    EXPECT_FALSE(p.CarrierDetector().GetSteerFrontEnd());

    // A sample rate of 0 tunes to 0 instead of dividing by it.
    c.OqpskDemod.FESampleRate = 0;
    c.OqpskDemod.FETunerFrequency = 123.0;
    p.ApplyConfig(c, false);
    EXPECT_EQ(p.FrontEnd().GetFrequency(), 0.0);
    const std::vector<int16_t> x = CleanSignal(0.05);
    p.Process(x.data(), x.size());
    _EMWINOqpskStatus st{};
    p.FillStatus(st);
    EXPECT_EQ(p.GetDumpFrames().symbolRateHz, 0);

    // A refused resampler design (roll-off 0) keeps the previous one.
    c.SymbolTrack.ResamplerTransitionWidth = 0.0;
    p.ApplyConfig(c, false);
    EXPECT_EQ(p.Resampler().GetTaps(), 35u);
}

} // namespace
