#include "EmwinBitProcessor/MessageQueue.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace
{

// Buffers whose release the tests watch in every build, not only under the
// sanitizer's leak checker: this program's operator delete[] clears a
// buffer's slot when it frees it.
std::array<std::atomic<void*>, 8> g_watched{};

void Watch(void* p)
{
    for (auto& slot : g_watched)
    {
        void* empty = nullptr;
        if (slot.compare_exchange_strong(empty, p))
            return;
    }
    ADD_FAILURE() << "more watched buffers than slots";
}

size_t StillWatched()
{
    size_t n = 0;
    for (auto& slot : g_watched)
        n += slot.load() != nullptr;
    return n;
}

} // namespace

void* operator new[](std::size_t n)
{
    if (void* p = std::malloc(n != 0 ? n : 1))
        return p;
    throw std::bad_alloc();
}

// The form PushCopy allocates with: it must come from the same heap as the
// others, since delete[] below frees them all alike.
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return std::malloc(n != 0 ? n : 1);
}

void operator delete[](void* p) noexcept
{
    for (auto& slot : g_watched)
    {
        void* expected = p;
        if (p != nullptr && slot.compare_exchange_strong(expected, nullptr))
            break;
    }
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    operator delete[](p);
}

namespace
{

uint8_t* MakeBuffer(uint32_t tag, uint32_t length)
{
    uint8_t* b = new uint8_t[std::max<uint32_t>(length, 4)];
    std::memcpy(b, &tag, 4);
    return b;
}

uint32_t TagOf(const uint8_t* b)
{
    uint32_t tag = 0;
    std::memcpy(&tag, b, 4);
    return tag;
}

TEST(MessageQueue, WakeUpMarkerUnblocksPopAndDiffersFromEmptyData)
{
    CMessageQueue q;
    uint8_t* buffer = reinterpret_cast<uint8_t*>(&q); // must be overwritten
    uint32_t length = 77;
    bool popped = false;
    std::thread consumer([&] { popped = q.Pop(&buffer, &length, plat::kInfinite); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.Push(nullptr, 0);
    consumer.join();
    EXPECT_TRUE(popped);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 0u);

    // A zero-length buffer is data, not a wake-up.
    uint8_t* empty = new uint8_t[0];
    q.Push(empty, 0);
    ASSERT_TRUE(q.Pop(&buffer, &length, 0));
    EXPECT_EQ(buffer, empty);
    EXPECT_EQ(length, 0u);
    delete[] buffer;
}

TEST(MessageQueue, KeepsPushOrderAndByteTotal)
{
    CMessageQueue q;
    const uint32_t lengths[] = {5, 1, 300};
    for (uint32_t i = 0; i < 3; ++i)
        q.Push(MakeBuffer(i, lengths[i]), lengths[i]);
    EXPECT_EQ(q.Count(), 3u);
    EXPECT_EQ(q.ByteTotal(), 306u);

    for (uint32_t i = 0; i < 3; ++i)
    {
        uint8_t* b = nullptr;
        uint32_t len = 0;
        ASSERT_TRUE(q.Pop(&b, &len, plat::kInfinite));
        EXPECT_EQ(TagOf(b), i);
        EXPECT_EQ(len, lengths[i]);
        delete[] b;
    }
    EXPECT_EQ(q.Count(), 0u);
    EXPECT_EQ(q.ByteTotal(), 0u);
}

// PushCopy queues a copy the caller's buffer does not share; an empty copy
// is data, not the wake-up marker; a null pointer queues nothing, whatever
// its length (with 0 it is not the wake-up marker either).
TEST(MessageQueue, PushCopyQueuesACopy)
{
    CMessageQueue q;
    std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    EXPECT_TRUE(q.PushCopy(data.data(), 5));
    data.assign(5, 0);
    EXPECT_TRUE(q.PushCopy(data.data(), 0));
    EXPECT_FALSE(q.PushCopy(nullptr, 5));
    EXPECT_FALSE(q.PushCopy(nullptr, 0));
    EXPECT_EQ(q.Count(), 2u);
    EXPECT_EQ(q.ByteTotal(), 5u);

    uint8_t* b = nullptr;
    uint32_t len = 0;
    ASSERT_TRUE(q.Pop(&b, &len, 0));
    EXPECT_NE(b, data.data()) << "a buffer of the queue's own";
    ASSERT_EQ(len, 5u);
    EXPECT_EQ(std::vector<uint8_t>(b, b + len), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    delete[] b;
    ASSERT_TRUE(q.Pop(&b, &len, 0));
    EXPECT_NE(b, nullptr) << "empty data, not the wake-up marker";
    EXPECT_EQ(len, 0u);
    delete[] b;
    EXPECT_FALSE(q.Pop(&b, &len, 0)) << "nothing for the null pointer";
}

TEST(MessageQueue, EmptyQueueAndClearedUnitsReturnFalseAtOnce)
{
    CMessageQueue q;
    uint8_t* b = reinterpret_cast<uint8_t*>(&q);
    uint32_t len = 77;
    EXPECT_FALSE(q.Pop(&b, &len, 0));
    EXPECT_FALSE(q.Pop(&b, &len, 10));
    EXPECT_EQ(b, reinterpret_cast<uint8_t*>(&q)); // outputs untouched
    EXPECT_EQ(len, 77u);

    // Clear frees the buffers (the leak checker watches) but leaves the
    // units: each of the next n pops, even without a time-out, fails at once.
    for (uint32_t i = 0; i < 4; ++i)
        q.Push(MakeBuffer(i, 8), 8);
    q.Clear();
    EXPECT_EQ(q.Count(), 0u);
    EXPECT_EQ(q.ByteTotal(), 0u);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(q.Pop(&b, &len, plat::kInfinite)) << i;
    EXPECT_FALSE(q.Pop(&b, &len, 0));

    // Then the queue works as before.
    q.Push(MakeBuffer(9, 4), 4);
    ASSERT_TRUE(q.Pop(&b, &len, 0));
    EXPECT_EQ(TagOf(b), 9u);
    delete[] b;
}

TEST(MessageQueue, DestructorFreesWaitingBuffers)
{
    {
        CMessageQueue q;
        for (uint32_t i = 0; i < 3; ++i)
        {
            uint8_t* b = MakeBuffer(i, 16);
            Watch(b);
            q.Push(b, 16);
        }
        q.Push(nullptr, 0);
        EXPECT_EQ(StillWatched(), 3u) << "held while the queue lives";
    }
    EXPECT_EQ(StillWatched(), 0u) << "every waiting buffer freed with the queue";
}

// More records than a Win32-style semaphore maximum of 100000 may wait at
// once: every one still comes out once, in order.
TEST(MessageQueue, DeliversBurstBeyondHundredThousand)
{
    constexpr uint32_t kRecords = 120000;
    CMessageQueue q;
    for (uint32_t i = 0; i < kRecords; ++i)
        q.Push(MakeBuffer(i, 1), 1);
    EXPECT_EQ(q.Count(), kRecords);
    EXPECT_EQ(q.ByteTotal(), kRecords);
    for (uint32_t i = 0; i < kRecords; ++i)
    {
        uint8_t* b = nullptr;
        uint32_t len = 0;
        ASSERT_TRUE(q.Pop(&b, &len, 0)) << i;
        ASSERT_EQ(TagOf(b), i);
        delete[] b;
    }
    uint8_t* b = nullptr;
    uint32_t len = 0;
    EXPECT_FALSE(q.Pop(&b, &len, 0));
}

TEST(MessageQueue, SeveralProducersOneConsumer)
{
    constexpr uint32_t kProducers = 4;
    constexpr uint32_t kPerProducer = 10000;
    CMessageQueue q;
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < kProducers; ++p)
        producers.emplace_back(
            [&q, p]
            {
                for (uint32_t i = 0; i < kPerProducer; ++i)
                    q.Push(MakeBuffer((p << 24) | i, 1 + (i & 7)), 1 + (i & 7));
            });

    std::vector<uint32_t> next(kProducers, 0);
    uint64_t bytes = 0;
    for (uint32_t n = 0; n < kProducers * kPerProducer; ++n)
    {
        uint8_t* b = nullptr;
        uint32_t len = 0;
        ASSERT_TRUE(q.Pop(&b, &len, 5000)) << "record " << n << " never came";
        const uint32_t tag = TagOf(b);
        delete[] b;
        const uint32_t p = tag >> 24, i = tag & 0xFFFFFF;
        ASSERT_LT(p, kProducers);
        ASSERT_EQ(i, next[p]) << "producer " << p << " out of order or duplicated";
        ASSERT_EQ(len, 1 + (i & 7));
        ++next[p];
        bytes += len;
    }
    for (auto& t : producers)
        t.join();
    EXPECT_EQ(bytes, uint64_t{kProducers} * kPerProducer / 8 * 36);
    EXPECT_EQ(q.Count(), 0u);
    uint8_t* b = nullptr;
    uint32_t len = 0;
    EXPECT_FALSE(q.Pop(&b, &len, 0));
}

} // namespace
