#pragma once
// Streams of whole CCSDS frames for the bit processor's tests: the frames
// as sent (FrameTransmitter.h), back to back from byte 0 and followed by
// padding so that every frame has left the Viterbi channel when the symbols
// end, and the output blocks the bit processor must make of them.
#include "tests/support/FrameTransmitter.h"

#include <cstdint>
#include <span>
#include <vector>

namespace testtx
{

struct FrameSpec
{
    uint8_t virtualChannel = 0;
    uint32_t counter = 0;
    uint16_t dataPointer = 0x3FFF; // all data valid
    uint8_t spacecraft = 0;
};

using Block = std::vector<uint8_t>;

struct FrameStream
{
    std::vector<FrameSpec> specs;
    std::vector<Block> frames;     // 1024 bytes each, randomised, as sent
    std::vector<Block> dataFields; // 884 bytes each
    Block bytes;                   // the frames, then padding
};

constexpr uint8_t kFillChannel = 63;

// Random data fields, following from `seed`.
FrameStream MakeFrameStream(std::span<const FrameSpec> specs, uint64_t seed);
// The given data fields (884 bytes each, one per frame).
FrameStream MakeFrameStream(std::span<const FrameSpec> specs, std::vector<Block> dataFields);
// `count` frames on channel `vc`, counters from `first`.
std::vector<FrameSpec> Sequence(uint32_t count, uint8_t vc = 0, uint32_t first = 0);

// The output block of frame i: its valid data bytes; none for a fill frame
// (false), an empty one for a frame without valid data.
bool ExpectedBlock(const FrameStream& s, size_t i, Block& block);
// The blocks of every frame, in order.
std::vector<Block> ExpectedBlocks(const FrameStream& s);
// The same, joined: what a client of the decoded data stream receives.
Block ExpectedBytes(const FrameStream& s);

// For each output block, the index of the sent frame whose block it is
// (searching onwards from the previous match), or -1 when it is none of
// them or out of order.
std::vector<int> MatchBlocks(const FrameStream& s, std::span<const Block> got);

} // namespace testtx
