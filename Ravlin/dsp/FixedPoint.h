#pragma once

// Integer arithmetic of the signal-processing blocks.
//
// Samples, gains and sums are signed 32-bit words that wrap modulo 2^32; the
// demodulators rely on that wrap (phase differences, filter sums that cross a
// rail). C++ leaves signed overflow undefined and the build does not use
// -fwrapv, so every sum or product that may wrap goes through these helpers,
// which work in unsigned arithmetic; UBSan then flags any spot that forgot one.
//
// Phases and frequencies are unsigned 32-bit words, 2^32 per cycle.

#include <cstdint>
#include <limits>

namespace fx
{

constexpr int32_t Add(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

constexpr int32_t Sub(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

constexpr int32_t Mul(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

constexpr int32_t Neg(int32_t a) noexcept
{
    return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}

// |a| as an unsigned word, so |INT32_MIN| = 2^31 instead of an overflow.
constexpr uint32_t UAbs(int32_t a) noexcept
{
    return a < 0 ? 0u - static_cast<uint32_t>(a) : static_cast<uint32_t>(a);
}

// Left shift modulo 2^32; a shift of 32 or more gives 0.
constexpr int32_t Shl(int32_t a, uint32_t s) noexcept
{
    return s >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(a) << s);
}

// Arithmetic right shift (rounds toward minus infinity); 32 or more leaves
// only the sign (0 or -1).
constexpr int32_t Sar(int32_t a, uint32_t s) noexcept
{
    return s >= 32 ? (a < 0 ? -1 : 0) : a >> s;
}

// Logical right shift; 32 or more gives 0.
constexpr uint32_t Shr(uint32_t a, uint32_t s) noexcept
{
    return s >= 32 ? 0u : a >> s;
}

// Signed division toward zero. The two cases C++ leaves undefined get a
// defined answer: a divisor of 0 gives 0, INT32_MIN / -1 wraps to INT32_MIN.
constexpr int32_t Div(int32_t a, int32_t b) noexcept
{
    if (b == 0)
    {
        return 0;
    }
    if (b == -1)
    {
        return Neg(a);
    }
    return a / b;
}

// A double truncated toward zero through 64 bits, keeping the low 32 bits:
// how a frequency in cycles per sample times 2^32 becomes a phase step, with
// negative values as two's-complement words. NaN, infinities and values
// outside the 64-bit range (a frequency divided by a sample rate of 0) give 0.
inline uint32_t TruncToWord(double x) noexcept
{
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    if (!(x >= -kLimit && x < kLimit))
    {
        return 0;
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(x)));
}

// The same word read as signed.
inline int32_t TruncToInt(double x) noexcept
{
    return static_cast<int32_t>(TruncToWord(x));
}

// Rounded half away from zero (add or subtract 0.5, then truncate).
inline int32_t RoundToInt(double x) noexcept
{
    return TruncToInt(x >= 0.0 ? x + 0.5 : x - 0.5);
}

// a + b x c exactly, limited to the 64-bit range instead of overflowing.
inline int64_t MulAddSat(int64_t a, int64_t b, int64_t c) noexcept
{
    int64_t product = 0;
    int64_t sum = 0;
    if (__builtin_mul_overflow(b, c, &product))
    {
        return ((b < 0) != (c < 0)) ? std::numeric_limits<int64_t>::min()
                                    : std::numeric_limits<int64_t>::max();
    }
    if (__builtin_add_overflow(a, product, &sum))
    {
        return product < 0 ? std::numeric_limits<int64_t>::min()
                           : std::numeric_limits<int64_t>::max();
    }
    return sum;
}

constexpr bool IsPowerOfTwo(uint32_t n) noexcept
{
    return n != 0 && (n & (n - 1)) == 0;
}

} // namespace fx
