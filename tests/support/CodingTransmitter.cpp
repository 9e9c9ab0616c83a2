/*
 * Turns bytes into the soft symbols a receiver would deliver, and distorts them on request. The
 * two Transmit functions chain the steps: bytes become single bits, the bits are mark encoded, the
 * convolutional encoder makes two code bits of each, and a mapper makes one byte of every code
 * bit. No state outlives a call, so each call starts from a fresh line level and an empty
 * register. No tail bits are added, so n bytes give 16n symbols.
 */
#include "tests/support/CodingTransmitter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <stdexcept>

namespace testtx
{

std::vector<uint8_t> BytesToBits(std::span<const uint8_t> bytes)
{
    std::vector<uint8_t> bits;
    bits.reserve(bytes.size() * 8);
    for (uint8_t b : bytes)
        for (int i = 7; i >= 0; --i)
            bits.push_back(static_cast<uint8_t>((b >> i) & 1));
    return bits;
}

std::vector<uint8_t> BitsToBytes(std::span<const uint8_t> bits)
{
    std::vector<uint8_t> bytes(bits.size() / 8);
    // The bound is whole bytes, not bits.size(), which leaves out a trailing partial byte. Eight
    // shifts put the first bit on top.
    for (size_t i = 0; i < bytes.size() * 8; ++i)
        bytes[i / 8] = static_cast<uint8_t>((bytes[i / 8] << 1) | (bits[i] & 1));
    return bytes;
}

std::vector<uint8_t> NrzmEncode(std::span<const uint8_t> bits, uint8_t initialLevel)
{
    std::vector<uint8_t> out(bits.size());
    uint8_t level = initialLevel & 1;
    for (size_t i = 0; i < bits.size(); ++i)
    {
        // From level 1, the bits 1 0 1 give the levels 0 0 1.
        level ^= bits[i] & 1;
        out[i] = level;
    }
    return out;
}

std::vector<uint8_t> ConvEncode(std::span<const uint8_t> bits, ConvCode code)
{
    if (code.K < 2 || code.K > 32)
        throw std::invalid_argument("constraint length out of range");
    // Shifting a 32-bit value by 32 is undefined, so K = 32 needs its own mask.
    const uint32_t mask = code.K == 32 ? 0xFFFFFFFFu : ((1u << code.K) - 1);
    std::vector<uint8_t> out;
    out.reserve(bits.size() * 2);
    uint32_t reg = 0;
    for (uint8_t b : bits)
    {
        // With the default code, input 1 0 makes the register 1 and then 2, and the output is 1 1,
        // then 0 1.
        reg = ((reg << 1) | (b & 1u)) & mask;
        out.push_back(static_cast<uint8_t>(std::popcount(reg & code.g0) & 1));
        out.push_back(static_cast<uint8_t>(std::popcount(reg & code.g1) & 1));
    }
    return out;
}

std::vector<uint8_t> ToSoft(std::span<const uint8_t> codeBits)
{
    std::vector<uint8_t> out(codeBits.size());
    for (size_t i = 0; i < codeBits.size(); ++i)
        out[i] = (codeBits[i] & 1) ? 255 : 0;
    return out;
}

std::vector<uint8_t> ToSoftNoisy(std::span<const uint8_t> codeBits, double ebN0dB, double codeRate,
                                 uint64_t seed)
{
    // Es = 1 per symbol; Es/N0 = rate * Eb/N0; noise variance N0/2 per symbol.
    const double esN0 = codeRate * std::pow(10.0, ebN0dB / 10.0);
    // At 0 dB and rate 0.5, Es/N0 is 0.5 and sigma is 1.
    const double sigma = std::sqrt(1.0 / (2.0 * esN0));
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<uint8_t> out(codeBits.size());
    for (size_t i = 0; i < codeBits.size(); ++i)
    {
        const double x = ((codeBits[i] & 1) ? 1.0 : -1.0) + noise(rng);
        // Level -1 maps to 0 and +1 to 255. Noise can push the result outside that range, so it is
        // clamped before the cast, which would otherwise be undefined.
        const double level = std::round(127.5 + 127.5 * x);
        out[i] = static_cast<uint8_t>(std::clamp(level, 0.0, 255.0));
    }
    return out;
}

std::vector<uint8_t> Rotate(std::span<const uint8_t> soft, int degrees)
{
    const auto inv = [](uint8_t s) { return static_cast<uint8_t>(255 - s); };
    std::vector<uint8_t> out;
    // The double remainder brings negative angles into range: -90 becomes 270.
    switch (((degrees % 360) + 360) % 360)
    {
    case 0:
        out.assign(soft.begin(), soft.end());
        break;
    case 180:
        for (uint8_t s : soft)
            out.push_back(inv(s));
        break;
    case 90:
        // Time order shifted by one half-symbol; the former Q symbols inverted.
        for (size_t m = 1; m < soft.size(); ++m)
            out.push_back(m % 2 ? inv(soft[m]) : soft[m]);
        break;
    // Symbols 0 255 0 become 255 255: the first is dropped, the odd one kept, the even one
    // inverted.
    case 270:
        for (size_t m = 1; m < soft.size(); ++m)
            out.push_back(m % 2 ? soft[m] : inv(soft[m]));
        break;
    default:
        throw std::invalid_argument("rotation must be a multiple of 90 degrees");
    }
    return out;
}

std::vector<uint8_t> Transmit(std::span<const uint8_t> bytes, uint8_t initialLevel)
{
    return ToSoft(ConvEncode(NrzmEncode(BytesToBits(bytes), initialLevel)));
}

std::vector<uint8_t> TransmitNoisy(std::span<const uint8_t> bytes, double ebN0dB, uint64_t seed,
                                   uint8_t initialLevel)
{
    // The rate is 0.5 because each information bit is sent as two code symbols.
    return ToSoftNoisy(ConvEncode(NrzmEncode(BytesToBits(bytes), initialLevel)), ebN0dB, 0.5, seed);
}

size_t CountBitErrors(std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    const size_t n = std::min(a.size(), b.size());
    size_t errors = 0;
    // Elements are compared whole, so bytes 0x00 and 0x03 count as one error.
    for (size_t i = 0; i < n; ++i)
        errors += a[i] != b[i];
    return errors;
}

} // namespace testtx
