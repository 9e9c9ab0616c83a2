/*
 * Checks the Reed-Solomon decoder against frames with known damage and against libfec as an
 * independent reference. The helpers build a random four-way interleaved frame, pull one codeword
 * out of it, and ask libfec whether that codeword is consistent. A typical test keeps a clean or
 * received copy, damages the frame, decodes it in place, then compares both the bytes and the two
 * counters with what was injected. The counters describe the latest block decode, so they are read
 * before the next one. Random input comes from fixed seeds, which makes a failure repeatable.
 */
#include "EmwinBitProcessor/ReedSolomonDecoder.h"

#include "tests/support/FrameTransmitter.h"
#include "tests/support/Libfec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace
{

using testtx::kFrameBytes;
using testtx::kInterleave;
using testtx::kSymbolsPerCodeword;
using testtx::SymbolIndex;

CReedSolomonDecoder CcsdsDecoder()
{
    // In order, as the refusal cases below show: 8-bit symbols, t = 16 correctable errors, first
    // root 112, primitive power 11, no left-out symbols, interleave depth 4; the final true
    // selects the dual basis. With 2t = 32 check symbols, a 255-symbol codeword carries 223 data
    // symbols.
    return CReedSolomonDecoder(8, 16, 112, 11, 0, 4, 4, true);
}

// The header fields follow from the seed too: the remainder keeps the channel within 0 to 62, and
// the mask keeps the counter to 24 bits. Seed 99 gives channel 36 and counter 783981.
std::vector<uint8_t> RandomFrame(uint64_t seed)
{
    testtx::AosHeader h;
    h.virtualChannel = static_cast<uint8_t>(seed % 63);
    h.counter = static_cast<uint32_t>(seed * 7919) & 0xFFFFFF;
    return testtx::BuildFrame(h, testtx::RandomBytes(testtx::kDataFieldBytes, seed));
}

// Returns a copy, so a snapshot taken before decoding still holds the received symbols after the
// decoder has changed the frame in place.
std::array<uint8_t, 255> Codeword(const std::vector<uint8_t>& frame, unsigned i)
{
    std::array<uint8_t, 255> cw{};
    for (unsigned j = 0; j < kSymbolsPerCodeword; ++j)
        cw[j] = frame[SymbolIndex(i, j)];
    return cw;
}

// A codeword of the CCSDS code by libfec: its check symbols are those that
// libfec computes for its data symbols.
bool IsCodeword(const std::array<uint8_t, 255>& cw)
{
    std::array<uint8_t, 255> again = cw;
    // Only the 32 check symbols from index 223 on are overwritten. The 223 data symbols stay as
    // copied, so the comparison below can differ only in the check part.
    encode_rs_ccsds(again.data(), again.data() + 223, 0);
    return again == cw;
}

TEST(ReedSolomonTables, PowerTablePrefixes)
{
    // Each entry is the one before doubled in the field: 0x80 doubled is 0x100, which reduces by
    // 0x187 to 0x87. The ninth entry is therefore the first to depend on the field polynomial.
    const std::array<uint8_t, 16> conventional = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80,
                                                  0x87, 0x89, 0x95, 0xAD, 0xDD, 0x3D, 0x7A, 0xF4};
    const std::array<uint8_t, 16> dual = {0x7B, 0xAF, 0x99, 0xFA, 0x86, 0xEC, 0xEF, 0x8D,
                                          0xC0, 0x0C, 0xE9, 0x79, 0xFC, 0x72, 0xD0, 0x91};
    const CReedSolomonDecoder conv(8, 16, 112, 11, 0, 4, 4, false);
    const CReedSolomonDecoder db = CcsdsDecoder();
    for (unsigned i = 0; i < 16; ++i)
    {
        EXPECT_EQ(conv.Power(i), conventional[i]) << "conventional alpha^" << i;
        EXPECT_EQ(db.Power(i), dual[i]) << "dual alpha^" << i;
    }
    // The dual table is libfec's conventional-to-dual map of the same field.
    for (unsigned i = 0; i < 255; ++i)
    {
        ASSERT_EQ(db.Power(i), Taltab[conv.Power(i)]) << "alpha^" << i;
        // Exponents 0 to 254 must survive the round trip through both tables, which also proves
        // that no two of them share a symbol value.
        ASSERT_EQ(db.Log(db.Power(i)), i);
        ASSERT_EQ(conv.Log(conv.Power(i)), i);
    }
    EXPECT_EQ(db.Power(255), db.Power(0)) << "exponents reduce modulo 255";
}

