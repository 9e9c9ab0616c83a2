// The OQPSK demodulator thread against the scripted data source sending the
// signal generator's recording, with its real outputs: the bit processor's
// TCP data server and serial line (a pseudo-terminal), the raw symbol
// server, the dump files in the current folder. What it outputs is held to
// the same recording run through the chain and the decoding chain here.
#include "tests/Ravlin/OqpskDemodTestSupport.h"

#include "Ravlin/DemodOutputs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace
{

using namespace oqpsktest;
using testsupport::Eventually;

constexpr size_t kDataBytes = testtx::kDataFieldBytes;

// ---------------------------------------------------------------------------
// Packets

TEST(DemodOutputs, EffectivePacketSize)
{
    struct Row
    {
        uint32_t packetSize, effective;
    };
    const Row rows[] = {
        {1, 1},          {47, 47},        {4096, 4096},        {0, 1024}, {1048576, 1048576},
        {1048577, 1024}, {2000000, 1024}, {0xFFFFFFFFu, 1024},
    };
    for (const Row& r : rows)
        EXPECT_EQ(EffectivePacketSize(r.packetSize), r.effective) << r.packetSize;
}

TEST(DemodOutputs, PacketIsFullAtItsSizeAndASmallerSizeNeverWritesPastIt)
{
    CSymbolPacket p;
    ASSERT_TRUE(p.SetSize(4));
    EXPECT_FALSE(p.Put(1));
    EXPECT_FALSE(p.Put(2));
    EXPECT_FALSE(p.Put(3));
    EXPECT_TRUE(p.Put(4)) << "full when the fill reaches the size";
    EXPECT_EQ(p.Fill(), 4u);
    p.Clear();

    // Six bytes wait when the size drops to 2: the next byte still goes in
    // behind them, and the packet is full with all seven.
    ASSERT_TRUE(p.SetSize(8));
    for (uint8_t b = 10; b < 16; ++b)
        EXPECT_FALSE(p.Put(b));
    ASSERT_TRUE(p.SetSize(2));
    EXPECT_TRUE(p.IsFull()) << "fill 6 is past the size 2";
    EXPECT_TRUE(p.Put(16));
    ASSERT_EQ(p.Fill(), 7u);
    for (uint8_t k = 0; k < 7; ++k)
        EXPECT_EQ(p.Data()[k], 10 + k);
    p.Clear();
    EXPECT_FALSE(p.Put(1));
    EXPECT_TRUE(p.Put(2));
}

// ---------------------------------------------------------------------------
// The thread

class EMWINNDemodulatorTest : public OqpskDemodTest
{
};

TEST_F(EMWINNDemodulatorTest, AsksForTheSampleRateAndChannelsThenOpensAndStarts)
{
    struct Row
    {
        uint8_t iq;
        uint32_t rate;
        uint16_t channels;
    };
    for (const Row r : {Row{1, 48000, 2}, Row{0, 44100, 1}})
    {
        SCOPED_TRACE(r.rate);
        const size_t before = m_source.Requests().size();
        _EMWINDemodConfig c = Config();
        c.DemodService.IQInput = r.iq;
        c.OqpskDemod.FESampleRate = r.rate;
        Start(c);
        const auto requests = m_source.Requests();
        ASSERT_GE(requests.size(), before + 4);
        EXPECT_EQ(requests[before].code, DataSource::DAQRATE);
        EXPECT_EQ(DataSource::GetU32(requests[before].body.data()), r.rate);
        EXPECT_EQ(requests[before + 1].code, DataSource::CHANNELCNT);
        EXPECT_EQ(DataSource::GetU16(requests[before + 1].body.data()), r.channels);
        EXPECT_EQ(requests[before + 2].code, DataSource::OPENDATASOURCE);
        EXPECT_EQ(requests[before + 3].code, DataSource::STARTAI);
        Restart();
    }
}

TEST_F(EMWINNDemodulatorTest, StoppedBeforeItRanItStartsNothing)
{
    auto demod = std::make_unique<TestDemodulator>();
    demod->SetConfig(CConfigHolder(Config(true)));
    EXPECT_TRUE(demod->Stop());
    demod.reset();
    EXPECT_EQ(m_source.Connections(), 0);
    EXPECT_FALSE(testsupport::Client(m_dataPort).Connected()) << "no bit processor was made";
}

// The decoded stream reaches the data client and the serial line byte for
// byte, and is the sent frames; the status shows the locks, the frame
// counts and the Eb/N0, and leaves the FSK block alone.
TEST_F(EMWINNDemodulatorTest, DecodesTheRecordingToTheDataClientAndTheSerialLine)
{
    const testtx::OqpskRecording rec = Record(6.0, 10.0, 3);
    const std::vector<Bytes> buffers = Buffers(rec.samples);
    const _EMWINDemodConfig config = Config();
    const Reference ref = Demodulate(buffers, config, config.DemodService.PacketSize);
    const testtx::FrameMatch m = testtx::MatchFrames(ref.blocks, rec.payload.expected, kDataBytes);
    ASSERT_EQ(m.foreign, 0u);
    ASSERT_GE(m.matched, rec.completeFrames - 4) << "the reference decodes the recording";

    Start(config);
    testsupport::Client& data = ConnectData();
    Send(buffers);
    const Bytes got = data.Read(ref.stream.size(), kPatienceMs);
    EXPECT_EQ(got, ref.stream);
    EXPECT_FALSE(data.Readable(300)) << "nothing beyond the reference";
    EXPECT_EQ(m_pty.Read(ref.stream.size()), ref.stream) << "serial line";

    ASSERT_TRUE(StatusBecomes([&](const _EMWINDemodStatus& s)
                              { return s.BitProcessor.SyncedFrames >= ref.blocks.size(); }));
    const _EMWINDemodStatus s = Status();
    std::printf("[ status   ] %zu frames, TS %u, SS %u, Eb/N0 %.2f dB (10 dB sent), CF %.1f Hz\n",
                ref.blocks.size(), s.Oqpsk.TS, s.Oqpsk.SS, s.Oqpsk.EBN0, s.Oqpsk.CF * 48000.0);
    EXPECT_EQ(s.Oqpsk.TS, 3u) << "carrier locked";
    EXPECT_EQ(s.Oqpsk.SS, 3u) << "timing locked";
    EXPECT_EQ(s.Oqpsk.DataSourceState, CDataSourceClient::kReceiving);
    EXPECT_GT(s.Oqpsk.DR, 0.0);
    EXPECT_NE(s.Oqpsk.EBN0, 6.0) << "an estimate was made";
    EXPECT_GT(s.Oqpsk.EBN0, 3.0);
    EXPECT_LT(s.Oqpsk.EBN0, 12.0);
    EXPECT_NEAR(s.Oqpsk.SR * 24000.0, 17970.0, 90.0) << "SR is 2^15 / (rate / 2^16) times 2^-15";
    EXPECT_GT(s.Oqpsk.SL, 0.0);
    // The serial count is taken as each block is decoded, while the serial
    // thread may still be writing the ones before.
    EXPECT_GT(s.BitProcessor.NBytes, 0u) << "serial bytes";
    EXPECT_LE(s.BitProcessor.NBytes, ref.stream.size()) << "serial bytes";
    EXPECT_EQ(s.BitProcessor.UncorrectableFrames, 0u);
    const Bytes fsk(reinterpret_cast<const uint8_t*>(&s.Fsk),
                    reinterpret_cast<const uint8_t*>(&s.Fsk) + sizeof s.Fsk);
    EXPECT_EQ(fsk, Bytes(sizeof s.Fsk, 0)) << "the FSK block stays zero";
}

// PacketSize 0 and 2000000 give packets of 1024 (1, 47 and 16384: the
// slow test, since 1 sends every byte alone to both outputs).
TEST_F(EMWINNDemodulatorTest, PacketSizesCutTheStreamWithoutChangingIt)
{
    ExpectPacketCuts({{0, 1024}, {2000000, 1024}});
}

// A packet size made smaller than what waits hands over all that waits
// with the next byte: the raw stream is the symbols, every one, in order.
TEST_F(EMWINNDemodulatorTest, ShrinkingThePacketSizeBetweenBuffersLosesNothing)
{
    const testtx::OqpskRecording rec = Record(3.0);
    const std::vector<Bytes> buffers = Buffers(rec.samples);
    _EMWINDemodConfig config = Config(true);
    config.DemodService.PacketSize = 60000; // about 1.7 buffers of symbols
    const Reference ref = Demodulate(buffers, config, 1);
    Start(config);
    testsupport::Client& raw = ConnectRaw();
    testsupport::Client& data = ConnectData();
    SendProcessed(buffers, 0, 1);
    // The first buffer's 3594 symbol bytes wait in both packets.
    config.DemodService.PacketSize = 1000;
    Configure(config);
    SendProcessed(buffers, 1, 2);
    config.DemodService.PacketSize = 1;
    Configure(config);
    Send(buffers, 2);
    EXPECT_EQ(raw.Read(ref.soft.size(), kPatienceMs), ref.soft);
    EXPECT_EQ(data.Read(ref.stream.size(), kPatienceMs), ref.stream);
}

// RawTCPOutHardDecision 1 packs the decisions, first symbol in the most
// significant bit; any other value (2 here) sends the soft bytes.
TEST_F(EMWINNDemodulatorTest, RawOutputIsSoftOrPackedHardDecisions)
{
    const testtx::OqpskRecording rec = Record(2.0, 8.0, 5);
    const std::vector<Bytes> buffers = Buffers(rec.samples);
    struct Row
    {
        uint32_t hard;
        bool packed;
    };
    for (const Row r : {Row{1, true}, Row{0, false}, Row{2, false}})
    {
        SCOPED_TRACE(r.hard);
        _EMWINDemodConfig config = Config(true);
        config.DemodService.RawTCPOutHardDecision = r.hard;
        config.DemodService.PacketSize = 1000;
        const Reference ref = Demodulate(buffers, config, 1);
        Bytes want = r.packed ? PackHard(ref.soft) : ref.soft;
        want.resize(want.size() / 1000 * 1000);
        ASSERT_GT(want.size(), 1000u);
        Start(config);
        testsupport::Client& raw = ConnectRaw();
        Send(buffers);
        EXPECT_EQ(raw.Read(want.size(), kPatienceMs), want);
        EXPECT_FALSE(raw.Readable(300));
        Restart();
    }
}

// RawTCPOutEnable takes effect before the next buffer; a new port alone
// is not passed on, only with the next change of the flag.
TEST_F(EMWINNDemodulatorTest, RawOutputFollowsItsFlagAndKeepsItsPortUntilToggled)
{
    const testtx::OqpskRecording rec = Record(2.0);
    const std::vector<Bytes> buffers = Buffers(rec.samples);
    _EMWINDemodConfig config = Config(false);
    config.DemodService.PacketSize = 1000;
    Start(config);
    SendProcessed(buffers, 0, 1);
    EXPECT_FALSE(testsupport::Client(m_rawPort).Connected()) << "off at start";

    // Each buffer gives 3594 symbol bytes, three whole packets.
    const auto flows = [&](testsupport::Client& c, size_t buffer)
    {
        c.Read(kAll, 300); // what came before
        SendProcessed(buffers, buffer, buffer + 1);
        return c.Read(3000, kPatienceMs).size() == 3000;
    };
    config.DemodService.RawTCPOutEnable = 1;
    Configure(config);
    SendProcessed(buffers, 1, 2);
    testsupport::Client& first = ConnectRaw();
    EXPECT_TRUE(flows(first, 2)) << "symbols flow once it is on";

    const uint16_t newPort = OtherFreePort({m_dataPort, m_rawPort});
    config.DemodService.RawTCPOutPortNumber = newPort;
    Configure(config);
    EXPECT_TRUE(flows(first, 3)) << "the old port serves on";
    EXPECT_FALSE(testsupport::Client(newPort).Connected());

    config.DemodService.RawTCPOutEnable = 0;
    Configure(config);
    SendProcessed(buffers, 4, 5);
    EXPECT_TRUE(first.WaitClosed(kPatienceMs)) << "switched off, the server goes";

    config.DemodService.RawTCPOutEnable = 1;
    Configure(config);
    SendProcessed(buffers, 5, 6);
    testsupport::Client& second = ConnectRaw(newPort);
    EXPECT_TRUE(flows(second, 6)) << "on again, on the new port";
}

// A configuration handed over between two buffers applies from the
// second: here the test point of the published capture.
TEST_F(EMWINNDemodulatorTest, ConfigurationChangeAppliesFromTheNextBuffer)
{
    const testtx::OqpskRecording rec = Record(1.0);
    const std::vector<Bytes> buffers = Buffers(rec.samples);
    std::vector<std::vector<int16_t>> data(CDebugCapture::kChannels,
                                           std::vector<int16_t>(CDebugCapture::kSamples));
    std::vector<_WaveformChannel> channels(CDebugCapture::kChannels);
    for (size_t k = 0; k < channels.size(); ++k)
        channels[k] = {data[k].data(), 2, CDebugCapture::kSamples};
    const auto capture = [&]
    {
        _WaveformDebugStatus d;
        d.Channels = channels.data();
        d.ChannelCount = CDebugCapture::kChannels;
        m_demod->GetDebugStatus(&d);
        return d;
    };

    _EMWINDemodConfig config = Config();
    config.DemodService.TestPoint = COqpskSampleProcessor::kTestPointSymbol;
    Start(config);
    EXPECT_EQ(capture().SampleCount, 0u) << "nothing captured before a buffer";
    SendProcessed(buffers, 0, 1);
    _WaveformDebugStatus d = capture();
    EXPECT_EQ(d.TestPoint, 1u);
    EXPECT_NEAR(d.SampleCount, 4800.0 * 17970.0 / 48000.0, 3.0) << "one set a symbol";
    EXPECT_EQ(data[2][0], COqpskSampleProcessor::kSymbolReference);

    config.DemodService.TestPoint = COqpskSampleProcessor::kTestPointDecimated;
    Configure(config);
    SendProcessed(buffers, 1, 2);
    d = capture();
    EXPECT_EQ(d.SampleCount, 4800u) << "one set a decimated pair, from that buffer's start";
    EXPECT_EQ(data[2][0], rec.samples[2 * 4800]) << "the input I of the second buffer";
}

// ---------------------------------------------------------------------------
// Dump files

struct WavFile
{
    bool read = false;
    std::string riff, wave, fmt, dataId;
    uint16_t tag = 0, channels = 0, align = 0, bits = 0;
    uint32_t rate = 0, bytesPerSecond = 0, dataBytes = 0, riffBytes = 0;
    std::vector<int16_t> samples;
};

WavFile ReadWav(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    WavFile w;
    if (b.size() < 44)
        return w;
    const auto u16 = [&](size_t at)
    { return static_cast<uint16_t>(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8)); };
    const auto u32 = [&](size_t at) { return u16(at) | (uint32_t{u16(at + 2)} << 16); };
    w.riff = b.substr(0, 4);
    w.riffBytes = u32(4);
    w.wave = b.substr(8, 4);
    w.fmt = b.substr(12, 4);
    w.tag = u16(20);
    w.channels = u16(22);
    w.rate = u32(24);
    w.bytesPerSecond = u32(28);
    w.align = u16(32);
    w.bits = u16(34);
    w.dataId = b.substr(36, 4);
    w.dataBytes = u32(40);
    for (size_t at = 44; at + 2 <= b.size(); at += 2)
        w.samples.push_back(static_cast<int16_t>(u16(at)));
    w.read = true;
    return w;
}

