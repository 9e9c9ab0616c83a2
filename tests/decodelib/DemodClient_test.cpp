// The reconnecting raw-symbol client against scripted loopback servers: what
// it counts, what it hands its bit processor, and how it stops.
#include "decodelib/DemodClient.h"

#include "EmwinBitProcessor/BitProcessorChain.h"
#include "EmwinBitProcessor/EmwinBitProcessor.h"
#include "tests/decodelib/DecodeLibTestSupport.h"
#include "tests/support/FskTransmitter.h"
#include "tests/support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace
{

using decodetest::Bytes;
using decodetest::kNoSerialLine;
using decodetest::kPatienceMs;
using decodetest::RawServer;
using testsupport::Eventually;

constexpr uint32_t kShortPauseMs = 50;

// Records what each read hands on, then hands it on as the client would.
class RecordingClient : public CDemodClient
{
public:
    using CDemodClient::CDemodClient;
    ~RecordingClient() override { CThreadBase::Stop(); }

    std::vector<Bytes> Blocks()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_blocks;
    }
    // The first read waits until the test lets it go.
    void HoldFirstRead() { m_hold = true; }
    void ReleaseFirstRead() { m_hold = false; }

protected:
    void HandOn(const uint8_t* data, uint32_t length) override
    {
        while (m_hold.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_blocks.emplace_back(data, data + length);
        }
        CDemodClient::HandOn(data, length);
    }

private:
    std::mutex m_lock;
    std::vector<Bytes> m_blocks;
    std::atomic<bool> m_hold{false};
};

class DemodClientTest : public ::testing::Test
{
protected:
    void Fill(uint32_t format, const char* host, uint16_t port, uint16_t serial = kNoSerialLine)
    {
        decodetest::FillSettings(m_record, format, serial, testsupport::FreeLoopbackPort(), host,
                                 port);
    }
    template <class Client = CDemodClient> Client& Make()
    {
        auto* c = new Client(&m_record);
        c->SetRetryPause(kShortPauseMs);
        m_client.reset(c);
        return *c;
    }

    testsupport::WinsockScope m_winsock;
    _EMWINBitProcessorStruct m_record{};
    std::unique_ptr<CDemodClient> m_client;
};

size_t Entries(const char* folder)
{
    size_t n = 0;
    if (DIR* d = opendir(folder))
    {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

size_t OpenDescriptors()
{
    return Entries("/proc/self/fd");
}

size_t Threads()
{
    return Entries("/proc/self/task");
}

} // namespace

// Nobody listens: every attempt is a failed connect, a pause apart, and the
// client never reads as connected.
TEST_F(DemodClientTest, NoListenerCountsFailedConnects)
{
    Fill(CBitProcessorChain::kOqpsk, "127.0.0.1", testsupport::FreeLoopbackPort());
    CDemodClient& c = Make();
    // Asked all the while from another thread, as a program asks: a socket
    // whose connect failed, or one being replaced, never reads as connected.
    std::atomic<bool> done{false};
    std::atomic<int> connected{0};
    std::thread watcher(
        [&]
        {
            while (!done.load())
                connected += c.IsConnected() ? 1 : 0;
        });
    c.Start();
    EXPECT_TRUE(Eventually([&] { return c.GetFailedConnectCount() >= 3; }, kPatienceMs));
    done = true;
    watcher.join();
    EXPECT_EQ(connected.load(), 0);
    EXPECT_FALSE(c.IsConnected());
    EXPECT_EQ(c.GetCloseCount(), 0u);
    EXPECT_EQ(c.GetSoftSymbolCount(), 0u);
    c.Stop();
    EXPECT_FALSE(c.IsConnected());
}

// A server that accepts and closes at once: one close per cycle, nothing
// counted as a symbol or a failed connect. After three cycles it stops
// accepting; the next connection completes in its listen queue and stays.
TEST_F(DemodClientTest, AcceptAndCloseCountsOneClosePerCycle)
{
    RawServer server;
    Fill(CBitProcessorChain::kOqpsk, "127.0.0.1", server.Port());
    CDemodClient& c = Make();
    c.Start();
    for (int i = 0; i < 3; ++i)
    {
        const plat::Socket s = server.Accept();
        ASSERT_NE(s, plat::kInvalidSocket) << "cycle " << i;
        server.Close(s);
    }
    EXPECT_TRUE(Eventually([&] { return c.GetCloseCount() == 3 && c.IsConnected(); }, kPatienceMs));
    plat::Sleep(300);
    EXPECT_EQ(c.GetCloseCount(), 3u);
    EXPECT_TRUE(c.IsConnected());
    EXPECT_EQ(c.GetFailedConnectCount(), 0u);
    EXPECT_EQ(c.GetSoftSymbolCount(), 0u);
}

// 10000 bytes in one send reach the bit processor in order, in reads of at
// most 4096 bytes; here they are FSK symbols, and the characters they carry
// come out of the serial line.
TEST_F(DemodClientTest, BurstReachesTheBitProcessorInOrderInBlocksOfAtMost4096)
{
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Valid());
    ComPortLink link(12);
    link.PointAt(pty.SlavePath());
    Bytes chars(1000);
    for (size_t i = 0; i < chars.size(); ++i)
        chars[i] = static_cast<uint8_t>('A' + i % 26);
    const Bytes soft = testtx::FskSoft(testtx::FskScramble(testtx::FrameAsync(chars, 1, 0)));
    ASSERT_EQ(soft.size(), 10000u);

    RawServer server;
    Fill(CBitProcessorChain::kFsk, "127.0.0.1", server.Port(), 12);
    auto& c = Make<RecordingClient>();
    c.Start();
    const plat::Socket s = server.Accept();
    ASSERT_NE(s, plat::kInvalidSocket);
    ASSERT_TRUE(RawServer::SendAll(s, soft));
    ASSERT_TRUE(Eventually([&] { return c.GetSoftSymbolCount() == 10000; }, kPatienceMs));

    const std::vector<Bytes> blocks = c.Blocks();
    Bytes joined;
    for (const Bytes& b : blocks)
    {
        EXPECT_LE(b.size(), CDemodClient::kReceiveBufferSize);
        joined.insert(joined.end(), b.begin(), b.end());
    }
    EXPECT_GE(blocks.size(), 3u);
    EXPECT_EQ(joined, soft);
    EXPECT_EQ(pty.Read(chars.size(), 5000), chars);
}

