#include "source/ThreadBase.h"

#include "platform/wait.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{

// A thread that loops until stopped, waiting on an event that Wake sets, as
// the system's thread objects do.
class LoopThread : public CThreadBase
{
public:
    ~LoopThread() override { Stop(); }

    void OnThreadStart() override { ++hookRuns; }
    uint32_t Run() override
    {
        ++runRuns;
        running.Set();
        while (!StopRequested())
        {
            if (stopSelf.exchange(false))
            {
                selfStopResult = Stop() ? 1 : 0;
            }
            plat::WaitForSingleObject(wake, 1000);
        }
        // The owner is inside Stop now; asking about the handle must not
        // block on it.
        handleSeenWhileStopping = HasThread();
        return 5;
    }
    void Wake() override
    {
        ++wakes;
        wake.Set();
    }

    // As a Stop that found no thread to wait for leaves it.
    void RaiseStopCount(uint32_t n) { m_stopCount.store(n); }

    std::atomic<int> hookRuns{0};
    std::atomic<int> runRuns{0};
    std::atomic<int> wakes{0};
    std::atomic<bool> stopSelf{false};
    std::atomic<int> selfStopResult{-1};
    std::atomic<bool> handleSeenWhileStopping{false};
    plat::Event wake{false, false};
    plat::Event running{true, false};
};

} // namespace

TEST(ThreadBaseTest, StopOnANeverResumedThreadRunsHookAndRunOnce)
{
    LoopThread t;
    ASSERT_TRUE(t.HasThread());
    EXPECT_NE(t.GetThreadId(), 0u);
    EXPECT_EQ(t.runRuns.load(), 0); // created suspended
    EXPECT_TRUE(t.Stop());
    EXPECT_EQ(t.hookRuns.load(), 1);
    EXPECT_EQ(t.runRuns.load(), 1);
    EXPECT_FALSE(t.HasThread());
    EXPECT_EQ(t.GetThreadId(), 0u);
}

TEST(ThreadBaseTest, StopEndsARunningThread)
{
    LoopThread t;
    EXPECT_TRUE(t.Resume());
    EXPECT_FALSE(t.Resume());
    ASSERT_EQ(plat::WaitForSingleObject(t.running, 5000), plat::kWaitObject0);
    plat::Thread* thread = t.GetThread();
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->ExitCode(), plat::kStillActive);
    EXPECT_TRUE(t.Stop());
    EXPECT_EQ(t.GetStopCount(), 1u);
    EXPECT_EQ(t.wakes.load(), 1);
    EXPECT_TRUE(t.handleSeenWhileStopping);
}

TEST(ThreadBaseTest, SecondStopRaisesCountWakesAndReturnsAtOnce)
{
    LoopThread t;
    t.Resume();
    EXPECT_TRUE(t.Stop());
    EXPECT_TRUE(t.Stop());
    EXPECT_EQ(t.GetStopCount(), 2u);
    EXPECT_EQ(t.wakes.load(), 2);
    EXPECT_EQ(t.runRuns.load(), 1);
}

TEST(ThreadBaseTest, RecreateAfterStopGivesANewSuspendedThread)
{
    LoopThread t;
    t.Resume();
    ASSERT_TRUE(t.Stop());
    t.Recreate();
    EXPECT_EQ(t.GetStopCount(), 0u);
    ASSERT_TRUE(t.HasThread());
    EXPECT_NE(t.GetThreadId(), 0u);
    EXPECT_EQ(t.GetThread()->Wait(30), plat::kWaitTimeout);
    EXPECT_EQ(t.runRuns.load(), 1); // suspended until resumed
    t.running.Reset();
    t.Resume();
    ASSERT_EQ(plat::WaitForSingleObject(t.running, 5000), plat::kWaitObject0);
    EXPECT_EQ(t.runRuns.load(), 2);
    EXPECT_TRUE(t.Stop());
}

TEST(ThreadBaseTest, RecreateWhileHoldingAThreadOnlyResetsTheCount)
{
    LoopThread t;
    uint32_t id = t.GetThreadId();
    t.Recreate();
    EXPECT_EQ(t.GetThreadId(), id);

    // With the count raised, the held thread is kept and the count cleared:
    // once resumed, its Run loops instead of returning at once.
    t.RaiseStopCount(3);
    t.Recreate();
    EXPECT_EQ(t.GetStopCount(), 0u);
    EXPECT_EQ(t.GetThreadId(), id);
    EXPECT_TRUE(t.Resume());
    ASSERT_EQ(plat::WaitForSingleObject(t.running, 5000), plat::kWaitObject0);
    EXPECT_EQ(t.GetThread()->Wait(50), plat::kWaitTimeout) << "Run goes on";
    EXPECT_TRUE(t.Stop());
    EXPECT_EQ(t.runRuns.load(), 1);
}

TEST(ThreadBaseTest, RecreateAfterAStopFromItsOwnThreadKeepsTheHandleAndClearsTheCount)
{
    LoopThread t;
    t.stopSelf = true;
    t.Resume();
    const uint32_t id = t.GetThreadId();
    ASSERT_EQ(t.GetThread()->Wait(5000), plat::kWaitObject0);
    EXPECT_EQ(t.GetStopCount(), 1u);
    t.Recreate();
    EXPECT_EQ(t.GetStopCount(), 0u);
    EXPECT_EQ(t.GetThreadId(), id) << "the ended thread is still held";
    EXPECT_TRUE(t.Stop());
    EXPECT_FALSE(t.HasThread());
}

TEST(ThreadBaseTest, StopFromTheObjectsOwnThreadDoesNotDeadlock)
{
    LoopThread t;
    t.stopSelf = true;
    t.Resume();
    plat::Thread* thread = t.GetThread();
    ASSERT_EQ(thread->Wait(5000), plat::kWaitObject0); // Run returned by itself
    EXPECT_EQ(t.selfStopResult.load(), 0);
    EXPECT_TRUE(t.HasThread()); // the owner's Stop closes it
    EXPECT_TRUE(t.Stop());
    EXPECT_FALSE(t.HasThread());
}
