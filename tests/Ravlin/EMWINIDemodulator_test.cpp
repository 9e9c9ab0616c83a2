// The FSK demodulator thread: its symbol packets, bit dump and settings
// driven directly (no thread), then the whole thread between the scripted
// data source and real outputs: a TCP data client, a pseudo-terminal as the
// serial line and a raw-symbol client. What the thread hands on is held to
// the FSK chain run on the same buffers and to the bit processor's own
// descrambler and deframer on the same packets.
#include "tests/Ravlin/EMWINIDemodulatorTestSupport.h"

#include "Ravlin/dsp/FixedPoint.h"
#include "platform/debug_output.h"
#include "platform/wait.h"
#include "tests/support/Eventually.h"
#include "tests/support/FskTransmitter.h"
#include "tests/support/LogToCapture.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace
{

using idemod::AsSamples;
using idemod::Bytes;
using idemod::Deframe;
using idemod::Demodulator;
using idemod::kPatienceMs;
using idemod::WholePackets;
using Client = testsupport::Client;
using testsupport::Eventually;
using testsupport::ScriptedDataSource;

constexpr const char* k1200 = "fsk-1200-12k.reg";
constexpr const char* k9600 = "fsk-9600-48k.reg";

// Soft bytes of known characters as the demodulator would make them; every
// seventh byte moved inwards (200 or 55) keeps its hard decision, so the
// dump shows values other than 0 and 255.
Bytes SoftCharacters(size_t lines)
{
    std::string text;
    for (size_t i = 0; i < lines; ++i)
        text += "ZCZC FPUS51 KBOX " + std::to_string(i) + " NNNN\r\n";
    const Bytes chars(text.begin(), text.end());
    Bytes soft = testtx::FskSoft(testtx::FskScramble(testtx::FrameAsync(chars, 1, 40)));
    for (size_t k = 0; k < soft.size(); k += 7)
        soft[k] = soft[k] >= 128 ? 200 : 55;
    return soft;
}

testtx::FskRecording Recording(const _EMWINDemodConfig& c, double seconds, double offsetHz,
                               double ppm, uint64_t seed)
{
    testtx::FskSignalSpec spec = testtx::FskSpecFor(c);
    spec.carrierOffsetHz = offsetHz;
    spec.symbolRateOffsetPpm = ppm;
    spec.amplitude = 0.25;
    spec.seed = seed;
    return testtx::MakeFskRecording(spec, seconds, seed + 1);
}

using IDemodulatorTest = idemod::Fixture;

} // namespace

// PacketSize 1 hands on every byte; 0 and 2000000 mean packets of 1024.
// Only whole packets leave: to the bit processor (whose characters reach the
// data client and the serial line at 9600 bit/s) and to the dump, one
// 16-bit sample per byte, so a soft byte 200 is the sample 0x00C8.
TEST_F(IDemodulatorTest, SymbolPacketsOfTheEffectivePacketSize)
{
    const Bytes soft = SoftCharacters(30);
    struct Row
    {
        uint32_t packetSize;
        uint32_t effective;
    };
    for (const Row r : {Row{1, 1}, Row{0, 1024}, Row{2000000, 1024}, Row{2048, 2048}})
    {
        _EMWINDemodConfig c = idemod::TestConfig(k1200, 1);
        c.DemodService.PacketSize = r.packetSize;
        c.DemodService.DebugDumpEnable = 1;
        Demodulator& d = Direct(c, true);
        Client& data =
            Connect(c.BitProcessor.TCPPort, [&] { return d.GetDataClientCount(); });
        size_t handedOn = 0;
        for (uint8_t b : soft)
            handedOn += d.OutputSymbol(b) ? 1 : 0;
        EXPECT_EQ(handedOn, soft.size() / r.effective) << r.packetSize;
        EXPECT_EQ(d.SymbolFill(), soft.size() % r.effective) << r.packetSize;

        const Bytes sent = WholePackets(soft, r.effective);
        const Bytes chars = Deframe(sent, {r.effective});
        ASSERT_GT(chars.size(), 500u);
        EXPECT_EQ(data.Read(chars.size(), kPatienceMs), chars) << r.packetSize;
        EXPECT_EQ(m_pty.Read(chars.size(), 5000), chars) << r.packetSize;
        EXPECT_FALSE(data.Readable(200)) << r.packetSize << ": nothing but whole packets";
        const termios t = m_pty.SlaveSettings();
        EXPECT_EQ(cfgetospeed(&t), B9600);

        CloseDump(c);
        const idemod::Wav w = Dump();
        ASSERT_TRUE(w.valid) << r.packetSize;
        EXPECT_EQ(w.formatTag, 1u);
        EXPECT_EQ(w.channels, 1u);
        EXPECT_EQ(w.rate, 9600u);
        EXPECT_EQ(w.bytesPerSecond, 19200u);
        EXPECT_EQ(w.blockAlign, 2u);
        EXPECT_EQ(w.bits, 16u);
        EXPECT_EQ(w.data, AsSamples(sent)) << r.packetSize;
        ASSERT_EQ(sent[0], 200);
        EXPECT_EQ(w.data[0], 0xC8);
        EXPECT_EQ(w.data[1], 0x00);
        Drop();
    }
}

