#include "tests/source/ServerSocketFixture.h"

using namespace serverfixture;

TEST_F(ServerTest, SlowClientLosesWholeBlocksOnly)
{
    Make(5, 5);
    server->Start();
    Client& reader = Connect();
    // The idle client takes little into its socket, so the backlog lands in
    // its connection's buffer.
    auto idle = std::make_unique<Client>(port);
    ASSERT_TRUE(idle->Connected());
    int small = 4096;
    plat::setsockopt(idle->Handle(), plat::kSolSocket, plat::kSoRcvBuf, &small, sizeof small);
    Client& slow = *idle;
    clients.push_back(std::move(idle));
    ASSERT_TRUE(Eventually([&] { return server->GetConnectionCount() == 2; }));

    constexpr uint32_t kBlocks = 12000; // about 10 MiB
    std::vector<uint8_t> got;
    std::thread drain([&] { got = reader.Read(size_t{kBlocks} * kBlock, 20000); });
    for (uint32_t i = 0; i < kBlocks; ++i)
    {
        auto b = MakeBlock(i);
        server->Broadcast(b.data(), kBlock);
    }
    drain.join();
    ASSERT_EQ(got.size(), size_t{kBlocks} * kBlock);
    for (uint32_t i = 0; i < kBlocks; i += 997)
    {
        EXPECT_EQ(0, std::memcmp(got.data() + size_t{i} * kBlock, MakeBlock(i).data(), kBlock));
    }
    uint32_t dropped[2] = {server->GetConnectionBytesDropped(0),
                           server->GetConnectionBytesDropped(1)};
    EXPECT_TRUE((dropped[0] == 0) != (dropped[1] == 0)) << dropped[0] << " " << dropped[1];
    const uint32_t lost = dropped[0] + dropped[1];
    EXPECT_EQ(lost % kBlock, 0u);
    EXPECT_GT(lost, 0u);
    // What the slow client does get is whole blocks in rising order.
    auto tail = slow.Read(size_t{kBlocks} * kBlock - lost, 3000);
    ASSERT_EQ(tail.size() % kBlock, 0u);
    uint32_t last = 0;
    for (size_t off = 0; off < tail.size(); off += kBlock)
    {
        uint32_t n;
        std::memcpy(&n, tail.data() + off, 4);
        ASSERT_EQ(0, std::memcmp(tail.data() + off, MakeBlock(n).data(), kBlock)) << off;
        if (off > 0)
        {
            EXPECT_GT(n, last);
        }
        last = n;
    }
    // Growth: one more block for the stuck client is dropped whole.
    const uint32_t before = server->GetConnectionBytesDropped(dropped[0] ? 0 : 1);
    auto b = MakeBlock(kBlocks);
    server->Broadcast(b.data(), kBlock);
    EXPECT_EQ(server->GetConnectionBytesDropped(dropped[0] ? 0 : 1), before + kBlock);
}


TEST_F(ServerTest, ConnectAndResetStormsLeaveOthersConnected)
{
    Make(0, 0);
    server->Start();
    Client& a = Connect();
    Client& b = Connect();
    // Transient accept failures, as a peer that resets before the accept
    // gives them.
    plat::socket_faults::FailAccepts(plat::socket_faults::kAnySocket, plat::kWsaEConnReset, 3);
    for (int i = 0; i < 10; ++i)
    {
        Client storm(port);
        storm.Reset();
    }
    plat::socket_faults::FailAccepts(plat::socket_faults::kAnySocket, plat::kWsaEWouldBlock, 1);
    // From its own address, so that the wait below cannot take a storm
    // connection not yet closed for it.
    Client& c = Connect(0x7F000003u, false);
    ASSERT_TRUE(Eventually([&] {
        if (server->GetConnectionCount() != 3)
        {
            return false;
        }
        for (size_t i = 0; i < 3; ++i)
        {
            if (server->GetConnectionAddress(i) == "127.0.0.3")
            {
                return true;
            }
        }
        return false;
    }));
    auto block = MakeBlock(9);
    server->Broadcast(block.data(), kBlock);
    EXPECT_EQ(a.Read(kBlock), block);
    EXPECT_EQ(b.Read(kBlock), block);
    EXPECT_EQ(c.Read(kBlock), block);
}

