// The bit processor thread with its real outputs: a TCP data client on the
// loopback address and a pseudo-terminal standing in for the serial port.
// Streams come from the test transmitter.
#include "EmwinBitProcessor/EmwinBitProcessor.h"

#include "platform/debug_output.h"
#include "tests/support/CodingTransmitter.h"
#include "tests/support/Eventually.h"
#include "tests/support/FrameStream.h"
#include "tests/support/FskTransmitter.h"
#include "tests/support/Loopback.h"
#include "tests/support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

using testsupport::Client;
using testsupport::Eventually;
using testtx::Block;
using testtx::FrameStream;

constexpr uint32_t kComPort = 7;
constexpr uint32_t kPatienceMs = 10000;

class BitProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.Valid());
        m_link.PointAt(m_pty.SlavePath());
    }
    void TearDown() override { m_processor.reset(); }

    void Configure(uint32_t format, uint16_t port = 0)
    {
        _EMWINBitProcessorConfig& s = m_record.Settings;
        s.Format = format;
        s.SerialPort = kComPort;
        std::strcpy(s.ServerHostIP, "127.0.0.1");
        s.TCPPort = port != 0 ? port : testsupport::FreeLoopbackPort();
        s.SearchThreshold = 0;
        s.CheckLockThreshold = 6;
        s.CheckFrames = 0;
        s.FlyWheelFrames = 4;
    }
    EmwinBitProcessor& Start(uint32_t format)
    {
        Configure(format);
        m_processor.reset(EmwinBitProcessor::Create(&m_record));
        EXPECT_NE(m_processor, nullptr);
        return *m_processor;
    }
    // A data client that the server has counted, so it receives every block
    // output from now on.
    Client& Connect()
    {
        auto c = testsupport::ConnectCounted(
            m_record.Settings.TCPPort, [&] { return m_processor->GetConnectionCount(); },
            m_clients.size() + 1);
        EXPECT_NE(c, nullptr) << "no data client could connect";
        m_clients.push_back(c ? std::move(c) : std::make_unique<Client>(m_record.Settings.TCPPort));
        return *m_clients.back();
    }
    void Feed(std::span<const uint8_t> soft, size_t packet)
    {
        for (size_t at = 0; at < soft.size(); at += packet)
        {
            const size_t n = std::min(packet, soft.size() - at);
            m_processor->Send(soft.data() + at, static_cast<uint32_t>(n), 0);
        }
    }
    _EMWINBitProcessorStatus Status()
    {
        _EMWINBitProcessorStatus s;
        m_processor->CopyStatus(&s);
        return s;
    }

    testsupport::WinsockScope m_winsock;
    PseudoTerminal m_pty;
    ComPortLink m_link{kComPort};
    _EMWINBitProcessorStruct m_record{};
    std::vector<std::unique_ptr<Client>> m_clients;
    std::unique_ptr<EmwinBitProcessor> m_processor;
};

struct NullSink : CDecodedBlockSink
{
    bool Output(const uint8_t*, uint32_t) override { return true; }
    uint32_t SerialBytesWritten() override { return 0; }
};

FrameStream OqpskStream(uint64_t seed)
{
    const std::vector<testtx::FrameSpec> specs = {
        {0, 0}, {63, 0}, {0, 1}, {0, 2, 0x3FFE}, {0, 3}, {63, 1}, {0, 4, 500}, {0, 5},
    };
    return testtx::MakeFrameStream(specs, seed);
}

Block FskCharacters()
{
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += "ZCZC FPUS51 KBOX " + std::to_string(i) + " NNNN\r\n";
    return Block(text.begin(), text.end());
}

Block FskSoft(const Block& chars)
{
    return testtx::FskSoft(testtx::FskScramble(testtx::FrameAsync(chars, 1, 40)));
}

} // namespace

TEST(EmwinBitProcessorCreate, NullRecordIsRefused)
{
    try
    {
        EmwinBitProcessor::Create(nullptr);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Couldn't create processor - Invalid EMWINStruct");
    }
}