// Without a bit processor the dump still takes every packet; switched on
// again it starts a new file.
TEST_F(IDemodulatorTest, BitDumpOpensAnewWhenSwitchedOn)
{
    _EMWINDemodConfig c = idemod::TestConfig(k1200, 1);
    c.DemodService.PacketSize = 4;
    c.DemodService.DebugDumpEnable = 1;
    Demodulator& d = Direct(c, false);
    for (uint8_t b : Bytes{200, 1, 2, 3, 4})
        EXPECT_FALSE(d.OutputSymbol(b)) << "no bit processor took it";
    CloseDump(c);
    EXPECT_EQ(Dump().data, (Bytes{0xC8, 0, 1, 0, 2, 0, 3, 0}));

    c.DemodService.DebugDumpEnable = 1;
    d.Configure(c);
    d.ApplyConfig(false);
    for (uint8_t b : Bytes{9, 9, 9})
        d.OutputSymbol(b);
    CloseDump(c);
    EXPECT_EQ(Dump().data, (Bytes{4, 0, 9, 0, 9, 0, 9, 0}));
}

// A smaller PacketSize during a run: what a packet holds beyond the new
// size goes on as it is, what fits stays and is completed; no byte is lost,
// doubled or written past the buffer.
TEST_F(IDemodulatorTest, PacketSizeShrunkMidRun)
{
    const Bytes soft = SoftCharacters(30);
    _EMWINDemodConfig c = idemod::TestConfig(k1200, 1);
    c.DemodService.PacketSize = 2048;
    c.DemodService.DebugDumpEnable = 1;
    Demodulator& d = Direct(c, true);
    Client& data =
        Connect(c.BitProcessor.TCPPort, [&] { return d.GetDataClientCount(); });
    size_t at = 0;
    const auto feed = [&](size_t n)
    {
        for (size_t k = 0; k < n; ++k)
            d.OutputSymbol(soft[at++]);
    };
    const auto resize = [&](uint32_t size)
    {
        c.DemodService.PacketSize = size;
        d.Configure(c);
        d.ApplyConfig(false);
    };

    feed(1500);
    for (int k = 0; k < 1300; ++k)
        d.OutputRawSymbol(0);
    EXPECT_EQ(d.RawFill(), 1300u);
    resize(1000);
    EXPECT_EQ(d.SymbolFill(), 0u) << "the 1500 bytes went on";
    EXPECT_EQ(d.RawFill(), 0u) << "the raw packet went on";
    feed(2500);
    EXPECT_EQ(d.SymbolFill(), 500u);
    resize(700);
    EXPECT_EQ(d.SymbolFill(), 500u) << "what fits stays";
    feed(200);
    EXPECT_EQ(d.SymbolFill(), 0u);
    feed(3);

    const Bytes sent(soft.begin(), soft.begin() + 4200);
    const Bytes chars = Deframe(sent, {1500, 1000, 1000, 700});
    EXPECT_EQ(data.Read(chars.size(), kPatienceMs), chars);
    CloseDump(c);
    EXPECT_EQ(Dump().data, AsSamples(sent));
}

