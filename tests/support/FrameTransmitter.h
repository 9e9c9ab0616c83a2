#pragma once
// Test transmitter, frame half: CCSDS transfer frames as a sender builds
// them, independent of the receiver's code.
//
//   AOS primary header (CCSDS 732.0-B) + bitstream data pointer + data field
//   -> four RS(255,223) codewords, dual basis, interleaved by 4 (libfec)
//   -> pseudo-randomised (CCSDS 131.0-B, x^8 + x^7 + x^5 + x^3 + 1)
//   -> behind the attached sync marker 0x1ACFFC1D: one 1024-byte frame.
//
// Together with the coding half (CodingTransmitter.h) a sequence of frames
// becomes soft symbols.
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace testtx
{

constexpr size_t kFrameBytes = 1024;
constexpr size_t kCodeBlockOffset = 4; // bytes of marker before the code block
constexpr size_t kTransferFrameBytes = 892;
constexpr size_t kDataFieldBytes = 884;
constexpr unsigned kInterleave = 4;
constexpr unsigned kSymbolsPerCodeword = 255;
constexpr unsigned kDataSymbols = 223;
constexpr uint32_t kMarker = 0x1ACFFC1D;

struct AosHeader
{
    uint8_t version = 1;           // 2 bits
    uint8_t spacecraft = 0;        // 8 bits
    uint8_t virtualChannel = 0;    // 6 bits
    uint32_t counter = 0;          // 24 bits
    uint8_t signalling = 0;        // 8 bits
    uint16_t dataPointer = 0x3FFF; // 14 bits; 0x3FFF all data valid
};

// The 892-byte transfer frame: 12 header bytes then the data field, `data`
// truncated or zero-padded to 884 bytes.
std::vector<uint8_t> BuildTransferFrame(const AosHeader& header, std::span<const uint8_t> data);

// The 1020-byte code block of a transfer frame: symbol j of codeword i is
// byte i + 4 j; symbols 223 to 254 are libfec's check symbols.
std::vector<uint8_t> EncodeCodeBlock(std::span<const uint8_t> transferFrame);

// XORs the bytes with the pseudo-random sequence from its start.
void Randomize(std::span<uint8_t> bytes);

// Marker followed by the code block, randomised unless told otherwise.
std::vector<uint8_t> BuildFrame(const AosHeader& header, std::span<const uint8_t> data,
                                bool randomize = true);

std::vector<uint8_t> RandomBytes(size_t n, uint64_t seed);

// Byte index in a 1024-byte frame of symbol j of codeword i.
constexpr size_t SymbolIndex(unsigned codeword, unsigned symbol)
{
    return kCodeBlockOffset + codeword + size_t{kInterleave} * symbol;
}

// `count` distinct symbol positions 0..254 drawn at random.
std::vector<unsigned> RandomPositions(unsigned count, std::mt19937_64& rng);

// XORs a random non-zero value into each listed symbol of one codeword.
void InjectSymbolErrors(std::span<uint8_t> frame, unsigned codeword,
                        std::span<const unsigned> symbols, std::mt19937_64& rng);

// Stream helpers for the frame synchroniser: the stream delayed by
// `bitOffset` bits (0..7) with `fill` bits in front and the last partial
// byte padded with them, every bit complemented, and single bits flipped
// (bit 0 is the most significant bit of byte 0).
std::vector<uint8_t> DelayBits(std::span<const uint8_t> bytes, unsigned bitOffset,
                               bool fill = false);
std::vector<uint8_t> Complement(std::span<const uint8_t> bytes);
void FlipBit(std::span<uint8_t> bytes, size_t bit);

} // namespace testtx
