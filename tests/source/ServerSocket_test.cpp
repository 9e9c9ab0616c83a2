/*
 * Runs CServerSocket on a loopback port and judges it by what real clients see: which blocks
 * arrive, in what order, and when a connection is closed. Each test makes a server with a per-peer
 * and a total limit, starts it, connects clients and broadcasts numbered blocks. Connect normally
 * returns only after the server has counted the client, so a block broadcast afterwards is due to
 * it; tests that expect a refusal pass false, since such a client is never counted. Accept and
 * send failures are injected through plat::socket_faults, which TearDown clears.
 */
#include "tests/source/ServerSocketFixture.h"

using namespace serverfixture;

TEST_F(ServerTest, EveryClientReceivesEveryBlockInOrder)
{
    Make(5, 5);
    server->Start();
    for (int i = 0; i < 3; ++i)
    {
        Connect();
    }
    std::vector<uint8_t> expected;
    // Nobody reads until the broadcasts are over. 200 blocks of 884 bytes make 176800, which is
    // less than the 256 KiB a connection can buffer, so no block is dropped however late a client
    // reads.
    for (uint32_t i = 0; i < 200; ++i)
    {
        auto b = MakeBlock(i);
        server->Broadcast(b.data(), kBlock);
        expected.insert(expected.end(), b.begin(), b.end());
    }
    for (auto& c : clients)
    {
        EXPECT_EQ(c->Read(expected.size()), expected);
    }
    EXPECT_EQ(server->GetConnectionAddress(0), "127.0.0.1");
    EXPECT_EQ(server->GetConnectionAddress(5), "");
}

TEST_F(ServerTest, TotalLimitClosesTheExtraClientBeforeAnyData)
{
    for (uint32_t limit : {5u, 20u})
    {
        Make(static_cast<int32_t>(limit), limit);
        server->Start();
        for (uint32_t i = 0; i < limit; ++i)
        {
            Connect();
        }
        Client& extra = Connect(0, false);
        // Starts at 1 so that the 0 expected below must have been written by WaitClosed.
        size_t before = 1;
        EXPECT_TRUE(extra.WaitClosed(5000, &before)) << limit;
        EXPECT_EQ(before, 0u);
        EXPECT_EQ(server->GetConnectionCount(), limit) << "the refused one is gone at once";
        auto b = MakeBlock(7);
        server->Broadcast(b.data(), kBlock);
        for (uint32_t i = 0; i < limit; ++i)
        {
            EXPECT_EQ(clients[i]->Read(kBlock), b);
        }
        // The next pass reuses the port and indexes clients from 0, so the old server is stopped
        // and the old clients are dropped first.
        server->Stop();
        clients.clear();
    }
}

TEST_F(ServerTest, PerPeerLimitCountsEachAddress)
{
    Make(2, 5);
    server->Start();
    Connect(0x7F000001u);
    Connect(0x7F000001u);
    Client& third = Connect(0x7F000001u, false);
    EXPECT_TRUE(third.WaitClosed());
    Connect(0x7F000002u);
    EXPECT_EQ(server->GetConnectionCount(), 3u);
    int fromTwo = 0;
    // Looks through all three entries, so the test does not depend on the order in which the
    // server lists its connections.
    for (size_t i = 0; i < 3; ++i)
    {
        fromTwo += server->GetConnectionAddress(i) == "127.0.0.2";
    }
    EXPECT_EQ(fromTwo, 1);
}

TEST_F(ServerTest, StopClosesEveryClientAndTheListener)
{
    Make(5, 5);
    server->Start();
    for (int i = 0; i < 3; ++i)
    {
        Connect();
    }
    // Must exist before Stop, because the thread writes its exit message while stopping.
    plat::DebugOutputCapture capture;
    server->Stop();
    for (auto& c : clients)
    {
        EXPECT_TRUE(c->WaitClosed());
    }
    EXPECT_EQ(capture.Count("Exiting CServerSocket thread loop\n"), 1u);
    EXPECT_EQ(server->GetConnectionCount(), 0u);
    EXPECT_EQ(server->GetEventCount(), 1u);
    Client late(port);
    EXPECT_FALSE(late.Connected());
    auto b = MakeBlock(1);
    server->Broadcast(b.data(), kBlock); // goes nowhere, returns
}

