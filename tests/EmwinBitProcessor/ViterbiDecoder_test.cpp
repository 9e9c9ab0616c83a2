#include "EmwinBitProcessor/ViterbiDecoder.h"

#include "tests/support/CodingTransmitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

Bytes RandomBits(size_t count, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes bits(count);
    for (auto& b : bits)
        b = static_cast<uint8_t>(rng() & 1);
    return bits;
}

// Encoder for any code of the table, written from the register convention
// (bit 0 newest, symbol = parity of generator & register), starting from 0.
Bytes EncodeSoft(int code, const Bytes& bits)
{
    uint32_t g[6] = {};
    uint32_t K = 0, n = 0;
    CViterbiDecoder::GetCodeDefinition(code, g, &K, &n);
    Bytes soft;
    uint32_t reg = 0;
    for (uint8_t b : bits)
    {
        reg = ((reg << 1) | b) & ((1u << K) - 1);
        for (uint32_t j = 0; j < n; ++j)
            soft.push_back((std::popcount(reg & g[j]) & 1) ? 255 : 0);
    }
    return soft;
}

struct BlockResult
{
    Bytes bits;
    uint32_t errors = 0;
    uint8_t loss = 0;
};

BlockResult DecodeBlock(CViterbiDecoder& dec, const uint8_t* symbols, uint32_t codewords,
                        const uint32_t* inversion = nullptr, const uint32_t* order = nullptr)
{
    BlockResult r;
    r.bits.assign(codewords + 7, 0xAA);
    uint32_t delivered = 0xFFFFFFFF;
    dec.Decode(symbols, codewords * dec.SymbolsPerBit(), r.bits.data(), &delivered, &r.loss,
               &r.errors, inversion, order);
    r.bits.resize(delivered);
    return r;
}

Bytes Slice(const Bytes& v, size_t from, size_t count)
{
    return Bytes(v.begin() + from, v.begin() + from + count);
}

TEST(ViterbiDecoder, StartUpBlockDeliversAfterTheDecisionDelay)
{
    const Bytes bits = RandomBits(56, 1);
    Bytes soft = testtx::ToSoft(testtx::ConvEncode(bits));
    CViterbiDecoder dec(5, 7);
    ASSERT_EQ(dec.DecisionDepth(), 48u);

    // 56 codewords after reset: 8 bits, of which the first 6 (K - 1) are not
    // checked against their symbols: a flipped symbol in codeword 3 counts
    // nothing, one in codeword 6 counts one error.
    for (auto [codeword, expected] : {std::pair{3, 0u}, std::pair{6, 1u}})
    {
        Bytes noisy = soft;
        noisy[2 * codeword] ^= 0xFF;
        dec.Reset();
        BlockResult r = DecodeBlock(dec, noisy.data(), 56);
        EXPECT_EQ(r.bits, Slice(bits, 0, 8)) << codeword;
        EXPECT_EQ(r.errors, expected) << "flip in codeword " << codeword;
        EXPECT_EQ(r.loss, 0);
        EXPECT_FALSE(dec.IsStartingUp());
        EXPECT_EQ(dec.CarriedBits(), 0u);
    }
}

TEST(ViterbiDecoder, CarriesBitsToKeepDeliveriesWholeBytes)
{
    const Bytes bits = RandomBits(124, 2);
    const Bytes soft = testtx::ToSoft(testtx::ConvEncode(bits));
    CViterbiDecoder dec(5, 7);

    // Less than a codeword decides nothing and does not end the start-up.
    EXPECT_TRUE(DecodeBlock(dec, soft.data(), 0).bits.empty());
    EXPECT_TRUE(dec.IsStartingUp());

    BlockResult first = DecodeBlock(dec, soft.data(), 60);
    EXPECT_EQ(first.bits, Slice(bits, 0, 8));
    EXPECT_EQ(dec.CarriedBits(), 4u);
    EXPECT_EQ(first.errors, 0u);

    BlockResult second = DecodeBlock(dec, soft.data() + 120, 64);
    EXPECT_EQ(second.bits, Slice(bits, 8, 64));
    EXPECT_EQ(dec.CarriedBits(), 4u);
    EXPECT_EQ(second.errors, 0u);
    EXPECT_EQ(second.loss, 0);
}

