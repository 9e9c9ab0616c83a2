// The bit processor's decoding chain without its thread, fed soft symbols
// from the test transmitter (frames -> NRZ-M -> code 5 -> soft bytes, or
// 8N1 characters -> FSK scrambler -> soft bytes) and judged by the output
// blocks and the status block.
#include "EmwinBitProcessor/BitProcessorChain.h"

#include "platform/debug_output.h"
#include "tests/support/CodingTransmitter.h"
#include "tests/support/FrameStream.h"
#include "tests/support/FskTransmitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace
{

using testtx::Block;
using testtx::FrameSpec;
using testtx::FrameStream;

struct RecordingSink : CDecodedBlockSink
{
    bool Output(const uint8_t* data, uint32_t length) override
    {
        if (stopped)
            return false;
        blocks.emplace_back(data, data + length);
        serial += length;
        return true;
    }
    uint32_t SerialBytesWritten() override { return serial; }

    std::vector<Block> blocks;
    uint32_t serial = 0;
    bool stopped = false;
};

struct SyncSettings
{
    uint8_t search = 0;
    uint8_t check = 6;
    uint8_t checkFrames = 0;
    uint8_t flywheel = 4;
};

_EMWINBitProcessorConfig Config(uint32_t format, SyncSettings s)
{
    _EMWINBitProcessorConfig c{};
    c.Format = format;
    c.SearchThreshold = s.search;
    c.CheckLockThreshold = s.check;
    c.CheckFrames = s.checkFrames;
    c.FlyWheelFrames = s.flywheel;
    return c;
}

struct Chain
{
    explicit Chain(uint32_t format = CBitProcessorChain::kOqpsk, SyncSettings s = {})
        : chain(format, Config(format, s), &status)
    {
    }
    // Feeds `soft` in packets of `packet` bytes (the last one shorter).
    void Feed(std::span<const uint8_t> soft, size_t packet)
    {
        for (size_t at = 0; at < soft.size(); at += packet)
        {
            const size_t n = std::min(packet, soft.size() - at);
            chain.Process(soft.data() + at, static_cast<uint32_t>(n), sink);
        }
    }
    _EMWINBitProcessorStatus status{};
    CBitProcessorChain chain;
    RecordingSink sink;
};

std::string Describe(const std::vector<int>& v)
{
    std::string s;
    for (int i : v)
        s += std::to_string(i) + " ";
    return s;
}

// Every output block is a sent frame's, in order; and every frame listed in
// `required` came out.
void ExpectOnlySentFrames(const FrameStream& s, const std::vector<Block>& got,
                          const std::vector<int>& required, const std::string& what)
{
    const std::vector<int> which = testtx::MatchBlocks(s, got);
    EXPECT_EQ(std::count(which.begin(), which.end(), -1), 0)
        << what << ": blocks that were never sent; matched frames: " << Describe(which);
    for (int r : required)
        EXPECT_NE(std::find(which.begin(), which.end(), r), which.end())
            << what << ": frame " << r << " is missing; matched frames: " << Describe(which);
}

std::vector<int> Range(int from, int to)
{
    std::vector<int> v;
    for (int i = from; i < to; ++i)
        v.push_back(i);
    return v;
}

} // namespace

