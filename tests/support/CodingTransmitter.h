#pragma once
// Test transmitter, coding half: the channel coding of the OQPSK broadcast
// as a sender applies it, written from the standards and independent of the
// decoder's code, so that decoder tests have a second opinion.
//
//   information bits -> NRZ-M -> rate 1/2, K = 7 convolutional code
//   (generators 155 and 117 octal, 0x6D and 0x4F) -> soft-symbol bytes
//
// Soft symbols follow the decoder's convention: one byte per code symbol,
// 0 a clean 0 and 255 a clean 1, the symbol of generator 0 (in-phase) first.
// Bits are held one per byte (0 or 1).
#include <cstdint>
#include <span>
#include <vector>

namespace testtx
{

// Bytes to bits, most significant bit first, and back (a trailing partial
// byte is dropped).
std::vector<uint8_t> BytesToBits(std::span<const uint8_t> bytes);
std::vector<uint8_t> BitsToBytes(std::span<const uint8_t> bits);

// NRZ-M (mark) encoding: a 1 toggles the line level, a 0 keeps it. The
// level starts at `initialLevel`; the receiver's decoder starts from 1.
std::vector<uint8_t> NrzmEncode(std::span<const uint8_t> bits, uint8_t initialLevel = 1);

// Convolutional encoder with the register convention of the decoder: bit 0
// of the register is the newest bit, a generator taps the bits it has set,
// the symbol is the parity of the tapped bits. Starts from the all-zero
// register; two code bits per input bit, generator 0 first.
struct ConvCode
{
    unsigned K = 7;
    uint32_t g0 = 0155;
    uint32_t g1 = 0117;
};
std::vector<uint8_t> ConvEncode(std::span<const uint8_t> bits, ConvCode code = {});

// Clean soft symbols: code bit 0 -> 0, 1 -> 255.
std::vector<uint8_t> ToSoft(std::span<const uint8_t> codeBits);

// Soft symbols through an AWGN channel at the given Eb/N0 (dB) for a code of
// rate `codeRate` (information bits per code symbol). The clean levels are
// -1 and +1 mapped to bytes 0 and 255; noise is added before the
// quantiser, which rounds and clamps to 0..255. Seeded, so reproducible.
std::vector<uint8_t> ToSoftNoisy(std::span<const uint8_t> codeBits, double ebN0dB, double codeRate,
                                 uint64_t seed);

// The soft-symbol stream an OQPSK receiver delivers when its carrier
// reference is off by `degrees` (0, 90, 180 or 270). The stream is in time
// order, in-phase then quadrature: I0 Q0 I1 Q1 ...
//   180: every symbol inverted;
//   90:  the receiver's arms see -Q and I, and its timing pairs them one
//        half-symbol later: -Q0 I1 -Q1 I2 ... (one symbol lost at the start);
//   270: Q0 -I1 Q1 -I2 ...
// 90 and 270 therefore decode only after the receiver slips one symbol.
std::vector<uint8_t> Rotate(std::span<const uint8_t> soft, int degrees);

// The whole coding half: bytes -> clean soft symbols, or soft symbols
// through an AWGN channel at Eb/N0 (dB) per information bit.
std::vector<uint8_t> Transmit(std::span<const uint8_t> bytes, uint8_t initialLevel = 1);
std::vector<uint8_t> TransmitNoisy(std::span<const uint8_t> bytes, double ebN0dB, uint64_t seed,
                                   uint8_t initialLevel = 1);

// Count of positions where two bit or byte sequences differ, over the
// shorter length.
size_t CountBitErrors(std::span<const uint8_t> a, std::span<const uint8_t> b);

} // namespace testtx