// A clean stream comes out as the sent bits, D codewords late, for every
// code of the table, with carries of every size (block sizes chosen so that
// K = 3 and 4 carry up to 7 bits, which reaches past D + K - 1 stored
// vectors) and no symbol errors.
TEST(ViterbiDecoder, CleanRoundTripEveryCode)
{
    for (int code = 0; code < CViterbiDecoder::kCodeCount; ++code)
    {
        CViterbiDecoder dec(code, 7);
        const uint32_t D = dec.DecisionDepth();
        const uint32_t K = dec.ConstraintLength();
        const uint32_t n = dec.SymbolsPerBit();
        const uint32_t startUp = D + (K >= 10 ? 16 : 8);
        const uint32_t later[] = {D + 7, D + 7, D + 3, D + 5, D + 15, D};
        size_t total = startUp;
        for (uint32_t b : later)
            total += b;
        const Bytes bits = RandomBits(total, 100 + code);
        const Bytes soft = EncodeSoft(code, bits);

        Bytes out;
        uint32_t errors = 0;
        size_t at = 0;
        auto feed = [&](uint32_t codewords)
        {
            BlockResult r = DecodeBlock(dec, soft.data() + at * n, codewords);
            at += codewords;
            out.insert(out.end(), r.bits.begin(), r.bits.end());
            errors += r.errors;
            EXPECT_EQ(r.bits.size() % 8, 0u);
            EXPECT_EQ(r.loss, 0);
        };
        feed(startUp);
        for (uint32_t b : later)
            feed(b);

        EXPECT_EQ(out.size() + dec.CarriedBits(), total - D) << "code " << code;
        EXPECT_EQ(out, Slice(bits, 0, out.size())) << "code " << code;
        EXPECT_EQ(errors, 0u) << "code " << code;
    }
}

// Sparse symbol flips are corrected and counted exactly where the decoder
// still holds a delivered bit's own symbols: across the symbol store, the
// block, and the carried bits (never compared).
TEST(ViterbiDecoder, CountsFlippedSymbolsAcrossBlocks)
{
    const uint32_t blocks[] = {61, 53, 77, 48, 50, 99};
    size_t codewords = 0;
    for (uint32_t b : blocks)
        codewords += b;
    const Bytes bits = RandomBits(codewords, 3);
    Bytes soft = testtx::ToSoft(testtx::ConvEncode(bits));
    std::vector<bool> flipped(codewords, false);
    for (size_t c = 0; c < codewords; c += 7)
    {
        soft[2 * c + (c & 1)] ^= 0xFF;
        flipped[c] = true;
    }

    CViterbiDecoder dec(5, 7);
    const uint32_t D = dec.DecisionDepth();
    size_t at = 0, deliveredSoFar = 0;
    uint32_t expectedErrors = 0, errors = 0;
    Bytes out;
    for (uint32_t b : blocks)
    {
        const bool startUp = dec.IsStartingUp();
        const uint32_t carriedIn = dec.CarriedBits();
        BlockResult r = DecodeBlock(dec, soft.data() + 2 * at, b);
        // Bit i of the stream belongs to codeword i.
        for (size_t i = 0; i < r.bits.size(); ++i)
        {
            const bool compared = startUp ? i >= 6 : i >= carriedIn;
            if (compared && flipped[deliveredSoFar + i])
                ++expectedErrors;
        }
        deliveredSoFar += r.bits.size();
        out.insert(out.end(), r.bits.begin(), r.bits.end());
        errors += r.errors;
        at += b;
    }
    EXPECT_EQ(out, Slice(bits, 0, out.size()));
    EXPECT_EQ(out.size() + dec.CarriedBits(), codewords - D);
    EXPECT_EQ(errors, expectedErrors);
    EXPECT_GT(expectedErrors, 40u);
}