// Frames in a closed dump file, -1 while it is not complete.
long Frames(const std::string& path)
{
    const WavFile w = ReadWav(path);
    if (!w.read || w.dataBytes != 2 * w.samples.size() || w.riffBytes != 36 + w.dataBytes)
        return -1;
    return static_cast<long>(w.samples.size() / 2);
}

// On, one frame a buffer to each file with the 48000 Hz stereo header; a
// change from one non-zero value to another keeps the files as they are;
// off closes them; on again starts them anew.
TEST_F(EMWINNDemodulatorTest, DebugDumpsWriteAFrameABufferWhileOn)
{
    const testtx::OqpskRecording rec = Record(2.0);
    const std::vector<Bytes> buffers = Buffers(rec.samples);
    const std::string bitDump = m_folder.File("BitDump.wav");
    const std::string ctDump = m_folder.File("CTDump.wav");
    _EMWINDemodConfig config = Config();
    Start(config);
    SendProcessed(buffers, 0, 2);
    EXPECT_FALSE(std::ifstream(bitDump).good()) << "no files while off";

    const auto setDump = [&](uint8_t value, size_t from, size_t to)
    {
        config.DemodService.DebugDumpEnable = value;
        Configure(config);
        SendProcessed(buffers, from, to);
    };
    setDump(1, 2, 5);
    setDump(2, 5, 7);
    setDump(0, 7, 8); // closed before this buffer
    ASSERT_TRUE(
        Eventually([&] { return Frames(bitDump) >= 0 && Frames(ctDump) >= 0; }, kPatienceMs));
    for (const std::string& path : {bitDump, ctDump})
    {
        SCOPED_TRACE(path);
        const WavFile w = ReadWav(path);
        EXPECT_EQ(w.riff, "RIFF");
        EXPECT_EQ(w.wave, "WAVE");
        EXPECT_EQ(w.fmt, "fmt ");
        EXPECT_EQ(w.tag, 1);
        EXPECT_EQ(w.channels, 2);
        EXPECT_EQ(w.rate, 48000u);
        EXPECT_EQ(w.bytesPerSecond, 192000u);
        EXPECT_EQ(w.align, 4);
        EXPECT_EQ(w.bits, 16);
        EXPECT_EQ(w.dataId, "data");
        EXPECT_EQ(Frames(path), 5) << "buffers 3 to 7; 1 to 2 kept, not truncated";
    }
    const WavFile bits = ReadWav(bitDump);
    for (size_t k = 1; k < bits.samples.size(); k += 2)
        EXPECT_NEAR(bits.samples[k], 17970, 90) << "symbol rate, Hz";
    const WavFile ct = ReadWav(ctDump);
    for (size_t k = 0; k < ct.samples.size(); k += 2)
        EXPECT_LE(std::abs(ct.samples[k]), 121) << "carrier sweep within its limits, Hz";

    setDump(1, 8, 9);
    setDump(0, 9, 10);
    ASSERT_TRUE(
        Eventually([&] { return Frames(bitDump) == 1 && Frames(ctDump) == 1; }, kPatienceMs))
        << "on again: the files start anew";
}

