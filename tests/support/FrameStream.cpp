/*
 * Builds a run of frames from short specifications and works out which output blocks a correct
 * receiver makes of them. The specifications and data fields are stored beside the sent bytes, and
 * the expected blocks are derived from those two alone, never from the encoded frames. Index i
 * means the same frame in all three lists, which MatchBlocks uses to name the frame a received
 * block came from.
 */
#include "tests/support/FrameStream.h"

#include <algorithm>

namespace testtx
{

namespace
{
// More than the Viterbi channel holds back at the end of a stream.
constexpr size_t kPaddingBytes = 64;
constexpr size_t kDataFieldBits = 7072;
} // namespace

FrameStream MakeFrameStream(std::span<const FrameSpec> specs, uint64_t seed)
{
    std::vector<Block> data;
    // Each field has its own seed; seed 1 uses 7919, 7920 and so on, seed 2 starts at 15838.
    for (size_t i = 0; i < specs.size(); ++i)
        data.push_back(RandomBytes(kDataFieldBytes, seed * 7919 + i));
    return MakeFrameStream(specs, std::move(data));
}

FrameStream MakeFrameStream(std::span<const FrameSpec> specs, std::vector<Block> dataFields)
{
    FrameStream s;
    s.specs.assign(specs.begin(), specs.end());
    s.dataFields = std::move(dataFields);
    // Missing fields become zeros and surplus ones are dropped. The resize in the loop also fixes
    // each length, which ExpectedBlock relies on when it slices.
    s.dataFields.resize(specs.size(), Block(kDataFieldBytes, 0));
    for (size_t i = 0; i < specs.size(); ++i)
    {
        AosHeader h;
        h.spacecraft = specs[i].spacecraft;
        h.virtualChannel = specs[i].virtualChannel;
        h.counter = specs[i].counter;
        h.dataPointer = specs[i].dataPointer;
        s.dataFields[i].resize(kDataFieldBytes);
        s.frames.push_back(BuildFrame(h, s.dataFields[i]));
        s.bytes.insert(s.bytes.end(), s.frames.back().begin(), s.frames.back().end());
    }
    const Block padding = RandomBytes(kPaddingBytes, specs.size() + 1);
    s.bytes.insert(s.bytes.end(), padding.begin(), padding.end());
    return s;
}

std::vector<FrameSpec> Sequence(uint32_t count, uint8_t vc, uint32_t first)
{
    std::vector<FrameSpec> v;
    for (uint32_t i = 0; i < count; ++i)
        v.push_back({vc, first + i});
    return v;
}

bool ExpectedBlock(const FrameStream& s, size_t i, Block& block)
{
    const FrameSpec& f = s.specs[i];
    if (f.virtualChannel == kFillChannel)
        return false;
    // The pointer names the last valid bit, hence the + 1 below: 15 gives 16 bits, or 2 bytes. An
    // incomplete last byte is dropped, so 3 gives an empty block.
    size_t bits = kDataFieldBits;
    if (f.dataPointer == 0x3FFE)
        bits = 0;
    else if (f.dataPointer != 0x3FFF)
        bits = std::min<size_t>(f.dataPointer + 1u, kDataFieldBits);
    block.assign(s.dataFields[i].begin(),
                 s.dataFields[i].begin() + static_cast<std::ptrdiff_t>(bits / 8));
    return true;
}

std::vector<Block> ExpectedBlocks(const FrameStream& s)
{
    std::vector<Block> out;
    Block b;
    for (size_t i = 0; i < s.specs.size(); ++i)
        if (ExpectedBlock(s, i, b))
            out.push_back(b);
    return out;
}

Block ExpectedBytes(const FrameStream& s)
{
    Block all;
    for (const Block& b : ExpectedBlocks(s))
        all.insert(all.end(), b.begin(), b.end());
    return all;
}

std::vector<int> MatchBlocks(const FrameStream& s, std::span<const Block> got)
{
    std::vector<int> out;
    size_t next = 0;
    Block expected;
    for (const Block& g : got)
    {
        // A block without a match leaves next alone. With A B C sent and B A C received, the
        // result is 1 -1 2.
        int found = -1;
        for (size_t i = next; i < s.specs.size(); ++i)
            if (ExpectedBlock(s, i, expected) && expected == g)
            {
                found = static_cast<int>(i);
                next = i + 1;
                break;
            }
        out.push_back(found);
    }
    return out;
}

} // namespace testtx