TEST(ViterbiDecoder, MonitorWindowLossOfSynchronisation)
{
    CViterbiDecoder dec(5, 7);
    EXPECT_EQ(dec.SetMonitor(20000, 6000), 0);
    Bytes zeros(20000, 0), ones(20000, 1);

    // A window closing with 6000 errors is in sync, with 6001 it is not.
    for (auto [errorsInWindow, inSync] : {std::pair{6000u, true}, std::pair{6001u, false}})
    {
        Bytes received(20000, 0);
        std::fill_n(received.begin(), errorsInWindow, 255);
        uint32_t errors = 0;
        EXPECT_EQ(dec.CountSymbolErrors(received.data(), zeros.data(), 10000, errors), inSync)
            << errorsInWindow;
        EXPECT_EQ(errors, errorsInWindow);
    }

    // Leave a window 10 symbols short of closing with 6001 errors, then let a
    // clean block close it.
    const Bytes bits = RandomBits(56 + 64 + 64, 4);
    const Bytes soft = testtx::ToSoft(testtx::ConvEncode(bits));
    BlockResult first = DecodeBlock(dec, soft.data(), 56);
    EXPECT_EQ(first.loss, 0);
    dec.SetMonitor(20000, 6000);
    Bytes received(19990, 0);
    std::fill_n(received.begin(), 6001, 255);
    uint32_t errors = 0;
    ASSERT_TRUE(dec.CountSymbolErrors(received.data(), zeros.data(), 9995, errors));

    BlockResult lost = DecodeBlock(dec, soft.data() + 112, 64);
    EXPECT_EQ(lost.loss, 1);
    EXPECT_EQ(lost.bits, Slice(bits, 8, 64)); // the block's bits still come out
    EXPECT_FALSE(dec.IsStartingUp());
    uint32_t count = 9;
    double last = 0, smoothed = 0;
    dec.GetStatistics(&count, &last, &smoothed);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(smoothed, 43.0);

    // The next block: 42 zero bits, the 6 bits before its first codeword,
    // then its own bits.
    BlockResult next = DecodeBlock(dec, soft.data() + 240, 64);
    EXPECT_EQ(next.loss, 0);
    ASSERT_EQ(next.bits.size(), 64u);
    EXPECT_EQ(Slice(next.bits, 0, 42), Bytes(42, 0));
    EXPECT_EQ(Slice(next.bits, 42, 6), Slice(bits, 120 - 6, 6));
    EXPECT_EQ(Slice(next.bits, 48, 16), Slice(bits, 120, 16));
}

TEST(ViterbiDecoder, EsN0Estimates)
{
    struct Case
    {
        const char* what;
        uint32_t errors;
        uint64_t symbols;
        double expectedDb;
    };
    // A strong signal may need more than 2^32 symbols to fill the error
    // window: 4000 errors in 2^33 symbols is E/N = 4.66e-7, not the rate
    // of a count wrapped to 0 (no errors) or to a small number (all errors).
    const Case cases[] = {
        {"4 % errors", 4000, 100000, 1.853},
        {"10 % errors", 10000, 100000, -0.856},
        {"no errors: the inverse error function's limit", 0, 1000, 40.0},
        {"more symbols than 32 bits count", 4000, uint64_t{1} << 33, 10.804},
    };
    for (const Case& c : cases)
    {
        double last = 0, smoothed = 99;
        CViterbiDecoder::EstimateEsN0(last, smoothed, c.errors, c.symbols, true, 0.2);
        EXPECT_NEAR(last, c.expectedDb, 0.001) << c.what;
        EXPECT_EQ(smoothed, last) << c.what;
    }

    // Later estimates: within 1.5 dB smoothed, 1.5 dB or more replaced.
    double last = 0, smoothed = 2.0;
    CViterbiDecoder::EstimateEsN0(last, smoothed, 4000, 100000, false, 0.2);
    EXPECT_NEAR(smoothed, 0.8 * 2.0 + 0.2 * last, 1e-12);
    smoothed = 0.35;
    CViterbiDecoder::EstimateEsN0(last, smoothed, 4000, 100000, false, 0.2);
    EXPECT_EQ(smoothed, last);

    // An error rate of one half or more, or more errors than symbols, reads
    // a finite floor and leaves the smoothed value finite.
    for (auto [errors, symbols] : {std::pair{500u, 1000u}, std::pair{700u, 1000u},
                                   std::pair{1000u, 1000u}, std::pair{5u, 3u}})
    {
        last = 0;
        smoothed = 1.0;
        CViterbiDecoder::EstimateEsN0(last, smoothed, errors, symbols, false, 0.2);
        EXPECT_TRUE(std::isfinite(last)) << errors << "/" << symbols;
        EXPECT_LE(last, -40.0) << errors << "/" << symbols;
        EXPECT_EQ(smoothed, last);
        CViterbiDecoder::EstimateEsN0(last, smoothed, errors, symbols, false, 0.2);
        EXPECT_TRUE(std::isfinite(smoothed));
    }
}