// ---------------------------------------------------------------------------
// Status and failures

TEST_F(EMWINNDemodulatorTest, ClearStatusZeroesTheCountersAndRestartsTheClock)
{
    const testtx::OqpskRecording rec = Record(8.0);
    const std::vector<Bytes> buffers = Buffers(rec.samples);
    const size_t half = buffers.size() / 2;
    const _EMWINDemodConfig config = Config();
    const std::vector<Bytes> first(buffers.begin(), buffers.begin() + half);
    const Reference ref = Demodulate(first, config, config.DemodService.PacketSize);
    ASSERT_GE(ref.blocks.size(), 5u);
    Start(config);
    testsupport::Client& data = ConnectData();
    Send(buffers, 0, half);
    // Every frame of the first half is out: what the bit processor still
    // holds is less than a frame.
    const size_t before = data.Read(ref.stream.size(), kPatienceMs).size();
    ASSERT_EQ(before, ref.stream.size());
    ASSERT_TRUE(StatusBecomes([&](const _EMWINDemodStatus& s)
                              { return s.BitProcessor.SyncedFrames >= ref.blocks.size(); }));
    const double running = Status().Oqpsk.DR;

    m_demod->ClearStatus();
    const auto cleared = std::chrono::steady_clock::now();
    const _EMWINDemodStatus now = Status();
    EXPECT_EQ(now.BitProcessor.SyncedFrames, 0u) << "the published status reads zero at once";
    EXPECT_EQ(now.Oqpsk.DR, 0.0);
    ASSERT_TRUE(StatusBecomes(
        [](const _EMWINDemodStatus& s)
        {
            return s.BitProcessor.SyncedFrames == 0 && s.BitProcessor.NBytes == 0 &&
                   s.BitProcessor.CorrectedFrames == 0 && s.Oqpsk.DataSourceState != 0;
        }));
    const _EMWINDemodStatus s = Status();
    const double since =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - cleared).count();
    EXPECT_LE(s.Oqpsk.DR, since) << "restarted (it read " << running << " before)";
    EXPECT_EQ(s.Oqpsk.TS, 3u) << "the chain keeps its lock";

    // Counting starts again from zero with the next frames.
    Send(buffers, half);
    ASSERT_TRUE(StatusBecomes([](const _EMWINDemodStatus& st)
                              { return st.BitProcessor.SyncedFrames >= 5; }));
    const _EMWINDemodStatus again = Status();
    EXPECT_GT(again.BitProcessor.NBytes, 0u);
    EXPECT_EQ(data.Read(again.BitProcessor.NBytes, kPatienceMs).size(), again.BitProcessor.NBytes)
        << "serial bytes since the reset, not the " << before << " before it";
}

