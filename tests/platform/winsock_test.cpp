/*
 * Runs a Winsock-style layer over real sockets on the loopback address. The main pattern of the
 * event tests is to associate a socket with an event through WSAEventSelect, cause a condition,
 * wait for the event, and read what was recorded with WSAEnumNetworkEvents. A condition is
 * recorded once and stays silent until the matching call (accept, recv or a send that could not
 * finish) enables it again, so the tests check for silence as much as for signals. The fixture
 * brackets each test with WSAStartup and WSACleanup and closes tracked sockets and events.
 * Failures that are hard to provoke for real are injected through socket_faults.
 */
#include "platform/winsock.h"

#include "platform/thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace plat;

namespace
{

const uint32_t kLoopback = HostToNet32(0x7F000001u);

// Takes the address already in network order but the port in host order, and converts the port
// here.
SockAddrIn Address(uint32_t address, uint16_t port)
{
    SockAddrIn a;
    a.address = address;
    a.port = HostToNet16(port);
    return a;
}

class WinsockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Asks for version 2.2, major number in the low byte.
        WsaData data;
        ASSERT_EQ(WSAStartup(0x0202, &data), 0);
    }
    void TearDown() override
    {
        // Sockets go before the events they may still be associated with, and both go before the
        // cleanup.
        for (Socket s : m_sockets)
        {
            closesocket(s);
        }
        for (Event* e : m_events)
        {
            WSACloseEvent(e);
        }
        // Some faults are not tied to a socket, such as FailSetsockopts, so one left over could
        // hit the next test.
        socket_faults::Clear();
        WSACleanup();
    }

    // Returns its argument so that it can wrap the creating call.
    Socket Track(Socket s)
    {
        m_sockets.push_back(s);
        return s;
    }
    // For a socket the test closes itself. Otherwise TearDown would close the number a second
    // time, when it may already belong to another socket.
    void Forget(Socket s) { std::erase(m_sockets, s); }
    Event* NewEvent()
    {
        Event* e = WSACreateEvent();
        m_events.push_back(e);
        return e;
    }

    // A listener on 127.0.0.1 at an ephemeral port.
    Socket Listen(uint16_t* port)
    {
        // Port 0 lets the system choose a free port, and getsockname then tells which. The checks
        // are EXPECT because ASSERT cannot be used in a function that returns a value.
        Socket s = Track(socket(kAfInet, kSockStream, 0));
        EXPECT_NE(s, kInvalidSocket);
        EXPECT_EQ(bind(s, Address(kLoopback, 0)), 0);
        EXPECT_EQ(listen(s, 8), 0);
        SockAddrIn a;
        EXPECT_EQ(getsockname(s, &a), 0);
        *port = NetToHost16(a.port);
        return s;
    }
    // On loopback this completes as soon as the listener's backlog has room, before anyone calls
    // accept. That is why Pair can connect and then accept on a single thread.
    Socket Connect(uint16_t port)
    {
        Socket s = Track(socket(kAfInet, kSockStream, 0));
        EXPECT_EQ(connect(s, Address(kLoopback, port)), 0);
        return s;
    }
    // Accepted and connected ends of one connection.
    void Pair(Socket* server, Socket* client)
    {
        uint16_t port;
        Socket l = Listen(&port);
        *client = Connect(port);
        *server = Track(accept(l, nullptr));
        ASSERT_NE(*server, kInvalidSocket);
    }

    // The events recorded, after waiting up to ms for the event.
    int32_t Fired(Socket s, Event* e, uint32_t ms = 2000, NetworkEvents* out = nullptr)
    {
        // Returns 0 if the event is not signalled in time. Enumerating clears both the record and
        // the event, so the next call reports only what happened since. With ms = 0 it checks that
        // the record was already there when the previous call returned.
        NetworkEvents ne;
        if (WaitForSingleObject(*e, ms) != kWaitObject0)
        {
            return 0;
        }
        EXPECT_EQ(WSAEnumNetworkEvents(s, e, &ne), 0);
        if (out)
        {
            *out = ne;
        }
        return ne.networkEvents;
    }
    // Nothing recorded within a short while.
    bool Quiet(Event* e) { return WaitForSingleObject(*e, 100) == kWaitTimeout; }

    std::vector<Socket> m_sockets;
    std::vector<Event*> m_events;
};

// Meant for short texts, which a socket with free space takes whole.
void SendAll(Socket s, const std::string& text)
{
    ASSERT_EQ(send(s, text.data(), static_cast<int>(text.size()), 0),
              static_cast<int>(text.size()));
}

