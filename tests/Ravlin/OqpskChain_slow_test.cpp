// The OQPSK chain closed around the project's own signal generator, with the
// shipped configuration (config/oqpsk-48k.reg) loaded through the
// configuration store: lock at the stated offsets, the decoded stream
// through the bit processor's decoding chain, the Eb/N0 status, noise
// alone, packet sizes, and a recording written by emwin-siggen itself.

#include "Ravlin/OqpskSampleProcessor.h"

#include "tests/support/FrameTransmitter.h"
#include "tests/support/OqpskBitPath.h"
#include "tests/support/OqpskSignal.h"
#include "tests/support/RegistryConfig.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{

constexpr size_t kBufferPairs = 4800; // the data source's 100 ms buffers
constexpr size_t kDataBytes = testtx::kDataFieldBytes;

std::string ReadText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct CollectingSink : COqpskSymbolSink
{
    std::vector<uint8_t> bytes;
    void PutSymbolPair(uint8_t i, uint8_t q) override
    {
        bytes.push_back(i);
        bytes.push_back(q);
    }
};

// What the chain made of a recording.
struct Demodulated
{
    std::vector<uint8_t> soft;
    int64_t timingLock = -1;  // symbol at which the timing loop first locked
    int64_t carrierLock = -1; // symbol from which the carrier stayed locked
    double ebn0 = 0.0;        // the last estimate
    _EMWINOqpskStatus status{};
};

Demodulated Demodulate(const std::vector<int16_t>& samples, const _EMWINDemodConfig& config)
{
    COqpskSampleProcessor chain;
    CollectingSink sink;
    chain.SetSinks(&sink, nullptr);
    chain.ApplyConfig(config, true);
    Demodulated d;
    bool carrier = false;
    for (size_t at = 0; at < samples.size(); at += 2 * kBufferPairs)
    {
        chain.ApplyConfig(config, false);
        chain.Process(samples.data() + at, std::min(2 * kBufferPairs, samples.size() - at));
        const int64_t symbols = static_cast<int64_t>(chain.SymbolCount());
        if (d.timingLock < 0 && chain.IsTimingLocked())
            d.timingLock = symbols;
        if (chain.IsCarrierLocked() && !carrier)
            d.carrierLock = symbols;
        carrier = chain.IsCarrierLocked();
    }
    if (!carrier)
        d.carrierLock = -1;
    chain.FillStatus(d.status);
    d.ebn0 = d.status.EBN0;
    d.soft = std::move(sink.bytes);
    return d;
}

// The decoded blocks against the frames sent: from the first frame the
// chain delivers, every later whole frame, in order, nothing else.
struct Decoded
{
    testtx::FrameMatch match;
    size_t blocks = 0;
    _EMWINBitProcessorStatus status{};
};

Decoded Decode(const std::vector<uint8_t>& soft, const testtx::OqpskRecording& r,
               size_t packet = 4096)
{
    testtx::OqpskBitPath bits;
    bits.FeedInPackets(soft, packet);
    Decoded d;
    d.blocks = bits.Blocks().size();
    d.match = testtx::MatchFrames(bits.Blocks(), r.payload.expected, kDataBytes);
    d.status = bits.Status();
    return d;
}

// Every frame from the first one decoded to the last whole one (the last
// may still be in the Viterbi channel's decision delay).
void ExpectContiguousToTheEnd(const Decoded& d, const testtx::OqpskRecording& r, const char* what)
{
    EXPECT_EQ(d.match.foreign, 0u) << what << ": a block that was never sent";
    EXPECT_TRUE(d.match.inOrder) << what;
    ASSERT_FALSE(d.match.frames.empty()) << what;
    for (size_t k = 1; k < d.match.frames.size(); ++k)
    {
        EXPECT_EQ(d.match.frames[k], d.match.frames[k - 1] + 1)
            << what << ": frame lost after " << d.match.frames[k - 1];
    }
    EXPECT_GE(d.match.frames.back() + 2, r.completeFrames) << what;
}

