// The status datagrams and the console line as exact text.
#include "servicehost/StatusDatagram.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace wendrake;

namespace
{

// The end byte as a one-character string, so that it can be appended to an expected text and is
// counted by its size().
const std::string kEnd = "\xFF";

// Base for the hand-made statuses: a test sets only the fields it cares about, and the others
// print as 0. DefaultDemodStatus() is no substitute, as its FSK Lobe is 1.
_EMWINDemodStatus Zeroed()
{
    _EMWINDemodStatus s;
    std::memset(&s, 0, sizeof s);
    return s;
}

// Gives each counter a different value, so that two swapped fields would change the expected text.
// Both full statuses share these numbers.
void FillCounters(_EMWINBitProcessorStatus& b)
{
    b.SyncedFrames = 4000000000u; // past 2^31: a signed print would go negative
    b.FillFrames = 7;
    // Shows up only in the FSK console line, as NBytes=2222; neither datagram carries it.
    b.NBytesFsk = 2222;
    b.UE = 2;
    b.CE = 33;
    // The largest 32-bit value, which must print as 4294967295 and not as -1.
    b.DecodedBits = 0xFFFFFFFFu;
    b.VSYNCE = 1;
    b.VSYBE = 99;
    b.AvgEsN0 = 6.5;
}

_EMWINDemodStatus FullFsk()
{
    _EMWINDemodStatus s = Zeroed();
    // CF is scaled by 48000 to give Hz: 0.025 * 48000 = 1200.
    s.Fsk.CF = 0.025;    // 1200 Hz
    // SR is scaled by 24000, half the factor of CF: 0.1 * 24000 = 2400.
    s.Fsk.SR = 0.1;      // 2400 Hz
    s.Fsk.TS = 3;
    s.Fsk.SS = 3;
    s.Fsk.SignalPresent = 1;
    s.Fsk.Lobe = 0;
    s.Fsk.DR = 12.5;
    s.Fsk.SL = 42.25;
    s.Fsk.DataSourceState = 4;
    s.Fsk.LO = 1;
    s.Fsk.HI = 0;
    FillCounters(s.BitProcessor);
    return s;
}

_EMWINDemodStatus FullOqpsk()
{
    _EMWINDemodStatus s = Zeroed();
    s.Oqpsk.CF = -0.0015625; // -75 Hz
    // The same factor as for FSK: 1.4975 * 24000 = 35940.
    s.Oqpsk.SR = 1.4975;     // 35940 Hz: twice the symbol rate
    s.Oqpsk.TS = 3;
    s.Oqpsk.SS = 3;
    s.Oqpsk.SignalPresent = 1;
    s.Oqpsk.Lobe = 1;
    s.Oqpsk.DR = 301.75;
    s.Oqpsk.SL = 87.5;
    s.Oqpsk.EBN0 = 9.125;
    s.Oqpsk.DataSourceState = 4;
    FillCounters(s.BitProcessor);
    return s;
}

} // namespace

