// CEMWINDemod through libravlin.so with its demodulator threads running
// against the scripted data source: which threads Start makes, how Stop ends
// them, who owns them after a copy, and a full run of the shipped OQPSK
// configuration on the signal generator's recording. Every demodulator
// waits about a second before it first connects, so these take seconds.
#include "tests/RavlinHost/HostFixture.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScriptedDataSource.h"

#include <sys/wait.h>
#include <vector>

using namespace hosttest;
using testsupport::ScriptedDataSource;
using Bytes = std::vector<uint8_t>;

namespace
{

constexpr uint32_t kConnectMs = 10000;
// How long a demodulator that should have been stopped is watched.
constexpr uint32_t kWatchMs = 1500;

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    {
        ++n;
    }
    return n;
}

class EMWINDemodThreads : public HostTest
{
protected:
    EMWINDemodThreads() : m_com("EMWIN_COM1", m_folder.File("no-such-port")) {}

    // The library's defaults, aimed at a data source of the test's own and
    // a decoded-data port held for the test.
    _EMWINDemodConfig Config(CEMWINDemod& demod, uint32_t format, const ScriptedDataSource& source)
    {
        _EMWINDemodConfig c;
        std::memset(&c, 0, sizeof c);
        demod.LoadConfigFromRegistry(&c);
        Aim(c, format, source);
        return c;
    }
    void Aim(_EMWINDemodConfig& c, uint32_t format, const ScriptedDataSource& source)
    {
        c.BitProcessor.Format = format;
        std::snprintf(c.DataSourceClient.DataSourceHostName,
                      sizeof c.DataSourceClient.DataSourceHostName, "%s", "127.0.0.1");
        c.DataSourceClient.TCPPortNumber = source.Port();
        std::snprintf(c.BitProcessor.ServerHostIP, sizeof c.BitProcessor.ServerHostIP, "%s",
                      "127.0.0.1");
        c.BitProcessor.TCPPort = m_tcpPort.Port();
        c.BitProcessor.SerialPort = 1;
        c.DemodService.RawTCPOutEnable = 0;
        c.DemodService.DebugDumpEnable = 0;
    }
    // Connected, the device started and a first buffer (100 ms of silence)
    // sent: the status a demodulator publishes follows its buffers.
    static bool Receiving(ScriptedDataSource& source, size_t connections = 1)
    {
        return source.WaitForConnections(static_cast<int>(connections), kConnectMs) &&
               source.WaitForCode(DataSource::STARTAI, connections, kConnectMs) &&
               source.SendData(Bytes(19200, 0));
    }
    // Whether demod's OQPSK status soon shows a demodulator receiving data
    // (state 4); status keeps the last one read.
    static bool ShowsReceiving(CEMWINDemod& demod, _EMWINDemodStatus& status)
    {
        return Eventually(
            [&]
            {
                demod.GetStatus(&status);
                return status.Oqpsk.DataSourceState == 4;
            },
            5000);
    }
    // Still connected after a while: nothing stopped the demodulator.
    static bool StaysConnected(const ScriptedDataSource& source)
    {
        const int before = source.Disconnections();
        return !source.WaitForDisconnections(before + 1, kWatchMs);
    }

    testsupport::PortHold m_tcpPort;
    testsupport::ScopedEnv m_com;
};

} // namespace