// Through the thread's own change detection: the lock window and threshold
// each follow their own change; switching carrier tracking off retunes the
// mixer to FEInitialTuneFreq, switching it on leaves the mixer where it is.
TEST_F(IDemodulatorTest, SettingsApplyOnChange)
{
    _EMWINDemodConfig c = idemod::TestConfig(k1200, 1);
    Demodulator& d = Direct(c, false);
    const CLockDetector& lock = d.Chain().TimingLoop().GetLock();
    EXPECT_EQ(lock.GetWindow(), static_cast<int32_t>(c.SymbolTrack.ErrorIntegrationTime));
    EXPECT_EQ(lock.GetThreshold(), c.SymbolTrack.ErrorThreshold);
    const auto apply = [&]
    {
        d.Configure(c);
        return d.ApplyConfig(false);
    };

    EXPECT_FALSE(apply()) << "nothing changed";
    c.SymbolTrack.ErrorThreshold = 1234;
    EXPECT_FALSE(apply());
    EXPECT_EQ(lock.GetThreshold(), 1234);
    EXPECT_EQ(lock.GetWindow(), static_cast<int32_t>(c.SymbolTrack.ErrorIntegrationTime));
    c.SymbolTrack.ErrorIntegrationTime = 77;
    apply();
    EXPECT_EQ(lock.GetWindow(), 77);
    EXPECT_EQ(lock.GetThreshold(), 1234);

    // Noise alone: the sweep moves the mixer away from the tuning.
    std::vector<int16_t> noise(2 * 12000, 0);
    testtx::AddNoise(noise, 2000.0, 3);
    d.Feed(noise);
    const uint32_t tuned =
        fx::TruncToWord(c.FskDemod.FEInitialTuneFreq / c.FskDemod.FESampleRate * 4294967296.0);
    ASSERT_NE(d.Chain().Mixer().GetStep(), tuned);
    c.FskDemod.FSKEnableCT = 0;
    EXPECT_TRUE(apply()) << "1 -> 0 retunes";
    EXPECT_EQ(d.Chain().Mixer().GetStep(), tuned);
    d.Feed(noise);
    c.FskDemod.FSKEnableCT = 1;
    EXPECT_FALSE(apply()) << "0 -> 1 does not";
    EXPECT_EQ(d.Chain().Mixer().GetStep(), tuned);
}

