/*
 * Drives a set that lets one thread wait on a stop event and many sockets at once, and an endpoint
 * base class that creates a socket and keeps its last failure as text. A wait hands back the
 * socket that has news, or 0 when the stop event is set. The fixture brings up the socket layer
 * and a loopback listener, from which tests draw connected pairs. Endpoint tests go through a
 * subclass whose bind and listen feed their result to CheckError, so one call both acts and
 * records.
 */
#include "source/EventSocket.h"

#include "platform/thread.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace testsupport;

namespace
{

// Exposes the endpoint's socket and address, and collects error texts.
class TestEndpoint : public CEventSocket
{
public:
    TestEndpoint(uint16_t port, std::string_view address) : CEventSocket(port, address) {}
    ~TestEndpoint() override
    {
        // CreateSocket can fail after the socket exists, so the handle decides here, not whether
        // creation succeeded.
        if (m_socket != plat::kInvalidSocket)
        {
            plat::closesocket(m_socket);
        }
    }
    void LogError(const std::string& text) override { errors.push_back(text); }

    plat::Socket Handle() const { return m_socket; }
    uint32_t BoundAddress() const { return m_localAddress.address; }
    // The bind runs while the arguments are evaluated, so CheckError finds the error code that
    // this call has just left behind.
    bool Bind() { return CheckError("bind", plat::bind(m_socket, m_localAddress) == 0); }
    bool Listen() { return CheckError("listen", plat::listen(m_socket, 1) == 0); }

    std::vector<std::string> errors;
};

// Members are built in order and destroyed in reverse: the socket layer is up before the listener
// needs it and goes down after the listener.
class EventSetTest : public ::testing::Test
{
protected:
    WinsockScope winsock;
    Listener listener;
};

} // namespace

TEST_F(EventSetTest, FreshSetReturnsOnlyAfterTheStopEvent)
{
    CSocketEventSet set;
    EXPECT_EQ(set.GetEventCount(), 1u);
    EXPECT_EQ(set.GetSocketCount(), 0u);
    std::atomic<bool> returned{false};
    // Starts at a value that differs from the expected 0, so the last check proves the wait's
    // result was stored. It needs no atomic, because join orders the waiter's write before the
    // read.
    plat::Socket got = -1;
    std::thread waiter(
        [&]
        {
            plat::NetworkEvents ne;
            got = set.WaitEvent(&ne);
            returned = true;
        });
    // Gives a wait that wrongly returns at once the time to show itself. A waiter that starts late
    // cannot make the check fail.
    plat::Sleep(100);
    EXPECT_FALSE(returned.load());
    set.SetStopEvent();
    waiter.join();
    EXPECT_EQ(got, 0);
}

// The server socket can be written to from the start, so both events are ready and the stop event
// has to win.
TEST_F(EventSetTest, StopEventHoldsUntilReset)
{
    CSocketEventSet set;
    ConnectedPair pair = MakePair(listener);
    ASSERT_EQ(set.AddSocketEvents(pair.server, plat::kFdRead | plat::kFdWrite), 0);
    set.SetStopEvent();
    plat::NetworkEvents ne;
    // Repeated waits show that returning for the stop event does not consume it; ResetStopEvent
    // ends it.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(set.WaitEvent(&ne), 0);
    }
    set.ResetStopEvent();
    EXPECT_EQ(set.WaitEvent(&ne), pair.server);
    // The client has sent nothing, so the write event is reported alone although read was asked
    // for too.
    EXPECT_EQ(ne.networkEvents, plat::kFdWrite);
    plat::closesocket(pair.server);
    plat::closesocket(pair.client);
}

TEST_F(EventSetTest, RemovingKeepsTheOthersPaired)
{
    CSocketEventSet set;
    ConnectedPair pairs[3];
    for (auto& p : pairs)
    {
        p = MakePair(listener);
        ASSERT_EQ(set.AddSocketEvents(p.server, plat::kFdRead), 0);
    }
    // The client end was not added to the set, so removal reports false and leaves the count
    // alone.
    EXPECT_FALSE(set.RemoveSocketEvents(pairs[0].client));
    EXPECT_EQ(set.GetSocketCount(), 3u);
    EXPECT_TRUE(set.RemoveSocketEvents(pairs[1].server));
    // The stop event plus the two sockets that remain.
    EXPECT_EQ(set.GetEventCount(), 3u);
    EXPECT_FALSE(set.RemoveSocketEvents(pairs[1].server));
    // Each remaining socket still fires its own event.
    for (int i : {2, 0})
    {
        // Pair 2 was added after the removed one, so it is the one whose event could end up
        // matched to the wrong socket.
        char b = 'x';
        ASSERT_EQ(plat::send(pairs[i].client, &b, 1, 0), 1);
        plat::NetworkEvents ne;
        EXPECT_EQ(set.WaitEvent(&ne), pairs[i].server);
        EXPECT_EQ(ne.networkEvents, plat::kFdRead);
        // Takes the byte out again, so this socket is no longer readable when the next round waits
        // for the other one.
        ASSERT_EQ(plat::recv(pairs[i].server, &b, 1, 0), 1);
    }
    for (auto& p : pairs)
    {
        plat::closesocket(p.server);
        plat::closesocket(p.client);
    }
}

