/*
 * Tests the sending side of a server connection from the bottom up: the byte buffer that holds
 * unsent data, the locked variant shared between threads, and CSocketConnection, which sends
 * directly and falls back on that buffer. Injected short or failing sends steer a block down each
 * path: sent whole, partly buffered, or dropped. The byte counters, the buffer length and what the
 * client end reads must then agree. The last test follows the opposite direction, where received
 * bytes collect until enough are there.
 */
#include "source/SocketConnection.h"

#include "platform/debug_output.h"
#include "platform/thread.h"
#include "source/SocketEventSet.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace testsupport;

namespace
{

// Bytes step by 7, and i >> 8 shifts each run of 256, so data displaced by 256 bytes does not
// compare equal: with seed 0, index 0 gives 0 and index 256 gives 1792 + 1, which is 1 as a byte.
// Different seeds tell blocks apart.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 0)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
    {
        v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    }
    return v;
}

} // namespace

// With 262144 bytes of storage filled to 262000, 144 are free at the tail. Consuming 100000 leaves
// 162000 unread, so 262144 - 162000 = 100144 more can fit, but only after the unread bytes move to
// the front. A refused append leaves both positions alone, and a buffer consumed to the end
// restarts at 0 without a move.
TEST(ByteBufferTest, CompactionAndRefusal)
{
    // Start: read position 100000, write position 262000 (162000 unread).
    const struct
    {
        const char* what;
        int32_t consumed; // bytes consumed after filling 262000
        int32_t n;
        bool ok;
        int32_t read;
        int32_t write;
        // Expected number of compactions, counted through the debug message Append writes for
        // each. An append that fits at the tail must not pay for a move.
        size_t moves;
    } rows[] = {
        {"50000 fits after compaction", 100000, 50000, true, 0, 212000, 1},
        {"100145 is one too many", 100000, 100145, false, 100000, 262000, 0},
        {"100144 fills it exactly", 100000, 100144, true, 0, 262144, 1},
        {"144 fits at the tail", 100000, 144, true, 100000, 262144, 0},
        {"nothing consumed, no room", 0, 145, false, 0, 262000, 0},
        {"all consumed starts at 0", 262000, 262144, true, 0, 262144, 0},
    };
    for (const auto& r : rows)
    {
        CByteBuffer b;
        ASSERT_TRUE(b.Allocate(262144));
        auto fill = Pattern(262000);
        ASSERT_TRUE(b.Append(fill.data(), 262000));
        b.Consume(r.consumed);
        auto block = Pattern(static_cast<size_t>(r.n), 99);
        // Created after the fill, so only messages from the append under test are counted.
        plat::DebugOutputCapture capture;
        EXPECT_EQ(b.Append(block.data(), r.n), r.ok) << r.what;
        EXPECT_EQ(b.GetReadPosition(), r.read) << r.what;
        EXPECT_EQ(b.GetWritePosition(), r.write) << r.what;
        EXPECT_EQ(capture.Count("Move in Place...\n"), r.moves) << r.what;
        if (r.ok)
        {
            // The unread bytes are the old ones followed by the new block.
            const int32_t oldUnread = 262000 - r.consumed;
            ASSERT_EQ(b.GetLength(), oldUnread + r.n);
            EXPECT_EQ(0, std::memcmp(b.GetData(), fill.data() + r.consumed,
                                     static_cast<size_t>(oldUnread)))
                << r.what;
            EXPECT_EQ(0,
                      std::memcmp(b.GetData() + oldUnread, block.data(), static_cast<size_t>(r.n)))
                << r.what;
        }
    }
}