// ClearStatus while no symbol reaches the bit processor (the buffers after
// it hold no I/Q pair): the first status filled after it, and every one
// after that, shows the bit processor's counters from zero; only what it
// still decodes of the packets it held (less than a frame) counts again.
TEST_F(EMWINNDemodulatorTest, ClearStatusZeroesTheBitProcessorCountsWithoutANewPacket)
{
    const testtx::OqpskRecording rec = Record(4.0);
    const std::vector<Bytes> buffers = Buffers(rec.samples);
    const _EMWINDemodConfig config = Config();
    const Reference ref = Demodulate(buffers, config, config.DemodService.PacketSize);
    ASSERT_GE(ref.blocks.size(), 2u);
    Start(config);
    testsupport::Client& data = ConnectData();
    Send(buffers);
    ASSERT_EQ(data.Read(ref.stream.size(), kPatienceMs).size(), ref.stream.size());
    ASSERT_TRUE(StatusBecomes([&](const _EMWINDemodStatus& s)
                              { return s.BitProcessor.SyncedFrames >= ref.blocks.size(); }));
    const _EMWINBitProcessorStatus before = Status().BitProcessor;

    m_demod->ClearStatus();
    const Bytes noPair(2, 0);
    _EMWINDemodStatus s{};
    ASSERT_TRUE(Eventually(
        [&]
        {
            s = Status();
            if (s.Oqpsk.DataSourceState == CDataSourceClient::kReceiving)
                return true;
            m_source.SendData(noPair);
            return false;
        },
        kPatienceMs))
        << "a buffer after the reset filled the status";
    for (int k = 0; k <= 5; ++k)
    {
        SCOPED_TRACE(k);
        const _EMWINBitProcessorStatus& b = s.BitProcessor;
        EXPECT_EQ(b.SyncedFrames, 0u);
        EXPECT_EQ(b.NBytes, 0u);
        EXPECT_EQ(b.CE + b.UE + b.CorrectedFrames + b.UncorrectableFrames, 0u);
        EXPECT_EQ(b.GapEvents + b.MissingFrames + b.FillFrames, 0u);
        EXPECT_LT(b.DecodedBits, before.DecodedBits);
        ASSERT_TRUE(m_source.SendData(noPair));
        plat::Sleep(20);
        s = Status();
    }
}

