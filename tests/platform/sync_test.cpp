/*
 * Checks the counting semaphore and the recursive critical section, first alone and then in waits
 * and across threads. A release either adds its full amount or fails and leaves the count as it
 * was, while a successful wait takes one unit. The critical section counts entries by its owner
 * and admits another thread only after as many leaves.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <thread>

using namespace plat;

TEST(SemaphoreTest, InvalidCountsTable)
{
    struct Row
    {
        int32_t initial;
        int32_t maximum;
        bool valid;
    };
    // Valid means a maximum of at least 1 and an initial count from 0 up to that maximum.
    const Row rows[] = {{0, 1, true},   {3, 3, true},  {0, 0, false},
                        {-1, 5, false}, {6, 5, false}, {0, INT_MAX, true}};
    for (const Row& r : rows)
    {
        SCOPED_TRACE(testing::Message() << r.initial << "/" << r.maximum);
        Semaphore s(r.initial, r.maximum);
        EXPECT_EQ(s.Valid(), r.valid);
    }
}

TEST(SemaphoreTest, ReleasePastMaximumFailsAndChangesNothing)
{
    Semaphore s(1, 3);
    int32_t previous = -1;
    EXPECT_TRUE(s.Release(2, &previous));
    EXPECT_EQ(previous, 1);
    errno = 0;
    EXPECT_FALSE(s.Release(1, &previous));
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_EQ(previous, 1); // untouched by the failed call
    EXPECT_EQ(s.Count(), 3);
    EXPECT_FALSE(s.Release(0));
    EXPECT_FALSE(s.Release(-1));
}

TEST(SemaphoreTest, HugeReleaseNeverWraps)
{
    // 5 + INT_MAX does not fit in 32 bits, so the limit must be tested without forming that sum;
    // INT_MAX - 5 fills the semaphore exactly.
    Semaphore s(5, INT_MAX);
    EXPECT_FALSE(s.Release(INT_MAX));
    EXPECT_EQ(s.Count(), 5);
    EXPECT_TRUE(s.Release(INT_MAX - 5));
    EXPECT_EQ(s.Count(), INT_MAX);
}

TEST(SemaphoreTest, EachWaitTakesOneUnit)
{
    Semaphore s(0, 10);
    EXPECT_EQ(WaitForSingleObject(s, 20), kWaitTimeout);
    s.Release(2);
    EXPECT_EQ(WaitForSingleObject(s, 0), kWaitObject0);
    EXPECT_EQ(WaitForSingleObject(s, 0), kWaitObject0);
    EXPECT_EQ(WaitForSingleObject(s, 0), kWaitTimeout);
    EXPECT_EQ(s.Count(), 0);
}

TEST(SemaphoreTest, WaitsTogetherWithAnEvent)
{
    Event stop(true, false);
    Semaphore items(0, 100);
    // The order matters: when both are signalled, the lower index is reported.
    Waitable* list[] = {&stop, &items};
    std::thread producer([&] { items.Release(1); });
    EXPECT_EQ(WaitForMultipleObjects(2, list, 2000), kWaitObject0 + 1);
    producer.join();
    items.Release(1);
    stop.Set();
    EXPECT_EQ(WaitForMultipleObjects(2, list, 0), kWaitObject0);
    EXPECT_EQ(items.Count(), 1); // the stop event won; the item is still there
}

TEST(CriticalSectionTest, RecursiveForOwnerExclusiveForOthers)
{
    CriticalSection cs;
    cs.Enter();
    ASSERT_TRUE(cs.TryEnter()); // the owner may enter again
    // Tries from a fresh thread, because the owner's own attempt would succeed by recursion.
    auto otherCanEnter = [&]
    {
        bool got = false;
        std::thread t(
            [&]
            {
                got = cs.TryEnter();
                if (got)
                {
                    cs.Leave();
                }
            });
        t.join();
        return got;
    };
    EXPECT_FALSE(otherCanEnter());
    cs.Leave();
    EXPECT_FALSE(otherCanEnter()); // still held once
    cs.Leave();
    EXPECT_TRUE(otherCanEnter());
}