TEST_F(EMWINDemodThreads, StartTwiceMakesOneDemodulator)
{
    ScriptedDataSource source;
    CEMWINDemod demod;
    if (!LogToFile(demod))
    {
        GTEST_SKIP() << "the library's log was closed for good by an earlier test of this process";
    }
    const _EMWINDemodConfig config = Config(demod, OQPSK, source);
    demod.Configure(&config);
    EXPECT_EQ(demod.Start(), 0);
    EXPECT_EQ(demod.Start(), 0);
    ASSERT_TRUE(Receiving(source));
    EXPECT_TRUE(StaysConnected(source));
    EXPECT_EQ(source.Connections(), 1);

    // The status is the demodulator's: receiving (state 4).
    _EMWINDemodStatus status;
    EXPECT_TRUE(ShowsReceiving(demod, status));

    EXPECT_EQ(demod.Stop(), 0);
    EXPECT_TRUE(source.WaitForDisconnections(1, 5000));
    EXPECT_TRUE(source.WaitForCode(DataSource::CLOSEDATASOURCE, 1, 1000));
    const std::string log = Log();
    EXPECT_EQ(Count(log, "Delete m_pNDemodulator "), 1u) << log;
    EXPECT_EQ(Count(log, "Delete m_pIDemodulator "), 0u) << log;

    const _EMWINDemodStatus expected = DefaultDemodStatus();
    demod.GetStatus(&status);
    EXPECT_TRUE(SameBytes(&status, &expected, sizeof status)) << "after Stop";
}

TEST_F(EMWINDemodThreads, BothFormatsRunAndStopFskFirst)
{
    ScriptedDataSource fskSource;
    ScriptedDataSource oqpskSource;
    CEMWINDemod demod;
    if (!LogToFile(demod))
    {
        GTEST_SKIP() << "the library's log was closed for good by an earlier test of this process";
    }
    _EMWINDemodConfig config = Config(demod, FSK, fskSource);
    demod.Configure(&config);
    demod.Start();
    ASSERT_TRUE(Receiving(fskSource));

    // A new Format and a second Start: the OQPSK demodulator runs beside the
    // FSK one (which takes the new record too, but stays connected).
    Aim(config, OQPSK, oqpskSource);
    demod.Configure(&config);
    demod.Start();
    ASSERT_TRUE(Receiving(oqpskSource));
    EXPECT_TRUE(StaysConnected(fskSource));

    // GetStatus reports the configured format's demodulator: its own block
    // filled, the FSK block left zero.
    _EMWINDemodStatus status;
    EXPECT_TRUE(ShowsReceiving(demod, status));
    EXPECT_EQ(status.Fsk.DataSourceState, 0u);

    demod.Stop();
    EXPECT_TRUE(fskSource.WaitForDisconnections(1, 5000));
    EXPECT_TRUE(oqpskSource.WaitForDisconnections(1, 5000));
    const std::string log = Log();
    // Each deleted once, FSK first, with the whole 64-bit address (a
    // 32-bit print would show at most 8 digits).
    const size_t fsk = log.find("Delete m_pIDemodulator ");
    const size_t oqpsk = log.find("Delete m_pNDemodulator ");
    ASSERT_NE(fsk, std::string::npos) << log;
    ASSERT_NE(oqpsk, std::string::npos) << log;
    EXPECT_LT(fsk, oqpsk) << log;
    EXPECT_EQ(Count(log, "Delete m_p"), 2u) << log;
    for (const size_t at : {fsk, oqpsk})
    {
        const size_t from = at + std::strlen("Delete m_pIDemodulator ");
        const size_t end = log.find('\n', from);
        ASSERT_NE(end, std::string::npos) << log;
        const std::string address = log.substr(from, end - from);
        EXPECT_GE(address.size(), 9u) << address;
        EXPECT_LE(address.size(), 16u) << address;
        EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos) << address;
    }
}

TEST_F(EMWINDemodThreads, OwnerFlagClearedLeavesTheDemodulatorRunning)
{
    ScriptedDataSource source;
    CEMWINDemod keeper;
    {
        CEMWINDemod demod;
        const _EMWINDemodConfig config = Config(demod, OQPSK, source);
        demod.Configure(&config);
        demod.Start();
        ASSERT_TRUE(Receiving(source));
        keeper = demod; // shares the demodulator, does not own it
        demod.ThreadOwner(false);
    }
    // The destructor left it alone.
    EXPECT_TRUE(StaysConnected(source));
    _EMWINDemodStatus status;
    EXPECT_TRUE(ShowsReceiving(keeper, status));
    // Any holder may still stop it.
    keeper.Stop();
    EXPECT_TRUE(source.WaitForDisconnections(1, 5000));
}

