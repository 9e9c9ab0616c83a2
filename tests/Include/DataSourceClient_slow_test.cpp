// The data-source client's waits and pauses at their real lengths.
#include "tests/Include/DataSourceClientTestSupport.h"
#include "tests/support/ScriptedDataSource.h"

#include <gtest/gtest.h>

#include <chrono>

using dsctest::Pattern;
using dsctest::TestClient;
using dsctest::WaitForLog;
using testsupport::ScriptedDataSource;
using Clock = std::chrono::steady_clock;

namespace
{

// The result is cut to whole milliseconds, so 3999.9 ms reads as 3999. The steady clock keeps a
// change of the system time out of the measured waits.
int64_t MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class DataSourceClientSlowTest : public ::testing::Test
{
protected:
    // Members are built in this order and destroyed in reverse, so the capture exists for the
    // whole life of logToCapture.
    plat::DebugOutputCapture log;
    dsctest::LogToCapture logToCapture;
};

} // namespace

TEST_F(DataSourceClientSlowTest, ARefusedConnectIsRetriedAfterTheRetryPauseAndTheSettle)
{
    uint16_t port = 0;
    {
        // The scope ends before the client is built. Only the port number survives, with nothing
        // listening behind it, so loopback refuses the connect with 10061.
        ScriptedDataSource gone;
        port = gone.Port();
    }
    TestClient client("127.0.0.1", port, false, 48000, true);
    client.Resume();
    ASSERT_TRUE(WaitForLog(log, "Connection Error:10061\n", 3000, 1));
    // The clock starts when the first failure has been noticed in the log, not when it happened.
    // The measured gap can therefore come out slightly short, which the 50 ms below 4 s allow for.
    const auto first = Clock::now();
    ASSERT_TRUE(WaitForLog(log, "Connection Error:10061\n", 8000, 2));
    const int64_t between = MsSince(first);
    EXPECT_GE(between, 3950);
    EXPECT_LT(between, 4800);
}

TEST_F(DataSourceClientSlowTest, APeerThatStopsInsideABodyFailsAfterOneBodyWait)
{
    ScriptedDataSource source;
    TestClient client("127.0.0.1", source.Port(), false);
    client.Resume();
    ASSERT_TRUE(source.WaitForCode(DataSource::STARTAI));
    auto message = ScriptedDataSource::DataMessage(Pattern(1000, 1));
    // The header still announces 1000 body bytes, but only the 12 header bytes and 400 of the body
    // are sent. The client is left waiting for 600 bytes that never come.
    message.resize(12 + 400);
    ASSERT_TRUE(source.Send(message));
    const auto sent = Clock::now();
    // The 10 s limit lies well above the 4800 ms bound below, so a wait that is only too long
    // fails that bound and shows its real length.
    ASSERT_TRUE(source.WaitForCode(DataSource::CLOSEDATASOURCE, 1, 10000));
    const int64_t waited = MsSince(sent);
    EXPECT_GE(waited, 3950);
    EXPECT_LT(waited, 4800);
    EXPECT_TRUE(log.Contains("Read Event Error in GetNextBuffer Body\n"));
    EXPECT_TRUE(client.Buffers().empty());
    ASSERT_TRUE(source.WaitForCode(DataSource::STARTAI, 2)) << "and reconnects";
}

TEST_F(DataSourceClientSlowTest, AnUnansweredRequestFailsAfterTheReplyWait)
{
    ScriptedDataSource source;
    ScriptedDataSource::Action silent;
    silent.kind = ScriptedDataSource::Action::Silent;
    // The first open request is received but gets no reply. The one on the next connection must be
    // answered, or the STARTAI at the end would never arrive.
    source.Script(DataSource::OPENDATASOURCE, silent);
    TestClient client("127.0.0.1", source.Port(), false);
    client.Resume();
    ASSERT_TRUE(source.WaitForCode(DataSource::OPENDATASOURCE));
    const auto sent = Clock::now();
    ASSERT_TRUE(source.WaitForDisconnections(1, 10000));
    const int64_t waited = MsSince(sent);
    EXPECT_GE(waited, 3950);
    EXPECT_LT(waited, 4800);
    // 258 is WAIT_TIMEOUT, so the wait ran out. A wait ended by a stop logs 0 here instead.
    EXPECT_TRUE(log.Contains("Unexpected error in WaitAckInputSocket:258\n"));
    ASSERT_TRUE(source.WaitForCode(DataSource::STARTAI, 1)) << "the next connection goes through";
}

// A listener whose accept queue is full drops new handshakes, so the
// client's connect never completes.
TEST_F(DataSourceClientSlowTest, AConnectThatNeverCompletesFailsAfterTheConnectWait)
{
    plat::WsaData data;
    plat::WSAStartup(0x0202, &data);
    const plat::Socket listener = plat::socket(plat::kAfInet, plat::kSockStream, 0);
    plat::SockAddrIn address;
    address.address = plat::HostToNet32(0x7F000001u);
    ASSERT_EQ(plat::bind(listener, address), 0);
    ASSERT_EQ(plat::listen(listener, 0), 0);
    // No port was chosen for the bind, so the one the system assigned is read back for the fillers
    // and the client.
    plat::SockAddrIn bound;
    plat::getsockname(listener, &bound);
    std::vector<plat::Socket> fillers;
    for (int i = 0; i < 4; ++i)
    {
        plat::Socket s = plat::socket(plat::kAfInet, plat::kSockStream, 0);
        // Non-blocking, so a filler whose handshake is dropped does not hold up the test in
        // connect.
        uint32_t nonBlocking = 1;
        plat::ioctlsocket(s, plat::kFionbio, &nonBlocking);
        plat::connect(s, bound);
        fillers.push_back(s);
    }
    // Gives the fillers time to occupy the accept queue before the client tries. Nothing in this
    // test calls accept, so the queue does not drain.
    plat::Sleep(200);
    {
        // The inner scope destroys the client before the listener and the fillers are closed, so
        // the queue stays full for as long as the client runs.
        TestClient client("127.0.0.1", plat::NetToHost16(bound.port), false);
        client.Resume();
        ASSERT_TRUE(WaitForLog(log, "waiting for connect\n", 3000));
        const auto started = Clock::now();
        ASSERT_TRUE(WaitForLog(log, "Connection Error:10060\n", 8000));
        const int64_t waited = MsSince(started);
        EXPECT_GE(waited, 3950);
        EXPECT_LT(waited, 4800);

        // A stop during that wait ends it at once.
        ASSERT_TRUE(WaitForLog(log, "waiting for connect\n", 3000, 2));
        const auto stopping = Clock::now();
        EXPECT_TRUE(client.Stop());
        // Without the early end, the stop would take about as long as the 4 s connect wait
        // measured above.
        EXPECT_LT(MsSince(stopping), 1000);
    }
    for (plat::Socket s : fillers)
    {
        plat::closesocket(s);
    }
    plat::closesocket(listener);
    plat::WSACleanup();
}
