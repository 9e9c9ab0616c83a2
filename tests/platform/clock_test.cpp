/*
 * Exercises the clock calls: the performance counter, the switch that makes it unavailable, and
 * calendar time as text or as separate fields. The switch and the TZ variable outlast a single
 * call, so the test that turns the counter off turns it on again, and the calendar tests select
 * UTC before they convert.
 */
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
    // At 1,000,000,000 ticks a second, 2,000,000 ticks are the 2 ms slept. There is no upper bound
    // because a sleep may run long.
    EXPECT_GE(b - a, 2000000);
}

TEST(PerformanceCounterTest, TestsCanRemoveIt)
{
    int64_t v = 123;
    SetPerformanceCounterAvailable(false);
    EXPECT_FALSE(QueryPerformanceFrequency(&v));
    EXPECT_FALSE(QueryPerformanceCounter(&v));
    // A refused call must leave its target as it was.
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

TEST(CalendarTimeTest, LocalTimeBreaksDown)
{
    setenv("TZ", "UTC", 1);
    tzset();
    std::tm t{};
    ASSERT_TRUE(LocalTime(1700000000, &t));
    // tm_year counts from 1900 and tm_mon from 0, so 123 and 10 mean November 2023; tm_wday 2 is
    // Tuesday.
    EXPECT_EQ(t.tm_year, 123);
    EXPECT_EQ(t.tm_mon, 10);
    EXPECT_EQ(t.tm_mday, 14);
    EXPECT_EQ(t.tm_wday, 2);
    EXPECT_EQ(t.tm_hour, 22);
    EXPECT_EQ(t.tm_min, 13);
    EXPECT_FALSE(LocalTime(0, nullptr));
    // Beyond what the broken-down year holds: refused, the target untouched.
    t.tm_year = 7;
    EXPECT_FALSE(LocalTime(INT64_MAX, &t));
    EXPECT_EQ(t.tm_year, 7);
}