TEST_F(EMWINDemodThreads, CopiesDoNotOwnTheDemodulators)
{
    ScriptedDataSource first;
    ScriptedDataSource second;
    {
        CEMWINDemod owner;
        const _EMWINDemodConfig config = Config(owner, OQPSK, first);
        owner.Configure(&config);
        owner.Start();
        ASSERT_TRUE(Receiving(first));

        // A copy that goes: the owner's demodulator runs on.
        {
            CEMWINDemod copy;
            copy = owner;
            EXPECT_STREQ(copy.Version(), "1.1.002");
            _EMWINDemodStatus status;
            EXPECT_TRUE(ShowsReceiving(copy, status))
                << "the copy sees the same demodulator";
        }
        EXPECT_TRUE(StaysConnected(first));

        // Copying over an object that owns a demodulator of its own: that
        // one is stopped, not left running with nobody to stop it.
        {
            CEMWINDemod other;
            const _EMWINDemodConfig otherConfig = Config(other, OQPSK, second);
            other.Configure(&otherConfig);
            other.Start();
            ASSERT_TRUE(Receiving(second));
            other = owner;
            EXPECT_TRUE(second.WaitForDisconnections(1, 5000));
            EXPECT_EQ(second.Connections(), 1);
        }
        EXPECT_TRUE(StaysConnected(first));
        EXPECT_EQ(first.Disconnections(), 0);
    }
    // The owner's destructor stopped it.
    EXPECT_TRUE(first.WaitForDisconnections(1, 5000));
}

namespace
{

// The data chunk of a 16-bit PCM WAV file.
Bytes WavData(const std::string& path)
{
    const std::string file = ReadFile(path);
    size_t at = 12;
    while (at + 8 <= file.size())
    {
        const std::string id = file.substr(at, 4);
        const uint32_t size = static_cast<uint8_t>(file[at + 4]) |
                              static_cast<uint32_t>(static_cast<uint8_t>(file[at + 5])) << 8 |
                              static_cast<uint32_t>(static_cast<uint8_t>(file[at + 6])) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(file[at + 7])) << 24;
        if (id == "data")
        {
            const size_t n = std::min<size_t>(size, file.size() - at - 8);
            return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                         file.begin() + static_cast<std::ptrdiff_t>(at + 8 + n));
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

} // namespace

TEST_F(EMWINDemodThreads, FullRunOfTheShippedConfiguration)
{
    // The generator's recording: 12 s at 10 dB, 48000 stereo pairs a second,
    // of random bytes. The counts below hold for this recording: after the
    // 100 ms of silence the carrier search may have swept away from the
    // signal, and how long it takes to come back (up to a 6 s pass) differs
    // from recording to recording.
    const std::string wav = m_folder.File("oqpsk.wav");
    {
        testsupport::ChildProcess siggen(EMWIN_SIGGEN,
                                         {EMWIN_SIGGEN, "--seconds", "12", "--ebn0", "10", "--seed",
                                          "3", "--payload", "random", "--out", wav});
        const int status = siggen.Wait(60000);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << siggen.Output();
    }
    const Bytes samples = WavData(wav);
    ASSERT_EQ(samples.size(), 12u * 48000 * 4);

    // The shipped configuration as the registry, aimed at the test's ports.
    UseShippedConfig("oqpsk-48k.reg");
    ScriptedDataSource source;
    CEMWINDemod demod;
    _EMWINDemodConfig config;
    ASSERT_TRUE(demod.LoadConfigFromRegistry(&config));
    ASSERT_EQ(config.BitProcessor.Format, 1u);
    Aim(config, OQPSK, source);
    demod.Configure(&config);
    demod.Start();
    ASSERT_TRUE(Receiving(source));
    const auto requests = source.Requests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[0].code, DataSource::DAQRATE);
    EXPECT_EQ(requests[1].code, DataSource::CHANNELCNT);

