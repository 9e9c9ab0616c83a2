/*
 * Drives CNonBlockServer over real loopback connections and checks what it returns, the exact text
 * it prints, and which sockets and flags it is left with. Most tests begin with the fixture's
 * Connect, which yields an accepted client; WaitFor then holds until a socket event has arrived,
 * because the server's own calls do not wait for one. Errors that are hard to cause for real are
 * injected through socket_faults and cleared after each test. Printed text is collected by
 * Capture, while log lines are looked up in the debugger output held by the fixture.
 */
#include "datasource/NonBlockServer.h"
#include "platform/debug_output.h"
#include "source/LogFacility.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace plat;
using testsupport::Client;

namespace
{

// What one call wrote to standard output and standard error.
struct Output
{
    std::string out;
    std::string err;
};

// The callable may hold expectations of its own, but their failure messages go to standard output
// too and so end up in the captured text. Calls must not be nested, as gtest allows one capture
// per stream at a time.
template <typename F> Output Capture(F f)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    std::fflush(stdout);
    Output o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

// Opening on "0" lets the system choose the port, so it has to be asked for afterwards. The
// address holds it in network byte order.
uint16_t PortOf(Socket s)
{
    SockAddrIn a;
    EXPECT_EQ(getsockname(s, &a), 0);
    return NetToHost16(a.port);
}

class NonBlockServerTest : public testing::Test
{
protected:
    NonBlockServerTest() : log(CLogFacility::kDebuggerOutput, 0, nullptr, false)
    {
        log.SetLevel(10);
    }
    // Injected faults are set through free functions and not through the fixture, so one left
    // unused could otherwise strike a later test.
    void TearDown() override { socket_faults::Clear(); }

    // Listens on an ephemeral port, connects a client and accepts it.
    void Connect()
    {
        // The client connects before Accept is called because Accept does not wait: with nobody
        // queued it returns -1.
        ASSERT_GE(server.Open("0"), 0);
        client = std::make_unique<Client>(PortOf(server.GetListenSocket()));
        ASSERT_TRUE(client->Connected());
        ASSERT_GE(server.Accept(), 0);
        ASSERT_NE(server.GetClientSocket(), kInvalidSocket);
    }

    // Waits until the client socket reports one of mask.
    void WaitFor(int32_t mask)
    {
        Event ev(true, false);
        ASSERT_EQ(WSAEventSelect(server.GetClientSocket(), &ev, mask), 0);
        ASSERT_EQ(WaitForSingleObject(ev, 5000), kWaitObject0);
        // The event is a local object, so the socket must be detached from it before it goes out
        // of scope.
        ASSERT_EQ(WSAEventSelect(server.GetClientSocket(), nullptr, 0), 0);
    }