TEST(StatusDatagramTest, ExactTexts)
{
    struct Case
    {
        const char* what;
        Datagram datagram;
        std::string expected;
    };
    // The two forms differ after the data source state: FSK has LO and HI there and 20 fields in
    // all, OQPSK has EBN0 alone and 19. Both closing forms carry 4 for TS and SS, which tells them
    // from a default status with 0 in both.
    const Case cases[] = {
        {"closing datagram, format 0", FormatClosingDatagram(0),
         "0|0.000000|4|4|0|0|0.000000|0.000000|0.000000|0|0|0|0|0|0|0|0|0|0|0.000000" + kEnd},
        {"closing datagram, format 1", FormatClosingDatagram(1),
         "1|0.000000|4|4|0|0|0.000000|0.000000|0.000000|0|0.000000|0|0|0|0|0|0|0|0.000000" + kEnd},
        {"closing datagram, format 2 takes the OQPSK form", FormatClosingDatagram(2),
         "1|0.000000|4|4|0|0|0.000000|0.000000|0.000000|0|0.000000|0|0|0|0|0|0|0|0.000000" + kEnd},
        {"the default status as FSK: Lobe 1", FormatFskDatagram(DefaultDemodStatus()),
         "0|0.000000|0|0|0|1|0.000000|0.000000|0.000000|0|0|0|0|0|0|0|0|0|0|0.000000" + kEnd},
        {"the default status as OQPSK", FormatOqpskDatagram(DefaultDemodStatus()),
         "1|0.000000|0|0|0|0|0.000000|0.000000|0.000000|0|0.000000|0|0|0|0|0|0|0|0.000000" + kEnd},
        {"a full FSK status", FormatFskDatagram(FullFsk()),
         "0|1200.000000|3|3|1|0|2400.000000|12.500000|42.250000|4|1|0|4000000000|7|2|33|"
         "4294967295|1|99|6.500000" +
             kEnd},
        {"a full OQPSK status", FormatOqpskDatagram(FullOqpsk()),
         "1|-75.000000|3|3|1|1|35940.000000|301.750000|87.500000|4|9.125000|4000000000|7|2|33|"
         "4294967295|1|99|6.500000" +
             kEnd},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.datagram.Text(), c.expected);
        // Must be an ASSERT: with a length of 0, the index length - 1 below would fall outside the
        // text.
        ASSERT_GT(c.datagram.length, 0u);
        // The length counts the whole text with its end byte, nothing more.
        EXPECT_EQ(c.datagram.length, c.expected.size());
        // The cast is needed where char is signed: there the byte 0xFF reads as -1 and would not
        // equal 255.
        EXPECT_EQ(static_cast<uint8_t>(c.datagram.bytes[c.datagram.length - 1]), kDatagramEnd);
    }
}

TEST(StatusDatagramTest, ExtremeValuesPrintWhole)
{
    // Non-finite values print as the C library prints them; the largest
    // doubles print all their digits, and nothing is cut.
    _EMWINDemodStatus s = Zeroed();
    s.Oqpsk.CF = std::numeric_limits<double>::infinity();
    // The product with 24000 overflows a double, so the text is -inf, whereas DR, SL and EBN0 are
    // printed unscaled.
    s.Oqpsk.SR = -DBL_MAX; // -inf once scaled to Hz
    s.Oqpsk.DR = -DBL_MAX;
    s.Oqpsk.SL = std::nan("");
    s.Oqpsk.EBN0 = -DBL_MAX;
    s.BitProcessor.AvgEsN0 = -DBL_MAX;
    s.Oqpsk.TS = s.Oqpsk.SS = s.Oqpsk.DataSourceState = 0xFFFFFFFFu;
    s.BitProcessor.SyncedFrames = s.BitProcessor.FillFrames = s.BitProcessor.UE = 0xFFFFFFFFu;
    s.BitProcessor.CE = s.BitProcessor.DecodedBits = s.BitProcessor.VSYNCE = 0xFFFFFFFFu;
    s.BitProcessor.VSYBE = 0xFFFFFFFFu;
    s.Oqpsk.SignalPresent = s.Oqpsk.Lobe = 255;

    // std::to_string prints like %f: a sign, 309 digits, the point and six decimals, 317
    // characters. Three such values stand in the OQPSK text, so a buffer sized for ordinary
    // readings would cut it.
    const std::string max = std::to_string(-DBL_MAX);
    // Taken from the library because the spelling of a NaN is left to it.
    const std::string nan = std::to_string(std::nan(""));
    const std::string u = "4294967295";
    const std::string expected = "1|inf|" + u + "|" + u + "|255|255|-inf|" + max + "|" + nan + "|" +
                                 u + "|" + max + "|" + u + "|" + u + "|" + u + "|" + u + "|" + u +
                                 "|" + u + "|" + u + "|" + max + kEnd;
    const Datagram d = FormatOqpskDatagram(s);
    EXPECT_EQ(d.Text(), expected);
    EXPECT_EQ(d.length, expected.size());

    // The same for the FSK form, which has one real number fewer.
    _EMWINDemodStatus f = Zeroed();
    f.Fsk.CF = f.Fsk.DR = f.Fsk.SL = f.BitProcessor.AvgEsN0 = -DBL_MAX;
    f.Fsk.SR = std::numeric_limits<double>::quiet_NaN();
    const Datagram fd = FormatFskDatagram(f);
    ASSERT_GT(fd.length, 0u);
    EXPECT_EQ(static_cast<uint8_t>(fd.bytes[fd.length - 1]), kDatagramEnd);
    EXPECT_EQ(fd.Text().substr(0, 7), "0|-inf|");
    // The match starts at SL. The ten zeros are the data source state, LO, HI and the seven
    // counters, and AvgEsN0 comes last, right before the end byte.
    EXPECT_NE(fd.Text().find("|" + max + "|0|0|0|0|0|0|0|0|0|0|" + max + kEnd), std::string::npos);
}