class OqpskChain : public ::testing::Test
{
protected:
    // The shipped file, as the configuration store loads it from a copy.
    static void SetUpTestSuite()
    {
        s_loaded =
            testsupport::LoadRegistryConfig(EMWIN_SOURCE_DIR "/config/oqpsk-48k.reg", s_config) ==
            testsupport::RegistryConfigResult::Complete;
    }

    static testtx::OqpskRecording Record(double ebN0, double seconds, double offsetHz = 0.0,
                                         double ppm = 0.0, uint64_t seed = 1)
    {
        testtx::OqpskSignalSettings s;
        s.ebN0Db = ebN0;
        s.carrierOffsetHz = offsetHz;
        s.symbolRateOffsetPpm = ppm;
        s.noiseSeed = seed;
        return testtx::MakeOqpskRecording(s, seconds);
    }

    static inline bool s_loaded = false;
    static inline _EMWINDemodConfig s_config{};
};

TEST_F(OqpskChain, ShippedConfigurationLoadsWhole)
{
    EXPECT_TRUE(s_loaded) << "every group and value of the file is read";
    EXPECT_EQ(s_config.BitProcessor.Format, static_cast<uint32_t>(OQPSK));
    EXPECT_EQ(s_config.OqpskDemod.FESampleRate, 48000u);
    EXPECT_EQ(s_config.OqpskDemod.FEDecimationRatio, 1u);
    EXPECT_EQ(s_config.SymbolTrack.SymbolRateNominal, 1607928381u) << "the OQPSK symbol-track key";
    EXPECT_DOUBLE_EQ(s_config.SymbolTrack.ResamplerCutoff, 0.1871875);
    EXPECT_DOUBLE_EQ(s_config.OqpskDemod.OQPSKMaxFreq, 100.0);
    EXPECT_EQ(s_config.DemodService.PacketSize, 4096u);
    EXPECT_EQ(s_config.DemodService.IQInput, 1);
    EXPECT_EQ(s_config.DataSourceClient.TCPPortNumber, 5021u);
    EXPECT_STREQ(s_config.DataSourceClient.DataSourceHostName, "127.0.0.1");
    EXPECT_EQ(s_config.OqpskDemod.EnableAutoThreshold, 0u);
}

TEST_F(OqpskChain, LocksWithinTheStatedSymbolsAt10dB)
{
    // Timing lock within 5000 symbols (0.3 s); carrier lock, held to the
    // end, within 360000 symbols (20 s). The sweep starts downwards at
    // 30 Hz/s, so -100 Hz is found on its way down (50000 symbols here) and
    // +100 Hz once it has turned at -100 Hz and come back up (214000 symbols
    // here; over 12 seeds the first frame comes 13 to 19 s in). The slow
    // sweep is the price of holding a weak carrier.
    struct Row
    {
        const char* what;
        double offsetHz, ppm;
        uint64_t seed;
    };
    const Row rows[] = {
        {"0 Hz", 0.0, 0.0, 1},
        {"0 Hz, 20 ppm", 0.0, 20.0, 2},
        {"+100 Hz, 20 ppm", 100.0, 20.0, 3},
        {"-100 Hz, 20 ppm", -100.0, 20.0, 4},
        {"+100 Hz, -20 ppm", 100.0, -20.0, 5},
    };
    for (const Row& r : rows)
    {
        const testtx::OqpskRecording rec = Record(10.0, 28.0, r.offsetHz, r.ppm, r.seed);
        const Demodulated d = Demodulate(rec.samples, s_config);
        std::printf("[ lock     ] %-17s timing %7lld symbols, carrier %7lld symbols\n", r.what,
                    static_cast<long long>(d.timingLock), static_cast<long long>(d.carrierLock));
        EXPECT_GE(d.timingLock, 0) << r.what;
        EXPECT_LE(d.timingLock, 5000) << r.what;
        EXPECT_GE(d.carrierLock, 0) << r.what;
        EXPECT_LE(d.carrierLock, 360000) << r.what;
        EXPECT_EQ(d.status.TS, 3u) << r.what;
        EXPECT_EQ(d.status.SS, 3u) << r.what;
        EXPECT_NEAR(d.status.CF * 48000.0, r.offsetHz, 30.0) << r.what;
        // After the lock the frames decode (a quarter-turn lock costs the
        // bit processor's ten-frame slip rule).
        const Decoded dec = Decode(d.soft, rec);
        EXPECT_EQ(dec.match.foreign, 0u) << r.what;
        EXPECT_GE(dec.match.matched, 6u) << r.what;
    }
}

