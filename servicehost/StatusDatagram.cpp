/*
 * Turns one demodulator status into text: a "|"-separated datagram for the UDP socket and a
 * labelled line for the console. Both datagram builders end in one bounded formatter, which adds
 * the end byte or marks the result empty. The console builders start from the clock text, append
 * their items in a fixed order and share the same closing counters. Nothing is kept between calls,
 * so each result depends on the arguments alone.
 */
#include "servicehost/StatusDatagram.h"

#include <cstdarg>
#include <cstring>
#include <cstdio>

namespace wendrake
{

namespace
{

// Fixed factors: the status holds per-sample values, the display wants Hz
// at 48000 samples per second (SR is twice the symbol rate over the rate).
constexpr double kCarrierHz = 48000.0;
// Half of 48000 because SR is twice the symbol rate: an SR of 0.5 gives 12000.
constexpr double kSymbolRateHz = 24000.0;

// The attribute lets the compiler check each argument against the format, which varargs would
// otherwise leave unchecked.
__attribute__((format(printf, 2, 3))) Datagram Format(Datagram d, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The return value is the length the whole text needs, even when it was cut, so the test below
    // catches truncation too. The longest text accepted is two bytes short of the buffer.
    const int n = std::vsnprintf(d.bytes, sizeof d.bytes, format, args);
    va_end(args);
    // The buffer holds the longest text the formats can give; a negative
    // result (an encoding error) sends nothing rather than a broken line.
    if (n < 0 || static_cast<size_t>(n) + 1 >= sizeof d.bytes)
    {
        // Length 0 is the failure mark: CStatusSender::Send returns false on it before touching
        // the socket.
        d.length = 0;
        return d;
    }
    // The end byte replaces the terminating null, so readers must go by length, which counts that
    // byte.
    d.bytes[n] = static_cast<char>(kDatagramEnd);
    d.length = static_cast<size_t>(n) + 1;
    return d;
}

// Gives %u the exact type it expects and selects the unsigned overload of Item.
unsigned U(uint32_t v)
{
    return static_cast<unsigned>(v);
}

// Appends the label and the value of one console item, then a blank.
void Item(std::string& line, const char* label, unsigned value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%u ", label, value);
    line += text;
}

// %g keeps six significant digits, so 1234567 shows as 1.23457e+06; the datagrams use %f instead.
void Item(std::string& line, const char* label, double value, const char* after = " ")
{
    char text[48];
    std::snprintf(text, sizeof text, "%s%g%s", label, value, after);
    line += text;
}

// The bit processor's counters that end both console lines, and the line end.
void BitProcessorItems(std::string& line, const _EMWINBitProcessorStatus& b)
{
    Item(line, "UE=", U(b.UE));
    Item(line, "CE=", U(b.CE));
    Item(line, "VSYNCE=", U(b.VSYNCE));
    Item(line, "VSYBE=", U(b.VSYBE));
    Item(line, "AvgEsN0=", b.AvgEsN0);
    line += "\n";
}

} // namespace

Datagram FormatFskDatagram(const _EMWINDemodStatus& s)
{
    const _EMWINFskStatus& f = s.Fsk;
    const _EMWINBitProcessorStatus& b = s.BitProcessor;
    return Format(Datagram{}, "0|%f|%u|%u|%u|%u|%f|%f|%f|%u|%u|%u|%u|%u|%u|%u|%u|%u|%u|%f",
                  f.CF * kCarrierHz, U(f.TS), U(f.SS), U(f.SignalPresent), U(f.Lobe),
                  f.SR * kSymbolRateHz, f.DR, f.SL, U(f.DataSourceState), U(f.LO), U(f.HI),
                  U(b.SyncedFrames), U(b.FillFrames), U(b.UE), U(b.CE), U(b.DecodedBits),
                  U(b.VSYNCE), U(b.VSYBE), b.AvgEsN0);
}

// EBN0 stands where the FSK layout has LO and HI, so SyncedFrames and all after it sit one field
// earlier.
Datagram FormatOqpskDatagram(const _EMWINDemodStatus& s)
{
    const _EMWINOqpskStatus& q = s.Oqpsk;
    const _EMWINBitProcessorStatus& b = s.BitProcessor;
    return Format(Datagram{}, "1|%f|%u|%u|%u|%u|%f|%f|%f|%u|%f|%u|%u|%u|%u|%u|%u|%u|%f",
                  q.CF * kCarrierHz, U(q.TS), U(q.SS), U(q.SignalPresent), U(q.Lobe),
                  q.SR * kSymbolRateHz, q.DR, q.SL, U(q.DataSourceState), q.EBN0,
                  U(b.SyncedFrames), U(b.FillFrames), U(b.UE), U(b.CE), U(b.DecodedBits),
                  U(b.VSYNCE), U(b.VSYBE), b.AvgEsN0);
}

// Any format other than FSK gets the OQPSK layout. Apart from the leading layout digit, TS and SS
// are 4 and every other field is zero.
Datagram FormatClosingDatagram(uint32_t format)
{
    _EMWINDemodStatus closing;
    std::memset(&closing, 0, sizeof closing);
    closing.Fsk.TS = 4;
    closing.Fsk.SS = 4;
    closing.Oqpsk.TS = 4;
    closing.Oqpsk.SS = 4;
    return format == FSK ? FormatFskDatagram(closing) : FormatOqpskDatagram(closing);
}

std::string ConsoleClock(const std::tm& t)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* day = t.tm_wday >= 0 && t.tm_wday < 7 ? kDays[t.tm_wday] : "???";
    const char* month = t.tm_mon >= 0 && t.tm_mon < 12 ? kMonths[t.tm_mon] : "???";
    const bool pm = t.tm_hour >= 12;
    // Hour 0 becomes 12 AM, 12 stays 12 PM and 13 becomes 01 PM.
    int hour = t.tm_hour % 12;
    if (hour == 0)
    {
        hour = 12;
    }
    // asctime's layout ("%.3s %.3s%3d %.2d:%.2d:%.2d"), cut to 19 characters
    // as the line has always shown it.
    char text[64];
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d", day, month, t.tm_mday, hour,
                  t.tm_min, t.tm_sec);
    char line[80];
    std::snprintf(line, sizeof line, "%.19s %s ", text, pm ? "PM" : "AM");
    return line;
}