TEST(ByteBufferTest, ConsumeAndBadSizes)
{
    CByteBuffer b;
    uint8_t x[4] = {1, 2, 3, 4};
    EXPECT_FALSE(b.Append(x, 1)) << "no storage: every non-empty append fails";
    EXPECT_TRUE(b.Append(x, 0));
    ASSERT_TRUE(b.Allocate(8));
    EXPECT_FALSE(b.Append(x, -1));
    EXPECT_FALSE(b.Append(x, 0x7FFFFFFF));
    ASSERT_TRUE(b.Append(x, 4));
    // Of four bytes one is consumed and three remain. A negative count changes nothing, and
    // consuming the last three puts both positions back to 0.
    b.Consume(1);
    EXPECT_EQ(b.GetLength(), 3);
    b.Consume(-5);
    EXPECT_EQ(b.GetLength(), 3);
    b.Consume(3);
    EXPECT_EQ(b.GetReadPosition(), 0);
    EXPECT_EQ(b.GetWritePosition(), 0);
    // A failed Allocate does not keep the earlier 8 bytes of storage: the capacity drops to 0.
    EXPECT_FALSE(b.Allocate(-1));
    EXPECT_EQ(b.GetCapacity(), 0);
}

TEST(LockedBufferTest, AccessHoldsTheLockForItsLifetime)
{
    CLockedBuffer b;
    ASSERT_TRUE(b.Allocate(16));
    // Append is refused while the buffer is not open, as the end of this test shows, so it is
    // opened before use.
    b.SetOpen(true);
    ASSERT_TRUE(b.Append("abc", 3));
    // The attempt needs a thread of its own, since the lock lets its owner enter again and a try
    // from this thread would succeed even while it is held. A successful try is undone at once, so
    // the probe leaves the lock as it found it.
    auto otherThreadCanLock = [&]
    {
        bool got = false;
        std::thread t(
            [&]
            {
                got = b.GetLock().TryEnter();
                if (got)
                {
                    b.GetLock().Leave();
                }
            });
        t.join();
        return got;
    };
    {
        CLockedBufferAccess access(b);
        EXPECT_EQ(access.GetLength(), 3);
        EXPECT_EQ(access.GetData()[0], 'a');
        EXPECT_FALSE(otherThreadCanLock());
        b.Consume(1); // the same thread may use the buffer inside
        EXPECT_EQ(b.GetLength(), 2);
    }
    EXPECT_TRUE(otherThreadCanLock());
    // LockData twice leaves one hold; one Unlock releases it.
    b.LockData();
    b.LockData();
    b.Unlock();
    EXPECT_TRUE(otherThreadCanLock());
    b.SetOpen(false);
    EXPECT_FALSE(b.Append("d", 1));
}

namespace
{

class ConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pair = MakePair(listener);
        ASSERT_NE(pair.server, plat::kInvalidSocket);
        plat::SockAddrIn peer = LoopbackAddress(1234);
        // The connection takes over the server socket and closes it when deleted, which is why
        // TearDown closes only the client end. It also registers with set, which therefore has to
        // outlive it.
        connection = std::make_unique<CSocketConnection>(
            pair.server, peer, &set, plat::kFdRead | plat::kFdWrite | plat::kFdClose);
    }
    void TearDown() override
    {
        connection.reset();
        plat::closesocket(pair.client);
        // Injected faults are not tied to the fixture object, so leftovers would reach the next
        // test.
        plat::socket_faults::Clear();
    }

    // Reads n bytes at the client end.
    std::vector<uint8_t> ClientRead(size_t n)
    {
        std::vector<uint8_t> got;
        std::vector<uint8_t> block(65536);
        while (got.size() < n)
        {
            // Asks for no more than is still missing, so later bytes stay in the socket. A close
            // or an error ends the loop, and the short result then fails the caller's comparison.
            int r = plat::recv(pair.client, block.data(),
                               static_cast<int>(std::min(block.size(), n - got.size())), 0);
            if (r <= 0)
            {
                break;
            }
            got.insert(got.end(), block.begin(), block.begin() + r);
        }
        return got;
    }

    // Declared first and so destroyed last, after the sockets that depend on it.
    WinsockScope winsock;
    Listener listener;
    CSocketEventSet set;
    ConnectedPair pair;
    std::unique_ptr<CSocketConnection> connection;
};

} // namespace

