#pragma once
// The status datagram of the demodulator service host: one line of text per
// status poll, sent over UDP to a local display program (127.0.0.1:18001).
//
// Wire format: "|"-separated fields in printf conventions, then the byte
// 0xFF, which ends every datagram; no terminating zero and no line end.
//   FSK   "0|CF|TS|SS|SignalPresent|Lobe|SR|DR|SL|DataSourceState|LO|HI|
//          SyncedFrames|FillFrames|UE|CE|DecodedBits|VSYNCE|VSYBE|AvgEsN0"
//   OQPSK "1|CF|TS|SS|SignalPresent|Lobe|SR|DR|SL|DataSourceState|EBN0|
//          SyncedFrames|FillFrames|UE|CE|DecodedBits|VSYNCE|VSYBE|AvgEsN0"
// CF is in Hz (the status's cycles per sample x 48000.0), SR in Hz (x 24000.0);
// real numbers print with six decimals ("%f"), everything else as unsigned
// decimal: the counters are unsigned 32-bit and wrap, and a signed print
// would turn them negative past 2^31. The closing datagram, sent once when
// the host stops, has every field 0 but TS = 4 and SS = 4, values no
// demodulator reports.
//
// Every datagram is formatted into a buffer that holds the longest text the
// formats can give (any double, infinities and NaN included), so nothing is
// ever cut.
#include "Include/EMWINDemodStatus.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace wendrake
{

constexpr uint8_t kDatagramEnd = 0xFF;

// "%f" of the largest double: sign, 309 digits, point, six decimals.
constexpr size_t kLongestReal = 1 + 309 + 1 + 6;
// Six real fields at most (OQPSK), at most 20 whole-number fields of at
// most 10 digits, the separators, the end byte and a terminating zero.
constexpr size_t kDatagramBufferSize = 6 * kLongestReal + 20 * 10 + 20 + 2;

// One formatted datagram: length bytes of text, the last one 0xFF.
struct Datagram
{
    char bytes[kDatagramBufferSize];
    size_t length = 0;

    std::string Text() const { return std::string(bytes, length); }
};

Datagram FormatFskDatagram(const _EMWINDemodStatus& status);
Datagram FormatOqpskDatagram(const _EMWINDemodStatus& status);
// The FSK form for format 0, the OQPSK form for every other value.
Datagram FormatClosingDatagram(uint32_t format);

// The console line's time item: the first 19 characters of the asctime
// layout ("Wed Jan  3 07:05:09") on a 12-hour clock (hour 0 shows as 12,
// 13 to 23 as 1 to 11), then "AM" or "PM" (hours 12 to 23) and a blank.
std::string ConsoleClock(const std::tm& local);
// The console line of a poll, line end included: the clock, then the
// labelled values of the format, each followed by a blank.
std::string FskConsoleLine(const _EMWINDemodStatus& status, const std::tm& local);
std::string OqpskConsoleLine(const _EMWINDemodStatus& status, const std::tm& local);

} // namespace wendrake
