// The FSK demodulator thread on longer recordings: noisy ones at a few
// Eb/N0 values, whose characters on the data client must be exactly what
// the chain and the bit processor's deframer make of the same samples (the
// table printed beside theory), and a clean one cut into data messages of
// 1, 47 and 16384 pairs, which must decode the same however it is cut.
#include "tests/Ravlin/EMWINIDemodulatorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace
{

using idemod::Bytes;
using idemod::Deframe;
using idemod::kPatienceMs;
using idemod::WholePackets;
using testsupport::ScriptedDataSource;

using IDemodulatorSlowTest = idemod::Fixture;

} // namespace

TEST_F(IDemodulatorSlowTest, CharactersRecoveredAgainstEbN0)
{
    struct Row
    {
        const char* file;
        double seconds;
        double ebn0Db;
        double floorPct; // of the characters sent while symbols were handed on
    };
    // The chain's sensitivity run (bench/fsk_chain_bench.cpp) recovers
    // 53 / 97 / 99.9 % at 1200 Bd and 35 / 92 / 99.8 % at 9600 Bd at 8 / 11 /
    // 14 dB.
    const Row rows[] = {
        {"fsk-1200-12k.reg", 60.0, 8.0, 40.0},  {"fsk-1200-12k.reg", 60.0, 11.0, 90.0},
        {"fsk-1200-12k.reg", 60.0, 14.0, 99.0}, {"fsk-9600-48k.reg", 20.0, 8.0, 25.0},
        {"fsk-9600-48k.reg", 20.0, 11.0, 85.0}, {"fsk-9600-48k.reg", 20.0, 14.0, 99.0},
    };
    ScriptedDataSource source;
    size_t connection = 0;
    std::printf("%-18s %6s %8s %8s %8s %8s\n", "configuration", "Eb/N0", "sent", "chain", "thread",
                "theory");
    for (const Row& r : rows)
    {
        const _EMWINDemodConfig c = idemod::TestConfig(r.file, source.Port());
        const uint32_t packet = c.DemodService.PacketSize;
        // As the chain's sensitivity run: the carrier half the sweep range
        // off, the clock 200 ppm fast, room for the noise peaks.
        testtx::FskSignalSpec spec = testtx::FskSpecFor(c);
        spec.carrierOffsetHz = 0.5 * (c.FskDemod.FSKMaxFreq - c.FskDemod.FEInitialTuneFreq);
        spec.symbolRateOffsetPpm = 200;
        spec.amplitude = 0.1;
        spec.ebn0Db = r.ebn0Db;
        spec.seed = 77;
        const testtx::FskRecording rec = testtx::MakeFskRecording(spec, r.seconds, 8);
        const size_t pairs = static_cast<size_t>(c.FskDemod.FESampleRate / 10);
        const idemod::Oracle oracle = idemod::RunChain(c, rec.iq, pairs);
        const Bytes expected = Deframe(WholePackets(oracle.symbols, packet), {packet});

        Running(c, false);
        ASSERT_TRUE(source.WaitForCode(DataSource::STARTAI, ++connection, kPatienceMs));
        ASSERT_TRUE(source.Send(idemod::DataMessages(rec.iq, pairs)));
        const Bytes chars = m_data->Read(expected.size(), kPatienceMs);
        EXPECT_EQ(chars, expected) << r.file << " " << r.ebn0Db << " dB";

        const double sent = static_cast<double>(oracle.symbols.size()) / 10;
        const double chain =
            100.0 * static_cast<double>(testtx::MatchCharacters(rec.bytes, expected).recovered) /
            sent;
        const double thread =
            100.0 * static_cast<double>(testtx::MatchCharacters(rec.bytes, chars).recovered) / sent;
        const double ber = 0.5 * std::exp(-std::pow(10.0, r.ebn0Db / 10) / 2);
        std::printf("%-18s %6.1f %8.0f %7.1f%% %7.1f%% %7.1f%%\n", r.file, r.ebn0Db, sent, chain,
                    thread, 100.0 * std::pow(1 - ber, 23));
        EXPECT_GE(thread, r.floorPct) << r.file << " " << r.ebn0Db << " dB";
        Drop();
    }
}

TEST_F(IDemodulatorSlowTest, ACleanStreamDecodesTheSameHoweverItIsCut)
{
    ScriptedDataSource source;
    _EMWINDemodConfig c = idemod::TestConfig("fsk-1200-12k.reg", source.Port());
    c.DemodService.RawTCPOutEnable = 1;
    const uint32_t packet = c.DemodService.PacketSize;
    testtx::FskSignalSpec spec = testtx::FskSpecFor(c);
    spec.carrierOffsetHz = 40.0;
    spec.symbolRateOffsetPpm = 150.0;
    spec.amplitude = 0.25;
    const testtx::FskRecording rec = testtx::MakeFskRecording(spec, 6.0, 3);
    const idemod::Oracle oracle = idemod::RunChain(c, rec.iq, 4096);
    const Bytes chars = Deframe(WholePackets(oracle.symbols, packet), {packet});
    const Bytes raw = WholePackets(oracle.raw, packet);
    ASSERT_GT(chars.size(), 200u);
    size_t connection = 0;
    for (size_t pairs : {size_t{1}, size_t{47}, size_t{16384}})
    {
        c.BitProcessor.TCPPort = testsupport::FreeLoopbackPort();
        c.DemodService.RawTCPOutPortNumber = testsupport::FreeLoopbackPort();
        Running(c, true);
        ASSERT_TRUE(source.WaitForCode(DataSource::STARTAI, ++connection, kPatienceMs));
        ASSERT_TRUE(source.Send(idemod::DataMessages(rec.iq, pairs)));
        EXPECT_EQ(m_raw->Read(raw.size(), kPatienceMs * 3), raw) << pairs << " pairs a message";
        EXPECT_EQ(m_data->Read(chars.size(), kPatienceMs), chars) << pairs << " pairs a message";
        EXPECT_EQ(m_pty.Read(chars.size(), 5000), chars) << pairs << " pairs a message";
        const testtx::CharacterMatch m = testtx::MatchCharacters(rec.bytes, chars);
        EXPECT_EQ(m.skipped + m.run, chars.size()) << "every character a sent one";
        Drop();
    }
}