TEST_F(ConnectionTest, RegistersWithItsOwnerAndReportsThePeer)
{
    EXPECT_EQ(set.GetSocketCount(), 1u);
    EXPECT_EQ(connection->GetPeerAddress(), "127.0.0.1");
    EXPECT_EQ(connection->GetSocket(), pair.server);
}

TEST_F(ConnectionTest, WholeSendChangesOnlyBytesSent)
{
    auto block = Pattern(5000);
    connection->Send(block.data(), 5000);
    EXPECT_EQ(connection->GetBytesSent(), 5000u);
    EXPECT_EQ(connection->GetBytesDropped(), 0u);
    EXPECT_EQ(connection->GetSendBuffer().GetLength(), 0);
    EXPECT_EQ(ClientRead(5000), block);
}

TEST_F(ConnectionTest, ShortSendBuffersTheRestAndSendsItAtOnce)
{
    auto block = Pattern(5000);
    // Only the first send is cut: 3000 bytes go out, 2000 are buffered, and the flush that Send
    // makes right away empties the buffer again.
    plat::socket_faults::LimitSends(pair.server, 3000, 1);
    connection->Send(block.data(), 5000);
    EXPECT_EQ(connection->GetBytesSent(), 5000u);
    EXPECT_EQ(connection->GetBytesDropped(), 0u);
    EXPECT_EQ(connection->GetSendBuffer().GetLength(), 0);
    EXPECT_EQ(ClientRead(5000), block);
}

TEST_F(ConnectionTest, ShortSendWhoseRestDoesNotFitIsDropped)
{
    auto block = Pattern(300000);
    // After 20000 bytes, 280000 remain, more than the 262144 the buffer holds. The remainder is
    // dropped as a whole, with no part of it buffered, so the client sees only the beginning of
    // the block.
    plat::socket_faults::LimitSends(pair.server, 20000, 1);
    connection->Send(block.data(), 300000);
    EXPECT_EQ(connection->GetBytesSent(), 20000u);
    EXPECT_EQ(connection->GetBytesDropped(), 280000u);
    EXPECT_EQ(connection->GetSendBuffer().GetLength(), 0);
    EXPECT_EQ(ClientRead(20000), std::vector<uint8_t>(block.begin(), block.begin() + 20000));
}

TEST_F(ConnectionTest, PartialFlushSendsTheRestInOrder)
{
    auto block = Pattern(3000);
    // Two failures are needed, one for the direct send and one for the flush that follows
    // buffering. With just one, the flush would already deliver the data.
    plat::socket_faults::FailSends(pair.server, plat::kWsaEWouldBlock, 2);
    connection->Send(block.data(), 3000);
    EXPECT_EQ(connection->GetBytesSent(), 0u);
    EXPECT_EQ(connection->GetSendBuffer().GetLength(), 3000);
    plat::socket_faults::LimitSends(pair.server, 1000, 1);
    // One call does not retry until the buffer is empty: it sends 1000 and keeps 2000 in order for
    // the next call.
    connection->FlushSend();
    EXPECT_EQ(connection->GetBytesSent(), 1000u);
    EXPECT_EQ(connection->GetSendBuffer().GetLength(), 2000);
    connection->FlushSend();
    EXPECT_EQ(connection->GetBytesSent(), 3000u);
    EXPECT_EQ(connection->GetSendBuffer().GetLength(), 0);
    EXPECT_EQ(ClientRead(3000), block);
}

