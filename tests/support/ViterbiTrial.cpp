/*
 * Makes a trial, decodes its symbols in one of two ways and scores the result. MakeViterbiTrial
 * keeps what was sent beside the soft symbols; DecodeWithChannel and DecodeWithLibfec both turn
 * such symbols into packed bytes, which JudgeTrial compares place by place. JudgeBlocks and
 * JudgeStream score data fields instead, by searching for them among the sent frames, so they need
 * no known positions.
 */
#include "tests/support/ViterbiTrial.h"

#include "EmwinBitProcessor/ViterbiChannel.h"
#include "tests/support/CodingTransmitter.h"
#include "tests/support/FrameTransmitter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#ifdef EMWIN_HAVE_LIBFEC
#include "tests/support/Libfec.h"
#endif

namespace testtx
{

namespace
{
// More than the channel holds back at the end (decision depth, carried bits
// and held-back symbols, about 13 bytes) and libfec's 6-bit tail.
constexpr size_t kPaddingBytes = 64;
constexpr uint8_t kDataVirtualChannel = 1;
// The loss-of-synchronisation monitor as the bit processor sets it.
constexpr uint32_t kMonitorWindow = 20000;
constexpr uint32_t kMonitorThreshold = 6000;
} // namespace

ViterbiTrial MakeViterbiTrial(size_t frames, double ebN0dB, uint64_t seed)
{
    ViterbiTrial t;
    for (size_t f = 0; f < frames; ++f)
    {
        AosHeader h;
        h.virtualChannel = kDataVirtualChannel;
        h.counter = static_cast<uint32_t>(f);
        // Each frame gets a data seed of its own: with seed 2, frame 3 uses 2000009. The same data
        // goes into both builders, so the kept transfer frame matches the one inside the sent
        // frame.
        const std::vector<uint8_t> data = RandomBytes(kDataFieldBytes, seed * 1000003 + f);
        t.transferFrames.push_back(BuildTransferFrame(h, data));
        const std::vector<uint8_t> frame = BuildFrame(h, data);
        t.sent.insert(t.sent.end(), frame.begin(), frame.end());
    }
    const std::vector<uint8_t> padding = RandomBytes(kPaddingBytes, seed + 7);
    t.sent.insert(t.sent.end(), padding.begin(), padding.end());
    t.soft = std::isinf(ebN0dB) ? Transmit(t.sent) : TransmitNoisy(t.sent, ebN0dB, seed);
    return t;
}

// Counts bit errors over the frames only, leaving out the padding, then puts each fully delivered
// frame through Reed-Solomon. Without libfec the second part is not built and both frame counts
// stay 0.
TrialScore JudgeTrial(const ViterbiTrial& trial, std::span<const uint8_t> decoded)
{
    TrialScore s;
    const size_t frameBytes = trial.FrameCount() * kFrameBytes;
    for (size_t i = 0; i < frameBytes; ++i)
    {
        // The complement of the sent byte differs in all its bits, so a missing byte adds 8
        // errors.
        const uint8_t got = i < decoded.size() ? decoded[i] : static_cast<uint8_t>(~trial.sent[i]);
        s.bitErrors += static_cast<size_t>(__builtin_popcount(got ^ trial.sent[i]));
    }
    s.bits = 8 * frameBytes;
#ifdef EMWIN_HAVE_LIBFEC
    for (size_t f = 0; f < trial.FrameCount(); ++f)
    {
        const size_t at = f * kFrameBytes;
        // A frame cut short by the end of the output is not tried, and neither are those behind
        // it.
        if (at + kFrameBytes > decoded.size())
            break;
        // The codewords start 4 bytes into the frame; the bytes before them are judged only by the
        // bit errors above.
        std::vector<uint8_t> block(decoded.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                   decoded.begin() + static_cast<std::ptrdiff_t>(at + kFrameBytes));
        Randomize(block);
        bool corrected = true;
        bool same = true;
        for (unsigned i = 0; i < kInterleave; ++i)
        {
            unsigned char cw[kSymbolsPerCodeword];
            // Codewords are interleaved byte by byte: with four of them, codeword 1 takes bytes 1,
            // 5, 9 and so on of the block.
            for (unsigned j = 0; j < kSymbolsPerCodeword; ++j)
                cw[j] = block[i + kInterleave * j];
            // A negative result means too many errors to correct; otherwise cw has been corrected
            // in place, and the comparison below sees the repaired data.
            if (decode_rs_ccsds(cw, nullptr, 0, 0) < 0)
                corrected = false;
            for (unsigned j = 0; j < kDataSymbols; ++j)
                same = same && cw[j] == trial.transferFrames[f][i + kInterleave * j];
        }
        // One failed codeword keeps the frame out of both counts. A false frame is one where every
        // codeword was accepted but some data byte differs.
        if (corrected && same)
            ++s.frames;
        else if (corrected)
            ++s.falseFrames;
    }
#endif
    return s;
}

// Each block is looked for from the frame after the last match onwards, so lost frames are
// skipped, while repeated or late blocks count as false. With frames 0, 1, 2 sent and blocks 0, 2,
// 2 received, the score is two frames and one false block.
BlockScore JudgeBlocks(const ViterbiTrial& trial, std::span<const std::vector<uint8_t>> blocks)
{
    constexpr size_t kDataFieldOffset = 8; // in the 892-byte transfer frame
    BlockScore s;
    size_t next = 0;
    for (const std::vector<uint8_t>& b : blocks)
    {
        bool found = false;
        for (size_t f = next; f < trial.FrameCount() && !found; ++f)
        {
            const std::vector<uint8_t>& tf = trial.transferFrames[f];
            if (b.size() == tf.size() - kDataFieldOffset &&
                std::equal(b.begin(), b.end(), tf.begin() + kDataFieldOffset))
            {
                found = true;
                next = f + 1;
            }
        }
        ++(found ? s.frames : s.falseBlocks);
    }
    return s;
}

BlockScore JudgeStream(const ViterbiTrial& trial, std::span<const uint8_t> stream)
{
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t at = 0; at < stream.size(); at += kDataFieldBytes)
        blocks.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(stream.size(), at + kDataFieldBytes)));
    return JudgeBlocks(trial, blocks);
}

