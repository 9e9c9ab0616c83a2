/*
 * Checks events, waitable timers and the waits that take one or several of them. A successful wait
 * returns the lowest signalled index and consumes only that object, and only if it is of the
 * auto-reset kind; timeouts and failed calls consume nothing. Most tests use a zero timeout to
 * look at the state at once, and the timed ones measure with a steady clock.
 */
#include "platform/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace plat;

namespace
{

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so a check for at least 60 passes only once the full 60 ms
// have gone by.
long ElapsedMs(Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

} // namespace

TEST(EventTest, ResetRulesTable)
{
    struct Row
    {
        const char* what;
        bool manual;
        bool initial;
        uint32_t first;
        uint32_t second;
    };
    // Two waits in a row tell the kinds apart: an auto-reset event satisfies the first only, a
    // manual one both.
    const Row rows[] = {
        {"auto, set: one wait takes it", false, true, kWaitObject0, kWaitTimeout},
        {"auto, clear", false, false, kWaitTimeout, kWaitTimeout},
        {"manual, set: stays set", true, true, kWaitObject0, kWaitObject0},
        {"manual, clear", true, false, kWaitTimeout, kWaitTimeout},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        Event e(r.manual, r.initial);
        ASSERT_TRUE(e.Valid());
        EXPECT_EQ(WaitForSingleObject(e, 0), r.first);
        EXPECT_EQ(WaitForSingleObject(e, 0), r.second);
    }
}

TEST(EventTest, SetPersistsUntilOneWaitAndSetsCollapse)
{
    Event e(false, false);
    EXPECT_TRUE(e.Set());
    EXPECT_TRUE(e.Set());
    EXPECT_TRUE(e.IsSet());
    EXPECT_TRUE(e.IsSet()); // peeking does not consume
    EXPECT_EQ(WaitForSingleObject(e, 0), kWaitObject0);
    EXPECT_EQ(WaitForSingleObject(e, 0), kWaitTimeout); // two Sets, one signal
}

TEST(EventTest, ResetClearsManualEvent)
{
    Event e(true, false);
    e.Set();
    EXPECT_EQ(WaitForSingleObject(e, 0), kWaitObject0);
    e.Reset();
    EXPECT_FALSE(e.IsSet());
    EXPECT_EQ(WaitForSingleObject(e, 0), kWaitTimeout);
}

TEST(EventTest, InfiniteWaitEndsWhenAnotherThreadSets)
{
    Event e(false, false);
    std::thread setter(
        [&]
        {
            // The pause makes it likely that the main thread is already blocked when the event is
            // set.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            e.Set();
        });
    EXPECT_EQ(WaitForSingleObject(e, kInfinite), kWaitObject0);
    setter.join();
}

TEST(EventTest, OneSetWakesExactlyOneOfTwoWaiters)
{
    // Both waiters see the descriptor readable; only one may take the event,
    // the other must go back to waiting rather than return.
    Event e(false, false);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
    {
        waiters.emplace_back(
            [&]
            {
                if (WaitForSingleObject(e, 2000) == kWaitObject0)
                {
                    ++woken;
                }
            });
    }
    // Gives both threads time to block, so that one Set meets two waiters.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    e.Set();
    // Polls for up to 200 x 10 ms = 2 s, which keeps a slow machine from failing the test.
    for (int i = 0; i < 200 && woken.load() == 0; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Extra time in which a wrongly released second waiter would be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(woken.load(), 1);
    // Releases the remaining waiter, which must still be inside its own 2000 ms wait for the final
    // count to reach 2.
    e.Set();
    for (auto& t : waiters)
    {
        t.join();
    }
    EXPECT_EQ(woken.load(), 2);
}

TEST(WaitTest, TimeoutGives258AfterTheTime)
{
    Event e(false, false);
    auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(e, 60), kWaitTimeout);
    EXPECT_GE(ElapsedMs(start), 60);
}

TEST(WaitTest, LowestSignalledIndexWinsAndOnlyItIsConsumed)
{
    Event a(false, false), b(false, false), c(false, false);
    // With b and c set, the three waits below give index 1, then index 2, then a timeout, since
    // each takes one signal.
    Waitable* list[] = {&a, &b, &c};
    b.Set();
    c.Set();
    EXPECT_EQ(WaitForMultipleObjects(3, list, 0), kWaitObject0 + 1);
    EXPECT_TRUE(c.IsSet()); // untouched by the wait that took b
    EXPECT_EQ(WaitForMultipleObjects(3, list, 0), kWaitObject0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, list, 0), kWaitTimeout);
}

TEST(WaitTest, ManualEventAtLowerIndexHidesLaterOnes)
{
    // The manual event is never used up, so the wait stops at index 0 every time and the later
    // event keeps its signal.
    Event manual(true, true), later(false, true);
    Waitable* list[] = {&manual, &later};
    EXPECT_EQ(WaitForMultipleObjects(2, list, 0), kWaitObject0);
    EXPECT_EQ(WaitForMultipleObjects(2, list, 0), kWaitObject0);
    EXPECT_TRUE(later.IsSet());
}