TEST(ReedSolomonDecoder, CleanFramesDecodeErrorFree)
{
    CReedSolomonDecoder rs = CcsdsDecoder();
    for (uint64_t seed = 1; seed <= 20; ++seed)
    {
        std::vector<uint8_t> frame = RandomFrame(seed);
        // Un-randomised is as valid a codeword set as randomised: both are
        // what the decoder sees after de-randomising a received frame.
        const std::vector<uint8_t> original = frame;
        // True means that no codeword needed repair. A frame that was fully corrected returns
        // false, as the next test expects, so callers need the counters to tell repaired from
        // lost.
        EXPECT_TRUE(rs.DecodeBlock(frame.data(), frame.size())) << "seed " << seed;
        EXPECT_EQ(rs.GetCorrectedCount(), 0u);
        EXPECT_EQ(rs.GetUncorrectableCount(), 0u);
        EXPECT_EQ(frame, original);
    }
}

TEST(ReedSolomonDecoder, CorrectsUpToSixteenErrorsPerCodeword)
{
    const uint64_t seed = 0x5EED0001;
    std::mt19937_64 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    CReedSolomonDecoder rs = CcsdsDecoder();
    for (unsigned errors = 1; errors <= 16; ++errors)
    {
        for (int trial = 0; trial < 8; ++trial)
        {
            const std::vector<uint8_t> clean = RandomFrame(rng());
            std::vector<uint8_t> frame = clean;
            // Codeword i carries errors - i errors (at least 1), so a wrong
            // total shows which codeword was miscounted.
            uint32_t total = 0;
            // With errors = 2 the four codewords get 2, 1, 1 and 1 errors, a total of 5; with 16
            // they get 16, 15, 14 and 13, a total of 58. The total holds only if the positions
            // within a codeword are distinct and each hit really changes its symbol.
            for (unsigned i = 0; i < kInterleave; ++i)
            {
                const unsigned count = errors > i ? errors - i : 1;
                testtx::InjectSymbolErrors(frame, i, testtx::RandomPositions(count, rng), rng);
                total += count;
            }
            EXPECT_FALSE(rs.DecodeBlock(frame.data(), frame.size()));
            EXPECT_EQ(rs.GetCorrectedCount(), total) << errors << " errors";
            EXPECT_EQ(rs.GetUncorrectableCount(), 0u) << errors << " errors";
            EXPECT_EQ(frame, clean) << errors << " errors";
        }
    }
}

TEST(ReedSolomonDecoder, CorrectsEdgePositions)
{
    struct Case
    {
        const char* what;
        std::vector<unsigned> symbols;
    };
    std::vector<unsigned> first16, last16;
    for (unsigned j = 0; j < 16; ++j)
    {
        first16.push_back(j);
        // Runs from 254 down to 239, which lies wholly within the check symbols; the first 16 are
        // all data symbols.
        last16.push_back(254 - j);
    }
    const Case cases[] = {
        {"first symbol", {0}},
        {"last symbol (block bytes 1016-1019)", {254}},
        {"last data and first check symbol", {222, 223}},
        {"first and last", {0, 254}},
        {"16 at the start", first16},
        {"16 at the end", last16},
    };
    CReedSolomonDecoder rs = CcsdsDecoder();
    std::mt19937_64 rng(7);
    for (const Case& c : cases)
    {
        const std::vector<uint8_t> clean = RandomFrame(99);
        std::vector<uint8_t> frame = clean;
        for (unsigned i = 0; i < kInterleave; ++i)
            testtx::InjectSymbolErrors(frame, i, c.symbols, rng);
        EXPECT_FALSE(rs.DecodeBlock(frame.data(), frame.size())) << c.what;
        // The same positions are hit in each of the four codewords, so the 16-symbol cases expect
        // 64 corrections, the most a block can report.
        EXPECT_EQ(rs.GetCorrectedCount(), 4 * c.symbols.size()) << c.what;
        EXPECT_EQ(rs.GetUncorrectableCount(), 0u) << c.what;
        EXPECT_EQ(frame, clean) << c.what;
    }
}