// The data source goes away mid-stream and comes back: the demodulator
// connects again, asks for rate and channels again, and decoding resumes
// with the same bit processor and outputs.
TEST_F(EMWINNDemodulatorTest, ReconnectsWhenTheDataSourceVanishesAndDecodingResumes)
{
    const testtx::OqpskRecording rec = Record(12.0, std::nullopt, 7);
    const std::vector<Bytes> buffers = Buffers(rec.samples);
    const size_t half = buffers.size() / 2;
    Start(Config());
    testsupport::Client& data = ConnectData();
    Send(buffers, 0, half);
    Bytes got = data.Read(4 * kDataBytes, kPatienceMs);
    ASSERT_EQ(got.size(), 4 * kDataBytes);

    ASSERT_TRUE(m_source.ResetClient());
    ASSERT_TRUE(m_source.WaitForConnections(2, kPatienceMs));
    ASSERT_TRUE(m_source.WaitForCode(DataSource::STARTAI, 2, kPatienceMs));
    const std::vector<uint16_t> again = m_source.Codes(2);
    const std::vector<uint16_t> want = {DataSource::DAQRATE, DataSource::CHANNELCNT,
                                        DataSource::OPENDATASOURCE, DataSource::STARTAI};
    EXPECT_EQ(again, want) << "the second connection starts from the beginning";
    EXPECT_EQ(Status().Oqpsk.DataSourceState, CDataSourceClient::kReceiving)
        << "the status keeps the last buffer's values meanwhile";

    Send(buffers, half);
    // Frames until those of the end of the second half have come.
    testtx::FrameMatch m;
    for (;;)
    {
        const Bytes frame = data.Read(kDataBytes, kPatienceMs);
        got.insert(got.end(), frame.begin(), frame.end());
        m = testtx::MatchFrames(DataFields(got), rec.payload.expected, kDataBytes);
        if (frame.size() < kDataBytes || m.foreign != 0 ||
            (!m.frames.empty() && m.frames.back() + 4 >= rec.completeFrames))
            break;
    }
    EXPECT_EQ(got.size() % kDataBytes, 0u);
    EXPECT_EQ(m.foreign, 0u) << "nothing that was not sent";
    EXPECT_TRUE(m.inOrder);
    ASSERT_FALSE(m.frames.empty());
    EXPECT_GE(m.frames.back() + 4, rec.completeFrames) << "frames of the second half decoded";
}