// The server sends and closes while the client is still busy with its
// first read: the close and the rest of the data are reported together,
// and the rest is still handed on before the connection goes.
TEST_F(DemodClientTest, BytesQueuedBehindTheCloseAreHandedOn)
{
    RawServer server;
    Fill(CBitProcessorChain::kOqpsk, "127.0.0.1", server.Port());
    auto& c = Make<RecordingClient>();
    c.HoldFirstRead();
    c.Start();
    const plat::Socket s = server.Accept();
    ASSERT_NE(s, plat::kInvalidSocket);
    Bytes data(10000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13);
    ASSERT_TRUE(RawServer::SendAll(s, data));
    server.Close(s);
    plat::Sleep(100); // the close has arrived behind the data
    c.ReleaseFirstRead();
    ASSERT_TRUE(Eventually([&] { return c.GetCloseCount() == 1; }, kPatienceMs));
    EXPECT_EQ(c.GetSoftSymbolCount(), 10000u);
    Bytes joined;
    for (const Bytes& b : c.Blocks())
        joined.insert(joined.end(), b.begin(), b.end());
    EXPECT_EQ(joined, data);
}

// The server's listen queue is full, so the connect stays pending: a stop
// abandons it at once, closes the socket and stops the bit processor, and
// nothing is counted. No descriptor is left behind by a start and a stop.
TEST_F(DemodClientTest, StopDuringAPendingConnect)
{
    RawServer server(1);
    // A queue of one takes two connections that nobody accepts; later
    // handshakes get no answer.
    testsupport::Client filler1(server.Port());
    testsupport::Client filler2(server.Port());
    ASSERT_TRUE(filler1.Connected() && filler2.Connected());
    Fill(CBitProcessorChain::kOqpsk, "127.0.0.1", server.Port());
    CDemodClient& c = Make();
    c.Start(); // the objects a first start makes once for the process
    c.Stop();

    const size_t before = OpenDescriptors();
    c.Start();
    ASSERT_NE(c.GetBitProcessor(), nullptr);
    plat::Sleep(300);
    EXPECT_FALSE(c.IsConnected());
    EXPECT_EQ(c.GetFailedConnectCount(), 0u);
    const auto t0 = std::chrono::steady_clock::now();
    c.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(c.GetBitProcessor(), nullptr);
    EXPECT_FALSE(c.HasThread());
    EXPECT_FALSE(c.IsConnected());
    EXPECT_EQ(c.GetFailedConnectCount(), 0u);
    EXPECT_EQ(c.GetCloseCount(), 0u);
    EXPECT_EQ(c.GetSoftSymbolCount(), 0u);
    EXPECT_EQ(OpenDescriptors(), before);
}

