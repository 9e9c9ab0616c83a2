// Path-metric renormalisation. Metrics only fall and go on from block to
// block, so 6.12 million codewords of mid-level symbols (about -350 per
// codeword on the best path) bring metric[0] close to -2146483647, and noisy
// data (Eb/N0 3 dB) takes it over, about 170 000 codewords into the data.
// The unrolled loop checks every second codeword, the general loop every
// codeword: their decisions must still be the same bits, and the data must
// decode as usual, in one block and in blocks (which end on odd codewords
// too, so the checks fall at other places).
#include "EmwinBitProcessor/ViterbiDecoder.h"

#include "tests/support/CodingTransmitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

TEST(ViterbiLongBlock, LoopsAgreeAcrossRenormalisation)
{
    constexpr uint32_t kErasures = 6120000;
    constexpr uint32_t kDataBits = 200001; // odd: the unrolled loop ends on a single codeword
    std::mt19937 rng(77);
    Bytes data(kDataBits);
    for (auto& b : data)
        b = rng() & 1;
    // The data's register starts at zero, as after zero bits.
    Bytes soft(2 * size_t{kErasures}, 128);
    const Bytes coded = testtx::ToSoftNoisy(testtx::ConvEncode(data), 3.0, 0.5, 5);
    soft.insert(soft.end(), coded.begin(), coded.end());
    const uint32_t codewords = kErasures + kDataBits;

    // Blocks of 100001 codewords: the renormalisation falls inside a block
    // that starts on an odd codeword count.
    constexpr uint32_t kBlock = 100001;
    Bytes outputs[2];
    for (uint32_t block : {codewords, kBlock})
    {
        for (int general = 0; general < 2; ++general)
        {
            CViterbiDecoder dec(5, 7);
            dec.UseSpecialisedLoops(general == 0);
            Bytes& bits = outputs[general];
            bits.assign(size_t{codewords} + 8, 0);
            uint32_t delivered = 0;
            for (uint32_t at = 0; at < codewords; at += block)
            {
                const uint32_t take = std::min(block, codewords - at);
                uint32_t got = 0, errors = 0;
                uint8_t loss = 0;
                dec.Decode(soft.data() + 2 * size_t{at}, 2 * take, bits.data() + delivered, &got,
                           &loss, &errors, nullptr, nullptr);
                delivered += got;
            }
            ASSERT_EQ(delivered, (codewords - dec.DecisionDepth()) & ~7u);
            bits.resize(delivered);

            // Bit i belongs to codeword i.
            size_t dataErrors = 0;
            for (uint32_t i = kErasures; i < delivered; ++i)
                dataErrors += bits[i] != data[i - kErasures];
            EXPECT_LT(dataErrors, 200u)
                << (general ? "general loop" : "unrolled loop") << ", blocks of " << block;
        }
        EXPECT_TRUE(outputs[0] == outputs[1])
            << "the loops decided differently, blocks of " << block;
    }
}

} // namespace
