/*
 * Checks a thread object that is created suspended, runs its body once after Resume, and then
 * stays signalled with the body's return value as its exit code. The tests follow that life cycle,
 * including destruction before the first Resume and from inside the body. Atomics and events carry
 * what the body did back to the test.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace plat;

TEST(ThreadTest, CreatedSuspendedRunsOnlyAfterResume)
{
    std::atomic<bool> ran{false};
    std::atomic<uint32_t> bodyId{0};
    Thread t(
        [&]
        {
            ran = true;
            bodyId = CurrentThreadId();
            return 42u;
        });
    ASSERT_TRUE(t.Valid());
    EXPECT_NE(t.Id(), 0u);
    EXPECT_NE(t.Id(), CurrentThreadId());
    // The 50 ms give a body that started too early time to show itself.
    EXPECT_EQ(t.Wait(50), kWaitTimeout);
    EXPECT_FALSE(ran);
    EXPECT_EQ(t.ExitCode(), kStillActive);

    EXPECT_TRUE(t.Resume());
    EXPECT_EQ(t.Wait(5000), kWaitObject0);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(t.Ended());
    EXPECT_EQ(t.ExitCode(), 42u);
    EXPECT_EQ(bodyId.load(), t.Id());
    EXPECT_FALSE(t.Resume());           // ended: nothing to do
    EXPECT_EQ(t.Wait(0), kWaitObject0); // stays signalled
}

TEST(ThreadTest, ResumeOfRunningThreadDoesNothing)
{
    Event release(true, false);
    std::atomic<int> runs{0};
    Thread t(
        [&]
        {
            ++runs;
            // Holds the body open, so the second Resume surely meets a running thread.
            WaitForSingleObject(release, kInfinite);
            return 0u;
        });
    EXPECT_TRUE(t.Resume());
    EXPECT_FALSE(t.Resume());
    EXPECT_EQ(t.Wait(30), kWaitTimeout);
    release.Set();
    EXPECT_EQ(t.Wait(5000), kWaitObject0);
    EXPECT_EQ(runs.load(), 1);
}

TEST(ThreadTest, DestroyingANeverResumedThreadSkipsTheBody)
{
    // The inner block destroys the thread before the flag is checked.
    std::atomic<bool> ran{false};
    {
        Thread t(
            [&]
            {
                ran = true;
                return 0u;
            });
    }
    EXPECT_FALSE(ran);
}

TEST(ThreadTest, IsWaitableWithEvents)
{
    Event never(false, false);
    Thread t([] { return 7u; });
    Waitable* list[] = {&never, &t};
    t.Resume();
    EXPECT_EQ(WaitForMultipleObjects(2, list, 5000), kWaitObject0 + 1);
    EXPECT_EQ(t.ExitCode(), 7u);
}

TEST(ThreadTest, PrioritiesNeverStopTheThread)
{
    // Whether the system grants them depends on the rights of the test run;
    // either way the caller goes on and the thread runs.
    std::atomic<bool> ranInside{false};
    Thread t(
        [&]
        {
            SetCurrentThreadPriority(ThreadPriority::TimeCritical);
            SetCurrentThreadPriority(ThreadPriority::Normal);
            ranInside = true;
            return 0u;
        });
    // Set while the thread is still suspended; the result is ignored because it depends on the
    // rights of the run.
    t.SetPriority(ThreadPriority::TimeCritical);
    t.Resume();
    EXPECT_EQ(t.Wait(5000), kWaitObject0);
    EXPECT_TRUE(ranInside);
    EXPECT_FALSE(t.SetPriority(ThreadPriority::Normal)); // ended
}

TEST(ThreadTest, BodyMayDestroyItsOwnThread)
{
    Event done(true, false);
    Thread* self = nullptr;
    Event ready(true, false);
    self = new Thread(
        [&]
        {
            // The body must not read self before the assignment from new is finished, hence the
            // ready event.
            WaitForSingleObject(ready, kInfinite);
            delete self;
            // Reached only if the destructor returns when called on its own thread, where waiting
            // for that thread to end would never finish.
            done.Set();
            return 0u;
        });
    self->Resume();
    ready.Set();
    EXPECT_EQ(WaitForSingleObject(done, 5000), kWaitObject0);
}