// The gate closes (the timing loop unlocked by a threshold of 0) while a
// packet is partly filled; the packet keeps its bytes and is completed by
// the symbols after the loop locks again.
TEST_F(IDemodulatorTest, PacketPartlyFilledAcrossAnUnlockIsCompletedLater)
{
    _EMWINDemodConfig c = idemod::TestConfig(k1200, 1);
    c.DemodService.DebugDumpEnable = 1;
    const uint32_t packet = c.DemodService.PacketSize;
    const testtx::FskRecording rec = Recording(c, 12.0, 0.0, 0.0, 5);
    Demodulator& d = Direct(c, true);
    Client& data =
        Connect(c.BitProcessor.TCPPort, [&] { return d.GetDataClientCount(); });

    // The oracle: the chain with the same settings before the same buffers.
    idemod::Collect symbols, raw;
    CFskSampleProcessor chain;
    chain.SetSinks(&symbols, &raw);
    chain.ApplyConfig(c, true);
    constexpr size_t kPairs = 1000;
    size_t at = 0;
    const auto buffer = [&](const _EMWINDemodConfig& with)
    {
        const size_t n = std::min(2 * kPairs, rec.iq.size() - at);
        d.Configure(with);
        d.ApplyConfig(false);
        d.Feed(std::span<const int16_t>(rec.iq.data() + at, n));
        chain.ApplyConfig(with, false);
        chain.ProcessSamples(rec.iq.data() + at, n);
        at += n;
    };

    while (at < rec.iq.size() * 3 / 4 &&
           !(d.Chain().TimingLoop().IsLocked() && d.Chain().Monitor().IsAcquired() &&
             d.SymbolFill() > 0 && symbols.bytes.size() > 3 * packet))
        buffer(c);
    const uint32_t fill = d.SymbolFill();
    ASSERT_GT(fill, 0u) << "locked with a packet partly filled";
    const size_t before = symbols.bytes.size();

    _EMWINDemodConfig unlocked = c;
    unlocked.SymbolTrack.ErrorThreshold = 0;
    for (int k = 0; k < 3; ++k)
    {
        buffer(unlocked);
        EXPECT_FALSE(d.Chain().TimingLoop().IsLocked());
        EXPECT_EQ(d.SymbolFill(), fill) << "the packet keeps its bytes";
    }
    EXPECT_EQ(symbols.bytes.size(), before) << "nothing passed the gate";
    while (at < rec.iq.size())
        buffer(c);
    ASSERT_GT(symbols.bytes.size(), before + 3 * packet) << "locked again";

    const Bytes sent = WholePackets(symbols.bytes, packet);
    const Bytes chars = Deframe(sent, {packet});
    EXPECT_EQ(data.Read(chars.size(), kPatienceMs), chars);
    CloseDump(c);
    EXPECT_EQ(Dump().data, AsSamples(sent));
}

// The whole path: the data source's requests, the recording in data
// messages, its characters on the data client and the serial line, every
// symbol in raw packets, the status and the capture.
TEST_F(IDemodulatorTest, RecordingThroughTheThreadToEveryOutput)
{
    ScriptedDataSource source;
    _EMWINDemodConfig c = idemod::TestConfig(k1200, source.Port());
    c.DemodService.RawTCPOutEnable = 1;
    c.DemodService.RawTCPOutHardDecision = 1; // changes nothing: FSK raw bytes are soft
    const uint32_t packet = c.DemodService.PacketSize;
    const testtx::FskRecording rec = Recording(c, 12.0, 60.0, 200.0, 7);
    constexpr size_t kPairs = 4096;
    const idemod::Oracle oracle = idemod::RunChain(c, rec.iq, kPairs);

    Running(c, true);
    ASSERT_TRUE(source.WaitForCode(DataSource::STARTAI, 1, kPatienceMs));
    const std::vector<ScriptedDataSource::Request> requests = source.Requests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[0].code, DataSource::DAQRATE);
    EXPECT_EQ(requests[0].body, (Bytes{0xE0, 0x2E, 0, 0})) << "12000";
    EXPECT_EQ(requests[1].code, DataSource::CHANNELCNT);
    EXPECT_EQ(requests[1].body, (Bytes{2, 0}));
    EXPECT_EQ(requests[2].code, DataSource::OPENDATASOURCE);
    ASSERT_TRUE(source.Send(idemod::DataMessages(rec.iq, kPairs)));

    const Bytes chars = Deframe(WholePackets(oracle.symbols, packet), {packet});
    ASSERT_GT(chars.size(), 800u);
    EXPECT_EQ(m_data->Read(chars.size(), kPatienceMs), chars);
    EXPECT_EQ(m_pty.Read(chars.size(), 5000), chars);
    const Bytes raw = WholePackets(oracle.raw, packet);
    EXPECT_EQ(m_raw->Read(raw.size(), kPatienceMs), raw);
    const testtx::CharacterMatch m = testtx::MatchCharacters(rec.bytes, chars);
    EXPECT_EQ(m.skipped + m.run, chars.size()) << "every character a sent one";

    ASSERT_TRUE(
        Eventually([&] { return m_demod->Status().BitProcessor.NBytesFsk > 0; }, kPatienceMs));
    const _EMWINDemodStatus s = m_demod->Status();
    EXPECT_EQ(s.Fsk.DataSourceState, 4u);
    EXPECT_EQ(s.Fsk.TS, 3u);
    EXPECT_EQ(s.Fsk.SS, 3u);
    EXPECT_EQ(s.Fsk.SignalPresent, 1u);
    EXPECT_NEAR(s.Fsk.CF * 12000.0, 1560.0, 6.0);
    EXPECT_NEAR(s.Fsk.SR, 0.2, 0.002);
    EXPECT_GT(s.Fsk.DR, 0.0);
    EXPECT_GT(s.Fsk.SL, 0.0);
    const _EMWINOqpskStatus zero{};
    EXPECT_EQ(std::memcmp(&s.Oqpsk, &zero, sizeof zero), 0);

    // The capture of the last buffer: test point 0, one set per pair.
    std::vector<std::vector<int16_t>> buffers(6, std::vector<int16_t>(5000));
    std::vector<_WaveformChannel> channels(6);
    for (size_t i = 0; i < 6; ++i)
        channels[i] = {buffers[i].data(), 2, 5000};
    _WaveformDebugStatus debug{channels.data(), 6, 0, 99};
    const size_t pairs = rec.iq.size() / 2;
    const size_t last = pairs % kPairs == 0 ? kPairs : pairs % kPairs;
    EXPECT_TRUE(Eventually(
        [&]
        {
            m_demod->GetDebugStatus(&debug);
            return debug.SampleCount == last;
        },
        kPatienceMs));
    EXPECT_EQ(debug.TestPoint, 0u);
}