// A Format other than OQPSK starts no bit processor; demodulation and the
// raw output go on.
TEST_F(EMWINNDemodulatorTest, WithoutABitProcessorTheRawOutputGoesOn)
{
    const testtx::OqpskRecording rec = Record(1.0);
    const std::vector<Bytes> buffers = Buffers(rec.samples);
    _EMWINDemodConfig config = Config(true);
    config.BitProcessor.Format = FSK;
    config.DemodService.PacketSize = 1000;
    const Reference ref = Demodulate(buffers, config, 1000);
    Start(config);
    EXPECT_TRUE(m_log.Contains("EmwinBitProcessor failed to start, wrong format specified\n"));
    testsupport::Client& raw = ConnectRaw();
    Send(buffers);
    EXPECT_EQ(raw.Read(ref.packed.size(), kPatienceMs), ref.packed);
    EXPECT_EQ(m_demod->GetDataClientCount(), 0u);
    EXPECT_FALSE(testsupport::Client(m_dataPort).Connected());
}

// An exception no one expected ends the thread, not the process: it is
// logged, the connection closes, and the status reads as that of a
// demodulator that does not run.
class ThrowingDemodulator : public TestDemodulator
{
public:
    ~ThrowingDemodulator() override { Stop(); }
    uint32_t GetDAQRate() override { throw std::logic_error("no rate today"); }
};

TEST_F(EMWINNDemodulatorTest, AnUnexpectedExceptionLeavesAStatusThatShowsItStopped)
{
    auto demod = std::make_unique<ThrowingDemodulator>();
    demod->SetConfig(CConfigHolder(Config(true)));
    demod->Resume();
    const _EMWINDemodStatus stopped = DefaultDemodStatus();
    ASSERT_TRUE(Eventually(
        [&]
        {
            CStatusHolder h;
            demod->GetStatus(h);
            return std::memcmp(&h.Get(), &stopped, sizeof stopped) == 0;
        },
        kPatienceMs));
    EXPECT_TRUE(
        m_log.Contains("C:\\Projects\\EMWIN\\Ravlin\\EMWINNDemodulator : Exception occurred\n"));
    EXPECT_TRUE(m_log.Contains("no rate today"));
    EXPECT_TRUE(m_source.WaitForDisconnections(1, kPatienceMs));
    demod->ClearStatus();
    CStatusHolder after;
    demod->GetStatus(after);
    EXPECT_EQ(std::memcmp(&after.Get(), &stopped, sizeof stopped), 0)
        << "a status reset does not make it look running";
    EXPECT_TRUE(demod->Stop());
}

} // namespace