TEST(ConsoleLineTest, TwelveHourClock)
{
    struct Case
    {
        int hour, minute, second;
        const char* expected;
    };
    // Hours 0 and 12 both show as 12, with AM and PM telling them apart; 13 becomes 01. The hour
    // is padded with a zero but the day with a space, and the trailing space separates the clock
    // from the text that follows it.
    const Case cases[] = {
        {12, 30, 15, "Wed Jan  3 12:30:15 PM "}, {0, 30, 0, "Wed Jan  3 12:30:00 AM "},
        {13, 5, 9, "Wed Jan  3 01:05:09 PM "},   {23, 59, 59, "Wed Jan  3 11:59:59 PM "},
        {11, 59, 59, "Wed Jan  3 11:59:59 AM "}, {1, 0, 0, "Wed Jan  3 01:00:00 AM "},
    };
    for (const Case& c : cases)
    {
        std::tm t{};
        t.tm_year = 124;
        t.tm_mon = 0;
        t.tm_mday = 3;
        t.tm_wday = 3;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        EXPECT_EQ(ConsoleClock(t), c.expected) << c.hour << ":" << c.minute;
    }
    // Two-digit days and the other names.
    std::tm t{};
    t.tm_mday = 28;
    t.tm_mon = 11;
    // The weekday name comes from this field alone and is not worked out from the date.
    t.tm_wday = 0;
    t.tm_hour = 9;
    EXPECT_EQ(ConsoleClock(t), "Sun Dec 28 09:00:00 AM ");
    // A broken-down time out of range names nothing it should not.
    t.tm_mon = 12;
    // Both indexes lie just outside their name tables, months being 0 to 11 and weekdays 0 to 6.
    t.tm_wday = -1;
    EXPECT_EQ(ConsoleClock(t), "??? ??? 28 09:00:00 AM ");
}

TEST(ConsoleLineTest, FormatLines)
{
    std::tm t{};
    t.tm_mday = 3;
    t.tm_wday = 3;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 1;
    // DS appears twice in each line, for the data source state (4) and for SignalPresent (1). FSK
    // prints the state first, OQPSK prints it after SL.
    EXPECT_EQ(FskConsoleLine(FullFsk(), t),
              "Wed Jan  3 02:07:01 PM DS=4 DS=1 LO=1 HI=0 Lobe=0 CF=1200 SR=2400  TS=3 SS=3 "
              "SL=42.25 DR=12.5 NBytes=2222 UE=2 CE=33 VSYNCE=1 VSYBE=99 AvgEsN0=6.5 \n");
    EXPECT_EQ(OqpskConsoleLine(FullOqpsk(), t),
              "Wed Jan  3 02:07:01 PM CF=-75 TS=3 SS=3 DS=1 Lobe=1 SR=35940 DR=301.75 SL=87.5 DS=4 "
              "EBN0=9.125 UE=2 CE=33 VSYNCE=1 VSYBE=99 AvgEsN0=6.5 \n");
    // Six significant digits, and non-finite values as the library prints them.
    _EMWINDemodStatus s = FullOqpsk();
    s.Oqpsk.EBN0 = 1.0 / 3.0;
    s.Oqpsk.SL = std::numeric_limits<double>::infinity();
    s.Oqpsk.DR = -DBL_MAX;
    const std::string line = OqpskConsoleLine(s, t);
    // The space after the number is part of the check: a seventh digit would break the match.
    EXPECT_NE(line.find(" EBN0=0.333333 "), std::string::npos) << line;
    EXPECT_NE(line.find(" SL=inf "), std::string::npos) << line;
    EXPECT_NE(line.find(" DR=-1.79769e+308 "), std::string::npos) << line;
}