// Raw packets are the effective packet size or 1400 bytes, whichever is
// smaller; the bit processor's are the effective size.
TEST_F(IDemodulatorTest, PacketSizesThroughTheThread)
{
    ScriptedDataSource source;
    _EMWINDemodConfig c = idemod::TestConfig(k9600, source.Port());
    c.DemodService.RawTCPOutEnable = 1;
    const testtx::FskRecording rec = Recording(c, 3.0, -300.0, 100.0, 9);
    constexpr size_t kPairs = 4800;
    const idemod::Oracle oracle = idemod::RunChain(c, rec.iq, kPairs);
    const Bytes messages = idemod::DataMessages(rec.iq, kPairs);
    struct Row
    {
        uint32_t packetSize, symbolPacket, rawPacket;
    };
    const Row rows[] = {{1, 1, 1}, {0, 1024, 1024}, {2000000, 1024, 1024}, {2048, 2048, 1400}};
    size_t connection = 0;
    for (const Row& r : rows)
    {
        c.DemodService.PacketSize = r.packetSize;
        c.BitProcessor.TCPPort = testsupport::FreeLoopbackPort();
        c.DemodService.RawTCPOutPortNumber = testsupport::FreeLoopbackPort();
        Running(c, true);
        ASSERT_TRUE(source.WaitForCode(DataSource::STARTAI, ++connection, kPatienceMs));
        ASSERT_TRUE(source.Send(messages));

        const Bytes raw = WholePackets(oracle.raw, r.rawPacket);
        EXPECT_EQ(m_raw->Read(raw.size(), kPatienceMs), raw) << r.packetSize;
        const Bytes chars = Deframe(WholePackets(oracle.symbols, r.symbolPacket), {r.symbolPacket});
        ASSERT_GT(chars.size(), 1000u);
        EXPECT_EQ(m_data->Read(chars.size(), kPatienceMs), chars) << r.packetSize;
        EXPECT_EQ(m_pty.Read(chars.size(), 5000).size(), chars.size()) << r.packetSize;
        EXPECT_FALSE(m_raw->Readable(200)) << r.packetSize << ": only whole raw packets";
        Drop();
    }
}