// Sends to a non-blocking socket until it would block; the bytes it took.
int FillUntilWouldBlock(Socket s)
{
    // Offers 64 KiB at a time. A short count is added up like any other, and the loop ends at the
    // first refused send, so the result is exactly what the peer has to read.
    const std::string block(65536, 'z');
    int sent = 0;
    for (;;)
    {
        const int r = send(s, block.data(), static_cast<int>(block.size()), 0);
        if (r == kSocketError)
        {
            EXPECT_EQ(WSAGetLastError(), kWsaEWouldBlock);
            return sent;
        }
        sent += r;
    }
}

// Reads at least `bytes` from a blocking socket.
void Drain(Socket s, int bytes)
{
    std::vector<char> sink(1 << 20);
    int drained = 0;
    while (drained < bytes)
    {
        const int r = recv(s, sink.data(), static_cast<int>(sink.size()), 0);
        // A result of 0 means the peer has closed; failing there keeps the loop from spinning
        // without progress.
        ASSERT_GT(r, 0);
        drained += r;
    }
}

// Bytes queued at s once count have arrived, or what arrived within 2 s.
uint32_t WaitQueued(Socket s, uint32_t count)
{
    uint32_t n = 0;
    // Polls about once a millisecond. Tests that claim "more data records nothing" call this
    // first, so that the data is known to have arrived before they look for silence.
    for (int i = 0; i < 2000; ++i)
    {
        EXPECT_EQ(ioctlsocket(s, kFionread, &n), 0);
        if (n >= count)
        {
            break;
        }
        Sleep(1);
    }
    return n;
}

} // namespace

TEST(WinsockErrorTest, ErrnoMapsToWinsockCodes)
{
    // Several errno values share a code: EINPROGRESS joins EAGAIN at 10035, because an unfinished
    // connect is reported as "would block", and EPIPE joins ECONNRESET at 10054.
    const struct
    {
        int err;
        int code;
    } rows[] = {
        {EINTR, 10004},       {EFAULT, 10014},       {EINVAL, 10022},       {EAGAIN, 10035},
        {EWOULDBLOCK, 10035}, {EINPROGRESS, 10035},  {ENOTSOCK, 10038},     {EBADF, 10038},
        {EMSGSIZE, 10040},    {EOPNOTSUPP, 10045},   {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},
        {ENETDOWN, 10050},    {ENETRESET, 10052},    {ECONNABORTED, 10053}, {ECONNRESET, 10054},
        {EPIPE, 10054},       {ENOBUFS, 10055},      {ENOTCONN, 10057},     {ESHUTDOWN, 10058},
        {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061},
    };
    for (const auto& r : rows)
    {
        EXPECT_EQ(WsaErrorFromErrno(r.err), r.code) << std::strerror(r.err);
    }
}

TEST(WinsockErrorTest, LastErrorIsPerThread)
{
    WSASetLastError(10054);
    // The new thread must start at 0 although this one has just stored 10054, and the 10061 it
    // stores must not be seen here after the join.
    std::thread other(
        []
        {
            EXPECT_EQ(WSAGetLastError(), 0);
            WSASetLastError(10061);
        });
    other.join();
    EXPECT_EQ(WSAGetLastError(), 10054);
}

TEST(WinsockStartupTest, SocketsNeedStartupAndCleanupIsCounted)
{
    // This test does not use the fixture, so no startup has been done yet.
    EXPECT_EQ(socket(kAfInet, kSockStream, 0), kInvalidSocket);
    EXPECT_EQ(WSAGetLastError(), kWsaNotInitialised);
    WsaData data;
    // The low byte is the major version: 0x0001 asks for 1.0. Version 0 is refused, and a request
    // for 3.3 is answered with 2.2, the highest offered.
    EXPECT_EQ(WSAStartup(0x0000, &data), kWsaVerNotSupported);
    ASSERT_EQ(WSAStartup(0x0001, &data), 0); // the data source asks for 1.0
    EXPECT_EQ(data.version, 0x0001);
    ASSERT_EQ(WSAStartup(0x0303, &data), 0);
    EXPECT_EQ(data.version, 0x0202);
    // Two startups succeeded, the refused one does not count. After this cleanup one is still open
    // and sockets work; after the next, a further cleanup is an error.
    EXPECT_EQ(WSACleanup(), 0);
    Socket s = socket(kAfInet, kSockStream, 0);
    EXPECT_NE(s, kInvalidSocket);
    closesocket(s);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), kSocketError);
    EXPECT_EQ(WSAGetLastError(), kWsaNotInitialised);
}