TEST_F(EventSetTest, AFullSetRefusesMoreSockets)
{
    CSocketEventSet set;
    std::vector<plat::Socket> sockets;
    for (int i = 0; i < 64; ++i)
    {
        sockets.push_back(plat::socket(plat::kAfInet, plat::kSockStream, 0));
    }
    // The stop event takes one place, so 63 sockets bring the set to its limit of 64 events.
    for (int i = 0; i < 63; ++i)
    {
        ASSERT_EQ(set.AddSocketEvents(sockets[i], plat::kFdRead), 0);
    }
    EXPECT_TRUE(set.IsFull());
    // The refusal also sets an error code, which must be read before another socket call can
    // replace it.
    EXPECT_EQ(set.AddSocketEvents(sockets[63], plat::kFdRead), plat::kSocketError);
    EXPECT_EQ(plat::WSAGetLastError(), plat::kWsaENoBufs);
    // The wait still works.
    set.SetStopEvent();
    plat::NetworkEvents ne;
    EXPECT_EQ(set.WaitEvent(&ne), 0);
    for (plat::Socket s : sockets)
    {
        plat::closesocket(s);
    }
}

TEST_F(EventSetTest, ErrorTexts)
{
    // The text is "(operation): NAME". A code outside the known names, such as 10061 here, becomes
    // "Unknown Error", and code 0 becomes a bare "No Error" without the operation.
    const struct
    {
        const char* operation;
        int code;
        const char* text;
    } rows[] = {
        {"bind", 10048, "(bind): WSAEADDRINUSE"},
        {"connect", 10061, "(connect): Unknown Error"},
        {"accept", 10054, "(accept): WSAECONNRESET"},
        {"WSASocket", 10093, "(WSASocket): WSANOTINITIALISED"},
        {"listen", 0, "No Error"},
    };
    for (const auto& r : rows)
    {
        TestEndpoint e(0, "");
        EXPECT_EQ(e.GetErrorText(), "No Error");
        // Plants the code that CheckError picks up when it is told of a failure.
        plat::WSASetLastError(r.code);
        EXPECT_FALSE(e.CheckError(r.operation, false));
        EXPECT_EQ(e.GetErrorText(), r.text) << r.operation;
        EXPECT_EQ(e.GetLastErrorCode(), r.code);
        // One failure logs one text, even for code 0. The vector is checked with ASSERT because
        // the next line indexes it.
        ASSERT_EQ(e.errors.size(), 1u);
        EXPECT_EQ(e.errors[0], r.text);
        EXPECT_TRUE(e.CheckError("other", true));
        EXPECT_EQ(e.GetErrorText(), r.text) << "a success keeps the record";
    }
}

TEST_F(EventSetTest, BindOnAPortInUseNamesTheError)
{
    // The listener already holds this port on the loopback address, so creation succeeds and bind
    // is the step that fails.
    TestEndpoint e(listener.Port(), "127.0.0.1");
    ASSERT_TRUE(e.CreateSocket());
    EXPECT_FALSE(e.Bind());
    EXPECT_EQ(e.GetErrorText(), "(bind): WSAEADDRINUSE");
}

TEST_F(EventSetTest, BindAddresses)
{
    // An empty address means every interface, like 0.0.0.0. A host name is not looked up, so
    // "localhost" fails at bind.
    const struct
    {
        const char* text;
        bool binds;
    } rows[] = {
        {"", true},
        {"0.0.0.0", true},
        {"127.0.0.1", true},
        {"localhost", false},
    };
    for (const auto& r : rows)
    {
        TestEndpoint e(0, r.text);
        ASSERT_TRUE(e.CreateSocket());
        EXPECT_EQ(e.Bind(), r.binds) << r.text;
        if (!r.binds)
        {
            EXPECT_EQ(e.GetErrorText(), "(bind): WSAEADDRNOTAVAIL");
            continue;
        }
        ASSERT_TRUE(e.Listen());
        // Port 0 let the system choose, so the real port has to be asked for before a client can
        // connect.
        plat::SockAddrIn at;
        ASSERT_EQ(plat::getsockname(e.Handle(), &at), 0);
        const uint16_t port = plat::NetToHost16(at.port);
        // Every interface: reachable at another loopback address too.
        const bool any = plat::NetToHost32(e.BoundAddress()) == 0;
        Client c(port, 0, any ? 0x7F000002u : kLoopback);
        EXPECT_TRUE(c.Connected()) << r.text;
    }
}

