#include "tests/source/ServerSocketFixture.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

using namespace serverfixture;

TEST_F(ServerTest, SlowClientLosesWholeBlocksOnly)
{
    Make(5, 5);
    server->Start();
    Client& reader = Connect();
    Client& slow = Connect();

    // Enough to fill the idle client's socket buffers on both ends (a few
    // MiB each on loopback) and then its connection's 256 KiB.
    constexpr uint32_t kBlocks = 30000; // about 25 MiB
    // The reading client may fall at most this many blocks behind, well
    // inside its connection's 256 KiB, so a descheduled reader thread never
    // loses a block and only the idle client does.
    constexpr uint32_t kLead = 200;
    std::vector<uint8_t> got;
    std::mutex progressLock;
    std::condition_variable progressed;
    size_t blocksRead = 0;
    bool readerDone = false;
    std::thread drain(
        [&]
        {
            constexpr size_t kChunk = size_t{50} * kBlock;
            while (got.size() < size_t{kBlocks} * kBlock)
            {
                const size_t want = std::min(kChunk, size_t{kBlocks} * kBlock - got.size());
                const std::vector<uint8_t> piece = reader.Read(want, 30000);
                got.insert(got.end(), piece.begin(), piece.end());
                {
                    std::lock_guard<std::mutex> hold(progressLock);
                    blocksRead = got.size() / kBlock;
                }
                progressed.notify_all();
                if (piece.size() < want)
                {
                    break;
                }
            }
            std::lock_guard<std::mutex> hold(progressLock);
            readerDone = true;
            progressed.notify_all();
        });
    for (uint32_t i = 0; i < kBlocks; ++i)
    {
        if (i % 50 == 0)
        {
            std::unique_lock<std::mutex> hold(progressLock);
            progressed.wait(hold, [&] { return readerDone || blocksRead + kLead >= i; });
        }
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
    const size_t stuck = dropped[0] ? 0 : 1;
    EXPECT_EQ(dropped[stuck] % kBlock, 0u);
    EXPECT_GT(dropped[stuck], 0u);
    // Still stuck: one more block is dropped whole for it, and only for it.
    auto extra = MakeBlock(kBlocks);
    server->Broadcast(extra.data(), kBlock);
    const uint32_t lost = server->GetConnectionBytesDropped(stuck);
    EXPECT_EQ(lost, dropped[stuck] + kBlock);
    EXPECT_EQ(reader.Read(kBlock), extra);

    // Once it reads again, it gets everything that was not dropped (what
    // its connection buffered goes out on the write-ready events), as whole
    // blocks in rising order.
    const size_t expected = size_t{kBlocks + 1} * kBlock - lost;
    auto tail = slow.Read(expected, 20000);
    ASSERT_EQ(tail.size(), expected);
    EXPECT_FALSE(slow.Readable(100));
    uint32_t last = 0;
    for (size_t off = 0; off < tail.size(); off += kBlock)
    {
        uint32_t n;
        std::memcpy(&n, tail.data() + off, 4);
        ASSERT_LE(n, kBlocks);
        ASSERT_EQ(0, std::memcmp(tail.data() + off, MakeBlock(n).data(), kBlock)) << off;
        if (off > 0)
        {
            ASSERT_GT(n, last);
        }
        last = n;
    }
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
    ASSERT_TRUE(Eventually(
        [&]
        {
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