TEST_F(ServerTest, StartOnARunningServerRestartsIt)
{
    Make(5, 5);
    server->Start();
    Client& first = Connect();
    server->Start();
    // Waiting for the old client's close comes before Connect, which takes the current count as
    // the baseline for the new client.
    EXPECT_TRUE(first.WaitClosed());
    Client& second = Connect();
    auto b = MakeBlock(3);
    server->Broadcast(b.data(), kBlock);
    EXPECT_EQ(second.Read(kBlock), b);
}

TEST_F(ServerTest, InvalidBindAddressEndsTheThreadOnly)
{
    // One name that does not resolve and one address from the range reserved for documentation,
    // which the machine is not expected to own. Both end as the same bind error, and Stop must
    // still return after the thread has already left its loop.
    for (const char* address : {"no.such.host", "192.0.2.1"})
    {
        Make(5, 5, address);
        plat::DebugOutputCapture capture;
        server->Start();
        EXPECT_TRUE(
            Eventually([&] { return capture.Count("Exiting CServerSocket thread loop\n") == 1; }))
            << address;
        Client c(port);
        EXPECT_FALSE(c.Connected());
        auto b = MakeBlock(0);
        server->Broadcast(b.data(), kBlock);
        server->Stop();
        EXPECT_EQ(server->GetErrorText(), "(bind): WSAEADDRNOTAVAIL") << address;
        EXPECT_EQ(server->GetEventCount(), 1u);
    }
}

TEST_F(ServerTest, BroadcastBeforeStartGoesNowhereAndLateClientsGetLaterBlocks)
{
    Make(5, 5);
    auto early = MakeBlock(100);
    // With no client connected the block is not kept for later: the first thing a reads is block
    // 1, not block 100. In the same way b starts with block 2.
    server->Broadcast(early.data(), kBlock);
    server->Start();
    Client& a = Connect();
    auto one = MakeBlock(1);
    server->Broadcast(one.data(), kBlock);
    EXPECT_EQ(a.Read(kBlock), one);
    Client& b = Connect();
    auto two = MakeBlock(2);
    server->Broadcast(two.data(), kBlock);
    EXPECT_EQ(b.Read(kBlock), two);
    EXPECT_FALSE(b.Readable(100));
    EXPECT_EQ(a.Read(kBlock), two);
}

TEST_F(ServerTest, OtherAcceptFailureEndsTheCycleAndListensAgain)
{
    Make(5, 5);
    server->Start();
    Client& a = Connect();
    // Armed after a is connected, so the next accept, caused by trigger, is the one that fails.
    // This error is not treated as transient: the cycle ends, its clients are closed and a new
    // listener opens, which Connect retries until it reaches.
    plat::socket_faults::FailAccepts(plat::socket_faults::kAnySocket, plat::kWsaENoBufs, 1);
    Client trigger(port);
    EXPECT_TRUE(a.WaitClosed()) << "every client is disconnected";
    Client& again = Connect();
    auto block = MakeBlock(4);
    server->Broadcast(block.data(), kBlock);
    EXPECT_EQ(again.Read(kBlock), block);
    server->Stop();
    EXPECT_EQ(server->GetEventCount(), 1u);
}

namespace
{
// Stands for a server that cannot allocate a connection: each accepted socket meets a null result
// from CreateConnection.
class NoMemoryServer : public CServerSocket
{
public:
    using CServerSocket::CServerSocket;
    // The thread calls the virtual CreateConnection, so it has to end while this class still
    // exists. After this body the object is only a CServerSocket, and the base version would be
    // called.
    ~NoMemoryServer() override { CThreadBase::Stop(); }
    CSocketConnection* CreateConnection(plat::Socket, const plat::SockAddrIn&, CSocketEventSet*,
                                        int32_t) override
    {
        return nullptr;
    }
};
} // namespace