std::vector<uint8_t> DecodeWithChannel(std::span<const uint8_t> soft, size_t packet)
{
    // One channel object serves all packets, since decoding carries over from one call to the
    // next.
    CViterbiChannel ch;
    ch.SetMonitor(kMonitorWindow, kMonitorThreshold);
    std::vector<uint8_t> out;
    // packet must be above 0, as it is the loop's step. 2500 symbols in packets of 1000 make calls
    // of 1000, 1000 and 500.
    for (size_t at = 0; at < soft.size(); at += packet)
    {
        const size_t len = std::min(packet, soft.size() - at);
        std::unique_ptr<uint8_t[]> bytes;
        uint32_t count = 0;
        if (!ch.DecodeBuffer(soft.data() + at, static_cast<uint32_t>(len), bytes, count))
            throw std::runtime_error("the Viterbi channel ran out of memory");
        out.insert(out.end(), bytes.get(), bytes.get() + count);
    }
    return out;
}

std::vector<uint8_t> DecodeWithLibfec(std::span<const uint8_t> soft)
{
#ifdef EMWIN_HAVE_LIBFEC
    // The last 6 codewords stand in for libfec's tail; the padding behind
    // the frames absorbs the bits that an unknown end state spoils.
    const auto codewords = static_cast<int>(soft.size() / 2);
    // Two symbols make one codeword, and each codeword stands for one bit: 212 symbols give 106
    // codewords and 100 decoded bits. Up to 13 symbols leave no bits at all.
    const int bits = codewords - 6;
    if (bits <= 0)
        return {};
    std::vector<uint8_t> symbols(soft.begin(), soft.end()); // libfec takes them non-const
    void* vp = create_viterbi27(bits);
    init_viterbi27(vp, 0);
    update_viterbi27_blk(vp, symbols.data(), codewords);
    // The extra byte takes the bits of an incomplete last byte: 100 bits need 13 bytes, where the
    // division gives 12.
    std::vector<uint8_t> packed(static_cast<size_t>(bits) / 8 + 1);
    chainback_viterbi27(vp, packed.data(), static_cast<unsigned>(bits), 0);
    delete_viterbi27(vp);

    // NRZ-M: a change of level is a 1; the receiver starts from level 1.
    std::vector<uint8_t> levels = BytesToBits(packed);
    // Only whole bytes are kept, so 100 bits become 96.
    levels.resize(static_cast<size_t>(bits) & ~size_t{7});
    std::vector<uint8_t> out(levels.size());
    uint8_t previous = 1;
    for (size_t i = 0; i < levels.size(); ++i)
    {
        // Levels 0, 0, 1 decode to 1, 0, 1: the first differs from the starting level, the second
        // repeats, the third changes again.
        out[i] = levels[i] ^ previous;
        previous = levels[i];
    }
    return BitsToBytes(out);
#else
    (void)soft;
    throw std::runtime_error("the libfec comparison needs libfec");
#endif
}

} // namespace testtx