TEST_F(OqpskChain, DecodesTheSentStreamExactlyAt10dB)
{
    // +30 Hz is behind the sweep as it starts downwards: this one is found
    // on the way back up, and the first frame comes about 14 s in.
    const testtx::OqpskRecording rec = Record(10.0, 36.0, 30.0, 20.0, 11);
    const Demodulated d = Demodulate(rec.samples, s_config);
    const Decoded dec = Decode(d.soft, rec);
    ExpectContiguousToTheEnd(dec, rec, "10 dB");
    EXPECT_GE(dec.match.matched, rec.completeFrames - 36) << "lock and at most one slip";
    // The joined blocks are the sent data fields, byte for byte.
    testtx::OqpskBitPath bits;
    bits.FeedInPackets(d.soft, 4096);
    std::vector<uint8_t> got;
    for (const auto& b : bits.Blocks())
        got.insert(got.end(), b.begin(), b.end());
    ASSERT_FALSE(dec.match.frames.empty());
    const auto from = rec.payload.expected.begin() +
                      static_cast<std::ptrdiff_t>(dec.match.frames[0] * kDataBytes);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), from));
    EXPECT_LE(dec.status.CE, 4u) << "corrected Reed-Solomon symbols";
}

TEST_F(OqpskChain, FewCorrectionsAt6dB)
{
    const testtx::OqpskRecording rec = Record(6.0, 24.0, -40.0, 0.0, 12);
    const Demodulated d = Demodulate(rec.samples, s_config);
    const Decoded dec = Decode(d.soft, rec);
    ExpectContiguousToTheEnd(dec, rec, "6 dB");
    EXPECT_GE(dec.match.matched, rec.completeFrames - 16);
    std::printf("[ 6 dB     ] %zu frames, %u corrected symbols in %u frames\n", dec.match.matched,
                dec.status.CE, dec.status.CorrectedFrames);
    EXPECT_LE(dec.status.CE, 10 * dec.match.matched) << "well inside 16 per codeword";
    EXPECT_EQ(dec.status.UncorrectableFrames, 0u);
}

TEST_F(OqpskChain, EbN0EstimateFallsAsTheNoiseRises)
{
    double previous = 1e9;
    for (double ebN0 : {12.0, 8.0, 4.0, 1.0})
    {
        // Two estimates (204800 pairs each); the second is read.
        const testtx::OqpskRecording rec = Record(ebN0, 8.6);
        const Demodulated d = Demodulate(rec.samples, s_config);
        std::printf("[ Eb/N0    ] sent %4.1f dB, estimated %5.2f dB\n", ebN0, d.ebn0);
        EXPECT_NE(d.ebn0, 6.0) << "an estimate was made";
        EXPECT_LT(d.ebn0, previous) << ebN0;
        previous = d.ebn0;
    }
}

TEST_F(OqpskChain, NoiseAloneOutputsNothing)
{
    testtx::OqpskSignalSettings s;
    s.ebN0Db = 6.0;
    s.signalOn = false;
    const testtx::OqpskRecording rec = testtx::MakeOqpskRecording(s, 20.0);
    const Demodulated d = Demodulate(rec.samples, s_config);
    // Every symbol period is still handed on...
    EXPECT_NEAR(static_cast<double>(d.soft.size()), 2.0 * 17970.0 * 20.0, 2000.0);
    // ...but nothing decodes, and the carrier never reports a lock.
    const Decoded dec = Decode(d.soft, rec);
    EXPECT_EQ(dec.blocks, 0u);
    EXPECT_EQ(dec.status.SyncedFrames, dec.status.UncorrectableFrames)
        << "any frame found in noise is dropped";
    EXPECT_EQ(d.carrierLock, -1);
    EXPECT_EQ(d.status.SignalPresent, 1) << "the noise is in band";
}

