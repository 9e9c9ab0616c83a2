// The data-source client's socket and Winsock start-up on loopback.
#include "source/SocketBase.h"

#include "platform/debug_output.h"
#include "source/LogFacility.h"
#include "tests/support/LogToCapture.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

using testsupport::Listener;

TEST(WinsockInit, NegotiatesVersionTwoZero)
{
    CWinsockInit winsock;
    EXPECT_TRUE(winsock.IsStarted());
    // The major version is in the low byte and the minor in the high byte, so 0x0002 is 2.0, and
    // 0x0202 in the next test is 2.2.
    EXPECT_EQ(winsock.GetVersion(), 0x0002);
}

TEST(ClientSocket, RefusesWhatCannotWork)
{
    CWinsockInit winsock;
    CClientSocket s;
    EXPECT_FALSE(s.SetVersion(0));
    EXPECT_TRUE(s.SetVersion(0x0202));
    EXPECT_FALSE(s.Connect("127.0.0.1", 5000)) << "no socket yet";
    ASSERT_TRUE(s.Create());
    EXPECT_FALSE(s.Connect("127.0.0.1", 0));
    EXPECT_EQ(s.LastError(), plat::kWsaEAddrNotAvail);
    // 70000 does not fit in 16 bits. Cut down it would become port 4464, so it has to be refused
    // before it is narrowed.
    EXPECT_FALSE(s.Connect("127.0.0.1", 70000));
    EXPECT_EQ(s.LastError(), plat::kWsaEAddrNotAvail);
    EXPECT_FALSE(s.WaitReadable(10)) << "no event selected";
}

TEST(ClientSocket, BlockingConnectSucceedsAtOnce)
{
    Listener listener;
    CWinsockInit winsock;
    CClientSocket s;
    ASSERT_TRUE(s.Create());
    EXPECT_TRUE(s.IsBlocking());
    ASSERT_TRUE(s.Connect("127.0.0.1", listener.Port()));
    const plat::Socket peer = listener.Accept();
    ASSERT_NE(peer, plat::kInvalidSocket);
    EXPECT_EQ(s.Send("abc", 3), 3);
    char got[3] = {};
    EXPECT_EQ(plat::recv(peer, got, 3, 0), 3);
    EXPECT_EQ(std::string(got, 3), "abc");
    plat::closesocket(peer);
}

TEST(ClientSocket, EventSelectedConnectCompletesThroughTheConnectEvent)
{
    Listener listener;
    CWinsockInit winsock;
    plat::Event event(false, false);
    CClientSocket s;
    ASSERT_TRUE(s.Create());
    // Selecting events turns the socket non-blocking, so the connect below returns false with
    // WSAEWOULDBLOCK, which means in progress and not failed. The outcome comes later with the
    // connect event, whose error slot is 0 on success.
    ASSERT_TRUE(s.SelectEvents(&event));
    EXPECT_FALSE(s.IsBlocking());
    EXPECT_FALSE(s.Connect("127.0.0.1", listener.Port()));
    EXPECT_EQ(s.LastError(), plat::kWsaEWouldBlock);
    ASSERT_EQ(plat::WaitForSingleObject(event, 2000), plat::kWaitObject0);
    ASSERT_TRUE(s.EnumEvents());
    EXPECT_TRUE(s.GetNetworkEvents().networkEvents & plat::kFdConnect);
    EXPECT_EQ(s.GetNetworkEvents().errorCode[plat::kFdConnectBit], 0);

    const plat::Socket peer = listener.Accept();
    ASSERT_NE(peer, plat::kInvalidSocket);
    uint32_t waitResult = 0;
    // The peer is connected but has sent nothing, so the wait must time out instead of taking the
    // earlier connect event for data.
    EXPECT_FALSE(s.WaitReadable(50, &waitResult));
    EXPECT_EQ(waitResult, plat::kWaitTimeout);
    ASSERT_EQ(plat::send(peer, "hello", 5, 0), 5);
    EXPECT_TRUE(s.WaitReadable(2000, &waitResult));
    EXPECT_EQ(waitResult, plat::kWaitObject0);
    EXPECT_EQ(s.GetAvailable(), 5u);
    char got[8];
    EXPECT_EQ(s.Receive(got, sizeof got), 5);
    // The five bytes are gone and the peer is still open, so the result is an error with
    // would-block. A 0 here would mean that the peer had closed.
    EXPECT_EQ(s.Receive(got, sizeof got), plat::kSocketError);
    EXPECT_EQ(s.LastError(), plat::kWsaEWouldBlock);
    plat::closesocket(peer);
}

TEST(ClientSocket, CloseLogsOnceAndLeavesNoSocket)
{
    Listener listener;
    CWinsockInit winsock;
    // Outlives the inner block, so a message from the socket's destructor would be counted too.
    // The second Close succeeds on a socket already closed and, like the destructor, logs nothing.
    plat::DebugOutputCapture capture;
    {
        testsupport::LogToCapture logToCapture;
        CClientSocket s;
        ASSERT_TRUE(s.Create());
        ASSERT_TRUE(s.Connect("127.0.0.1", listener.Port()));
        EXPECT_TRUE(s.Close());
        EXPECT_FALSE(s.IsOpen());
        EXPECT_TRUE(s.Close());
    }
    EXPECT_EQ(capture.Count("C:\\Projects\\EMWIN\\source\\SocketBase : closing socket\n"), 1u);
}