// Data frames, fill frames, a frame without valid data and one with a
// partial data field, cut into packets of every size from one symbol to the
// whole stream as one block (which decodes to eleven frames at once).
TEST(BitProcessorChain, CleanStreamGivesTheDataFieldsWhateverThePacketSize)
{
    const std::vector<FrameSpec> specs = {
        {0, 0}, {0, 1}, {63, 0}, {0, 2, 0x3FFE}, {0, 3, 99}, {63, 1},
        {0, 4}, {0, 5}, {0, 6},  {0, 7},         {0, 8},
    };
    const FrameStream s = testtx::MakeFrameStream(specs, 1);
    const Block soft = testtx::Transmit(s.bytes);
    const std::vector<Block> expected = testtx::ExpectedBlocks(s);
    ASSERT_EQ(expected[2].size(), 0u);
    ASSERT_EQ(expected[3].size(), 12u); // 100 valid bits

    uint32_t expectedBytes = 0;
    for (const Block& b : expected)
        expectedBytes += static_cast<uint32_t>(b.size());
    for (size_t packet : {size_t{1}, size_t{2}, size_t{47}, size_t{1000}, size_t{1024},
                          size_t{16384}, size_t{20000}, size_t{100000}, soft.size()})
    {
        Chain c;
        c.Feed(soft, packet);
        EXPECT_EQ(c.sink.blocks, expected) << "packet " << packet;
        const _EMWINBitProcessorStatus& st = c.status;
        EXPECT_EQ(st.SyncedFrames, specs.size()) << packet;
        EXPECT_EQ(st.FillFrames, 2u) << packet;
        EXPECT_EQ(st.NBytes, expectedBytes) << packet;
        EXPECT_EQ(st.NBytesFsk, 0u) << packet;
        EXPECT_EQ(st.CE + st.UE + st.CorrectedFrames + st.UncorrectableFrames, 0u) << packet;
        EXPECT_EQ(st.GapEvents + st.MissingFrames + st.VSYBE + st.VSYNCE, 0u) << packet;
        EXPECT_EQ(st.DecodedBits, c.chain.Channel().DecodedBits()) << packet;
        EXPECT_GE(st.DecodedBits, specs.size() * 8192) << packet;
        EXPECT_EQ(st.FrameSync.SyncState, static_cast<uint32_t>(FrameSyncState::Locked)) << packet;
        EXPECT_EQ(st.VirtualChannels[0].LastCounter, 8u) << packet;
        EXPECT_EQ(st.VirtualChannels[63].LastCounter, 1u) << packet;
        EXPECT_EQ(st.VirtualChannels[63].Seen, 1u) << packet;
        EXPECT_EQ(st.VirtualChannels[1].Seen, 0u) << packet;
        EXPECT_EQ(c.chain.Guard().Rejected() + c.chain.Guard().Held(), 0u) << packet;
    }
}

TEST(BitProcessorChain, VirtualChannelCountersAsATable)
{
    struct Row
    {
        const char* what;
        uint8_t vc;
        uint32_t first, second;
        uint32_t gapEvents, missing;
    };
    const Row rows[] = {
        {"counters 5 then 9", 2, 5, 9, 1, 3},
        {"counters 0xFFFFFF then 0", 3, 0xFFFFFF, 0, 0, 0},
        {"counters 10 then 10", 4, 10, 10, 1, 0xFFFFFF},
        {"counters 7 then 8", 5, 7, 8, 0, 0},
        {"counters 0xFFFFFE then 1", 6, 0xFFFFFE, 1, 1, 2},
    };
    std::vector<FrameSpec> specs;
    for (const Row& r : rows)
        specs.push_back({r.vc, r.first});
    for (const Row& r : rows)
        specs.push_back({r.vc, r.second});
    const FrameStream s = testtx::MakeFrameStream(specs, 2);
    Chain c;
    c.Feed(testtx::Transmit(s.bytes), 4096);
    EXPECT_EQ(c.sink.blocks, testtx::ExpectedBlocks(s));
    uint32_t events = 0, missing = 0;
    for (const Row& r : rows)
    {
        const _EMWINVirtualChannelStatus& e = c.status.VirtualChannels[r.vc];
        EXPECT_EQ(e.Seen, 1u) << r.what;
        EXPECT_EQ(e.LastCounter, r.second) << r.what;
        EXPECT_EQ(e.GapEvents, r.gapEvents) << r.what;
        EXPECT_EQ(e.MissingFrames, r.missing) << r.what;
        events += r.gapEvents;
        missing += r.missing;
    }
    EXPECT_EQ(c.status.GapEvents, events);
    EXPECT_EQ(c.status.MissingFrames, missing);
}

// 16 wrong symbols in every codeword are corrected and the frame goes out
// as sent; 17 in one codeword drop the frame, counted.
TEST(BitProcessorChain, SixteenErrorsPerCodewordCorrectedSeventeenDropped)
{
    FrameStream s = testtx::MakeFrameStream(testtx::Sequence(5), 3);
    std::mt19937_64 rng(3);
    for (unsigned cw = 0; cw < testtx::kInterleave; ++cw)
        testtx::InjectSymbolErrors(s.frames[1], cw, testtx::RandomPositions(16, rng), rng);
    testtx::InjectSymbolErrors(s.frames[2], 2, testtx::RandomPositions(17, rng), rng);
    testtx::InjectSymbolErrors(s.frames[3], 0, testtx::RandomPositions(3, rng), rng);
    Block bytes;
    for (const Block& f : s.frames)
        bytes.insert(bytes.end(), f.begin(), f.end());
    bytes.insert(bytes.end(), s.bytes.end() - 64, s.bytes.end());

    Chain c;
    c.Feed(testtx::Transmit(bytes), 1024);
    const std::vector<Block> all = testtx::ExpectedBlocks(s);
    EXPECT_EQ(c.sink.blocks, (std::vector<Block>{all[0], all[1], all[3], all[4]}));
    EXPECT_EQ(c.status.CE, 4u * 16 + 3);
    EXPECT_EQ(c.status.CorrectedFrames, 2u);
    EXPECT_EQ(c.status.UE, 1u);
    EXPECT_EQ(c.status.UncorrectableFrames, 1u);
    EXPECT_EQ(c.status.GapEvents, 1u);
    EXPECT_EQ(c.status.MissingFrames, 1u);
    EXPECT_EQ(c.status.SyncedFrames, 5u);
}