TEST_F(OqpskChain, CleanStreamDecodesAlikeInAnyPacketSize)
{
    testtx::OqpskSignalSettings s;
    const testtx::OqpskRecording rec = testtx::MakeOqpskRecording(s, 8.0);
    const Demodulated d = Demodulate(rec.samples, s_config);
    std::vector<std::vector<uint8_t>> reference;
    for (size_t packet : {size_t{16384}, size_t{1}, size_t{47}, size_t{4096}})
    {
        testtx::OqpskBitPath bits;
        bits.FeedInPackets(d.soft, packet);
        if (reference.empty())
        {
            reference = bits.Blocks();
            ASSERT_GE(reference.size(), rec.completeFrames - 3);
        }
        EXPECT_EQ(bits.Blocks(), reference) << "packets of " << packet;
    }
}

// A recording written by the tool itself, read back as a sound card file.
bool ReadWavPcm16(const std::string& path, uint16_t& channels, uint32_t& rate,
                  std::vector<int16_t>& samples)
{
    const std::string f = ReadText(path);
    if (f.size() < 12 || f.compare(0, 4, "RIFF") != 0 || f.compare(8, 4, "WAVE") != 0)
        return false;
    const auto u16 = [&](size_t at)
    {
        return static_cast<uint16_t>(static_cast<uint8_t>(f[at]) |
                                     (static_cast<uint8_t>(f[at + 1]) << 8));
    };
    const auto u32 = [&](size_t at)
    { return u16(at) | (static_cast<uint32_t>(u16(at + 2)) << 16); };
    bool format = false;
    for (size_t at = 12; at + 8 <= f.size();)
    {
        const std::string id = f.substr(at, 4);
        const uint32_t size = u32(at + 4);
        const size_t body = at + 8;
        if (body + size > f.size())
            return false;
        if (id == "fmt " && size >= 16)
        {
            format = u16(body) == 1 && u16(body + 14) == 16;
            channels = u16(body + 2);
            rate = u32(body + 4);
        }
        else if (id == "data" && format)
        {
            samples.resize(size / 2);
            std::memcpy(samples.data(), f.data() + body, samples.size() * 2);
            return true;
        }
        at = body + size + (size & 1);
    }
    return false;
}

TEST_F(OqpskChain, SignalGeneratorRecordingDecodesToItsExpectedFile)
{
    testsupport::TempDir dir;
    const std::string wav = dir.Path() + "/oqpsk.wav";
    const std::string expected = dir.Path() + "/oqpsk.bin";
    const std::string command = std::string(EMWIN_SIGGEN) + " --seconds 14 --ebn0 9" +
                                " --carrier-offset -60 --symbol-rate-offset 30 --seed 5 --out '" +
                                wav + "' --expected '" + expected + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    uint16_t channels = 0;
    uint32_t rate = 0;
    std::vector<int16_t> samples;
    ASSERT_TRUE(ReadWavPcm16(wav, channels, rate, samples));
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(samples.size(), 2u * 14 * 48000);
    const std::string bytes = ReadText(expected);
    ASSERT_EQ(bytes.size() % kDataBytes, 0u);
    const size_t frames = bytes.size() / kDataBytes;
    EXPECT_EQ(frames, 30u) << "14 s of 17970 symbols, 8192 symbols a frame";

    const Demodulated d = Demodulate(samples, s_config);
    testtx::OqpskBitPath bits;
    bits.FeedInPackets(d.soft, s_config.DemodService.PacketSize);
    const std::vector<uint8_t> sent(bytes.begin(), bytes.end());
    const testtx::FrameMatch m = testtx::MatchFrames(bits.Blocks(), sent, kDataBytes);
    EXPECT_EQ(m.foreign, 0u);
    EXPECT_GE(m.matched, frames - 14);
    ASSERT_FALSE(m.frames.empty());
    EXPECT_GE(m.frames.back() + 2, frames);
}

} // namespace
