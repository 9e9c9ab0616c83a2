#pragma once
// Stand-ins for QueryPerformanceFrequency / QueryPerformanceCounter and for
// the C runtime's calendar time (time, ctime).
//
// The performance counter is CLOCK_MONOTONIC in nanoseconds, so its
// frequency is 1e9 counts per second. Tests can make it unavailable to
// exercise the callers' "no counter" paths; both queries then fail as they
// do on hardware without one.
#include <cstdint>
#include <ctime>
#include <string>

namespace plat
{

bool QueryPerformanceFrequency(int64_t* countsPerSecond);
bool QueryPerformanceCounter(int64_t* count);

// Test hook: false makes both queries above fail until set back to true.
void SetPerformanceCounterAvailable(bool available);

// Seconds since 1970-01-01 UTC.
int64_t CalendarSeconds();

// The C ctime layout in local time, line end included:
// "Wed Jun 30 21:49:08 1993\n". Empty when the time cannot be represented.
std::string FormatCTime(int64_t seconds);

// The C runtime's localtime, without its shared buffer: the broken-down
// local time of seconds since 1970. False (out untouched) when the time
// cannot be represented.
bool LocalTime(int64_t seconds, std::tm* out);

} // namespace plat