// Whole bytes lost from or added to the decoded stream leave the flywheel
// on the old grid, where the Reed-Solomon decoder "corrects" the frames it
// bridges (about k / 4 symbols per codeword). None of them may go out, and
// the stream must come back once the synchroniser has found the new grid.
TEST(BitProcessorChain, WholeByteShiftsNeverOutputAFrameThatWasNotSent)
{
    constexpr int kFrames = 14;
    constexpr size_t kShiftAt = 5 * 1024 + 500; // inside frame 5
    std::vector<FrameSpec> specs;
    for (int i = 0, data = 0, fill = 0; i < kFrames; ++i)
        specs.push_back(i % 4 == 3 ? FrameSpec{63, static_cast<uint32_t>(fill++)}
                                   : FrameSpec{0, static_cast<uint32_t>(data++)});
    const FrameStream s = testtx::MakeFrameStream(specs, 4);
    // Frames 0 to 4 before the shift; from 11 on the new grid is found (the
    // four bridged frames and the one that finds the marker lie between).
    std::vector<int> required = Range(0, 5);
    for (int i = 11; i < kFrames; ++i)
        required.push_back(i);
    required.erase(std::remove_if(required.begin(), required.end(),
                                  [&](int i) { return specs[i].virtualChannel == 63; }),
                   required.end());

    uint64_t guarded = 0;
    for (int k = 1; k <= 64; ++k)
    {
        for (bool insert : {false, true})
        {
            Block bytes = s.bytes;
            if (insert)
            {
                const Block extra = testtx::RandomBytes(static_cast<size_t>(k), 100 + k);
                bytes.insert(bytes.begin() + kShiftAt, extra.begin(), extra.end());
            }
            else
                bytes.erase(bytes.begin() + kShiftAt, bytes.begin() + kShiftAt + k);
            Chain c;
            c.Feed(testtx::Transmit(bytes), insert ? 16384 : 2048);
            const std::string what = (insert ? "insert " : "delete ") + std::to_string(k);
            ExpectOnlySentFrames(s, c.sink.blocks, required, what);
            guarded += c.chain.Guard().Rejected() + c.chain.Guard().Held();
        }
    }
    // The shifts did bring "corrected" frames to the guard.
    EXPECT_GT(guarded, 64u);
    std::printf("frames refused or held by the guard over 128 shifts: %llu\n",
                static_cast<unsigned long long>(guarded));
}

// A marker pattern 47 bytes into four frames, a stream that begins after
// the first true marker, and the loosest legal synchroniser settings: the
// search locks onto the pattern, and the frames read there pass the
// Reed-Solomon check with about 12 corrections per codeword. Blocks of four
// frames' worth hold a candidate and its check, so the lock is certain; in
// shorter blocks a search at threshold 8 keeps finding candidates in random
// data and may never lock, but nothing false may come out either way.
TEST(BitProcessorChain, FalseLockNeverOutputsAFrameThatWasNotSent)
{
    constexpr size_t kFrames = 24;
    constexpr size_t kPatternAt = 47; // frame byte
    Block pn(1020, 0);
    testtx::Randomize(pn);
    std::vector<Block> data;
    for (size_t i = 0; i < kFrames; ++i)
    {
        data.push_back(testtx::RandomBytes(testtx::kDataFieldBytes, 50 + i));
        if (i < 4)
            for (size_t j = 0; j < 4; ++j)
            {
                const auto marker = static_cast<uint8_t>(testtx::kMarker >> (24 - 8 * j));
                // Frame byte p carries data byte p - 12, randomised by
                // sequence byte p - 4.
                data[i][kPatternAt - 12 + j] = marker ^ pn[kPatternAt - 4 + j];
            }
    }
    const FrameStream s = testtx::MakeFrameStream(testtx::Sequence(kFrames), data);
    for (size_t f = 0; f < 4; ++f)
        ASSERT_EQ(s.frames[f][kPatternAt], 0x1A);
    const Block bytes(s.bytes.begin() + 20, s.bytes.end());
    const Block soft = testtx::Transmit(bytes);

    struct Row
    {
        SyncSettings settings;
        size_t packet;
        bool recovers;    // the search is sure to find the true grid again
        uint64_t guarded; // at least these false frames reach the guard
    };
    // Search 8 with check 10 accepts a random position with probability
    // 0.05, so in random data a search mostly locks onto noise again and
    // the true grid is found by luck; search 4 with check 6 almost never.
    // Blocks of four frames' worth hold the pattern's first candidate and
    // its check, so the pattern is sure to lock: frame 1 at its check, 2
    // and 3 tracked, 4 and 5 bridged.
    const Row rows[] = {
        {{8, 10, 1, 2}, 1024, false, 0},  {{8, 10, 1, 2}, 16384, false, 0},
        {{8, 10, 1, 2}, 65536, false, 5}, {{8, 10, 1, 2}, soft.size(), false, 5},
        {{4, 6, 1, 2}, 16384, false, 0},  {{4, 6, 1, 2}, 65536, true, 5},
    };
    for (const Row& r : rows)
    {
        Chain c(CBitProcessorChain::kOqpsk, r.settings);
        c.Feed(soft, r.packet);
        const std::string what =
            "search " + std::to_string(r.settings.search) + ", packet " + std::to_string(r.packet);
        ExpectOnlySentFrames(s, c.sink.blocks, r.recovers ? Range(12, kFrames) : std::vector<int>{},
                             what);
        EXPECT_GE(c.chain.Guard().Rejected() + c.chain.Guard().Held(), r.guarded) << what;
        std::printf("%s: %zu blocks out, %llu frames refused, %llu held, %u corrected symbols\n",
                    what.c_str(), c.sink.blocks.size(),
                    static_cast<unsigned long long>(c.chain.Guard().Rejected()),
                    static_cast<unsigned long long>(c.chain.Guard().Held()), c.status.CE);
    }
}

