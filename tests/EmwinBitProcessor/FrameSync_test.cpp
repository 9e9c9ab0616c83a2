#include "EmwinBitProcessor/FrameSync.h"

#include "tests/support/FrameTransmitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace
{

using Frames = std::vector<std::vector<uint8_t>>;

struct Stream
{
    std::vector<uint8_t> bytes; // `garbage` random bytes, then the frames back to back
    Frames frames;
    size_t garbage = 0;
};

Stream MakeStream(unsigned count, size_t garbage, uint64_t seed = 1)
{
    Stream s;
    s.garbage = garbage;
    s.bytes = testtx::RandomBytes(garbage, seed);
    for (unsigned i = 0; i < count; ++i)
    {
        testtx::AosHeader h;
        h.virtualChannel = 5;
        h.counter = i;
        s.frames.push_back(
            testtx::BuildFrame(h, testtx::RandomBytes(testtx::kDataFieldBytes, seed + i)));
        s.bytes.insert(s.bytes.end(), s.frames.back().begin(), s.frames.back().end());
    }
    return s;
}

// Flips `bits` (at most 16) distinct bits of frame `frame`'s marker in the
// stream and in the frame as sent. 16 wrong bits match neither the marker
// nor its complement.
void SpoilMarker(Stream& s, unsigned frame, unsigned bits)
{
    for (unsigned b = 0; b < bits; ++b)
    {
        testtx::FlipBit(s.bytes, (s.garbage + size_t{frame} * 1024) * 8 + b * 2);
        testtx::FlipBit(s.frames[frame], b * 2);
    }
}

struct Settings
{
    uint8_t search = 0;
    uint8_t check = 6;
    uint8_t checkFrames = 0;
    uint8_t flywheel = 4;
};

struct Sync
{
    explicit Sync(Settings s = {})
        : fs(&status, testtx::kMarker, 1024, s.search, s.check, s.checkFrames, s.flywheel)
    {
    }
    // Feeds the stream in blocks, taking every finished frame after each.
    Frames Feed(std::span<const uint8_t> bytes, size_t block)
    {
        Frames out;
        for (size_t at = 0; at < bytes.size(); at += block)
        {
            const size_t n = std::min(block, bytes.size() - at);
            fs.ProcessBlock(bytes.data() + at, n);
            TakeAll(out);
        }
        return out;
    }
    void TakeAll(Frames& out)
    {
        std::vector<uint8_t> f(1024);
        while (fs.TakeFrame(f.data(), f.size()))
            out.push_back(f);
    }
    _EMWINFrameSyncStatus status{};
    CFrameSync fs;
};

// Which sent frame each received frame is (-1: none), so a failure reads
// as a short list instead of kilobytes.
std::vector<int> Which(const Frames& got, const Frames& sent)
{
    std::vector<int> out;
    for (const auto& f : got)
    {
        const auto it = std::find(sent.begin(), sent.end(), f);
        out.push_back(it == sent.end() ? -1 : static_cast<int>(it - sent.begin()));
    }
    return out;
}

std::vector<int> All(const Frames& sent)
{
    std::vector<int> out;
    for (size_t i = 0; i < sent.size(); ++i)
        out.push_back(static_cast<int>(i));
    return out;
}

TEST(FrameSync, EveryBitOffsetNormalAndComplemented)
{
    const Stream s = MakeStream(6, 37);
    for (unsigned shift = 0; shift < 8; ++shift)
    {
        for (bool inverted : {false, true})
        {
            const std::string what =
                "shift " + std::to_string(shift) + (inverted ? " complemented" : " normal");
            std::vector<uint8_t> bytes = testtx::DelayBits(s.bytes, shift);
            if (inverted)
                bytes = testtx::Complement(bytes);
            Sync sync;
            const Frames got = sync.Feed(bytes, 4096);
            EXPECT_EQ(Which(got, s.frames), All(s.frames)) << what;
            EXPECT_EQ(sync.status.BitShift, shift) << what;
            EXPECT_EQ(sync.status.Inverted, inverted ? 1 : 0) << what;
            EXPECT_EQ(sync.status.SyncWord, testtx::kMarker) << what;
            EXPECT_EQ(sync.status.SyncState, 4u) << what;
            EXPECT_EQ(sync.status.ByteOffset, 37u) << what;
            // The search counts the candidate and tracking counts every marker
            // again, the candidate's own included.
            EXPECT_EQ(sync.status.InvertedSyncs, inverted ? s.frames.size() + 1 : 0u) << what;
            EXPECT_EQ(sync.status.ErroredSyncs, 0u) << what;
        }
    }
}

TEST(FrameSync, CheckThresholdAndFlywheel)
{
    struct Row
    {
        const char* what;
        unsigned frames;
        std::vector<std::pair<unsigned, unsigned>> spoiled; // frame, wrong bits
        std::vector<int> emitted;
        uint32_t state;
        uint64_t errored, flywheel, lost;
        uint8_t bitErrors; // of the last marker accepted
    };
    const Row rows[] = {
        {"6 wrong bits accepted", 5, {{2, 6}}, {0, 1, 2, 3, 4}, 4, 1, 0, 0, 0},
        {"6 wrong bits in the last marker", 3, {{2, 6}}, {0, 1, 2}, 4, 1, 0, 0, 6},
        {"7 wrong bits missed, bridged", 5, {{2, 7}}, {0, 1, 2, 3, 4}, 4, 0, 1, 0, 0},
        {"four misses bridged, the fifth lost",
         7,
         {{2, 16}, {3, 16}, {4, 16}, {5, 16}, {6, 16}},
         {0, 1, 2, 3, 4, 5},
         1,
         0,
         4,
         1,
         0},
        {"a marker after the loss restores the lock",
         8,
         {{2, 16}, {3, 16}, {4, 16}, {5, 16}, {6, 16}},
         {0, 1, 2, 3, 4, 5, 7},
         4,
         0,
         4,
         1,
         0},
    };
    for (const Row& r : rows)
    {
        Stream s = MakeStream(r.frames, 10);
        for (auto [frame, bits] : r.spoiled)
            SpoilMarker(s, frame, bits);
        Sync sync;
        // One block: a loss at a block's end would send the next block to
        // a search that starts after the marker that follows.
        const Frames got = sync.Feed(s.bytes, s.bytes.size());
        EXPECT_EQ(Which(got, s.frames), r.emitted) << r.what;
        EXPECT_EQ(sync.status.SyncState, r.state) << r.what;
        EXPECT_EQ(sync.status.ErroredSyncs, r.errored) << r.what;
        EXPECT_EQ(sync.status.FlywheelTotal, r.flywheel) << r.what;
        EXPECT_EQ(sync.status.LostSyncCount, r.lost) << r.what;
        EXPECT_EQ(sync.status.BitErrors, r.bitErrors) << r.what;
    }
}

TEST(FrameSync, CheckFramesDiscardsTheCheckedFrames)
{
    const Stream s = MakeStream(6, 100);
    Sync sync(Settings{0, 6, 2, 4});
    const Frames got = sync.Feed(s.bytes, 4096);
    EXPECT_EQ(Which(got, s.frames), (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(sync.status.VerifyCount, 3u);
    EXPECT_EQ(sync.status.SyncState, 4u);

    // Fed a byte at a time, the verification waits for its bytes.
    Sync slow(Settings{0, 6, 2, 4});
    EXPECT_EQ(Which(slow.Feed(s.bytes, 1), s.frames), (std::vector<int>{2, 3, 4, 5}));
}

// Search threshold above 0: every shift of a window is weighed and the last
// one taken is the candidate, except that once an inverted one was taken a
// normal one no longer replaces it; each inverted shift taken counts. One
// window of eight bytes, check frames 0, so the candidate locks at once.
TEST(FrameSync, SearchThresholdAboveZeroWeighsEveryShift)
{
    struct Row
    {
        const char* what;
        uint8_t threshold;
        uint64_t window; // the eight bytes, the first in the top byte
        uint16_t byteOffset;
        uint8_t inverted, bitErrors;
        uint32_t invertedSyncs, erroredSyncs;
        uint32_t syncWord; // as received, complemented back
    };
    constexpr uint32_t M = testtx::kMarker;
    const Row rows[] = {
        {"threshold 0: the first shift wins", 0, 0x1ACFFC1D1ACFFC1D, 0, 0, 0, 0, 0, M},
        {"the last shift taken wins", 2, 0x1ACFFC1D1ACFFC1D, 4, 0, 0, 0, 0, M},
        {"an inverted candidate is not replaced by a later normal one", 2, 0xE53003E21ACFFC1D, 0, 1,
         0, 1, 0, M},
        {"a later inverted one replaces a normal one", 2, 0x1ACFFC1DE53003E2, 4, 1, 0, 1, 0, M},
        {"every inverted shift taken counts", 2, 0xE53003E2E53003E2, 4, 1, 0, 2, 0, M},
        {"errors counted once, for the candidate taken", 2, 0x1ACFFC1C00000000, 0, 0, 1, 0, 1,
         M ^ 1},
        {"an inverted marker with errors", 2, 0xE53003E300000000, 0, 1, 1, 1, 1, M ^ 1},
    };
    for (const Row& r : rows)
    {
        std::vector<uint8_t> window(8);
        for (size_t i = 0; i < 8; ++i)
            window[i] = static_cast<uint8_t>(r.window >> (56 - 8 * i));
        Sync sync(Settings{r.threshold, 6, 0, 4});
        EXPECT_TRUE(sync.fs.Search(window.data(), window.size())) << r.what;
        EXPECT_EQ(sync.status.SyncState, 4u) << r.what;
        EXPECT_EQ(sync.status.ByteOffset, r.byteOffset) << r.what;
        EXPECT_EQ(sync.status.BitShift, 0u) << r.what;
        EXPECT_EQ(sync.status.Inverted, r.inverted) << r.what;
        EXPECT_EQ(sync.status.SyncWord, r.syncWord) << r.what;
        EXPECT_EQ(sync.status.BitErrors, r.bitErrors) << r.what;
        EXPECT_EQ(sync.status.InvertedSyncs, r.invertedSyncs) << r.what;
        EXPECT_EQ(sync.status.ErroredSyncs, r.erroredSyncs) << r.what;
    }
}

// Verification with check frames 1 (the candidate's marker and one more).
// A failed check counts a lost sync but neither ends the verification nor
// clears VerifyCount; a new candidate of the search starts from 0.
TEST(FrameSync, FailedChecksDuringVerification)
{
    {
        // Frame 1's marker is beyond the check threshold: frame 0's marker
        // counted, frame 1's lost, frame 2's completes the verification and
        // is the first frame out.
        Stream s = MakeStream(6, 0);
        SpoilMarker(s, 1, 16);
        Sync sync(Settings{0, 6, 1, 4});
        const Frames got = sync.Feed(s.bytes, s.bytes.size());
        EXPECT_EQ(Which(got, s.frames), (std::vector<int>{2, 3, 4, 5}));
        EXPECT_EQ(sync.status.LostSyncCount, 1u);
        EXPECT_EQ(sync.status.VerifyCount, 2u);
        EXPECT_EQ(sync.status.SyncState, 4u);
    }
    {
        // A marker in the garbage 500 bytes before the frames is found
        // first, twice: at shift 32 of the window before it and at shift 0
        // of its own. Each time its own check passes and every check after
        // it, at 1024-byte spacing, fails. The search goes on to the real
        // marker, whose verification starts again from 0: frame 0 counted,
        // frame 1 out.
        Stream s = MakeStream(5, 600, 3);
        const uint8_t marker[] = {0x1A, 0xCF, 0xFC, 0x1D};
        std::copy(std::begin(marker), std::end(marker), s.bytes.begin() + 100);
        Sync sync(Settings{2, 6, 1, 4});
        const Frames got = sync.Feed(s.bytes, s.bytes.size());
        EXPECT_EQ(Which(got, s.frames), (std::vector<int>{1, 2, 3, 4}));
        const size_t falseChecks = (s.bytes.size() - 100) / 1024;
        EXPECT_EQ(sync.status.LostSyncCount, 2 * (falseChecks - 1));
        EXPECT_EQ(sync.status.VerifyCount, 2u);
        EXPECT_EQ(sync.status.ByteOffset, 600u);
    }
}

TEST(FrameSync, SearchNeedsEightBytes)
{
    const Stream s = MakeStream(1, 0);
    Sync sync;
    EXPECT_FALSE(sync.fs.Search(s.bytes.data(), 7));
    EXPECT_EQ(sync.status.SyncState, 1u);
    EXPECT_FALSE(sync.fs.Search(nullptr, 100));
    EXPECT_TRUE(sync.fs.Search(s.bytes.data(), 8));
    EXPECT_EQ(sync.status.SyncState, 4u);
}

TEST(FrameSync, MarkerSplitAcrossBlocksIsFound)
{
    const Stream s = MakeStream(3, 100);
    // The marker is bytes 100-103; the first block ends inside it.
    for (size_t split : {101u, 102u, 103u})
    {
        Sync sync;
        Frames got = sync.Feed(std::span(s.bytes).first(split), split);
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(sync.status.SyncState, 1u);
        const Frames rest = sync.Feed(std::span(s.bytes).subspan(split), 8192);
        EXPECT_EQ(Which(rest, s.frames), All(s.frames)) << "split after " << split;
    }
}

TEST(FrameSync, BlockSizeDoesNotChangeTheFrames)
{
    const Stream s = MakeStream(5, 333, 9);
    const std::vector<uint8_t> bytes = testtx::DelayBits(s.bytes, 5);
    for (size_t block : {1u, 6u, 64u, 4096u})
    {
        Sync sync;
        EXPECT_EQ(Which(sync.Feed(bytes, block), s.frames), All(s.frames)) << "blocks of " << block;
        EXPECT_EQ(sync.status.BitShift, 5u);
    }
}

TEST(FrameSync, StatusResetStartsAFreshSearchInTheNextBlock)
{
    const Stream s = MakeStream(6, 0);
    for (uint32_t written : {0u, 5u, 0xFFFFFFFFu})
    {
        Sync sync;
        sync.Feed(std::span(s.bytes).first(2000), 2000);
        ASSERT_EQ(sync.status.SyncState, 4u);
        // What a reset (or a caller scribbling on the status) leaves behind.
        std::memset(&sync.status, 0, sizeof sync.status);
        sync.status.SyncState = written;
        // The next block begins 48 bytes before frame 2's marker; searched
        // alone (no bytes kept from before) the marker sits at byte 48.
        const size_t at = 2048 - 48;
        Frames got = sync.Feed(std::span(s.bytes).subspan(at), 8192);
        EXPECT_EQ(sync.status.ByteOffset, 48u) << "state " << written;
        EXPECT_EQ(sync.status.SyncState, 4u);
        // Frame 1 was not finished before the reset and is lost with it.
        EXPECT_EQ(Which(got, s.frames), (std::vector<int>{2, 3, 4, 5})) << "state " << written;
    }
}

TEST(FrameSync, ThresholdsAreClampedBelowSixteen)
{
    // With 16 every 32-bit word matches the marker or its complement, so
    // random bytes would stay locked forever; at 15 a word with exactly 16
    // differing bits misses.
    Sync sync(Settings{16, 200, 0, 0});
    EXPECT_EQ(sync.fs.SearchThreshold(), 15);
    EXPECT_EQ(sync.fs.CheckThreshold(), 15);
    const std::vector<uint8_t> noise = testtx::RandomBytes(64 * 1024, 77);
    sync.Feed(noise, 4096);
    EXPECT_GT(sync.status.LostSyncCount, 0u);
}

TEST(FrameSync, FuzzRandomBlocks)
{
    // Random bytes with frames mixed in, random block sizes and settings,
    // under the sanitizers: no access outside the input, frames always whole.
    const uint64_t seed = 0xF5F5;
    std::printf("fuzz seed 0x%llx\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    for (int trial = 0; trial < 40; ++trial)
    {
        Sync sync(Settings{static_cast<uint8_t>(rng() % 20), static_cast<uint8_t>(rng() % 20),
                           static_cast<uint8_t>(rng() % 4), static_cast<uint8_t>(rng() % 6)});
        Stream s = MakeStream(3, rng() % 3000, rng());
        std::vector<uint8_t> bytes = testtx::DelayBits(s.bytes, static_cast<unsigned>(rng() % 8));
        const std::vector<uint8_t> tail = testtx::RandomBytes(rng() % 5000, rng());
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        Frames got;
        for (size_t at = 0; at < bytes.size();)
        {
            const size_t n = std::min<size_t>(1 + rng() % 3000, bytes.size() - at);
            // Status memory is the caller's: scribble on it now and then.
            if (rng() % 16 == 0)
                sync.status.SyncState = static_cast<uint32_t>(rng());
            if (rng() % 16 == 0)
                sync.status.BitShift = static_cast<uint8_t>(rng());
            sync.fs.ProcessBlock(bytes.data() + at, n);
            sync.TakeAll(got);
            at += n;
        }
        EXPECT_LE(sync.fs.InputLength(), 1025u);
    }
}

} // namespace
