#include "platform/clock.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace plat;

TEST(PerformanceCounterTest, MonotonicWithNanosecondFrequency)
{
    int64_t f = 0, a = 0, b = 0;
    ASSERT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_EQ(f, 1000000000);
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    Sleep(2);
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    EXPECT_GE(b - a, 2000000);
}

TEST(PerformanceCounterTest, TestsCanRemoveIt)
{
    int64_t v = 123;
    SetPerformanceCounterAvailable(false);
    EXPECT_FALSE(QueryPerformanceFrequency(&v));
    EXPECT_FALSE(QueryPerformanceCounter(&v));
    EXPECT_EQ(v, 123);
    SetPerformanceCounterAvailable(true);
    EXPECT_TRUE(QueryPerformanceCounter(&v));
}

TEST(CalendarTimeTest, CTimeLayout)
{
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(FormatCTime(0), "Thu Jan  1 00:00:00 1970\n");
    EXPECT_EQ(FormatCTime(1700000000), "Tue Nov 14 22:13:20 2023\n");
    int64_t now = CalendarSeconds();
    EXPECT_GT(now, 1700000000);
}