// Beyond 16 errors a bounded-distance decoder either finds the one codeword
// within 16 symbols or fails. Ours must agree with libfec codeword by
// codeword, never claim a success that is not a codeword, and leave a failed
// codeword exactly as received.
TEST(ReedSolomonDecoder, BeyondSixteenErrorsAgreesWithLibfec)
{
    const uint64_t seed = 0x5EED0017;
    std::mt19937_64 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    CReedSolomonDecoder rs = CcsdsDecoder();
    int failures = 0;
    for (unsigned errors = 17; errors <= 48; ++errors)
    {
        for (int trial = 0; trial < 4; ++trial)
        {
            std::vector<uint8_t> frame = RandomFrame(rng());
            for (unsigned i = 0; i < kInterleave; ++i)
                testtx::InjectSymbolErrors(frame, i, testtx::RandomPositions(errors, rng), rng);
            for (unsigned i = 0; i < kInterleave; ++i)
            {
                // Taken before either decoder runs, because both repair in place: libfec works on
                // its own copy, ours on the frame.
                const auto received = Codeword(frame, i);
                auto theirs = received;
                const int expected = decode_rs_ccsds(theirs.data(), nullptr, 0, 0);
                const int32_t r = rs.DecodeCodeword(frame.data(), frame.size(), i);
                const auto ours = Codeword(frame, i);
                if (r > 0)
                {
                    EXPECT_LE(r, 16);
                    EXPECT_TRUE(IsCodeword(ours)) << errors << " errors, codeword " << i;
                }
                else
                {
                    ++failures;
                    // Zero would claim that the damaged codeword was received intact, so it is
                    // rejected here along with a wrong repair.
                    EXPECT_LT(r, 0);
                    EXPECT_EQ(ours, received) << "a failed codeword is unchanged";
                }
                // Both results are folded to -1 on failure, so our particular negative code need
                // not equal libfec's; on success the correction counts must match exactly.
                EXPECT_EQ(r > 0 ? r : -1, expected > 0 ? expected : -1)
                    << errors << " errors, codeword " << i;
                if (expected > 0)
                {
                    EXPECT_EQ(ours, theirs);
                }
            }
        }
    }
    // Guards the test itself: without a single failure, the checks for an unchanged codeword would
    // never have run.
    EXPECT_GT(failures, 0);
}

TEST(ReedSolomonDecoder, OneCodewordBeyondRepairLeavesTheOthersCorrected)
{
    std::mt19937_64 rng(17);
    CReedSolomonDecoder rs = CcsdsDecoder();
    const std::vector<uint8_t> clean = RandomFrame(5);
    std::vector<uint8_t> frame = clean;
    for (unsigned i = 0; i < kInterleave; ++i)
        testtx::InjectSymbolErrors(frame, i, testtx::RandomPositions(i == 2 ? 30 : 5, rng), rng);
    const auto broken = Codeword(frame, 2);
    EXPECT_FALSE(rs.DecodeBlock(frame.data(), frame.size()));
    EXPECT_EQ(rs.GetUncorrectableCount(), 1u);
    // Three codewords with 5 errors each; the one with 30 adds nothing to the corrected count.
    EXPECT_EQ(rs.GetCorrectedCount(), 15u);
    EXPECT_EQ(Codeword(frame, 2), broken);
    for (unsigned i : {0u, 1u, 3u})
        EXPECT_EQ(Codeword(frame, i), Codeword(clean, i)) << "codeword " << i;

    // All four beyond repair: nothing corrected, nothing changed.
    std::vector<uint8_t> all = clean;
    for (unsigned i = 0; i < kInterleave; ++i)
        testtx::InjectSymbolErrors(all, i, testtx::RandomPositions(40, rng), rng);
    const std::vector<uint8_t> received = all;
    EXPECT_FALSE(rs.DecodeBlock(all.data(), all.size()));
    EXPECT_EQ(rs.GetCorrectedCount(), 0u);
    EXPECT_EQ(rs.GetUncorrectableCount(), 4u);
    EXPECT_EQ(all, received);
}

TEST(ReedSolomonDecoder, ConventionalBasisMatchesLibfec)
{
    // The same decoder on conventional symbols: libfec's encode_rs_8 codes.
    CReedSolomonDecoder rs(8, 16, 112, 11, 0, 1, 0, false);
    std::mt19937_64 rng(3);
    std::vector<uint8_t> cw = testtx::RandomBytes(255, 3);
    encode_rs_8(cw.data(), cw.data() + 223, 0);
    const std::vector<uint8_t> clean = cw;
    // The XOR value lies between 1 and 255, never 0, so each of the 16 positions becomes a real
    // error and the expected count is exact.
    for (unsigned j : testtx::RandomPositions(16, rng))
        cw[j] ^= static_cast<uint8_t>(1 + rng() % 255);
    EXPECT_EQ(rs.DecodeCodeword(cw.data(), cw.size(), 0), 16);
    EXPECT_EQ(cw, clean);
}

TEST(ReedSolomonDecoder, ShortenedCodeMatchesLibfec)
{
    // 33 symbols left out at the start, as libfec's pad argument.
    const unsigned pad = 33;
    CReedSolomonDecoder rs(8, 16, 112, 11, pad, 1, 0, true);
    std::mt19937_64 rng(4);
    std::vector<uint8_t> cw = testtx::RandomBytes(255 - pad, 4);
    // 255 - 33 leaves 222 symbols: data at 0 to 189, check symbols from 190 to 221. The errors
    // below hit the first symbol, one in the middle and the very last.
    encode_rs_ccsds(cw.data(), cw.data() + 223 - pad, static_cast<int>(pad));
    const std::vector<uint8_t> clean = cw;
    for (unsigned j : {0u, 100u, 221u})
        cw[j] ^= static_cast<uint8_t>(1 + rng() % 255);
    EXPECT_EQ(rs.DecodeCodeword(cw.data(), cw.size(), 0), 3);
    EXPECT_EQ(cw, clean);
}