    // The capture is declared before the log, and the log before the server that keeps its
    // address, so each outlives what depends on it.
    DebugOutputCapture logged;
    CLogFacility log;
    CNonBlockServer server{&log};
    std::unique_ptr<Client> client;
};

// The i / 251 term keeps the pattern from repeating every 256 bytes. Byte 0 is 0, but byte 256 is
// 1792 + 1 = 1793, which is 1 after the cast, so a lost or doubled block of 256 shows up in a
// comparison.
std::vector<uint8_t> Message(size_t n)
{
    std::vector<uint8_t> m(n);
    for (size_t i = 0; i < n; ++i)
    {
        m[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    return m;
}

} // namespace

TEST_F(NonBlockServerTest, ServesOneNonBlockingClient)
{
    Connect();
    EXPECT_TRUE(socket_faults::IsNonBlocking(server.GetListenSocket()));
    EXPECT_TRUE(socket_faults::IsNonBlocking(server.GetClientSocket())) << "inherited";
    EXPECT_TRUE(server.CanWrite());

    const char request[] = "\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00";
    ASSERT_EQ(send(client->Handle(), request, 12, 0), 12);
    WaitFor(kFdRead);
    char peek[16];
    // Peeking leaves the bytes queued, so the Read below still gets all 12.
    EXPECT_EQ(server.Peek(peek, 12), 12);
    char buffer[16];
    // The filler makes the clearing visible: only 12 bytes arrive, so buffer[12] would still be
    // 0x55 if Read had not zeroed the whole 16 first.
    std::memset(buffer, 0x55, sizeof buffer);
    EXPECT_EQ(server.Read(buffer, 16), 12);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[12], 0) << "the buffer is cleared before the receive";

    EXPECT_EQ(server.Write("reply", 5), 5);
    auto got = client->Read(5);
    EXPECT_EQ(std::string(got.begin(), got.end()), "reply");

    client->Close();
    WaitFor(kFdClose);
    // An orderly end by the client reads as 0, which sets it apart from the -1 given for an error
    // or for having no client.
    EXPECT_EQ(server.Read(buffer, 12), 0);
    EXPECT_EQ(server.Close(), 1);
    EXPECT_EQ(server.GetClientSocket(), kInvalidSocket);
    EXPECT_EQ(server.GetListenSocket(), kInvalidSocket);
}

TEST_F(NonBlockServerTest, NothingToDoGivesMinusOneSilently)
{
    char buffer[4];
    Output o = Capture(
        [&]
        {
            EXPECT_EQ(server.Close(), 1); // no socket at all
            EXPECT_EQ(server.Read(buffer, 4), -1);
            EXPECT_EQ(server.Write("x", 1), -1);
        });
    EXPECT_EQ(o.out + o.err, "");

    Connect();
    // With the flag off, Write gives up before sending, though the connection is fine. The short
    // wait on the client's side confirms that no byte went out.
    server.SetCanWrite(false);
    o = Capture([&] { EXPECT_EQ(server.Write("x", 1), -1); });
    EXPECT_EQ(o.out + o.err, "");
    EXPECT_FALSE(client->Readable(50)) << "nothing was sent";
    EXPECT_EQ(server.Close(), 1);
    EXPECT_FALSE(server.CanWrite()) << "Close leaves the flag";
}

TEST_F(NonBlockServerTest, SendErrorsWithNothingSent)
{
    Connect();
    // Kept aside because the server forgets its client socket after the second fault, and the test
    // still has to close it.
    const Socket accepted = server.GetClientSocket();
    // A full socket before the first byte is not fatal: the connection stays and only the write
    // flag drops. Nothing was sent, so the whole message can be tried again once the caller has
    // set the flag.
    socket_faults::FailSends(accepted, kWsaEWouldBlock, 1);
    Output o = Capture([&] { EXPECT_EQ(server.Write("abc", 3), -1); });
    EXPECT_EQ(o.err, "ERROR - CTCP_IP_Base::Write - Return error msg::10035 for send()\n");
    EXPECT_EQ(o.out, "Just set write flag to false\n");
    EXPECT_FALSE(server.CanWrite());
    EXPECT_TRUE(logged.Contains("ERROR - CTCP_IP_Base::Write - for send()"));
    server.SetCanWrite(true);
    EXPECT_EQ(server.Write("abc", 3), 3);

    socket_faults::FailSends(accepted, kWsaENotSock, 1);
    o = Capture([&] { EXPECT_EQ(server.Write("abc", 3), -1); });
    EXPECT_EQ(o.err, "ERROR - CTCP_IP_Base::Write - Return error msg::10038 for send()\n");
    EXPECT_EQ(o.out, "Just set socket to invalid\n");
    EXPECT_EQ(server.GetClientSocket(), kInvalidSocket);
    // The error was injected, so the descriptor is really still open, and the server no longer
    // holds it.
    closesocket(accepted);
}

TEST_F(NonBlockServerTest, ShortSendsStillDeliverTheWholeMessage)
{
    Connect();
    const auto message = Message(100000);
    // At 1000 bytes a send, the 100000 bytes need at least 100 sends, so Write has to loop and
    // move on by what each one took.
    socket_faults::LimitSends(server.GetClientSocket(), 1000, 1000);
    EXPECT_EQ(server.Write(message.data(), static_cast<int>(message.size())), 100000);
    EXPECT_EQ(client->Read(message.size()), message);
}

TEST_F(NonBlockServerTest, AFullSocketIsWaitedForOnceTheMessageHasBegun)
{
    Connect();
    // Far more than the socket buffers hold, so send stops part-way and
    // the rest goes out as the client reads.
    const auto message = Message(8 << 20);
    std::vector<uint8_t> got;
    // The reader starts 100 ms late, giving Write time to fill the buffers and run into a full
    // socket part-way through its 8388608 bytes.
    std::thread reader(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            got = client->Read(message.size(), 10000);
        });
    server.SetWriteTimeout(5000);
    EXPECT_EQ(server.Write(message.data(), static_cast<int>(message.size())),
              static_cast<int>(message.size()));
    // Joined before got is compared, since the other thread writes it.
    reader.join();
    EXPECT_TRUE(got == message);
    // A full socket met in mid-message is waited out inside Write and leaves the flag set, unlike
    // one met before the first byte.
    EXPECT_TRUE(server.CanWrite());
}

TEST_F(NonBlockServerTest, AClientThatTakesNoMoreLosesTheConnection)
{
    Connect();
    const auto message = Message(8 << 20);
    // The client never reads here, so the wait runs out. Part of the message has already gone and
    // -1 does not say how much, so the stream cannot be resumed and the client is dropped.
    server.SetWriteTimeout(100);
    Output o = Capture(
        [&] { EXPECT_EQ(server.Write(message.data(), static_cast<int>(message.size())), -1); });
    EXPECT_EQ(o.err, "ERROR - CTCP_IP_Base::Write - Return error msg::10060 for send()\n");
    EXPECT_EQ(o.out, "Just set socket to invalid\n");
    EXPECT_EQ(server.GetClientSocket(), kInvalidSocket);
    // Only the client is lost; the listening socket stays for the next one.
    EXPECT_NE(server.GetListenSocket(), kInvalidSocket);
    size_t before = 0;
    EXPECT_TRUE(client->WaitClosed(5000, &before));
    EXPECT_LT(before, message.size()) << "the client sees an end, not a whole message";
}