TEST(WaitTest, SixtyFourObjectsLastOneSignalled)
{
    std::vector<std::unique_ptr<Event>> events;
    std::vector<Waitable*> list;
    for (uint32_t i = 0; i < kMaximumWaitObjects; ++i)
    {
        events.push_back(std::make_unique<Event>(false, false));
        list.push_back(events.back().get());
    }
    events.back()->Set();
    // The last of 64 objects has index 63, so a full list is accepted and searched to its end.
    EXPECT_EQ(WaitForMultipleObjects(kMaximumWaitObjects, list.data(), 0), kWaitObject0 + 63);
}

TEST(WaitTest, BadArgumentsFail)
{
    Event e(false, true);
    Waitable* one[] = {&e};
    Waitable* withNull[] = {&e, nullptr};
    // One entry over the limit, each pointing to the same valid event, so only the count can be at
    // fault.
    std::vector<Waitable*> tooMany(kMaximumWaitObjects + 1, &e);
    EXPECT_EQ(WaitForMultipleObjects(0, one, 0), kWaitFailed);
    EXPECT_EQ(WaitForMultipleObjects(1, nullptr, 0), kWaitFailed);
    // The event at index 0 is signalled, yet the null entry after it fails the whole call; the
    // check at the end shows that the signal was not taken.
    EXPECT_EQ(WaitForMultipleObjects(2, withNull, 0), kWaitFailed);
    EXPECT_EQ(WaitForMultipleObjects(kMaximumWaitObjects + 1, tooMany.data(), 0), kWaitFailed);
    EXPECT_TRUE(e.IsSet()); // a failed wait takes nothing
}

TEST(WaitableTimerTest, FirstExpiryThenPeriod)
{
    WaitableTimer t;
    ASSERT_TRUE(t.Valid());
    auto start = Clock::now();
    // First expiry after 50 ms, then one every 20 ms, so the three waits end no earlier than 50,
    // 70 and 90 ms after the start.
    ASSERT_TRUE(t.Set(50, 20));
    EXPECT_EQ(WaitForSingleObject(t, 0), kWaitTimeout);
    EXPECT_EQ(WaitForSingleObject(t, 2000), kWaitObject0);
    EXPECT_GE(ElapsedMs(start), 50);
    // Expiries are counted from the first one, not from when the waiter woke.
    EXPECT_EQ(WaitForSingleObject(t, 2000), kWaitObject0);
    EXPECT_GE(ElapsedMs(start), 70);
    EXPECT_EQ(WaitForSingleObject(t, 2000), kWaitObject0);
    EXPECT_GE(ElapsedMs(start), 90);
}

TEST(WaitableTimerTest, OneShotExpiresOnce)
{
    WaitableTimer t;
    // A delay of 0 expires at once instead of disarming the timer, and a period of 0 means no
    // repeat.
    ASSERT_TRUE(t.Set(0, 0));
    EXPECT_EQ(WaitForSingleObject(t, 1000), kWaitObject0);
    EXPECT_EQ(WaitForSingleObject(t, 50), kWaitTimeout);
}

TEST(WaitableTimerTest, NegativeTimesFailAndLeaveTheTimer)
{
    WaitableTimer t;
    ASSERT_TRUE(t.Set(10, 0));
    errno = 0;
    // Both refused calls must leave the 10 ms one-shot armed, which the last wait proves.
    EXPECT_FALSE(t.Set(10, -1));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(t.Set(-1, 0));
    EXPECT_EQ(WaitForSingleObject(t, 1000), kWaitObject0); // the earlier Set still runs
}

TEST(WaitableTimerTest, CancelStopsExpiriesButKeepsOneThatHappened)
{
    WaitableTimer t;
    ASSERT_TRUE(t.Set(100, 10));
    ASSERT_TRUE(t.Cancel());
    // Waits past the 100 ms at which the cancelled timer would have expired.
    EXPECT_EQ(WaitForSingleObject(t, 150), kWaitTimeout);

    ASSERT_TRUE(t.Set(0, 0));
    // Lets the zero delay expire before the Cancel. That signal survives and satisfies one wait;
    // the second then times out.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(t.Cancel());
    EXPECT_EQ(WaitForSingleObject(t, 100), kWaitObject0);
    EXPECT_EQ(WaitForSingleObject(t, 50), kWaitTimeout);
}

TEST(WaitableTimerTest, ManualResetStaysSignalledUntilSetAgain)
{
    WaitableTimer t(true);
    ASSERT_TRUE(t.Set(0, 0));
    EXPECT_EQ(WaitForSingleObject(t, 1000), kWaitObject0);
    EXPECT_EQ(WaitForSingleObject(t, 0), kWaitObject0);
    // Arming again clears the old signal at once, and 10 s is far longer than the test runs.
    ASSERT_TRUE(t.Set(10000, 0));
    EXPECT_EQ(WaitForSingleObject(t, 0), kWaitTimeout);
}

TEST(WaitTest, EventAndTimerInOneWait)
{
    Event stop(false, false);
    WaitableTimer timer;
    Waitable* list[] = {&stop, &timer};
    timer.Set(10, 0);
    EXPECT_EQ(WaitForMultipleObjects(2, list, 1000), kWaitObject0 + 1);
    stop.Set();
    timer.Set(0, 0);
    // Lets the timer expire so that both objects are signalled. The event at index 0 is taken
    // first, and the timer's signal is still there for the next wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(WaitForMultipleObjects(2, list, 1000), kWaitObject0);
    EXPECT_EQ(WaitForMultipleObjects(2, list, 1000), kWaitObject0 + 1);
}
