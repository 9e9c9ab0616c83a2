/*
 * Reads two kinds of time from the system: a monotonic nanosecond counter for measuring intervals,
 * and calendar seconds that the local-time functions turn into text or fields. One atomic flag
 * gates only the counter pair, so the calendar calls keep working while it is off.
 */
#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace plat
{
namespace
{
std::atomic<bool> g_counterAvailable{true};
}

bool QueryPerformanceFrequency(int64_t* countsPerSecond)
{
    if (countsPerSecond == nullptr || !g_counterAvailable.load())
    {
        return false;
    }
    *countsPerSecond = 1000000000;
    return true;
}

// Seconds and nanoseconds are joined in 64 bits: 5 s and 250 ns give 5000000250. On failure count
// is left unwritten.
bool QueryPerformanceCounter(int64_t* count)
{
    timespec ts{};
    if (count == nullptr || !g_counterAvailable.load() ||
        ::clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
    {
        return false;
    }
    *count = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return true;
}

void SetPerformanceCounterAvailable(bool available)
{
    g_counterAvailable.store(available);
}

int64_t CalendarSeconds()
{
    return static_cast<int64_t>(::time(nullptr));
}

std::string FormatCTime(int64_t seconds)
{
    time_t t = static_cast<time_t>(seconds);
    tm local{};
    if (::localtime_r(&t, &local) == nullptr)
    {
        return {};
    }
    // asctime_r's 26-byte buffer overflows for years past 9999; strftime
    // gives the same layout with a bounded buffer.
    char buf[64];
    size_t n = ::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y\n", &local);
    return std::string(buf, n);
}

bool LocalTime(int64_t seconds, std::tm* out)
{
    if (out == nullptr)
    {
        return false;
    }
    const time_t t = static_cast<time_t>(seconds);
    tm local{};
    if (::localtime_r(&t, &local) == nullptr)
    {
        return false;
    }
    *out = local;
    return true;
}

} // namespace plat