// DS= appears twice, first for DataSourceState and then for SignalPresent; the OQPSK line has them
// the other way round.
std::string FskConsoleLine(const _EMWINDemodStatus& s, const std::tm& local)
{
    const _EMWINFskStatus& f = s.Fsk;
    const _EMWINBitProcessorStatus& b = s.BitProcessor;
    std::string line = ConsoleClock(local);
    Item(line, "DS=", U(f.DataSourceState));
    Item(line, "DS=", U(f.SignalPresent));
    Item(line, "LO=", U(f.LO));
    Item(line, "HI=", U(f.HI));
    Item(line, "Lobe=", U(f.Lobe));
    Item(line, "CF=", f.CF * kCarrierHz);
    Item(line, "SR=", f.SR * kSymbolRateHz, "  ");
    Item(line, "TS=", U(f.TS));
    Item(line, "SS=", U(f.SS));
    Item(line, "SL=", f.SL);
    Item(line, "DR=", f.DR);
    Item(line, "NBytes=", U(b.NBytesFsk));
    BitProcessorItems(line, b);
    return line;
}

std::string OqpskConsoleLine(const _EMWINDemodStatus& s, const std::tm& local)
{
    const _EMWINOqpskStatus& q = s.Oqpsk;
    const _EMWINBitProcessorStatus& b = s.BitProcessor;
    std::string line = ConsoleClock(local);
    Item(line, "CF=", q.CF * kCarrierHz);
    Item(line, "TS=", U(q.TS));
    Item(line, "SS=", U(q.SS));
    Item(line, "DS=", U(q.SignalPresent));
    Item(line, "Lobe=", U(q.Lobe));
    Item(line, "SR=", q.SR * kSymbolRateHz);
    Item(line, "DR=", q.DR);
    Item(line, "SL=", q.SL);
    Item(line, "DS=", U(q.DataSourceState));
    Item(line, "EBN0=", q.EBN0);
    BitProcessorItems(line, b);
    return line;
}

} // namespace wendrake
