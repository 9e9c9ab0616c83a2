/*
 * Checks a stopwatch that runs from its first start until it is stopped and then holds its
 * reading, and that reads zero when the platform has no performance counter.
 */
#include "source/PerfTimer.h"

#include "platform/clock.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

TEST(PerfTimerTest, ElapsedWhileRunningAndFrozenAfterStop)
{
    CPerfTimer timer;
    ASSERT_TRUE(timer.IsAvailable());
    EXPECT_TRUE(timer.IsStopped());
    EXPECT_EQ(timer.GetElapsedSeconds(), 0.0); // never started
    timer.Start();
    plat::Sleep(20);
    double running = timer.GetElapsedSeconds();
    EXPECT_GE(running, 0.020);
    timer.Start(); // running: keeps the first start
    plat::Sleep(5);
    EXPECT_GT(timer.GetElapsedSeconds(), running);
    timer.Stop();
    double stopped = timer.GetElapsedSeconds();
    plat::Sleep(10);
    EXPECT_EQ(timer.GetElapsedSeconds(), stopped);

    timer.Start(); // a stopped timer starts afresh
    EXPECT_LT(timer.GetElapsedSeconds(), stopped);
}

TEST(PerfTimerTest, NoCounterGivesZero)
{
    // The counter is missing only while the constructor runs. The timer settles the question
    // there, so having the counter back later changes nothing.
    plat::SetPerformanceCounterAvailable(false);
    CPerfTimer timer;
    plat::SetPerformanceCounterAvailable(true);
    EXPECT_FALSE(timer.IsAvailable());
    timer.Start();
    // Starting and stopping are still tracked without a counter.
    EXPECT_FALSE(timer.IsStopped());
    plat::Sleep(5);
    EXPECT_EQ(timer.GetElapsedSeconds(), 0.0);
    timer.Stop();
    EXPECT_TRUE(timer.IsStopped());
    EXPECT_EQ(timer.GetElapsedSeconds(), 0.0);
}