TEST_F(WinsockTest, UnknownHandlesAreNotSockets)
{
    // A pipe gives descriptors that the system accepts but the layer did not create.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    char b = 0;
    EXPECT_EQ(send(fds[1], &b, 1, 0), kSocketError);
    EXPECT_EQ(WSAGetLastError(), kWsaENotSock);
    // The layer never closes what it did not make.
    EXPECT_EQ(closesocket(fds[1]), kSocketError);
    EXPECT_EQ(WSAGetLastError(), kWsaENotSock);
    // Writing still works, which proves that the refused closesocket left the descriptor open.
    EXPECT_EQ(::write(fds[1], &b, 1), 1);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(WinsockTest, DescriptorZeroIsNeverASocket)
{
    // Standard input is moved aside so that 0 is the lowest free descriptor, the one the system
    // would hand to a new socket. It is put back before the assertions, so a failed one does not
    // leave the program without it.
    int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ::close(0);
    Socket s = socket(kAfInet, kSockStream, 0);
    // Must be read before dup2 makes 0 valid again. A result of -1 means that nothing holds
    // descriptor 0.
    int zeroState = ::fcntl(0, F_GETFD);
    ::dup2(saved, 0);
    ::close(saved);
    ASSERT_NE(s, kInvalidSocket);
    EXPECT_NE(s, 0);
    EXPECT_EQ(zeroState, -1); // and 0 was not kept busy behind the caller's back
    closesocket(s);
}

TEST_F(WinsockTest, SendToAVanishedPeerFailsWithoutSigpipe)
{
    // The default SIGPIPE action would end the test program.
    struct sigaction old
    {
    };
    struct sigaction dfl
    {
    };
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, &old);
    Socket server, client;
    Pair(&server, &client);
    Forget(server);
    // Linger switched on with a time of 0 makes the close send a reset instead of an orderly end.
    Linger hard{1, 0};
    setsockopt(server, kSolSocket, kSoLinger, &hard, sizeof hard);
    closesocket(server);
    std::string block(4096, 'x');
    int r = 0;
    // The first sends may still be accepted before the reset is noticed, so this repeats until one
    // fails. Reaching the checks at all shows that no SIGPIPE was raised.
    for (int i = 0; i < 100 && r != kSocketError; ++i)
    {
        r = send(client, block.data(), static_cast<int>(block.size()), 0);
    }
    EXPECT_EQ(r, kSocketError);
    EXPECT_TRUE(WSAGetLastError() == kWsaEConnReset || WSAGetLastError() == kWsaEConnAborted)
        << WSAGetLastError();
    ::sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(WinsockTest, SendAfterLocalShutdownIsWsaeshutdown)
{
    Socket server, client;
    Pair(&server, &client);
    ASSERT_EQ(shutdown(client, kSdSend), 0);
    char b = 1;
    EXPECT_EQ(send(client, &b, 1, 0), kSocketError);
    // Linux reports EPIPE for this as well, which the errno table turns into a connection reset.
    // The layer must tell its own shutdown apart from a vanished peer.
    EXPECT_EQ(WSAGetLastError(), kWsaEShutdown);
}

TEST_F(WinsockTest, ListenerRebindsOverTimeWait)
{
    uint16_t port;
    Socket l = Listen(&port);
    Socket client = Connect(port);
    Socket server = accept(l, nullptr);
    ASSERT_NE(server, kInvalidSocket);
    // The server side closes first and keeps the port in TIME_WAIT.
    closesocket(server);
    char b;
    // A result of 0 shows that the server's close has reached the client before the listener goes
    // away.
    EXPECT_EQ(recv(client, &b, 1, 0), 0);
    Forget(l);
    closesocket(l);
    Socket again = Track(socket(kAfInet, kSockStream, 0));
    // Linux refuses this bind while old connections linger on the port, unless address reuse is
    // switched on.
    EXPECT_EQ(bind(again, Address(kLoopback, port)), 0) << WSAGetLastError();
    // Two listeners on one port are still refused.
    ASSERT_EQ(listen(again, 1), 0);
    // The listen above has to come first: with address reuse, Linux turns down a second bind
    // because the port has a listener, not merely because it is bound.
    Socket third = Track(socket(kAfInet, kSockStream, 0));
    EXPECT_EQ(bind(third, Address(kLoopback, port)), kSocketError);
    EXPECT_EQ(WSAGetLastError(), kWsaEAddrInUse);
}

TEST_F(WinsockTest, AcceptedSocketTakesTheListenersBlockingMode)
{
    // On Linux an accepted socket starts out blocking whatever the listener's mode, so the layer
    // has to carry the mode over itself.
    for (bool nonBlocking : {false, true})
    {
        uint16_t port;
        Socket l = Listen(&port);
        uint32_t arg = nonBlocking ? 1 : 0;
        ASSERT_EQ(ioctlsocket(l, kFionbio, &arg), 0);
        Connect(port);
        Socket a = kInvalidSocket;
        // A non-blocking accept may come before the connection is queued, so it is retried every 5
        // ms, for about a second at most. With a blocking listener the first call waits and
        // succeeds.
        for (int i = 0; i < 200 && a == kInvalidSocket; ++i)
        {
            a = accept(l, nullptr);
            if (a == kInvalidSocket)
            {
                EXPECT_EQ(WSAGetLastError(), kWsaEWouldBlock);
                Sleep(5);
            }
        }
        ASSERT_NE(a, kInvalidSocket);
        Track(a);
        EXPECT_EQ(socket_faults::IsNonBlocking(a), nonBlocking);
    }
}

TEST_F(WinsockTest, FionreadCountsQueuedBytes)
{
    Socket server, client;
    Pair(&server, &client);
    SendAll(client, "hello");
    EXPECT_EQ(WaitQueued(server, 5), 5u);
    char b[8];
    // Peeking leaves the bytes in the queue, so the next recv still gets all 5.
    EXPECT_EQ(recv(server, b, 2, kMsgPeek), 2);
    EXPECT_EQ(recv(server, b, 8, 0), 5);
}

TEST_F(WinsockTest, EventSelectMakesTheSocketNonBlockingAndKeepsIt)
{
    Socket server, client;
    Pair(&server, &client);
    Event* e = NewEvent();
    ASSERT_EQ(WSAEventSelect(server, e, kFdRead), 0);
    EXPECT_TRUE(socket_faults::IsNonBlocking(server));
    char b;
    EXPECT_EQ(recv(server, &b, 1, 0), kSocketError);
    EXPECT_EQ(WSAGetLastError(), kWsaEWouldBlock);
    // While the association stands, the socket cannot be switched back to blocking mode.
    uint32_t blocking = 0;
    EXPECT_EQ(ioctlsocket(server, kFionbio, &blocking), kSocketError);
    EXPECT_EQ(WSAGetLastError(), kWsaEInval);
}

TEST_F(WinsockTest, MaskBitsAboveTheTenEventsAreRefused)
{
    Socket server, client;
    Pair(&server, &client);
    Event* e = NewEvent();
    // The ten events take bits 0 to 9, so 0x400, bit 10, is the first value outside the mask.
    EXPECT_EQ(WSAEventSelect(server, e, kFdAllEvents), 0);
    EXPECT_EQ(WSAEventSelect(server, e, 0x400), kSocketError);
    EXPECT_EQ(WSAGetLastError(), kWsaEInval);
    EXPECT_EQ(WSAEventSelect(server, nullptr, kFdRead), kSocketError);
}

TEST_F(WinsockTest, AcceptIsRecordedOnceAndReenabledByAccept)
{
    uint16_t port;
    Socket l = Listen(&port);
    Event* e = NewEvent();
    ASSERT_EQ(WSAEventSelect(l, e, kFdAccept), 0);
    Connect(port);
    Connect(port);
    NetworkEvents ne;
    // Both connections are pending by now, yet there is one record. The next comes after an
    // accept.
    EXPECT_EQ(Fired(l, e, 2000, &ne), kFdAccept);
    EXPECT_EQ(ne.errorCode[kFdAcceptBit], 0);
    EXPECT_FALSE(e->IsSet()); // enumeration cleared the event
    EXPECT_TRUE(Quiet(e)) << "two pending connections, but no accept yet";
    Track(accept(l, nullptr));
    // The timeout of 0 matters: accept itself must look at the queue again and record the second
    // connection before it returns.
    EXPECT_EQ(Fired(l, e, 0), kFdAccept) << "recorded at once while one is still pending";
    Track(accept(l, nullptr));
    EXPECT_TRUE(Quiet(e));
    // A would-block accept re-enables too.
    EXPECT_EQ(accept(l, nullptr), kInvalidSocket);
    EXPECT_EQ(WSAGetLastError(), kWsaEWouldBlock);
    Connect(port);
    EXPECT_EQ(Fired(l, e), kFdAccept);
}

TEST_F(WinsockTest, ReadIsRecordedOnceAndReenabledOnlyByRecv)
{
    Socket server, client;
    Pair(&server, &client);
    Event* e = NewEvent();
    ASSERT_EQ(WSAEventSelect(server, e, kFdRead | kFdClose), 0);
    EXPECT_TRUE(Quiet(e));
    SendAll(client, "abcdef");
    EXPECT_EQ(Fired(server, e), kFdRead);
    EXPECT_TRUE(Quiet(e)) << "no recv, no new data: nothing more";
    SendAll(client, "gh");
    ASSERT_EQ(WaitQueued(server, 8), 8u);
    // The wait above made sure that all 8 bytes are there, so silence here means the arrival was
    // deliberately not recorded.
    EXPECT_TRUE(Quiet(e)) << "more data without a recv records nothing";
    char b[8];
    // Takes 2 of 8 bytes. The remaining 6 make the recv record a new read at once, while the recv
    // that empties the queue only arms the event for later data.
    ASSERT_EQ(recv(server, b, 2, 0), 2);
    EXPECT_EQ(Fired(server, e, 0), kFdRead) << "data remains after the recv";
    ASSERT_EQ(recv(server, b, 6, 0), 6);
    EXPECT_TRUE(Quiet(e)) << "all read";
    // A header arriving in pieces: the first piece is recorded, the next
    // only once a recv has taken the first.
    SendAll(client, "12");
    EXPECT_EQ(Fired(server, e), kFdRead);
    SendAll(client, "34");
    ASSERT_EQ(WaitQueued(server, 4), 4u);
    EXPECT_TRUE(Quiet(e));
    ASSERT_EQ(recv(server, b, 4, 0), 4);
    EXPECT_TRUE(Quiet(e)) << "all read";
    SendAll(client, "56");
    EXPECT_EQ(Fired(server, e), kFdRead) << "the recv that emptied the queue re-enabled it";
}

// Room to write is an edge of its own; with unread data queued it must not
// bring a second FD_READ.
TEST_F(WinsockTest, WriteSpaceWithUnreadDataRecordsOnlyWrite)
{
    Socket server, client;
    Pair(&server, &client);
    Event* e = NewEvent();
    ASSERT_EQ(WSAEventSelect(server, e, kFdRead | kFdWrite), 0);
    // A connected socket can be written to right away, so the association itself records a write.
    // It is consumed here to keep it out of the later checks.
    EXPECT_EQ(Fired(server, e, 0), kFdWrite);
    SendAll(client, "x");
    EXPECT_EQ(Fired(server, e), kFdRead);
    // The server's sending side fills up while one byte waits on its receiving side. When the
    // client reads, write space is the one thing that changes, so a read reported here would be a
    // false repeat.
    const int sent = FillUntilWouldBlock(server);
    Drain(client, sent);
    EXPECT_EQ(Fired(server, e), kFdWrite);
    EXPECT_TRUE(Quiet(e));
    uint32_t n = 0;
    ASSERT_EQ(ioctlsocket(server, kFionread, &n), 0);
    EXPECT_EQ(n, 1u) << "the byte is still unread";
}

TEST_F(WinsockTest, ConditionHoldingAtAssociationIsRecordedAtOnce)
{
    Socket server, client;
    Pair(&server, &client);
    SendAll(client, "x");
    // The byte must have arrived before the association, or this would test an ordinary arrival.
    ASSERT_EQ(WaitQueued(server, 1), 1u);
    Event* e = NewEvent();
    ASSERT_EQ(WSAEventSelect(server, e, kFdRead | kFdWrite), 0);
    EXPECT_EQ(Fired(server, e, 0), kFdRead | kFdWrite);
}

TEST_F(WinsockTest, WriteAfterAcceptThenOnlyAfterWouldBlock)
{
    Socket server, client;
    Pair(&server, &client);
    Event* e = NewEvent();
    ASSERT_EQ(WSAEventSelect(server, e, kFdWrite), 0);
    EXPECT_EQ(Fired(server, e, 0), kFdWrite);
    SendAll(server, "one");
    EXPECT_TRUE(Quiet(e)) << "a send that succeeds re-enables nothing";
    // Fill the socket until a send would block.
    const int sent = FillUntilWouldBlock(server);
    EXPECT_TRUE(Quiet(e)) << "no space has freed yet";
    // The 3 extra bytes are the "one" sent earlier, which the client has not read yet.
    Drain(client, sent + 3);
    EXPECT_EQ(Fired(server, e), kFdWrite);
}

// Linux returns a short count where Winsock would refuse the rest with
// WSAEWOULDBLOCK; the writer must hear when it can send the rest.
TEST_F(WinsockTest, WriteAfterAShortSend)
{
    Socket server, client;
    Pair(&server, &client);
    Event* e = NewEvent();
    ASSERT_EQ(WSAEventSelect(server, e, kFdWrite), 0);
    EXPECT_EQ(Fired(server, e, 0), kFdWrite);
    std::string block(5000, 'w');
    // Cuts the next send, and that one alone, to 10 bytes. The socket really has room, so the
    // write event must come from the short count and not from space being freed.
    socket_faults::LimitSends(server, 10, 1);
    EXPECT_EQ(send(server, block.data(), 5000, 0), 10);
    EXPECT_EQ(Fired(server, e), kFdWrite);
    EXPECT_EQ(send(server, block.data(), 5000, 0), 5000);
    EXPECT_TRUE(Quiet(e)) << "a whole send re-enables nothing";
}

TEST_F(WinsockTest, ConnectIsRecordedWithItsCode)
{
    uint16_t port;
    Socket l = Listen(&port);
    Socket c = Track(socket(kAfInet, kSockStream, 0));
    Event* e = NewEvent();
    ASSERT_EQ(WSAEventSelect(c, e, kFdAllEvents), 0);
    int r = connect(c, Address(kLoopback, port));
    // On loopback the connect may be finished when the call returns, so success and "would block"
    // are both accepted.
    if (r == kSocketError)
    {
        EXPECT_EQ(WSAGetLastError(), kWsaEWouldBlock);
    }
    NetworkEvents ne;
    int32_t fired = Fired(c, e, 2000, &ne);
    // Other events are masked out. Connect and write have to turn up together in one enumeration.
    EXPECT_EQ(fired & (kFdConnect | kFdWrite), kFdConnect | kFdWrite);
    EXPECT_EQ(ne.errorCode[kFdConnectBit], 0);
    EXPECT_EQ(SelectWritable(c, 0), 1);
    Track(accept(l, nullptr));

    // Nobody listens on the port once the listener is gone: refused, and
    // reported through the event whether connect fails at once or later.
    Forget(l);
    closesocket(l);
    Socket d = Track(socket(kAfInet, kSockStream, 0));
    Event* f = NewEvent();
    ASSERT_EQ(WSAEventSelect(d, f, kFdConnect | kFdWrite | kFdRead | kFdClose), 0);
    EXPECT_EQ(connect(d, Address(kLoopback, port)), kSocketError);
    // Even if the system knows of the refusal at once, the call answers "would block" and the real
    // code arrives with the event.
    EXPECT_EQ(WSAGetLastError(), kWsaEWouldBlock);
    EXPECT_EQ(Fired(d, f, 2000, &ne), kFdConnect);
    EXPECT_EQ(ne.errorCode[kFdConnectBit], kWsaEConnRefused);
    EXPECT_TRUE(Quiet(f));
    // A failed connect must not look like a writable socket, although poll on Linux flags a socket
    // in error as ready.
    EXPECT_EQ(SelectWritable(d, 0), 0);
}

TEST_F(WinsockTest, ConnectToNoAddressFailsAtOnce)
{
    for (uint32_t address : {kInaddrAny, kInaddrNone})
    {
        Socket c = Track(socket(kAfInet, kSockStream, 0));
        Event* e = NewEvent();
        ASSERT_EQ(WSAEventSelect(c, e, kFdConnect), 0);
        EXPECT_EQ(connect(c, Address(address, 5000)), kSocketError);
        EXPECT_EQ(WSAGetLastError(), kWsaEAddrNotAvail);
        // The error was already returned by the call, so it is not reported a second time through
        // the event.
        EXPECT_TRUE(Quiet(e));
    }
}

TEST_F(WinsockTest, CloseIsRecordedOnceEvenWithUnreadData)
{
    Socket server, client;
    Pair(&server, &client);
    Event* e = NewEvent();
    ASSERT_EQ(WSAEventSelect(server, e, kFdRead | kFdWrite | kFdClose), 0);
    EXPECT_EQ(Fired(server, e, 0), kFdWrite);
    SendAll(client, "unread");
    Forget(client);
    closesocket(client);
    NetworkEvents ne;
    int32_t fired = 0;
    // The data and the close may be enumerated together or one after the other, so the results are
    // collected until the close shows up. At that point ne holds the enumeration with the close,
    // whose code is checked below.
    for (int i = 0; i < 3 && (fired & kFdClose) == 0; ++i)
    {
        fired |= Fired(server, e, 2000, &ne);
    }
    EXPECT_EQ(fired, kFdRead | kFdClose);
    EXPECT_EQ(ne.errorCode[kFdCloseBit], 0);
    EXPECT_TRUE(Quiet(e)) << "the close is recorded once";
    char b[16];
    // Recording the close must not cost any data: the 6 unread bytes still come out, and then the
    // 0 that marks the end.
    EXPECT_EQ(recv(server, b, 16, 0), 6);
    EXPECT_EQ(recv(server, b, 16, 0), 0);
    EXPECT_TRUE(Quiet(e));
}

TEST_F(WinsockTest, ResetIsRecordedAsCloseWithConnReset)
{
    Socket server, client;
    Pair(&server, &client);
    Event* e = NewEvent();
    ASSERT_EQ(WSAEventSelect(server, e, kFdRead | kFdClose), 0);
    Linger hard{1, 0};
    ASSERT_EQ(setsockopt(client, kSolSocket, kSoLinger, &hard, sizeof hard), 0);
    Forget(client);
    closesocket(client);
    NetworkEvents ne;
    EXPECT_EQ(Fired(server, e, 2000, &ne) & kFdClose, kFdClose);
    EXPECT_EQ(ne.errorCode[kFdCloseBit], kWsaEConnReset);
    char b;
    // On Linux, reading a socket's pending error clears it. The layer must therefore keep the code
    // it found for the event, so that recv reports it too.
    EXPECT_EQ(recv(server, &b, 1, 0), kSocketError);
    EXPECT_EQ(WSAGetLastError(), kWsaEConnReset);
}

TEST_F(WinsockTest, LocalShutdownRecordsNoClose)
{
    Socket server, client;
    Pair(&server, &client);
    Event* e = NewEvent();
    ASSERT_EQ(WSAEventSelect(server, e, kFdRead | kFdClose), 0);
    // Shutting down both directions makes the socket look hung up to poll, although the peer has
    // done nothing. That must stay unreported, and the peer's real close must still be recorded
    // afterwards.
    ASSERT_EQ(shutdown(server, kSdBoth), 0);
    EXPECT_TRUE(Quiet(e));
    Forget(client);
    closesocket(client);
    NetworkEvents ne;
    EXPECT_EQ(Fired(server, e, 2000, &ne), kFdClose);
}

TEST_F(WinsockTest, SocketEventsWaitTogetherWithTimersAndPlainEvents)
{
    Socket server, client;
    Pair(&server, &client);
    Event* e = NewEvent();
    ASSERT_EQ(WSAEventSelect(server, e, kFdRead), 0);
    Event plain(false, false);
    WaitableTimer timer;
    ASSERT_TRUE(timer.Set(30, 0));
    Waitable* list[3] = {&plain, &timer, e};
    // The plain event is never set, so the timer at index 1 ends this wait after about 30 ms. The
    // next wait must return index 2, which also shows that the first one used up the timer's
    // signal.
    EXPECT_EQ(WaitForMultipleObjects(3, list, 2000), kWaitObject0 + 1);
    SendAll(client, "x");
    EXPECT_EQ(WaitForMultipleObjects(3, list, 2000), kWaitObject0 + 2);
    // One more than the 64 events a single wait may take.
    Event* many[65];
    for (Event*& m : many)
    {
        m = e;
    }
    EXPECT_EQ(WSAWaitForMultipleEvents(65, many, false, 0, false), kWsaWaitFailed);
    // The event is still set because a wait does not clear it; enumeration does. As the entries
    // are all the same event, the lowest index is returned.
    EXPECT_EQ(WSAWaitForMultipleEvents(64, many, false, 0, false), kWsaWaitEvent0);
}

TEST_F(WinsockTest, AutoResetEventAndEventClosedWhileAssociated)
{
    Socket server, client;
    Pair(&server, &client);
    {
        Event autoReset(false, false);
        ASSERT_EQ(WSAEventSelect(client, &autoReset, kFdAllEvents), 0);
        // The wait resets this event but not the socket's record, so enumerating without an event
        // still finds the write.
        EXPECT_EQ(WaitForSingleObject(autoReset, 0), kWaitObject0);
        NetworkEvents ne;
        ASSERT_EQ(WSAEnumNetworkEvents(client, nullptr, &ne), 0);
        EXPECT_EQ(ne.networkEvents, kFdWrite);
    }
    // The event is gone but the association is not: data arriving now must
    // signal nothing that could have been reused.
    SendAll(server, "late");
    ASSERT_EQ(WaitQueued(client, 4), 4u);
    char b[8];
    EXPECT_EQ(recv(client, b, 8, 0), 4);
}

TEST_F(WinsockTest, AddressHelpers)
{
    const struct
    {
        const char* text;
        uint32_t hostOrder;
    } rows[] = {
        {"", 0},
        {"0.0.0.0", 0},
        {"127.0.0.1", 0x7F000001u},
        {"127.0.0.2", 0x7F000002u},
        {"10.1.2.3", 0x0A010203u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"localhost", 0xFFFFFFFFu},
        {"256.1.1.1", 0xFFFFFFFFu},
        {"1.2.3.4 junk", 0xFFFFFFFFu},
    };
    for (const auto& r : rows)
    {
        EXPECT_EQ(NetToHost32(InetAddr(r.text)), r.hostOrder) << '"' << r.text << '"';
    }
    // The length of 8 takes in the zero byte after the seven characters, and that counts as junk
    // after the address.
    EXPECT_EQ(InetAddr(std::string_view("1.2.3.4\0", 8)), kInaddrNone);
    uint32_t a = 0;
    ASSERT_TRUE(ResolveHostIPv4("localhost", &a));
    // Checks the first byte alone, since the whole 127 network is loopback.
    EXPECT_EQ(NetToHost32(a) >> 24, 127u);
    // The ending .invalid is reserved and never resolves in the public name system.
    EXPECT_FALSE(ResolveHostIPv4("no-such-host.invalid", &a));
    std::string one = InetNtoa(HostToNet32(0x7F000001u));
    std::string two = InetNtoa(HostToNet32(0x7F000002u));
    EXPECT_EQ(one, "127.0.0.1");
    EXPECT_EQ(two, "127.0.0.2");
    EXPECT_NE(one, two);
}

TEST_F(WinsockTest, DatagramsGoToLoopback)
{
    Socket rx = Track(socket(kAfInet, kSockDgram, 0));
    ASSERT_EQ(bind(rx, Address(kLoopback, 0)), 0);
    SockAddrIn at;
    ASSERT_EQ(getsockname(rx, &at), 0);
    Socket tx = Track(socket(kAfInet, kSockDgram, 0));
    const char text[] = "0|1.0\xff";
    // Sends five characters and the 0xff byte; the terminating zero is left out.
    ASSERT_EQ(sendto(tx, text, 6, 0, at), 6);
    char b[16];
    SockAddrIn from;
    EXPECT_EQ(recvfrom(rx, b, 16, 0, &from), 6);
    EXPECT_EQ(from.address, kLoopback);
}

TEST_F(WinsockTest, FaultSeamShortensAndFailsSends)
{
    Socket server, client;
    Pair(&server, &client);
    std::string block(5000, 'q');
    // The last argument is how many sends are affected: one is cut to 3000 bytes and the next
    // takes all 5000. FailSends below counts in the same way, two failures and then a normal send.
    socket_faults::LimitSends(server, 3000, 1);
    EXPECT_EQ(send(server, block.data(), 5000, 0), 3000);
    EXPECT_EQ(send(server, block.data(), 5000, 0), 5000);
    socket_faults::FailSends(server, kWsaENoBufs, 2);
    EXPECT_EQ(send(server, block.data(), 5000, 0), kSocketError);
    EXPECT_EQ(WSAGetLastError(), kWsaENoBufs);
    EXPECT_EQ(send(server, block.data(), 5000, 0), kSocketError);
    EXPECT_EQ(send(server, block.data(), 5000, 0), 5000);
    // Another socket is not affected.
    socket_faults::FailSends(server, kWsaENoBufs, 1);
    // The fault set on the server is still waiting at this point and must not hit the client.
    // TearDown clears it.
    EXPECT_EQ(send(client, block.data(), 10, 0), 10);
}

TEST_F(WinsockTest, FaultSeamFailsAcceptAndSetsockopt)
{
    uint16_t port;
    Socket l = Listen(&port);
    Socket c = Connect(port);
    // The injected failure also uses up the waiting connection, as a real reset before accept
    // would. The client sees the reset, and a new connection is needed for the accept that
    // succeeds.
    socket_faults::FailAccepts(l, kWsaEConnReset, 1);
    EXPECT_EQ(accept(l, nullptr), kInvalidSocket);
    EXPECT_EQ(WSAGetLastError(), kWsaEConnReset);
    char b;
    EXPECT_EQ(recv(c, &b, 1, 0), kSocketError) << "the pending connection was reset";
    EXPECT_EQ(WSAGetLastError(), kWsaEConnReset);
    Connect(port);
    Socket a = accept(l, nullptr);
    EXPECT_NE(a, kInvalidSocket);
    Track(a);

    // Takes no socket, so it hits the next setsockopt whichever socket that is for.
    socket_faults::FailSetsockopts(kWsaENoBufs, 1);
    int one = 1;
    EXPECT_EQ(setsockopt(a, kIpProtoTcp, kTcpNoDelay, &one, 4), kSocketError);
    EXPECT_EQ(WSAGetLastError(), kWsaENoBufs);
    EXPECT_EQ(setsockopt(a, kIpProtoTcp, kTcpNoDelay, &one, 4), 0);
    // An option number the layer does not know gets its own error, here with no fault injected.
    EXPECT_EQ(setsockopt(a, kSolSocket, 0x7777, &one, 4), kSocketError);
    EXPECT_EQ(WSAGetLastError(), kWsaENoProtoOpt);
}