TEST(ReedSolomonDecoder, RefusesWhatItCannotDecode)
{
    CReedSolomonDecoder rs = CcsdsDecoder();
    std::vector<uint8_t> frame = RandomFrame(1);
    // One flipped bit that a working decode would repair. On an intact frame, an unchanged buffer
    // would not show that the decoder had kept its hands off.
    frame[100] ^= 1;
    const std::vector<uint8_t> received = frame;

    // One byte short of the block: untouched, every codeword counted failed.
    EXPECT_FALSE(rs.DecodeBlock(frame.data(), kFrameBytes - 1));
    EXPECT_EQ(rs.GetUncorrectableCount(), 4u);
    EXPECT_EQ(frame, received);
    EXPECT_FALSE(rs.DecodeBlock(nullptr, kFrameBytes));
    // Valid indices are 0 to 3; one past the end is refused even though this decoder is
    // configured.
    EXPECT_EQ(rs.DecodeCodeword(frame.data(), frame.size(), 4),
              CReedSolomonDecoder::kNotConfigured);

    // Symbol sizes without tables, a code without data symbols, a primitive
    // power that does not generate the field, and sizes that pass 32 bits
    // (2t, or the block (n - pad) × depth: 128 × 2^25 is 0 in 32 bits) are
    // refused, and a refused decoder reads nothing of any buffer.
    const CReedSolomonDecoder refused[] = {
        {4, 2, 1, 1, 0, 1, 0, false},
        {8, 128, 112, 11, 0, 1, 0, true},
        {8, 16, 112, 5, 0, 1, 0, true},
        {8, 16, 112, 11, 0, 0, 0, true},
        {8, 16, 112, 11, 127, 1u << 25, 0, true},
        {8, 16, 112, 11, 0, 1u << 25, 0, true},
        {8, 0x80000000u, 112, 11, 0, 1, 0, true},
    };
    for (auto d : refused)
    {
        EXPECT_FALSE(d.IsConfigured());
        EXPECT_EQ(d.GetCodeBytes(), 0u);
        // A single byte on the stack, so any access past it is visible to the sanitizer.
        uint8_t one = 0x5A;
        EXPECT_FALSE(d.DecodeBlock(&one, 1));
        EXPECT_EQ(d.DecodeCodeword(&one, 1, 0), CReedSolomonDecoder::kNotConfigured);
        EXPECT_EQ(one, 0x5A);
    }
    // Repeats the first refused case with a full frame, so a short buffer cannot be the reason for
    // the refusal.
    CReedSolomonDecoder small(4, 2, 1, 1, 0, 1, 0, false);
    EXPECT_FALSE(small.DecodeBlock(frame.data(), frame.size()));
    EXPECT_EQ(frame, received);
}

// Random bytes, and codewords with random numbers of errors, under the
// sanitizers: everything stays in bounds and every claimed success is a
// codeword within 16 symbols of what was received.
TEST(ReedSolomonDecoder, FuzzRandomFrames)
{
    const uint64_t seed = 0xF022F022;
    std::printf("fuzz seed 0x%llx\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    CReedSolomonDecoder rs = CcsdsDecoder();
    for (int trial = 0; trial < 1500; ++trial)
    {
        std::vector<uint8_t> frame;
        if (trial % 2 == 0)
            frame = testtx::RandomBytes(kFrameBytes, rng());
        else
        {
            frame = RandomFrame(rng());
            // Draws 0 to 40 errors per codeword, which mixes intact, repairable and hopeless
            // codewords within one frame.
            for (unsigned i = 0; i < kInterleave; ++i)
                testtx::InjectSymbolErrors(frame, i, testtx::RandomPositions(rng() % 41, rng), rng);
        }
        const std::vector<uint8_t> received = frame;
        // The result is ignored because the right answer is not known for random bytes; only the
        // limits below must hold.
        rs.DecodeBlock(frame.data(), frame.size());
        ASSERT_LE(rs.GetUncorrectableCount(), 4u);
        ASSERT_LE(rs.GetCorrectedCount(), 64u);
        for (unsigned i = 0; i < kInterleave; ++i)
        {
            const auto before = Codeword(received, i);
            const auto after = Codeword(frame, i);
            unsigned changed = 0;
            for (unsigned j = 0; j < 255; ++j)
                changed += before[j] != after[j];
            ASSERT_LE(changed, 16u) << "trial " << trial;
            // No change means either an intact codeword or a failed one left as received, and the
            // latter need not be a codeword.
            if (changed > 0)
            {
                ASSERT_TRUE(IsCodeword(after)) << "trial " << trial;
            }
        }
    }
}

} // namespace