// Construction zeroes the synchroniser's block at once; the thread's start
// zeroes the whole status.
TEST_F(BitProcessorTest, StatusIsZeroOnceTheThreadRuns)
{
    Configure(CBitProcessorChain::kOqpsk);
    std::memset(&m_record.Status, 0xAB, sizeof(m_record.Status));
    m_processor = std::make_unique<EmwinBitProcessor>(&m_record);
    _EMWINFrameSyncStatus zeroSync{};
    EXPECT_EQ(std::memcmp(&m_record.Status.FrameSync, &zeroSync, sizeof(zeroSync)), 0);
    EXPECT_EQ(m_record.Status.SyncedFrames, 0xABABABABu);

    m_processor->Resume();
    _EMWINBitProcessorStatus zero{};
    EXPECT_TRUE(Eventually([&] { return std::memcmp(&zero, &m_record.Status, sizeof(zero)) == 0; },
                           kPatienceMs));
    const _EMWINBitProcessorStatus s = Status();
    EXPECT_EQ(std::memcmp(&zero, &s, sizeof(zero)), 0);
}

// Packets of one symbol (the default packet size), 1024 and 20000 bytes:
// the data fields of the data frames, byte for byte, on a TCP client and on
// the serial line at 19200 bit/s; fill frames are only counted.
TEST_F(BitProcessorTest, OqpskStreamReachesTheDataClientAndTheSerialLine)
{
    const FrameStream s = OqpskStream(1);
    const Block soft = testtx::Transmit(s.bytes);
    const Block expected = testtx::ExpectedBytes(s);
    for (size_t packet : {size_t{1}, size_t{1024}, size_t{20000}})
    {
        Start(CBitProcessorChain::kOqpsk);
        Client& client = Connect();
        Feed(soft, packet);
        EXPECT_EQ(client.Read(expected.size(), kPatienceMs), expected) << "packet " << packet;
        EXPECT_EQ(m_pty.Read(expected.size(), 5000), expected) << "packet " << packet;
        ASSERT_TRUE(
            Eventually([&] { return Status().SyncedFrames == s.specs.size(); }, kPatienceMs))
            << packet;
        const _EMWINBitProcessorStatus st = Status();
        EXPECT_EQ(st.FillFrames, 2u) << packet;
        // The serial thread's count as it stood when the last frame went
        // out: it may lag by the frames still waiting for the line.
        EXPECT_LE(st.NBytes, expected.size()) << packet;
        EXPECT_EQ(st.NBytesFsk, 0u) << packet;
        EXPECT_EQ(st.VirtualChannels[0].LastCounter, 5u) << packet;
        EXPECT_EQ(m_processor->RejectedFrames() + m_processor->HeldFrames(), 0u) << packet;
        const termios t = m_pty.SlaveSettings();
        EXPECT_EQ(cfgetospeed(&t), B19200) << packet;
        m_processor.reset();
        m_clients.clear();
    }
}

TEST_F(BitProcessorTest, FskCharactersReachTheDataClientAndTheSerialLine)
{
    const Block chars = FskCharacters();
    Start(CBitProcessorChain::kFsk);
    Client& client = Connect();
    Feed(FskSoft(chars), 333);
    EXPECT_EQ(client.Read(chars.size(), kPatienceMs), chars);
    EXPECT_EQ(m_pty.Read(chars.size(), 5000), chars);
    const termios t = m_pty.SlaveSettings();
    EXPECT_EQ(cfgetospeed(&t), B9600);
    const _EMWINBitProcessorStatus st = Status();
    EXPECT_EQ(st.NBytes, 0u);
    EXPECT_EQ(st.SyncedFrames + st.DecodedBits, 0u);
}