TEST_F(ConnectionTest, BehindPeerGetsWholeBlocksOrNone)
{
    // Far more failures than the three sends can use up, so nothing leaves before Clear.
    plat::socket_faults::FailSends(pair.server, plat::kWsaEWouldBlock, 1000);
    auto a = Pattern(200000, 1);
    auto b = Pattern(100000, 2);
    auto c = Pattern(62144, 3);
    connection->Send(a.data(), 200000);
    // 200000 + 100000 is over 262144, so b is dropped whole. The smaller c still fits, as 200000 +
    // 62144 is exactly 262144, and the client therefore gets a followed directly by c.
    connection->Send(b.data(), 100000); // does not fit behind a
    connection->Send(c.data(), 62144);  // fits exactly
    EXPECT_EQ(connection->GetBytesDropped(), 100000u);
    EXPECT_EQ(connection->GetSendBuffer().GetLength(), 262144);
    plat::socket_faults::Clear();
    std::vector<uint8_t> got;
    // The client must read while the flushes run, because the socket buffers may not take 256 KiB
    // at once. got belongs to this thread until the join.
    std::thread reader([&] { got = ClientRead(262144); });
    for (int i = 0; i < 2000 && connection->GetSendBuffer().GetLength() > 0; ++i)
    {
        connection->FlushSend();
        plat::Sleep(1);
    }
    reader.join();
    std::vector<uint8_t> expected = a;
    expected.insert(expected.end(), c.begin(), c.end());
    EXPECT_EQ(got, expected);
}

TEST_F(ConnectionTest, DeletionClosesTheSocketAndLosesBufferedBytes)
{
    plat::socket_faults::FailSends(pair.server, plat::kWsaEWouldBlock, 2);
    auto block = Pattern(4000);
    connection->Send(block.data(), 4000);
    ASSERT_EQ(connection->GetSendBuffer().GetLength(), 4000);
    // The buffered 4000 bytes are discarded, not flushed. The client sees an orderly close, so
    // recv gives 0 and not an error.
    connection.reset();
    EXPECT_EQ(set.GetSocketCount(), 0u);
    char b[16];
    EXPECT_EQ(plat::recv(pair.client, b, sizeof b, 0), 0) << "closed, nothing sent";
}

TEST_F(ConnectionTest, ReceiveCollectsUntilWanted)
{
    // Asking for 0 bytes is satisfied at once and does not read from the socket, which the
    // unchanged queue of 60 bytes confirms below.
    EXPECT_TRUE(connection->Receive(0));
    EXPECT_EQ(connection->GetBytesReceived(), 0u);
    auto block = Pattern(100);
    ASSERT_EQ(plat::send(pair.client, block.data(), 60, 0), 60);
    uint32_t queued = 0;
    // Delivery over loopback is not instant, so the queue length is polled until the 60 bytes are
    // there.
    for (int i = 0; i < 2000 && queued < 60; ++i)
    {
        plat::Sleep(1);
        plat::ioctlsocket(pair.server, plat::kFionread, &queued);
    }
    ASSERT_EQ(queued, 60u);
    EXPECT_TRUE(connection->Receive(0)) << "without touching the socket";
    plat::ioctlsocket(pair.server, plat::kFionread, &queued);
    EXPECT_EQ(queued, 60u);
    // False means not enough yet, not failure: the 60 bytes are taken into the buffer and kept,
    // and later calls add the missing 40.
    EXPECT_FALSE(connection->Receive(100));
    EXPECT_EQ(connection->GetBytesReceived(), 60u);
    ASSERT_EQ(plat::send(pair.client, block.data() + 60, 40, 0), 40);
    bool done = false;
    for (int i = 0; i < 100 && !done; ++i)
    {
        done = connection->Receive(100);
        if (!done)
        {
            plat::Sleep(5);
        }
    }
    ASSERT_TRUE(done);
    {
        CLockedBufferAccess access(connection->GetReceiveBuffer());
        ASSERT_EQ(access.GetLength(), 100);
        EXPECT_EQ(0, std::memcmp(access.GetData(), block.data(), 100));
    }
    // Removes from the front only: 100 - 30 leaves 70, which DiscardReceived then drops together.
    connection->Consume(30);
    EXPECT_EQ(connection->GetReceiveBuffer().GetLength(), 70);
    connection->DiscardReceived();
    EXPECT_EQ(connection->GetReceiveBuffer().GetLength(), 0);
}