// The estimate from a decoded noisy stream lands near the channel's Es/N0
// (Eb/N0 4 dB at rate 1/2 is Es/N0 1 dB), and reads 43.0 before the first
// estimate and after a reset.
TEST(ViterbiDecoder, EsN0FromTheDecodingLoop)
{
    CViterbiDecoder dec(5, 7);
    dec.SetErrorWindow(1000);
    uint32_t count = 9;
    double last = 0, smoothed = 0;
    dec.GetStatistics(&count, &last, &smoothed);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(last, 43.0);
    EXPECT_EQ(smoothed, 43.0);

    const Bytes bits = RandomBits(60000, 5);
    const Bytes soft = testtx::ToSoftNoisy(testtx::ConvEncode(bits), 4.0, 0.5, 55);
    for (size_t at = 0; at + 512 <= bits.size(); at += 512)
        DecodeBlock(dec, soft.data() + 2 * at, 512);
    dec.GetStatistics(&count, &last, &smoothed);
    EXPECT_GT(count, 3u);
    EXPECT_NEAR(smoothed, 1.0, 0.5);

    dec.Reset();
    dec.GetStatistics(&count, &last, &smoothed);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(smoothed, 43.0);
    EXPECT_EQ(dec.ErrorWindow(), 1000u);
}

// The written-out loops of codes 5, 18 and 19 against the general loop on
// noisy symbols, with odd and even block lengths, inversion and order.
TEST(ViterbiDecoder, UnrolledLoopsMatchTheGeneralLoop)
{
    const uint32_t inversion[3] = {1, 0, 1};
    const uint32_t order[3] = {0, 1, 2};
    const uint32_t blocks[] = {57, 48, 49, 301, 64, 1023};
    for (int code : {5, 18, 19})
    {
        for (bool withFlags : {false, true})
        {
            CViterbiDecoder fast(code, 7), general(code, 7);
            general.UseSpecialisedLoops(false);
            const uint32_t n = fast.SymbolsPerBit();
            size_t total = 0;
            for (uint32_t b : blocks)
                total += b;
            const Bytes bits = RandomBits(total, 6);
            Bytes codeBits(total * n);
            const Bytes clean = EncodeSoft(code, bits);
            for (size_t i = 0; i < clean.size(); ++i)
                codeBits[i] = clean[i] & 1;
            const Bytes soft = testtx::ToSoftNoisy(codeBits, 2.0, 1.0 / n, 66 + code);
            const uint32_t* inv = withFlags ? inversion : nullptr;
            const uint32_t* ord = withFlags ? order : nullptr;
            size_t at = 0;
            for (uint32_t b : blocks)
            {
                BlockResult f = DecodeBlock(fast, soft.data() + at * n, b, inv, ord);
                BlockResult g = DecodeBlock(general, soft.data() + at * n, b, inv, ord);
                ASSERT_EQ(f.bits, g.bits) << "code " << code << " block " << b;
                ASSERT_EQ(f.errors, g.errors) << "code " << code << " block " << b;
                ASSERT_EQ(f.loss, g.loss);
                at += b;
            }
        }
    }
}

// A textbook decoder for one start-up block: for every new state the two
// predecessors p and p + S/2 are weighed from scratch (no butterflies, no
// complement trick), the larger sum wins and a tie goes to p, whose oldest
// bit is 0; traceback from state 0 at the end. Hard symbols (0 and 255) make
// ties at almost every step.
struct Textbook
{
    Bytes bits;
    size_t ties = 0;
};

