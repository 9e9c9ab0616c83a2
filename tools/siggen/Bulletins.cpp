/*
 * Builds a byte stream of made-up weather bulletins that depends on nothing but the requested
 * length and the seed. BulletinText owns one random generator, a running number and a clock in
 * minutes; it hands the generator by reference to Bulletin, which draws an office and a product,
 * works out the local time and returns one finished text. The first letter of the product category
 * then decides between a table of cities and a zone forecast. Since all draws come from one
 * sequence, adding, removing or reordering a draw changes all the text after it for a given seed.
 */
#include "tools/siggen/Bulletins.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace siggen
{

namespace
{

// xorshift32: the same sequence with every compiler and library, unlike the
// standard distributions.
class Random
{
public:
    // A state of zero would stay zero through every shift and XOR, so a zero seed is replaced by a
    // fixed nonzero one. From a nonzero state the three steps can't reach zero.
    explicit Random(uint32_t seed) : m_x(seed != 0 ? seed : 0x6D2B79F5u) {}
    uint32_t Next()
    {
        m_x ^= m_x << 13;
        m_x ^= m_x >> 17;
        m_x ^= m_x << 5;
        return m_x;
    }
    // 0 .. n-1
    uint32_t Below(uint32_t n) { return Next() % n; }
    // Uses up one draw and returns a reference into the array, so no entry is copied.
    template <typename T, size_t N> const T& Pick(const std::array<T, N>& a)
    {
        return a[Below(static_cast<uint32_t>(N))];
    }

private:
    uint32_t m_x;
};

struct Office
{
    // Bulletin prints this from the second letter on in the ZCZC and product lines: "KDTX" gives
    // "DTX".
    const char* id;   // four letters, as in the WMO heading
    const char* city; // as in "NATIONAL WEATHER SERVICE ..."
    const char* zone; // state letters of its forecast zones
    // The first letter selects the offset from UTC in Bulletin, where anything but E, C or M
    // counts as Pacific. An office in another zone needs a new case there.
    const char* tz;
    const char* area[3];
};

constexpr std::array<Office, 10> kOffices = {{
    {"KDTX", "DETROIT/PONTIAC MI", "MI", "EST", {"WAYNE", "OAKLAND", "MACOMB"}},
    {"KOKX", "UPTON NY", "NY", "EST", {"SUFFOLK", "NASSAU", "WESTCHESTER"}},
    {"KLOT", "CHICAGO IL", "IL", "CST", {"COOK", "DUPAGE", "WILL"}},
    {"KBOU", "DENVER CO", "CO", "MST", {"DENVER", "BOULDER", "LARIMER"}},
    {"KSEW", "SEATTLE WA", "WA", "PST", {"KING", "PIERCE", "SNOHOMISH"}},
    {"KMFL", "MIAMI FL", "FL", "EST", {"MIAMI-DADE", "BROWARD", "PALM BEACH"}},
    {"KFWD", "FORT WORTH TX", "TX", "CST", {"TARRANT", "DALLAS", "DENTON"}},
    {"KBOX", "BOSTON/NORTON MA", "MA", "EST", {"SUFFOLK", "NORFOLK", "PLYMOUTH"}},
    {"KMPX", "TWIN CITIES/CHANHASSEN MN", "MN", "CST", {"HENNEPIN", "RAMSEY", "DAKOTA"}},
    {"KSLC", "SALT LAKE CITY UT", "UT", "MST", {"SALT LAKE", "DAVIS", "UTAH"}},
}};

struct Product
{
    // Bulletin appends a digit from 1 to 9, so "FPUS5" becomes "FPUS51" to "FPUS59".
    const char* wmo;   // WMO heading without the digit
    // The first letter also chooses the body: R gives the city table, H or S adds a hazard line to
    // the forecast.
    const char* pil;   // product category of the product line
    const char* title;
};

constexpr std::array<Product, 5> kProducts = {{
    {"FPUS5", "ZFP", "ZONE FORECAST PRODUCT"},
    {"FXUS6", "AFD", "AREA FORECAST DISCUSSION"},
    {"FLUS4", "HWO", "HAZARDOUS WEATHER OUTLOOK"},
    {"WWUS8", "SPS", "SPECIAL WEATHER STATEMENT"},
    {"ASUS4", "RWR", "REGIONAL WEATHER ROUNDUP"},
}};

// The city table cuts these to 13 characters to keep its columns in line; the forecast periods
// print them whole.
constexpr std::array<const char*, 9> kSky = {
    "SUNNY", "MOSTLY SUNNY", "PARTLY CLOUDY", "MOSTLY CLOUDY", "CLOUDY",
    "A CHANCE OF SNOW SHOWERS", "RAIN LIKELY", "SCATTERED THUNDERSTORMS", "PATCHY FOG",
};
constexpr std::array<const char*, 8> kWind = {"NORTH", "NORTHEAST", "EAST", "SOUTHEAST",
                                              "SOUTH", "SOUTHWEST", "WEST", "NORTHWEST"};
constexpr std::array<const char*, 8> kWindShort = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};
constexpr std::array<const char*, 7> kDays = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
constexpr std::array<const char*, 7> kDayNames = {"SUNDAY",   "MONDAY", "TUESDAY", "WEDNESDAY",
                                                  "THURSDAY", "FRIDAY", "SATURDAY"};
constexpr std::array<const char*, 5> kHazards = {
    "GUSTY WINDS TO 45 MPH ARE EXPECTED NEAR THE LAKESHORE THIS AFTERNOON",
    "AREAS OF DENSE FOG WILL REDUCE VISIBILITY TO A QUARTER MILE OR LESS",
    "SNOW ACCUMULATIONS OF 2 TO 4 INCHES ARE POSSIBLE BY MORNING",
    "ISOLATED STRONG THUNDERSTORMS MAY PRODUCE SMALL HAIL AND HEAVY RAIN",
    "NO HAZARDOUS WEATHER IS EXPECTED AT THIS TIME",
};

// One line of text and its line end.
__attribute__((format(printf, 1, 2))) std::string Line(const char* format, ...)
{
    // vsnprintf cuts a longer line at 255 characters, and the line end is still added after it.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return std::string(text) + "\n";
}

// One bulletin issued at `minute` (minutes since 1 December 2026, 00:00
// UTC; the month is taken as 28 days long).
std::string Bulletin(Random& r, uint32_t number, uint32_t minute)
{
    const Office& o = r.Pick(kOffices);
    const Product& p = r.Pick(kProducts);
    const uint32_t day = 1 + (minute / 1440) % 28;
    const uint32_t hour = (minute / 60) % 24;
    const uint32_t min = minute % 60;
    // The office's standard time: EST 5 hours behind UTC, CST 6, MST 7, PST 8.
    const uint32_t behind = o.tz[0] == 'E' ? 5 : o.tz[0] == 'C' ? 6 : o.tz[0] == 'M' ? 7 : 8;
    // The extra 28 days keep the unsigned subtraction from going below zero early on day 1. Minute
    // 120 (day 1, 02:00 UTC) for an EST office gives 120 + 40320 - 300 = 40140, which is day 28,
    // 21:00. Because 28 days are four whole weeks, the weekday stays in step across that wrap.
    const uint32_t local = minute % (28 * 1440) + 28 * 1440 - behind * 60;
    const uint32_t localDay = 1 + (local / 1440) % 28;
    const uint32_t localHour = (local / 60) % 24;
    const char* half = localHour < 12 ? "AM" : "PM";
    // Twelve-hour clock: 0 and 12 both show as 12, and 21 shows as 9. The offsets are whole hours,
    // so the UTC minute serves for local time too.
    const uint32_t clock = localHour % 12 == 0 ? 12 : localHour % 12;
    // 1 December 2026 is a Tuesday.
    const uint32_t weekday = (localDay + 1) % 7;

    std::string b;
    b += Line("ZCZC %s%s", p.pil, o.id + 1);
    b += Line("%s%u %s %02u%02u%02u", p.wmo, 1 + r.Below(9), o.id, day, hour, min);
    b += Line("%s%s", p.pil, o.id + 1);
    b += "\n";
    b += Line("%s", p.title);
    b += Line("NATIONAL WEATHER SERVICE %s", o.city);
    b += Line("%u%02u %s %s %s DEC %u 2026", clock, min, half, o.tz, kDays[weekday], localDay);
    b += Line("BULLETIN %05u", number);
    b += "\n";
    if (p.pil[0] == 'R')
    {
        b += Line("%-15s %-13s %-5s %-5s %-8s %s", "CITY", "SKY/WX", "TMP", "DP", "WIND",
                  "PRES");
        for (const char* place : o.area)
        {
            const int t = 10 + static_cast<int>(r.Below(70));
            const char* sky = r.Pick(kSky);
            // Taken downwards from the temperature, so the dew point can't exceed it.
            const int dew = t - static_cast<int>(r.Below(20));
            const char* wind = r.Pick(kWindShort);
            const uint32_t speed = 5 + r.Below(20);
            const double pressure = 29.5 + r.Below(120) / 100.0;
            b += Line("%-15s %-13.13s %-5d %-5d %-2s%-5u %.2f", place, sky, t, dew, wind, speed,
                      pressure);
        }
    }
    else
    {
        // One draw a statement: the order of a call's arguments is the
        // compiler's.
        const uint32_t first = 1 + r.Below(80);
        // The three ranges, 1 to 80, 81 to 120 and 121 to 160, don't overlap, so the zone numbers
        // come out distinct and ascending without sorting.
        const uint32_t second = 81 + r.Below(40);
        const uint32_t third = 121 + r.Below(40);
        b += Line("%sZ%03u-%03u-%03u-", o.zone, first, second, third);
        b += Line("%s-%s-%s-", o.area[0], o.area[1], o.area[2]);
        if (p.pil[0] == 'H' || p.pil[0] == 'S')
        {
            b += Line("...%s...", r.Pick(kHazards));
        }
        const int base = 15 + static_cast<int>(r.Below(60)); // the bulletin's air mass
        const uint32_t periods = 2 + r.Below(4);
        for (uint32_t i = 0; i < periods; ++i)
        {
            const bool night = i % 2 == 1;
            // Days lie 0 to 7 above the base and nights 5 to 12 below it, so each low is under
            // every high of the same bulletin. With the base at 15 or more, the lowest value is 3.
            const int t = base + (night ? -12 : 0) + static_cast<int>(r.Below(8));
            const uint32_t wind = 5 + 5 * r.Below(4);
            const char* sky = r.Pick(kSky);
            const char* from = r.Pick(kWind);
            // Two periods make a day. Issued on a Tuesday (2), periods 2 and 3 become WEDNESDAY
            // and WEDNESDAY NIGHT, and period 4 THURSDAY.
            const char* dayName = kDayNames[(weekday + i / 2) % 7];
            const std::string period = i == 0   ? "TODAY"
                                       : i == 1 ? "TONIGHT"
                                       : night  ? std::string(dayName) + " NIGHT"
                                                : std::string(dayName);
            b += Line(".%s...%s. %s %d. %s WINDS %u TO %u MPH.", period.c_str(), sky,
                      night ? "LOWS AROUND" : "HIGHS NEAR", t, from, wind, wind + 5);
            if (r.Below(3) == 0)
            {
                b += Line("CHANCE OF PRECIPITATION %u PERCENT.", 10 * (1 + r.Below(9)));
            }
        }
    }
    b += "\n$$\n";
    b += Line("NNNN");
    b += "\n";
    return b;
}

} // namespace

std::vector<uint8_t> BulletinText(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> text;
    text.reserve(bytes);
    // The multiplier is odd, so different seeds still give different starting states modulo 2^32,
    // while neighbouring seeds land far apart.
    Random r(seed * 2654435761u + 1u);
    uint32_t minute = r.Below(28 * 1440);
    // Zero bytes requested means no bulletin is made and the result is empty.
    for (uint32_t number = 1; text.size() < bytes; ++number)
    {
        const std::string b = Bulletin(r, number, minute);
        // Limits the last bulletin to the room left, so the text ends at exactly the requested
        // size, even in mid-line.
        const size_t take = std::min(b.size(), bytes - text.size());
        text.insert(text.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(take));
        // Moves on by 1 to 6 minutes and may run past the 28 days; Bulletin does the wrapping.
        minute += 1 + r.Below(6);
    }
    return text;
}

} // namespace siggen