TEST_F(EventSetTest, PortAndAddressAreStoredInNetworkOrder)
{
    TestEndpoint e(18001, "127.0.0.1");
    EXPECT_EQ(e.GetPort(), 18001);
    e.SetPort(5000);
    EXPECT_EQ(e.GetPort(), 5000);
    // The port goes in and out in host order, while the address has to be converted before it is
    // compared.
    EXPECT_EQ(plat::NetToHost32(e.BoundAddress()), kLoopback);
    e.SetAddress("no.such.name");
    EXPECT_EQ(e.BoundAddress(), plat::kInaddrNone);
}

TEST_F(EventSetTest, CreateSocketStopsAtTheFirstFailingStep)
{
    {
        TestEndpoint e(0, "");
        ASSERT_TRUE(e.CreateSocket());
        EXPECT_TRUE(plat::socket_faults::IsNonBlocking(e.Handle()));
    }
    {
        TestEndpoint e(0, "");
        // Lets the socket itself be created and breaks the option step after it, before the switch
        // to non-blocking.
        plat::socket_faults::FailSetsockopts(plat::kWsaENoBufs, 1);
        EXPECT_FALSE(e.CreateSocket());
        EXPECT_NE(e.Handle(), plat::kInvalidSocket) << "the socket stays created";
        EXPECT_FALSE(plat::socket_faults::IsNonBlocking(e.Handle())) << "and blocking";
        EXPECT_EQ(e.GetErrorText(), "(setsockopt): WSAENOBUFS");
    }
    {
        // Without a Winsock start-up the first step fails.
        plat::WSACleanup();
        // Start-ups are counted. The fixture and listener hold two; the cleanup above leaves one,
        // this endpoint makes it two, and the next two cleanups reach zero.
        TestEndpoint e(0, "");
        plat::WSACleanup(); // the endpoint's own start-up
        plat::WSACleanup(); // the listener's
        EXPECT_FALSE(e.CreateSocket());
        EXPECT_EQ(e.GetErrorText(), "(WSASocket): WSANOTINITIALISED");
        plat::WsaData d;
        // Pays back the three cleanups, so that the owners' own cleanups stay balanced.
        for (int i = 0; i < 3; ++i)
        {
            plat::WSAStartup(0x0202, &d);
        }
    }
    plat::socket_faults::Clear();
}

// SetStopEvent is the one call other threads make (Stop's wake-up), while
// the endpoint's thread adds sockets: the set must never move the stop
// event's slot under it. Nothing orders the two threads here but the end,
// so a ThreadSanitizer run sees any unguarded access.
TEST_F(EventSetTest, StopEventIsSetSafelyWhileSocketsAreAdded)
{
    CSocketEventSet set;
    std::vector<plat::Socket> sockets;
    for (int i = 0; i < 63; ++i)
    {
        sockets.push_back(plat::socket(plat::kAfInet, plat::kSockStream, 0));
    }
    // Relaxed flags: they must not order the threads for the sanitizer.
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::thread waker(
        [&]
        {
            // The body runs at least once, so started is set even if done were already true.
            do
            {
                set.SetStopEvent();
                started.store(true, std::memory_order_relaxed);
            } while (!done.load(std::memory_order_relaxed));
        });
    // Without this wait the adds could finish before the waker runs, and the two would not
    // overlap.
    while (!started.load(std::memory_order_relaxed))
    {
        std::this_thread::yield();
    }
    for (plat::Socket s : sockets)
    {
        EXPECT_EQ(set.AddSocketEvents(s, plat::kFdRead), 0);
    }
    done.store(true, std::memory_order_relaxed);
    waker.join();
    EXPECT_EQ(set.GetEventCount(), 64u);
    plat::NetworkEvents ne;
    // The stop event was set during the adds and not reset, so the wait must still find it.
    EXPECT_EQ(set.WaitEvent(&ne), 0);
    for (plat::Socket s : sockets)
    {
        plat::closesocket(s);
    }
}