Textbook TextbookDecode(const CViterbiDecoder& dec, const Bytes& soft, uint32_t codewords,
                        uint32_t delivered)
{
    const uint32_t K = dec.ConstraintLength();
    const uint32_t n = dec.SymbolsPerBit();
    const uint32_t S = 1u << (K - 1);
    std::vector<int64_t> metric(S, 0), next(S);
    std::vector<std::vector<uint8_t>> decision(codewords, std::vector<uint8_t>(S));
    Textbook out;
    for (uint32_t t = 0; t < codewords; ++t)
    {
        for (uint32_t s = 0; s < S; ++s)
        {
            int64_t candidate[2];
            for (uint32_t oldest = 0; oldest < 2; ++oldest)
            {
                const uint32_t p = (s >> 1) + oldest * (S / 2);
                const uint32_t word = dec.BranchOutput((p << 1) | (s & 1));
                int64_t bm = 0;
                for (uint32_t j = 0; j < n; ++j)
                {
                    const uint8_t level = soft[size_t{t} * n + j];
                    bm += ((word >> (n - 1 - j)) & 1) ? dec.MetricTable1()[level]
                                                      : dec.MetricTable0()[level];
                }
                candidate[oldest] = metric[p] + bm;
            }
            out.ties += candidate[0] == candidate[1];
            decision[t][s] = candidate[1] > candidate[0] ? 1 : 0;
            next[s] = std::max(candidate[0], candidate[1]);
        }
        metric.swap(next);
    }
    // The decision at codeword t is the oldest bit of the predecessor: the
    // information bit of codeword t - (K - 1).
    Bytes all(codewords, 0);
    uint32_t state = 0;
    for (uint32_t t = codewords; t-- > 0;)
    {
        const uint8_t d = decision[t][state];
        if (t >= K - 1)
            all[t - (K - 1)] = d;
        state = (state >> 1) | (uint32_t{d} << (K - 2));
    }
    out.bits.assign(all.begin(), all.begin() + delivered);
    return out;
}

TEST(ViterbiDecoder, TiesGoToThePredecessorWithOldestBitZeroInEveryLoop)
{
    for (int code = 0; code < CViterbiDecoder::kCodeCount; ++code)
    {
        for (bool specialised : {false, true})
        {
            if (specialised && code != 5 && code != 18 && code != 19)
                continue;
            CViterbiDecoder dec(code, 7);
            dec.UseSpecialisedLoops(specialised);
            const uint32_t codewords = dec.DecisionDepth() + 64;
            std::mt19937 rng(static_cast<uint32_t>(100 + code));
            Bytes soft(size_t{codewords} * dec.SymbolsPerBit());
            for (auto& v : soft)
                v = (rng() & 1) ? 255 : 0;
            const BlockResult ours = DecodeBlock(dec, soft.data(), codewords);
            const Textbook reference =
                TextbookDecode(dec, soft, codewords, static_cast<uint32_t>(ours.bits.size()));
            ASSERT_GT(reference.ties, 0u) << "code " << code;
            EXPECT_EQ(ours.bits, reference.bits)
                << "code " << code << (specialised ? ", unrolled loop" : ", general loop");
        }
    }
}

TEST(ViterbiDecoder, EncoderAppliesInversionAndOrder)
{
    CViterbiDecoder dec(18, 7); // generators 117 127 155
    const uint8_t one = 1;
    uint8_t sym[3];
    dec.Encode(sym, &one, 1, nullptr, nullptr);
    EXPECT_EQ(Bytes(sym, sym + 3), (Bytes{1, 1, 1}));

    // Register now 0b11: 117 taps bits 0..3 -> 0, 127 taps 0,1,2,4 -> 0,
    // 155 taps 0,2,3 -> 1. Order (2, 0, 1) reads generators 155, 117, 127;
    // inversion is looked up by generator index.
    const uint32_t order[3] = {2, 0, 1};
    const uint32_t inversion[3] = {1, 0, 0};
    dec.Encode(sym, &one, 1, inversion, order);
    EXPECT_EQ(Bytes(sym, sym + 3), (Bytes{1, 1, 0}));
}

} // namespace