// A carrier a quarter-turn off decodes to nothing until the chain forces a
// bit slip after 81920 bits without a good frame; the stream then decodes.
TEST(BitProcessorChain, QuarterTurnRecoversAfterOneForcedSlip)
{
    constexpr int kFrames = 24;
    const FrameStream s = testtx::MakeFrameStream(testtx::Sequence(kFrames), 6);
    for (int degrees : {90, 270})
    {
        const Block soft = testtx::Rotate(testtx::Transmit(s.bytes), degrees);
        plat::DebugOutputCapture debug;
        Chain c;
        c.Feed(soft, 1024);
        const std::string what = std::to_string(degrees) + " degrees";
        ExpectOnlySentFrames(s, c.sink.blocks, Range(13, kFrames), what);
        EXPECT_EQ(debug.Count("5 failed attempts\n"), 1u) << what;
        EXPECT_EQ(debug.Count("Forcing bitslip\n"), 1u) << what;
        EXPECT_EQ(c.status.VSYNCE, 1u) << what;
    }
}

// Without any good frame a slip comes after every 81920 bits, and never two
// within 81920 bits.
TEST(BitProcessorChain, SlipsComeNoMoreOftenThanEvery81920Bits)
{
    constexpr size_t kPacket = 1024; // 512 decoded bits
    const Block noise = testtx::RandomBytes(6 * 81920 * 2, 7);
    plat::DebugOutputCapture debug;
    Chain c;
    std::vector<uint32_t> slipsAt;
    for (size_t at = 0; at < noise.size(); at += kPacket)
    {
        c.chain.Process(noise.data() + at, kPacket, c.sink);
        if (debug.Count("Forcing bitslip\n") > slipsAt.size())
            slipsAt.push_back(c.chain.Channel().DecodedBitsTotal());
    }
    ASSERT_EQ(slipsAt.size(), 5u);
    EXPECT_EQ(debug.Count("5 failed attempts\n"), slipsAt.size());
    EXPECT_GT(slipsAt[0], CBitProcessorChain::kSlipAfterBits);
    EXPECT_LE(slipsAt[0], CBitProcessorChain::kSlipAfterBits + 1024);
    for (size_t i = 1; i < slipsAt.size(); ++i)
    {
        EXPECT_GT(slipsAt[i] - slipsAt[i - 1], CBitProcessorChain::kSlipAfterBits) << i;
        EXPECT_LE(slipsAt[i] - slipsAt[i - 1], CBitProcessorChain::kSlipAfterBits + 1024) << i;
    }
    EXPECT_TRUE(c.sink.blocks.empty());
}

