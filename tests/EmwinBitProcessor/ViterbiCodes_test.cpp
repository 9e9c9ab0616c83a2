/*
 * Checks the decoder's built-in tables and static setup without decoding any stream. The first
 * tests read code definitions by id, through a helper or directly, and hold them to literal
 * polynomials, to libfec's constants where that library is present, and to limits on their shape.
 * The later ones build a decoder and follow the setup chain: the code fixes the branch words and
 * monitor defaults, the soft width fixes the two metric tables, and the branch metrics are sums
 * from those tables. Setters return the previous setting and act on a shared decoder within a
 * test, so the order of calls matters there.
 */
#include "EmwinBitProcessor/ViterbiDecoder.h"

#include <gtest/gtest.h>

#ifdef EMWIN_HAVE_LIBFEC
#include "tests/support/Libfec.h"
#endif

#include <vector>

namespace
{

// A refused id gives an empty vector, so a missing row shows up as a mismatch. The result is cut
// to n entries, so comparing it also checks the number of symbols per bit.
std::vector<uint32_t> Generators(int id)
{
    uint32_t g[6] = {};
    uint32_t K = 0, n = 0;
    if (!CViterbiDecoder::GetCodeDefinition(id, g, &K, &n))
        return {};
    return std::vector<uint32_t>(g, g + n);
}

TEST(ViterbiCodes, RowsQuotedAndOtherDecodersPolynomials)
{
    // Generators are octal and listed in symbol order; swapping two of them fails the comparison
    // even though the set is the same.
    struct Row
    {
        const char* what;
        int id;
        std::vector<uint32_t> generators;
    };
    const Row rows[] = {
        {"code 5, CCSDS K=7", 5, {0155, 0117}},
        {"code 27", 27, {05, 07, 07, 07}},
        {"code 39", 39, {07, 07, 07, 05, 05}},
        {"code 45", 45, {07, 07, 07, 07, 05, 05}},
#ifdef EMWIN_HAVE_LIBFEC
        {"code 5 = libfec viterbi27", 5, {V27POLYA, V27POLYB}},
        {"code 7 = libfec viterbi29", 7, {V29POLYA, V29POLYB}},
        {"code 21 = libfec viterbi39", 21, {V39POLYA, V39POLYB, V39POLYC}},
        // The table sends libfec's third and fourth symbols swapped.
        {"code 51 = libfec viterbi615",
         51,
         {V615POLYA, V615POLYB, V615POLYD, V615POLYC, V615POLYE, V615POLYF}},
#endif
    };
    for (const Row& r : rows)
        EXPECT_EQ(Generators(r.id), r.generators) << r.what;
}

TEST(ViterbiCodes, EveryRowTapsNewestAndOldestBit)
{
    for (int id = 0; id < CViterbiDecoder::kCodeCount; ++id)
    {
        uint32_t g[6] = {};
        uint32_t K = 0, n = 0;
        ASSERT_TRUE(CViterbiDecoder::GetCodeDefinition(id, g, &K, &n));
        ASSERT_GE(K, 3u);
        ASSERT_LE(K, 15u);
        ASSERT_GE(n, 2u);
        ASSERT_LE(n, 6u);
        for (uint32_t j = 0; j < n; ++j)
        {
            // Bit 0 is the newest register bit and bit K - 1 the oldest. Shifting by K - 1 and
            // expecting exactly 1 also rules out taps above the register: for K = 7, 0155 >> 6 is
            // 1.
            EXPECT_EQ(g[j] & 1u, 1u) << "code " << id << " generator " << j;
            EXPECT_EQ(g[j] >> (K - 1), 1u) << "code " << id << " generator " << j;
        }
    }
}

TEST(ViterbiCodes, InvalidIdsWriteNothingAndKeepTheCode)
{
    for (int id : {-1, 52, 1000})
    {
        // The odd starting values make a write visible: a refused id must leave them as they are.
        uint32_t g[6] = {11, 11, 11, 11, 11, 11};
        uint32_t K = 99, n = 99;
        EXPECT_FALSE(CViterbiDecoder::GetCodeDefinition(id, g, &K, &n));
        EXPECT_EQ(K, 99u);
        EXPECT_EQ(n, 99u);
        EXPECT_EQ(g[0], 11u);
    }

    CViterbiDecoder dec(19, 7);
    // The refused id is still recorded, so CodeId() reads 52 while the length, generators and
    // branch words remain those of code 19. That is why the next valid SetCode returns 52, not 19.
    EXPECT_EQ(dec.SetCode(52), 19);
    EXPECT_EQ(dec.CodeId(), 52);
    EXPECT_EQ(dec.ConstraintLength(), 7u);
    EXPECT_EQ(dec.SymbolsPerBit(), 3u);
    EXPECT_EQ(dec.Generators()[0], 0171u);
    EXPECT_EQ(dec.BranchOutput(1), 7u);
    EXPECT_EQ(dec.SetCode(0), 52);
    EXPECT_EQ(dec.ConstraintLength(), 3u);
    // Register 0b110: 7&6 -> 0, 5&6 -> 1.
    EXPECT_EQ(dec.BranchOutput(6), 1u);
}

TEST(ViterbiCodes, BranchWordsAndMonitorDefaults)
{
    CViterbiDecoder dec(5, 7);
    EXPECT_EQ(dec.BranchOutput(0), 0u);
    EXPECT_EQ(dec.BranchOutput(1), 3u);  // newest bit: both generators tap it
    EXPECT_EQ(dec.BranchOutput(64), 3u); // oldest bit as well
    // 0155 taps bit 5, 0117 does not: generator 0's symbol is the high bit.
    EXPECT_EQ(dec.BranchOutput(32), 2u);
    // Bit 1 is the reverse case: 0117 taps it and 0155 does not, so just the low bit is set.
    EXPECT_EQ(dec.BranchOutput(2), 1u);
    // Complementing the newest or the oldest bit complements the word.
    for (uint32_t r = 0; r < 128; ++r)
    {
        EXPECT_EQ(dec.BranchOutput(r ^ 1), dec.BranchOutput(r) ^ 3u) << r;
        EXPECT_EQ(dec.BranchOutput(r ^ 64), dec.BranchOutput(r) ^ 3u) << r;
    }

    struct Defaults
    {
        int id;
        uint32_t length, threshold;
    };
    for (Defaults d :
         {Defaults{5, 30000, 3600}, Defaults{18, 10000, 1800}, Defaults{31, 10000, 2200},
          Defaults{43, 10000, 2400}, Defaults{51, 10000, 2500}})
    {
        // Changing the code reloads both window figures, so one decoder can serve all the rows.
        dec.SetCode(d.id);
        EXPECT_EQ(dec.WindowLength(), d.length) << d.id;
        EXPECT_EQ(dec.WindowThreshold(), d.threshold) << d.id;
    }
}

TEST(ViterbiCodes, MetricTablesAsWorked)
{
    struct Table
    {
        uint32_t w;
        std::vector<int32_t> m0;
    };
    const Table tables[] = {
        {0, {-20, -647}},
        {1, {-2, -64, -380, -1100}},
        {2, {-1, -14, -42, -114, -258, -473, -733, -1251}},
    };
    CViterbiDecoder dec(5, 7);
    for (const Table& t : tables)
    {
        EXPECT_EQ(dec.BuildMetricTable(t.w), 7u);
        const int32_t* m0 = dec.MetricTable0();
        EXPECT_EQ(std::vector<int32_t>(m0, m0 + t.m0.size()), t.m0) << "w = " << t.w;
        // Back to width 7, so that the next pass again gets 7 as the previous width and the spot
        // checks after the loop read the 8-bit table.
        dec.BuildMetricTable(7);
    }

    const int32_t* m0 = dec.MetricTable0();
    struct Spot
    {
        int level;
        int32_t value;
    };
    for (Spot s : {Spot{0, 0},
                   {1, -4},
                   {5, -4},
                   {125, -166},
                   {126, -170},
                   {127, -174},
                   {128, -178},
                   {129, -182},
                   {130, -186},
                   {252, -1000},
                   {253, -1008},
                   {254, -1016},
                   {255, -1365}})
        EXPECT_EQ(m0[s.level], s.value) << "8-bit level " << s.level;
}

TEST(ViterbiCodes, MetricTablesMirrorAndFall)
{
    CViterbiDecoder dec(5, 7);
    for (uint32_t w = 0; w <= 7; ++w)
    {
        dec.BuildMetricTable(w);
        // A width code w means 2 << w soft levels: 2 at w = 0, 256 at w = 7.
        const int L = 2 << w;
        for (int i = 0; i < L; ++i)
        {
            EXPECT_EQ(dec.MetricTable1()[i], dec.MetricTable0()[L - 1 - i]) << w << " " << i;
            EXPECT_LE(dec.MetricTable0()[i], 0) << w << " " << i;
            if (i > 0)
            {
                // Equal neighbours are allowed because the 8-bit table has flat stretches, such as
                // -4 at levels 1 and 5.
                EXPECT_LE(dec.MetricTable0()[i], dec.MetricTable0()[i - 1]) << w << " " << i;
            }
        }
    }
}

TEST(ViterbiCodes, WidthAboveSevenKeepsTheTables)
{
    CViterbiDecoder dec(5, 1);
    // The return value is the previous width, 1. The new width is stored although the four-level
    // tables stay, as their first and last entries show.
    EXPECT_EQ(dec.BuildMetricTable(8), 1u);
    EXPECT_EQ(dec.SoftWidthCode(), 8u);
    EXPECT_EQ(dec.MetricTable0()[0], -2);
    EXPECT_EQ(dec.MetricTable0()[3], -1100);
    // No inversion at such a width.
    const uint8_t sym[2] = {0, 3};
    // Inverting at the old width would exchange levels 0 and 3 and turn entry 1 from -2 - 2 = -4
    // into -2200, so the comparison would notice it.
    const uint32_t inv[2] = {1, 1};
    int32_t plain[4], inverted[4];
    dec.BranchMetric(sym, plain, nullptr, nullptr);
    dec.BranchMetric(sym, inverted, inv, nullptr);
    EXPECT_EQ(std::vector<int32_t>(plain, plain + 4), std::vector<int32_t>(inverted, inverted + 4));
}

TEST(ViterbiCodes, BranchMetrics)
{
    CViterbiDecoder dec(5, 7);
    const int32_t* M0 = dec.MetricTable0();
    const int32_t* M1 = dec.MetricTable1();

    // A strong 0 followed by a strong 1: word 1 scores 0, words 0 and 3 score -1365, and word 2
    // scores -2730.
    const uint8_t sym[2] = {0, 255};
    int32_t m[4];
    dec.BranchMetric(sym, m, nullptr, nullptr);
    EXPECT_EQ(m[0], M0[0] + M0[255]);
    EXPECT_EQ(m[1], M0[0] + M1[255]);
    EXPECT_EQ(m[2], M1[0] + M0[255]);
    EXPECT_EQ(m[3], M1[0] + M1[255]);

    // Inversion on position 0 reads 10 as 245; order swaps the positions.
    const uint8_t sym2[2] = {10, 200};
    const uint32_t inv[2] = {1, 0};
    const uint32_t swap[2] = {1, 0};
    dec.BranchMetric(sym2, m, inv, nullptr);
    EXPECT_EQ(m[2], M1[245] + M0[200]);
    dec.BranchMetric(sym2, m, nullptr, swap);
    EXPECT_EQ(m[2], M1[200] + M0[10]);

    // Rate 1/6: word bit (n - 1 - j) picks position j's table.
    CViterbiDecoder six(45, 7);
    const uint8_t s6[6] = {0, 50, 100, 150, 200, 255};
    int32_t m6[64];
    six.BranchMetric(s6, m6, nullptr, nullptr);
    for (uint32_t b = 0; b < 64; ++b)
    {
        int32_t sum = 0;
        // The tables come from the code 5 decoder; they serve here because they depend on the soft
        // width, 7 in both, and not on the code. For b = 32 just position 0 reads M1.
        for (int j = 0; j < 6; ++j)
            sum += ((b >> (5 - j)) & 1) ? M1[s6[j]] : M0[s6[j]];
        EXPECT_EQ(m6[b], sum) << b;
    }
}

} // namespace
