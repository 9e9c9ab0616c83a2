#pragma once
// Readable text for the generator's payload: made-up weather bulletins in
// the shape of the broadcast's text products (a ZCZC line, a WMO heading, a
// product line, the issuing office and time, forecast periods, "$$" and
// NNNN), so that a receiver's output can be read by eye. Every bulletin is
// issued a few minutes after the one before and carries its own number
// ("BULLETIN 00042"), which places a piece of output in the stream; shorter
// stretches (a county list, a hazard line) recur.
//
// Only printable ASCII and line ends ("\n"). The same seed gives the same
// text on every machine (the generator's own random numbers).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace siggen
{

// Exactly `bytes` bytes of bulletins (the last one cut where the count
// ends).
std::vector<uint8_t> BulletinText(size_t bytes, uint32_t seed);

} // namespace siggen