TEST(BitProcessorChain, EsN0InTheStatusIsAlwaysAFiniteEstimate)
{
    const FrameStream s = testtx::MakeFrameStream(testtx::Sequence(12), 8);
    Block alternating(200000);
    for (size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = i % 2 ? 255 : 0;
    struct Row
    {
        const char* what;
        Block soft;
    };
    const Row rows[] = {
        {"all 0", Block(200000, 0)},
        {"all 255", Block(200000, 255)},
        {"all 128", Block(200000, 128)},
        {"alternating", alternating},
        {"random", testtx::RandomBytes(200000, 8)},
        {"clean frames", testtx::Transmit(s.bytes)},
        {"frames at 0 dB", testtx::TransmitNoisy(s.bytes, 0.0, 8)},
    };
    for (const Row& r : rows)
    {
        Chain c;
        c.Feed(r.soft, 1000);
        EXPECT_TRUE(std::isfinite(c.status.AvgEsN0)) << r.what;
        EXPECT_GE(c.status.AvgEsN0, -60.0) << r.what;
        EXPECT_LE(c.status.AvgEsN0, 43.0) << r.what;
    }
}

// The status reset zeroes the block and restarts the Viterbi statistics,
// but leaves what is output alone: the frame guard keeps its anchors.
TEST(BitProcessorChain, ResetStatusZeroesTheBlockOnly)
{
    const FrameStream s = testtx::MakeFrameStream(testtx::Sequence(6), 9);
    const Block soft = testtx::Transmit(s.bytes);
    Chain c;
    const size_t half = 2 * 16384 + 8000; // inside frame 2
    c.Feed(std::span(soft).first(half), 1024);
    ASSERT_EQ(c.status.SyncedFrames, 2u);
    c.chain.ResetStatus();
    _EMWINBitProcessorStatus zero{};
    EXPECT_EQ(std::memcmp(&c.status, &zero, sizeof(zero)), 0);
    c.Feed(std::span(soft).subspan(half), 1024);
    // The frame cut by the reset is lost to the fresh search.
    EXPECT_EQ(c.status.SyncedFrames, 3u);
    EXPECT_EQ(c.status.DecodedBits, c.chain.Channel().DecodedBits());
    EXPECT_LT(c.status.DecodedBits, 4u * 8192);
    EXPECT_EQ(c.status.VirtualChannels[0].LastCounter, 5u);
    EXPECT_EQ(c.status.GapEvents, 0u); // the first frame after a reset only records its counter
    ExpectOnlySentFrames(s, c.sink.blocks, {0, 1, 3, 4, 5}, "after a reset");
    EXPECT_EQ(c.sink.blocks.size(), 5u);
}

TEST(BitProcessorChain, FskCharactersComeOutWhateverThePacketSize)
{
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "ZCZC WXUS44 KWBC 181200 LINE " + std::to_string(i) + "\r\n";
    const Block chars(text.begin(), text.end());
    const Block soft = testtx::FskSoft(testtx::FskScramble(testtx::FrameAsync(chars, 1, 40)));
    for (size_t packet : {size_t{1}, size_t{7}, size_t{100}, size_t{1024}, soft.size()})
    {
        Chain c(CBitProcessorChain::kFsk);
        c.Feed(soft, packet);
        Block got;
        for (const Block& b : c.sink.blocks)
        {
            EXPECT_FALSE(b.empty()) << packet;
            got.insert(got.end(), b.begin(), b.end());
        }
        EXPECT_EQ(got, chars) << "packet " << packet;
        EXPECT_EQ(c.status.NBytesFsk, chars.size()) << packet;
        // Format 0 writes nothing else.
        _EMWINBitProcessorStatus expected{};
        expected.NBytesFsk = c.status.NBytesFsk;
        EXPECT_EQ(std::memcmp(&c.status, &expected, sizeof(expected)), 0) << packet;
    }
}

// A stopping processor outputs nothing, and the status is left as it was.
TEST(BitProcessorChain, NothingIsCountedAsOutputOnceTheSinkRefuses)
{
    const FrameStream s = testtx::MakeFrameStream(testtx::Sequence(4), 10);
    Chain c;
    c.sink.stopped = true;
    c.Feed(testtx::Transmit(s.bytes), 4096);
    EXPECT_TRUE(c.sink.blocks.empty());
    EXPECT_EQ(c.status.NBytes, 0u);
    EXPECT_EQ(c.status.SyncedFrames, 4u);
}

TEST(BitProcessorChain, UnknownFormatProcessesNothing)
{
    const FrameStream s = testtx::MakeFrameStream(testtx::Sequence(2), 11);
    Chain c(7);
    c.Feed(testtx::Transmit(s.bytes), 4096);
    EXPECT_TRUE(c.sink.blocks.empty());
    _EMWINBitProcessorStatus zero{};
    EXPECT_EQ(std::memcmp(&c.status, &zero, sizeof(zero)), 0);
}
