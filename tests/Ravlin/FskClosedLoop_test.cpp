// The FSK receive path closed on the test transmitter: the shipped
// configurations load as the store file, the chain configured from them
// acquires and locks on the generator's signal across the sweep range and
// with transmitter clock errors, and the characters out of the descrambler
// and deframer are the bytes that were sent, however the stream is cut.

#include "EmwinBitProcessor/Descrambler.h"
#include "Ravlin/FskSampleProcessor.h"
#include "tests/support/FskSignal.h"
#include "tests/support/ShippedConfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace
{

struct Collect : CSoftSymbolSink
{
    std::vector<uint8_t> bytes;
    void Put(uint8_t b) override { bytes.push_back(b); }
};

// What the bit processor does with FSK soft bytes, in blocks of `block`.
std::vector<uint8_t> Deframe(const std::vector<uint8_t>& soft, size_t block)
{
    CDescrambler descrambler;
    CAsyncDeframer deframer(1);
    std::vector<uint8_t> chars;
    for (size_t at = 0; at < soft.size(); at += block)
    {
        const size_t n = std::min(block, soft.size() - at);
        const std::vector<uint8_t> bits = descrambler.Descramble(soft.data() + at, n);
        std::vector<uint8_t> out;
        deframer.Deframe(bits.data(), bits.size(), out);
        chars.insert(chars.end(), out.begin(), out.end());
    }
    return chars;
}

struct Reception
{
    Collect symbols;
    Collect raw;
    double acquiredAt = -1; // seconds into the recording, at a buffer's end
    double lockedAt = -1;
    _EMWINFskStatus status{};
};

Reception Receive(const _EMWINDemodConfig& config, const std::vector<int16_t>& iq,
                  size_t pairs = 4096)
{
    Reception r;
    CFskSampleProcessor chain;
    chain.SetSinks(&r.symbols, &r.raw);
    chain.ApplyConfig(config, true);
    const double rate = config.FskDemod.FESampleRate;
    for (size_t at = 0; at < iq.size(); at += 2 * pairs)
    {
        chain.ApplyConfig(config, false);
        chain.ProcessSamples(iq.data() + at, std::min(2 * pairs, iq.size() - at));
        const double t = static_cast<double>(at / 2 + pairs) / rate;
        if (r.acquiredAt < 0 && chain.Monitor().IsAcquired())
            r.acquiredAt = t;
        if (r.lockedAt < 0 && chain.TimingLoop().IsLocked())
            r.lockedAt = t;
    }
    chain.FillStatus(r.status);
    return r;
}

_EMWINDemodConfig Load(const std::string& name)
{
    const testsupport::ShippedConfig c = testsupport::LoadShippedConfig(name);
    EXPECT_TRUE(c.copied) << name;
    EXPECT_TRUE(c.loaded) << name << ": every group complete";
    return c.config;
}

TEST(FskClosedLoop, ShippedConfigurationsLoadAsTheStore)
{
    struct Row
    {
        const char* file;
        uint32_t sampleRate, nominal, packetSize;
        double deltaF, tune;
    };
    const Row rows[] = {
        {"fsk-1200-12k.reg", 12000, 429496730, 120, 600.0, 1500.0},
        {"fsk-9600-48k.reg", 48000, 858993459, 960, 4800.0, 12000.0},
    };
    for (const Row& r : rows)
    {
        const _EMWINDemodConfig c = Load(r.file);
        EXPECT_EQ(c.BitProcessor.Format, 0u) << r.file;
        EXPECT_EQ(c.FskDemod.FESampleRate, r.sampleRate) << r.file;
        EXPECT_EQ(c.FskDemod.FEDecimationRatio, 1u) << r.file << ": it multiplies the tones";
        EXPECT_EQ(c.FskDemod.FSKDeltaF, r.deltaF) << r.file;
        EXPECT_EQ(c.FskDemod.FEInitialTuneFreq, r.tune) << r.file;
        EXPECT_GE(c.FskDemod.CTDecimationRatio, 1u) << r.file;
        EXPECT_LE(c.FskDemod.CTDecimationRatio, 1290u) << r.file;
        EXPECT_LT(c.FskDemod.FSKMinFreq, r.tune) << r.file;
        EXPECT_GT(c.FskDemod.FSKMaxFreq, r.tune) << r.file;
        EXPECT_EQ(c.SymbolTrack.SymbolRateNominal, r.nominal) << r.file << ": the FSK track group";
        EXPECT_EQ(c.DemodService.IQInput, 1) << r.file << ": two channels";
        EXPECT_EQ(c.DemodService.PacketSize, r.packetSize) << r.file;
        EXPECT_STREQ(c.DataSourceClient.DataSourceHostName, "127.0.0.1") << r.file;
        EXPECT_STREQ(c.BitProcessor.ServerHostIP, "127.0.0.1") << r.file;
        // The resampler's range: 2 to 22 input pairs per symbol.
        const double symbolRate = testtx::FskSpecFor(c).symbolRate;
        EXPECT_GE(symbolRate, r.sampleRate / 22.0) << r.file;
        EXPECT_LE(symbolRate, r.sampleRate / 2.0) << r.file;
    }
}

TEST(FskClosedLoop, AcquiresLocksAndDecodesTheSentBytes)
{
    struct Row
    {
        const char* file;
        double carrierOffsetHz, ppm;
        std::optional<double> ebn0Db;
    };
    // Offsets up to 0.8 of the sweep range (150 Hz and 1200 Hz).
    const Row rows[] = {
        {"fsk-1200-12k.reg", 0.0, 0.0, std::nullopt},
        {"fsk-1200-12k.reg", 120.0, 300.0, std::nullopt},
        {"fsk-1200-12k.reg", -120.0, -300.0, std::nullopt},
        {"fsk-1200-12k.reg", 60.0, -1000.0, 14.0},
        {"fsk-9600-48k.reg", 0.0, 0.0, std::nullopt},
        {"fsk-9600-48k.reg", 960.0, 300.0, std::nullopt},
        {"fsk-9600-48k.reg", -960.0, -300.0, std::nullopt},
        {"fsk-9600-48k.reg", -500.0, 1000.0, 14.0},
    };
    constexpr double kSeconds = 12.0; // a full sweep takes 6 s
    for (const Row& r : rows)
    {
        const std::string what = std::string(r.file) + " offset " +
                                 std::to_string(r.carrierOffsetHz) + " Hz, " +
                                 std::to_string(r.ppm) + " ppm" +
                                 (r.ebn0Db ? ", Eb/N0 " + std::to_string(*r.ebn0Db) : "");
        const _EMWINDemodConfig config = Load(r.file);
        testtx::FskSignalSpec spec = testtx::FskSpecFor(config);
        spec.carrierOffsetHz = r.carrierOffsetHz;
        spec.symbolRateOffsetPpm = r.ppm;
        spec.ebn0Db = r.ebn0Db;
        spec.amplitude = 0.25;
        spec.seed = 11;
        const testtx::FskRecording rec = testtx::MakeFskRecording(spec, kSeconds, 21);
        const Reception run = Receive(config, rec.iq);

        EXPECT_EQ(run.status.TS, 3u) << what;
        EXPECT_EQ(run.status.SS, 3u) << what;
        EXPECT_GT(run.acquiredAt, 0.0) << what;
        EXPECT_LT(run.acquiredAt, 8.0) << what;
        EXPECT_GT(run.lockedAt, 0.0) << what;
        EXPECT_LT(run.lockedAt, 2.0) << what;
        // The carrier found within a few hertz.
        const double found = run.status.CF * config.FskDemod.FESampleRate;
        EXPECT_NEAR(found, spec.centreHz + r.carrierOffsetHz, spec.symbolRate / 200) << what;
        // Timing: about twice the symbol rate over the sample rate.
        EXPECT_NEAR(run.status.SR, 2 * spec.symbolRate / spec.sampleRate, 0.002) << what;

        const std::vector<uint8_t> chars =
            Deframe(run.symbols.bytes, config.DemodService.PacketSize);
        const testtx::CharacterMatch m = testtx::MatchCharacters(rec.bytes, chars);
        const size_t expected = run.symbols.bytes.size() / 10;
        ASSERT_GT(expected, 200u) << what;
        if (!r.ebn0Db)
        {
            // Past the first few characters every character is a sent one,
            // in order, up to the last but one sent (the last symbols are
            // still in the filters when the recording ends). The first ones
            // may be false: the gate opens and closes a few times while the
            // carrier levels cross their threshold, and the deframer takes
            // the first 0 it sees for a start bit.
            EXPECT_EQ(m.skipped + m.run, chars.size()) << what;
            EXPECT_LE(m.skipped, 10u) << what;
            EXPECT_GE(m.run + 10, expected) << what;
            EXPECT_GE(m.sentAt + m.run + 2, rec.bytes.size()) << what;
        }
        else
        {
            EXPECT_GE(m.recovered, expected * 99 / 100) << what;
        }
        // Every symbol reaches the raw output, acquired or not.
        EXPECT_NEAR(static_cast<double>(run.raw.bytes.size()),
                    kSeconds * spec.symbolRate * (1 + r.ppm * 1e-6), 3)
            << what;
    }
}

TEST(FskClosedLoop, TheSameStreamHoweverItIsCut)
{
    const _EMWINDemodConfig config = Load("fsk-1200-12k.reg");
    testtx::FskSignalSpec spec = testtx::FskSpecFor(config);
    spec.carrierOffsetHz = 40.0;
    spec.symbolRateOffsetPpm = 150.0;
    const testtx::FskRecording rec = testtx::MakeFskRecording(spec, 6.0, 3);
    const Reception whole = Receive(config, rec.iq, 16384);
    ASSERT_GT(whole.symbols.bytes.size(), 2000u);
    for (size_t pairs : {1u, 47u, 4096u})
    {
        const Reception cut = Receive(config, rec.iq, pairs);
        EXPECT_EQ(cut.raw.bytes, whole.raw.bytes) << pairs << " pairs a buffer";
        EXPECT_EQ(cut.symbols.bytes, whole.symbols.bytes) << pairs << " pairs a buffer";
    }
    // The deframer's blocks: once it has found the start bits, the same
    // characters whatever their size. (Before that a 0 near the end of a
    // block is taken for a start bit, so the first few depend on the cut.)
    const std::vector<uint8_t> chars = Deframe(whole.symbols.bytes, 16384);
    const testtx::CharacterMatch m = testtx::MatchCharacters(rec.bytes, chars);
    EXPECT_EQ(m.skipped + m.run, chars.size());
    EXPECT_GT(m.run, 300u);
    for (size_t block : {1u, 47u, 120u})
    {
        const std::vector<uint8_t> cut = Deframe(whole.symbols.bytes, block);
        const testtx::CharacterMatch c = testtx::MatchCharacters(rec.bytes, cut);
        EXPECT_EQ(c.skipped + c.run, cut.size()) << block << " symbols a block";
        EXPECT_EQ(c.sentAt + c.run, m.sentAt + m.run) << block << " symbols a block";
        EXPECT_LE(c.sentAt, m.sentAt + 10) << block << " symbols a block";
    }
}

TEST(FskClosedLoop, NoiseAloneIsNeverAcquired)
{
    struct Row
    {
        const char* file;
        double seconds;
    };
    const Row rows[] = {{"fsk-1200-12k.reg", 15.0}, {"fsk-9600-48k.reg", 8.0}};
    for (const Row& r : rows)
    {
        const _EMWINDemodConfig config = Load(r.file);
        for (double sigma : {30.0, 3000.0})
        {
            std::vector<int16_t> iq(
                static_cast<size_t>(2 * r.seconds * config.FskDemod.FESampleRate));
            testtx::AddNoise(iq, sigma, 17);
            const Reception run = Receive(config, iq);
            EXPECT_LT(run.acquiredAt, 0.0) << r.file << " noise " << sigma;
            EXPECT_TRUE(run.symbols.bytes.empty()) << r.file << " noise " << sigma;
            EXPECT_FALSE(run.raw.bytes.empty()) << r.file;
        }
    }
}

} // namespace