// What "Demod Host IP" may hold: a dotted address or a name connects; the
// registry default 0.0.0.0 (which Linux would take for this machine), the
// empty text and a full field without a terminator never do, and the
// thread ends at once.
TEST_F(DemodClientTest, HostTexts)
{
    struct Row
    {
        const char* what;
        std::string host;
        bool connects;
        uint32_t address; // host byte order
    };
    const Row rows[] = {
        {"dotted", "127.0.0.1", true, 0x7F000001u},
        {"name", "localhost", true, 0x7F000001u},
        {"registry default", "0.0.0.0", false, 0},
        {"empty", "", false, 0},
        {"unterminated", std::string(256, '7'), false, 0xFFFFFFFFu},
    };
    for (const Row& row : rows)
    {
        // A port with no zero byte, and a record on the heap whose every byte
        // behind the field is set: a read past the field would run off the
        // record's end (which the sanitizer build reports).
        auto server = std::make_unique<RawServer>();
        while ((server->Port() & 0xFF) == 0 || (server->Port() >> 8) == 0)
            server = std::make_unique<RawServer>();
        auto record = std::make_unique<_EMWINBitProcessorStruct>();
        std::memset(record.get(), 0x37, sizeof(*record));
        decodetest::FillSettings(*record, CBitProcessorChain::kOqpsk, kNoSerialLine,
                                 testsupport::FreeLoopbackPort(), "", server->Port());
        std::memset(record->Settings.DemodHostIP, 0, sizeof(record->Settings.DemodHostIP));
        std::memcpy(record->Settings.DemodHostIP, row.host.data(),
                    std::min(row.host.size(), sizeof(record->Settings.DemodHostIP)));
        record->Settings.SearchThreshold = 1;
        record->Settings.CheckFrames = 1;
        std::memset(record->Settings.Reserved526, 0x37, sizeof(record->Settings.Reserved526));
        CDemodClient c(record.get());
        c.SetRetryPause(kShortPauseMs);
        c.Start();
        EXPECT_EQ(plat::NetToHost32(c.GetRemoteAddress().address), row.address) << row.what;
        if (row.connects)
        {
            EXPECT_NE(server->Accept(), plat::kInvalidSocket) << row.what;
            EXPECT_TRUE(Eventually([&] { return c.IsConnected(); }, kPatienceMs)) << row.what;
        }
        else
        {
            ASSERT_TRUE(Eventually(
                [&] { return c.GetThread() == nullptr || c.GetThread()->Ended(); }, kPatienceMs))
                << row.what;
            EXPECT_FALSE(server->Pending(300)) << row.what;
            EXPECT_FALSE(c.IsConnected()) << row.what;
            EXPECT_EQ(c.GetFailedConnectCount(), 0u) << row.what;
        }
        c.Stop();
    }
}

// A null record: the bit processor's factory refuses it before anything
// connects; a stop afterwards is harmless.
TEST_F(DemodClientTest, NullRecordIsRefusedByTheBitProcessor)
{
    CDemodClient c(nullptr);
    try
    {
        c.Start();
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Couldn't create processor - Invalid EMWINStruct");
    }
    EXPECT_EQ(c.GetBitProcessor(), nullptr);
    EXPECT_FALSE(c.IsConnected());
    c.Stop();
    EXPECT_FALSE(c.HasThread());
}

// A socket that cannot be set up ends the thread, as a failed start does,
// and is closed rather than left open for as long as the process runs.
TEST_F(DemodClientTest, ASocketThatCannotBeSetUpIsClosed)
{
    Fill(CBitProcessorChain::kOqpsk, "127.0.0.1", testsupport::FreeLoopbackPort());
    CDemodClient& c = Make();
    c.SetRetryPause(1000);
    c.Start();
    ASSERT_TRUE(Eventually([&] { return c.GetFailedConnectCount() == 1; }, kPatienceMs));
    plat::Sleep(200); // within the pause: no socket open
    const size_t before = OpenDescriptors();
    plat::socket_faults::FailSetsockopts(plat::kWsaENoBufs, 1);
    ASSERT_TRUE(Eventually([&] { return c.GetThread()->Ended(); }, kPatienceMs));
    plat::socket_faults::Clear();
    EXPECT_EQ(c.GetFailedConnectCount(), 1u);
    EXPECT_FALSE(c.IsConnected());
    EXPECT_EQ(OpenDescriptors(), before);
}

// A client deleted while it runs takes its bit processor's threads with it.
TEST_F(DemodClientTest, DeletedWhileStartedLeavesNoThread)
{
    Fill(CBitProcessorChain::kOqpsk, "127.0.0.1", testsupport::FreeLoopbackPort());
    const size_t before = Threads();
    CDemodClient& c = Make();
    c.Start();
    ASSERT_TRUE(Eventually([&] { return c.GetFailedConnectCount() >= 1; }, kPatienceMs));
    EXPECT_GT(Threads(), before);
    m_client.reset();
    EXPECT_EQ(Threads(), before);
}
