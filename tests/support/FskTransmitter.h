#pragma once
// Test transmitter for the FSK format: bytes as asynchronous characters
// (start bit 0, eight data bits least significant first, stop bits 1), the
// broadcast's self-synchronising scrambler (the inverse of the receiver's
// descrambler: taps 3 and 20 bits back), and soft symbols as the FSK
// demodulator delivers them (a byte below 128 is a 1). Bits are one byte
// each (0 or 1).
#include <cstdint>
#include <span>
#include <vector>

namespace testtx
{

// `idleBits` 1 bits, then each byte as a start bit, eight data bits and
// `stopBits` 1 bits.
std::vector<uint8_t> FrameAsync(std::span<const uint8_t> bytes, unsigned stopBits = 1,
                                unsigned idleBits = 0);

// The line bit b for data bit d is 1 ^ d ^ (b three bits back) ^ (b twenty
// bits back), line bits before the stream counting as 0.
std::vector<uint8_t> FskScramble(std::span<const uint8_t> bits);

// Line bit 1 -> soft 0, line bit 0 -> soft 255.
std::vector<uint8_t> FskSoft(std::span<const uint8_t> lineBits);

} // namespace testtx