TEST_F(NonBlockServerTest, AResetPeerDropsTheClient)
{
    Connect();
    // A reset, unlike an orderly close, makes the receive fail with 10054, and Read then gives up
    // the client socket itself.
    client->Reset();
    WaitFor(kFdClose);
    char buffer[12];
    Output o = Capture([&] { EXPECT_EQ(server.Read(buffer, 12), -1); });
    EXPECT_EQ(o.err, "ERROR - CTCP_IP_Base::Read - Returned error msg::10054 for recv()\n");
    EXPECT_EQ(server.GetClientSocket(), kInvalidSocket);
    EXPECT_TRUE(logged.Contains("ERROR - CTCP_IP_Base::Read - for recv()"));
    EXPECT_NE(server.GetListenSocket(), kInvalidSocket);
}

TEST_F(NonBlockServerTest, OpenAndAcceptFailures)
{
    ASSERT_GE(server.Open("0"), 0);
    // A named string, because the table below keeps only a pointer to its characters.
    const std::string inUse = std::to_string(PortOf(server.GetListenSocket()));
    struct Row
    {
        const char* port;
        const char* err;
    } rows[] = {
        {inUse.c_str(), "ERROR - CNonBlockServer::Open - 10048, Failed to bind\n"},
        {"70000", "ERROR - CNonBlockServer::Open - 10022, Failed to bind\n"},
        {"50x", "ERROR - CNonBlockServer::Open - 10022, Failed to bind\n"},
        {"", "ERROR - CNonBlockServer::Open - 10022, Failed to bind\n"},
    };
    for (const Row& r : rows)
    {
        CNonBlockServer other(&log);
        Output o = Capture([&] { EXPECT_EQ(other.Open(r.port), -1) << r.port; });
        EXPECT_EQ(o.err, r.err) << r.port;
        // A failed bind leaves the new socket in the object, so the caller still has to call
        // Close.
        EXPECT_NE(other.GetListenSocket(), kInvalidSocket) << "kept until Close";
        EXPECT_EQ(other.Close(), 1);
    }
    EXPECT_TRUE(logged.Contains("ERROR - CNonBlockServer::Open - Failed to bind"));

    // The listening socket does not block, so an empty queue comes back at once as 10035, would
    // block, and is reported like any other failure.
    Output o = Capture([&] { EXPECT_EQ(server.Accept(), -1); }); // nobody waiting
    EXPECT_EQ(o.err, "ERROR - CNonBlockServer::Accept - 10035 with call accept()\n");
    EXPECT_TRUE(logged.Contains("ERROR - CNonBlockServer::Accept - failed"));
    EXPECT_EQ(server.GetClientSocket(), kInvalidSocket);

    CNonBlockServer third(nullptr); // no log object: the standard-error line only
    // Failing to set this option is reported but not fatal: Open still succeeds.
    socket_faults::FailSetsockopts(kWsaENoProtoOpt, 1);
    o = Capture([&] { EXPECT_GE(third.Open("0"), 0); });
    EXPECT_EQ(o.err, "ERROR - Failed to set no delay\n") << "and goes on";
}

// A process out of descriptors (a real limit, not a fault seam) cannot make
// the listening socket: the standard-error line and both log lines, and no
// socket is kept.
TEST_F(NonBlockServerTest, NoDescriptorLeftForTheListeningSocket)
{
    // The same calls once with descriptors to spare: the sanitizers check
    // each object's type the first time, and that check needs descriptors.
    ASSERT_GE(server.Open("0"), 0);
    EXPECT_EQ(server.Close(), 1);
    log.Log(10, "descriptors to spare\n");

    // Captured by hand and not through Capture, because capturing needs descriptors of its own. It
    // starts before the probe, so those are already counted, and the text is fetched only after
    // the limit is restored.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // dup returns the lowest free descriptor, so everything below it is in use. If it gives 7, a
    // limit of 7 allows only 0 to 6, and the next socket cannot be made.
    const int probe = dup(0);
    ASSERT_GE(probe, 0);
    close(probe);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(probe); // the lowest free descriptor is over the limit
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const int result = server.Open("0");
    // Restored straight after the call, before any result is checked, so that the checks and their
    // output can open files again.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, "ERROR - CNonBlockServer::Open - TCP/IP Server: Invalid Socket\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(server.GetListenSocket(), kInvalidSocket);
    EXPECT_TRUE(logged.Contains("ERROR - CNonBlockServer::Open - Invalid Socket"));
    EXPECT_TRUE(logged.Contains("ERROR - CNonBlockServer::Open - Failed to create socket"));
    EXPECT_GE(server.Open("0"), 0) << "works again once descriptors are free";
}

TEST_F(NonBlockServerTest, DestructionClosesBothSockets)
{
    auto owned = std::make_unique<CNonBlockServer>(&log);
    ASSERT_GE(owned->Open("0"), 0);
    Client peer(PortOf(owned->GetListenSocket()));
    ASSERT_GE(owned->Accept(), 0);
    // No Close is called first, so the end seen by the peer comes from the destructor alone.
    owned.reset();
    EXPECT_TRUE(peer.WaitClosed(5000));
}