TEST_F(BitProcessorTest, TwoDataClientsReceiveTheSameStream)
{
    const FrameStream s = OqpskStream(2);
    const Block expected = testtx::ExpectedBytes(s);
    Start(CBitProcessorChain::kOqpsk);
    Client& a = Connect();
    Client& b = Connect();
    Feed(testtx::Transmit(s.bytes), 4096);
    EXPECT_EQ(a.Read(expected.size(), kPatienceMs), expected);
    EXPECT_EQ(b.Read(expected.size(), kPatienceMs), expected);
}

// A reset requested between blocks is taken before the next block, in
// both formats: the whole status is zero, and the counters start again.
TEST_F(BitProcessorTest, ClearStatusIsTakenBeforeTheNextOqpskBlock)
{
    const FrameStream s = testtx::MakeFrameStream(testtx::Sequence(8), 3);
    const Block soft = testtx::Transmit(s.bytes);
    Start(CBitProcessorChain::kOqpsk);
    const size_t firstPart = 3 * 16384 + 8000; // inside frame 3
    Feed(std::span(soft).first(firstPart), 1024);
    // Every block of the first part processed: the bits the chain alone
    // decodes from them.
    _EMWINBitProcessorStatus reference{};
    CBitProcessorChain chain(CBitProcessorChain::kOqpsk, m_record.Settings, &reference);
    NullSink sink;
    for (size_t at = 0; at < firstPart; at += 1024)
        chain.Process(soft.data() + at,
                      static_cast<uint32_t>(std::min<size_t>(1024, firstPart - at)), sink);
    ASSERT_EQ(reference.SyncedFrames, 3u);
    ASSERT_TRUE(
        Eventually([&] { return Status().DecodedBits == reference.DecodedBits; }, kPatienceMs));
    ASSERT_EQ(Status().SyncedFrames, 3u);

    m_processor->ClearStatus();
    _EMWINBitProcessorStatus expected{};
    {
        // Before the thread has seen another packet: a copy taken now must
        // not bring the old counters back.
        const _EMWINBitProcessorStatus st = Status();
        EXPECT_EQ(std::memcmp(&st, &expected, sizeof(st)), 0) << "zero at once";
    }
    const uint8_t two[2] = {0, 255}; // held back by the channel: decodes nothing
    m_processor->Send(two, 2, 0);
    ASSERT_TRUE(Eventually(
        [&]
        {
            const _EMWINBitProcessorStatus st = Status();
            expected.AvgEsN0 = st.AvgEsN0;
            return std::memcmp(&st, &expected, sizeof(st)) == 0;
        },
        kPatienceMs));

    // Frame 3 is lost to the fresh search; 4 to 7 are counted from zero.
    Feed(std::span(soft).subspan(firstPart + 2), 1024);
    ASSERT_TRUE(Eventually([&] { return Status().SyncedFrames == 4; }, kPatienceMs));
    const _EMWINBitProcessorStatus st = Status();
    EXPECT_LT(st.DecodedBits, 5u * 8192);
    EXPECT_EQ(st.GapEvents, 0u);
    EXPECT_EQ(st.VirtualChannels[0].LastCounter, 7u);
}