    // The data source's 100 ms buffers, the first 8 s of the recording.
    constexpr size_t kBuffer = 19200;
    const size_t split = 80 * kBuffer;
    auto send = [&](size_t from, size_t to)
    {
        for (size_t at = from; at < to; at += kBuffer)
        {
            ASSERT_TRUE(source.SendData(Bytes(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                              samples.begin() + static_cast<std::ptrdiff_t>(
                                                                    std::min(at + kBuffer, to)))));
        }
    };
    send(0, split);

    // 8 s of 17970 symbols a second are 17 frames of 8192 symbols; the
    // carrier locks within the first second.
    _EMWINDemodStatus status;
    EXPECT_TRUE(Eventually(
        [&]
        {
            demod.GetStatus(&status);
            return status.BitProcessor.SyncedFrames >= 10;
        },
        20000))
        << "frames " << status.BitProcessor.SyncedFrames;
    EXPECT_EQ(status.Oqpsk.TS, 3u) << "carrier locked";
    EXPECT_EQ(status.Oqpsk.SS, 3u) << "symbol timing locked";
    EXPECT_EQ(status.Oqpsk.DataSourceState, 4u);
    EXPECT_EQ(status.BitProcessor.UE, 0u);
    EXPECT_GT(status.Oqpsk.EBN0, 3.0);
    EXPECT_LT(status.Oqpsk.EBN0, 20.0);
    EXPECT_NEAR(status.Oqpsk.SR * 24000.0, 17970.0, 20.0) << "symbol rate";
    EXPECT_TRUE(status.Fsk.CF == 0.0 && status.Fsk.DataSourceState == 0) << "the FSK block is 0";
    // The last buffer's capture (test point 0: the decimated pairs) lands
    // in the caller's own buffers, cut to their size.
    std::vector<std::vector<int16_t>> buffers(6, std::vector<int16_t>(100, 0x5555));
    std::vector<_WaveformChannel> channels(6);
    for (size_t i = 0; i < channels.size(); ++i)
    {
        channels[i].Data = buffers[i].data();
        channels[i].ElementSize = 2;
        channels[i].Capacity = 100;
    }
    _WaveformDebugStatus capture;
    capture.Channels = channels.data();
    capture.ChannelCount = 6;
    EXPECT_EQ(demod.GetDebugStatus(&capture), 0);
    EXPECT_GT(capture.SampleCount, 100u);
    EXPECT_LE(capture.SampleCount, 5000u);
    EXPECT_EQ(capture.TestPoint, 0u);
    EXPECT_NE(buffers[0], std::vector<int16_t>(100, 0x5555));

    // The bit processor may still be working through queued packets: wait
    // until its count stands still.
    uint32_t framesBefore = status.BitProcessor.SyncedFrames;
    EXPECT_TRUE(Eventually(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            demod.GetStatus(&status);
            const bool still = status.BitProcessor.SyncedFrames == framesBefore;
            framesBefore = status.BitProcessor.SyncedFrames;
            return still;
        },
        20000));

    // Cleared counters count again from 0: the demodulator takes the reset
    // with its next buffer, and the remaining 4 s hold at most 9 frames.
    demod.ClearStatus();
    send(split, split + kBuffer);
    EXPECT_TRUE(Eventually(
        [&]
        {
            demod.GetStatus(&status);
            return status.BitProcessor.SyncedFrames <= 1;
        },
        20000))
        << "frames after the reset " << status.BitProcessor.SyncedFrames;
    send(split + kBuffer, samples.size());
    EXPECT_TRUE(Eventually(
        [&]
        {
            demod.GetStatus(&status);
            return status.BitProcessor.SyncedFrames >= 5;
        },
        20000))
        << "frames after the reset " << status.BitProcessor.SyncedFrames;
    EXPECT_LE(status.BitProcessor.SyncedFrames, 9u);
    EXPECT_GE(framesBefore, 10u);

    // Stop within the thread base's limit, and the device closed first.
    const auto begin = std::chrono::steady_clock::now();
    demod.Stop();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - begin)
                          .count();
    EXPECT_LT(took, 8000);
    EXPECT_TRUE(source.WaitForCode(DataSource::CLOSEDATASOURCE, 1, 1000));
    EXPECT_TRUE(source.WaitForDisconnections(1, 1000));
}