namespace
{

// Throws out of ProcessBuffer once the signal is acquired and locked, as
// any exception on the per-symbol path would.
class ThrowingDemodulator : public Demodulator
{
public:
    ~ThrowingDemodulator() override { Stop(); }
    void ProcessBuffer() override
    {
        Demodulator::ProcessBuffer();
        const _EMWINFskStatus& s = m_status.Get().Fsk;
        if (s.TS == 3 && s.SS == 3)
            throw std::runtime_error("test");
    }
};

} // namespace

// The exception ends Run; the connection goes and the status stops saying
// acquired, locked and receiving, and a status reset leaves it so.
TEST_F(IDemodulatorTest, AnExceptionEndsRunWithAStoppedStatus)
{
    plat::DebugOutputCapture log;
    testsupport::LogToCapture toCapture;
    ScriptedDataSource source;
    const _EMWINDemodConfig c = idemod::TestConfig(k1200, source.Port());
    const testtx::FskRecording rec = Recording(c, 6.0, 0.0, 0.0, 3);
    Running(c, false, std::make_unique<ThrowingDemodulator>());
    ASSERT_TRUE(source.WaitForCode(DataSource::STARTAI, 1, kPatienceMs));
    ASSERT_TRUE(source.Send(idemod::DataMessages(rec.iq, 1000)));

    ASSERT_TRUE(source.WaitForDisconnections(1, kPatienceMs));
    ASSERT_EQ(plat::WaitForSingleObject(*m_demod->GetThread(), kPatienceMs), plat::kWaitObject0);
    EXPECT_EQ(log.Count("C:\\Projects\\EMWIN\\Ravlin\\EMWINIDemodulator : Exception occurred\n"),
              1u);
    EXPECT_EQ(log.Count("C:\\Projects\\EMWIN\\Ravlin\\EMWINIDemodulator : Exiting "
                        "CEMWINIDemodulator\n"),
              1u);
    const _EMWINDemodStatus s = m_demod->Status();
    EXPECT_EQ(s.Fsk.DataSourceState, 0u);
    EXPECT_EQ(s.Fsk.TS, 0u);
    EXPECT_EQ(s.Fsk.SS, 0u);
    EXPECT_EQ(s.Fsk.SignalPresent, 0u);
    EXPECT_EQ(s.Fsk.LO, 0u);
    EXPECT_EQ(s.Fsk.HI, 0u);
    EXPECT_GT(s.Fsk.DR, 0.0) << "the rest as the last buffer left it";
    m_demod->ClearStatus();
    const _EMWINDemodStatus after = m_demod->Status();
    EXPECT_EQ(std::memcmp(&after, &s, sizeof after), 0)
        << "a status reset does not make it look running";
    plat::Sleep(300);
    EXPECT_EQ(source.Connections(), 1) << "no reconnection";
}