TEST_F(BitProcessorTest, ClearStatusIsTakenBeforeTheNextFskBlock)
{
    // One continuous stream (the descrambler carries its state from block to
    // block): rounds of characters, each followed by two idle stretches of
    // stop bits that make no character.
    constexpr size_t kRounds = 50;
    constexpr size_t kIdleBits = 400;
    const Block chars = FskCharacters();
    Block bits(kIdleBits, 1);
    for (size_t r = 0; r < kRounds; ++r)
    {
        const Block round = testtx::FrameAsync(chars, 1, 0);
        bits.insert(bits.end(), round.begin(), round.end());
        bits.insert(bits.end(), 2 * kIdleBits, 1);
    }
    const Block soft = testtx::FskSoft(testtx::FskScramble(bits));
    const auto part = [&](size_t from, size_t n) { return std::span(soft).subspan(from, n); };

    Start(CBitProcessorChain::kFsk);
    // The byte count the status copies lags the serial thread by a block:
    // send until it shows.
    size_t at = 0;
    for (size_t r = 0; r < kRounds; ++r)
    {
        const size_t first =
            r == 0 ? kIdleBits + 10 * chars.size() + kIdleBits : 10 * chars.size() + kIdleBits;
        Feed(part(at, first), 4096);
        at += first;
        ASSERT_EQ(m_pty.Read(chars.size(), 5000), chars) << "round " << r;
        if (Status().NBytesFsk != 0)
            break;
        Feed(part(at, kIdleBits), 4096);
        at += kIdleBits;
        plat::Sleep(10);
    }
    ASSERT_GT(Status().NBytesFsk, 0u);

    m_processor->ClearStatus();
    Feed(part(at, kIdleBits), 4096);
    EXPECT_TRUE(Eventually([&] { return Status().NBytesFsk == 0; }, kPatienceMs));
    _EMWINBitProcessorStatus zero{};
    const _EMWINBitProcessorStatus st = Status();
    EXPECT_EQ(std::memcmp(&st, &zero, sizeof(zero)), 0);
    EXPECT_TRUE(m_pty.Read(1, 300).empty());
}

// Blocks still queued when Stop is called never reach an output, nor do
// blocks sent after it.
TEST_F(BitProcessorTest, NothingIsOutputAfterStop)
{
    const FrameStream s = testtx::MakeFrameStream(testtx::Sequence(12), 4);
    const Block soft = testtx::Transmit(s.bytes);
    const Block expected = testtx::ExpectedBytes(s);
    Start(CBitProcessorChain::kOqpsk);
    Client& client = Connect();
    Feed(std::span(soft).first(3 * 16384), 16384);
    ASSERT_EQ(client.Read(2 * 884, kPatienceMs).size(), 2u * 884);
    Feed(std::span(soft).subspan(3 * 16384), 64);
    m_processor->Stop();

    size_t tcpBytes = 0;
    EXPECT_TRUE(client.WaitClosed(kPatienceMs, &tcpBytes)); // the server has stopped
    EXPECT_EQ(tcpBytes % 884, 0u);
    const Block serial = m_pty.Read(expected.size(), 500);
    EXPECT_EQ(serial.size() % 884, 0u);
    EXPECT_TRUE(std::equal(serial.begin(), serial.end(), expected.begin()));

    m_processor->Send(soft.data(), 16384, 0);
    EXPECT_TRUE(m_pty.Read(1, 300).empty());
    m_processor->Stop(); // twice is harmless
}

// A reader copying the status while blocks go through sees it whole: the
// frame counts of one snapshot agree with its channel counters.
TEST_F(BitProcessorTest, CopyStatusGivesAConsistentSnapshot)
{
    std::vector<testtx::FrameSpec> specs;
    for (uint32_t i = 0; i < 24; ++i)
        specs.push_back({static_cast<uint8_t>(i % 2 ? 63 : 0), i / 2});
    const FrameStream s = testtx::MakeFrameStream(specs, 5);
    Start(CBitProcessorChain::kOqpsk);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> copies{0};
    std::thread reader(
        [&]
        {
            while (!done.load())
            {
                const _EMWINBitProcessorStatus st = Status();
                const _EMWINVirtualChannelStatus& d = st.VirtualChannels[0];
                const _EMWINVirtualChannelStatus& f = st.VirtualChannels[63];
                const uint32_t data = d.Seen ? d.LastCounter + 1 : 0;
                const uint32_t fill = f.Seen ? f.LastCounter + 1 : 0;
                if (st.SyncedFrames != data + fill || st.FillFrames != fill)
                    ++torn;
                ++copies;
            }
        });
    Feed(testtx::Transmit(s.bytes), 1024);
    EXPECT_TRUE(Eventually([&] { return Status().SyncedFrames == specs.size(); }, kPatienceMs));
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(copies.load(), 0);
}