TEST_F(ServerTest, NoMemoryForAConnectionClosesTheSocket)
{
    server = std::make_unique<NoMemoryServer>(port, "127.0.0.1", 5, 5);
    server->Start();
    Client& c = Connect(0, false);
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_EQ(server->GetConnectionCount(), 0u);
}

TEST_F(ServerTest, ClientsBeyondOneWaitAreRefused)
{
    // Zero sets no limit here, as 62 clients from one address are accepted. What stops the next
    // one is the wait of 64 handles: 2 + 62 is full, and another client would need a 65th.
    Make(0, 0);
    server->Start();
    // The wait watches the stop event, the listener and 62 clients.
    for (int i = 0; i < 62; ++i)
    {
        Connect();
    }
    Client& extra = Connect(0, false);
    EXPECT_TRUE(extra.WaitClosed());
    EXPECT_EQ(server->GetConnectionCount(), 62u);
    // The loop still serves: a close is seen and the place is free again.
    clients[0]->Close();
    // Connect needs a settled baseline of 61, so the close has to be counted before the next
    // client comes.
    ASSERT_TRUE(Eventually([&] { return server->GetConnectionCount() == 61; }));
    Client& next = Connect();
    auto block = MakeBlock(5);
    server->Broadcast(block.data(), kBlock);
    EXPECT_EQ(next.Read(kBlock), block);
}

TEST_F(ServerTest, ProducerBroadcastsWhileClientsComeAndGo)
{
    Make(20, 20);
    server->Start();
    std::atomic<bool> done{false};
    std::thread producer(
        [&]
        {
            uint32_t i = 0;
            while (!done.load())
            {
                auto b = MakeBlock(i++);
                server->Broadcast(b.data(), kBlock);
                // The results do not matter. These calls are here to run against the server thread
                // while it adds and removes connections.
                server->GetConnectionCount();
                server->GetConnectionAddress(0);
                plat::Sleep(1);
            }
        });
    for (int round = 0; round < 20; ++round)
    {
        // The rounds mix ways to leave: round 0 reads and then resets, round 1 just closes through
        // the destructor, round 2 resets unread, and round 3 reads and then closes.
        Client c(port);
        if (round % 3 == 0)
        {
            c.Read(kBlock, 200);
        }
        if (round % 2 == 0)
        {
            c.Reset();
        }
    }
    // Connections from the rounds may still be counted, so the count is no usable baseline. Only
    // the size is checked below, since the block number it gets depends on timing.
    Client& stays = Connect(0, false);
    EXPECT_EQ(stays.Read(kBlock, 5000).size(), size_t{kBlock});
    done = true;
    producer.join();
    server->Stop();
    EXPECT_EQ(server->GetConnectionCount(), 0u);
}

// What a stalled client's connection buffered reaches it once it reads
// again, also when a flush is taken only in part and no block follows.
TEST_F(ServerTest, ABufferedTailIsSentWithoutFurtherBlocks)
{
    Make(5, 5);
    server->Start();
    Client& stalled = Connect();
    uint32_t blocks = 0;
    while (server->GetConnectionBytesDropped(0) == 0)
    {
        auto b = MakeBlock(blocks++);
        server->Broadcast(b.data(), kBlock);
    }
    // Everything broadcast and not dropped is still owed. With 3000 blocks sent and 884 bytes
    // dropped, that is 2652000 - 884 = 2651116 bytes.
    const size_t expected = size_t{blocks} * kBlock - server->GetConnectionBytesDropped(0);
    // Cuts one send to 1000 bytes, so a flush stops midway. With no more broadcasts, the server
    // itself has to carry on with the remainder.
    plat::socket_faults::LimitSends(plat::socket_faults::kAnySocket, 1000, 1);
    EXPECT_EQ(stalled.Read(expected, 5000).size(), expected);
}