// ClearStatus while running: the shared status reads zero at once; the
// thread takes the request before its next buffer, which fills the Fsk
// block again from DR 0.
TEST_F(IDemodulatorTest, ClearStatusWhileRunning)
{
    ScriptedDataSource source;
    const _EMWINDemodConfig c = idemod::TestConfig(k1200, source.Port());
    const testtx::FskRecording rec = Recording(c, 12.0, 0.0, 0.0, 13);
    Running(c, false);
    ASSERT_TRUE(source.WaitForCode(DataSource::STARTAI, 1, kPatienceMs));
    // The recording, then a message of 7 pairs whose capture shows that
    // the thread has processed everything.
    const std::span<const int16_t> iq(rec.iq);
    ASSERT_TRUE(source.Send(idemod::DataMessages(iq.first(iq.size() - 14), 4000)));
    ASSERT_TRUE(source.Send(idemod::DataMessages(iq.last(14), 7)));
    std::vector<int16_t> samples(6 * 5000);
    std::vector<_WaveformChannel> channels(6);
    for (size_t i = 0; i < 6; ++i)
        channels[i] = {samples.data() + 5000 * i, 2, 5000};
    _WaveformDebugStatus debug{channels.data(), 6, 0, 0};
    ASSERT_TRUE(Eventually(
        [&]
        {
            m_demod->GetDebugStatus(&debug);
            return debug.SampleCount == 7;
        },
        kPatienceMs));
    ASSERT_TRUE(Eventually([&] { return m_demod->Status().Fsk.TS == 3; }, kPatienceMs));

    m_demod->ClearStatus();
    const auto cleared = std::chrono::steady_clock::now();
    const _EMWINDemodStatus zero{};
    _EMWINDemodStatus s = m_demod->Status();
    EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0);
    plat::Sleep(100);
    s = m_demod->Status();
    EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0) << "no buffer, nothing published";

    ASSERT_TRUE(source.Send(idemod::DataMessages(iq.first(2), 1)));
    ASSERT_TRUE(
        Eventually([&] { return m_demod->Status().Fsk.DataSourceState == 4; }, kPatienceMs));
    s = m_demod->Status();
    const double since =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - cleared).count();
    EXPECT_LE(s.Fsk.DR, since);
    EXPECT_EQ(s.Fsk.TS, 3u);
    EXPECT_EQ(s.Fsk.SS, 3u);
}

// ClearStatus while no symbol packet reaches the bit processor (the
// buffers after it hold no I/Q pair): the bit processor's counters, the
// serial byte count among them, read zero from the next buffer on, not the
// old ones again.
TEST_F(IDemodulatorTest, ClearStatusZeroesTheBitProcessorCountsWithoutANewPacket)
{
    ScriptedDataSource source;
    const _EMWINDemodConfig c = idemod::TestConfig(k1200, source.Port());
    const testtx::FskRecording rec = Recording(c, 12.0, 0.0, 0.0, 17);
    constexpr size_t kPairs = 4000;
    const idemod::Oracle oracle = idemod::RunChain(c, rec.iq, kPairs);
    const uint32_t packet = c.DemodService.PacketSize;
    const Bytes chars = Deframe(WholePackets(oracle.symbols, packet), {packet});
    ASSERT_GT(chars.size(), 500u);
    Running(c, false);
    ASSERT_TRUE(source.WaitForCode(DataSource::STARTAI, 1, kPatienceMs));
    ASSERT_TRUE(source.Send(idemod::DataMessages(rec.iq, kPairs)));
    // Every character out: the bit processor has taken every packet.
    ASSERT_EQ(m_data->Read(chars.size(), kPatienceMs), chars);
    ASSERT_TRUE(Eventually(
        [&]
        {
            const _EMWINDemodStatus s = m_demod->Status();
            return s.BitProcessor.NBytesFsk > 0 && s.Fsk.TS == 3;
        },
        kPatienceMs));
    plat::Sleep(100);

    m_demod->ClearStatus();
    const _EMWINBitProcessorStatus zero{};
    const Bytes noPair = ScriptedDataSource::DataMessage(Bytes(2, 0));
    _EMWINDemodStatus s{};
    const bool filledAgain = Eventually(
        [&]
        {
            s = m_demod->Status();
            if (s.Fsk.DataSourceState == 4)
                return true;
            source.Send(noPair);
            return false;
        },
        kPatienceMs);
    ASSERT_TRUE(filledAgain) << "a buffer after the reset filled the status";
    EXPECT_EQ(s.BitProcessor.NBytesFsk, 0u);
    EXPECT_EQ(std::memcmp(&s.BitProcessor, &zero, sizeof zero), 0);
    for (int k = 0; k < 5; ++k)
    {
        ASSERT_TRUE(source.Send(noPair));
        plat::Sleep(20);
        s = m_demod->Status();
        EXPECT_EQ(std::memcmp(&s.BitProcessor, &zero, sizeof zero), 0) << "buffer " << k;
    }
}
