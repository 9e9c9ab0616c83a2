// libfec's decoders as an independent reference on clean input: its
// viterbi27, 29, 39 and 615 decoders are codes 5, 7, 21 and 51 of the
// table. libfec decodes terminated frames from a known start state, so both
// must return exactly the sent bits.
#include "EmwinBitProcessor/ViterbiDecoder.h"

#include <gtest/gtest.h>

#ifdef EMWIN_HAVE_LIBFEC
#include "tests/support/Libfec.h"

#include <bit>
#include <functional>
#include <random>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// Pairs one libfec decoder with the table code it is compared against. The permutation is needed
// because libfec may send a codeword's symbols in another order than the table: {0, 1, 3, 2, 4, 5}
// puts the table's symbol 3 in third place.
struct Oracle
{
    const char* name;
    int code;
    // Index, in the table's symbol order, of libfec's symbol j.
    std::vector<uint32_t> libfecOrder;
    std::function<Bytes(Bytes& symbols, uint32_t frameBits)> decode;
};

// Takes the five libfec calls as template arguments, so one body serves decoders whose functions
// differ only in name. The symbols must hold frameBits + tail codewords, and frameBits must be a
// multiple of 8, because the result is packed into frameBits / 8 bytes.
template <auto Create, auto Init, auto Update, auto Chainback, auto Delete>
Bytes RunLibfec(Bytes& symbols, uint32_t frameBits, uint32_t tail)
{
    void* vp = Create(static_cast<int>(frameBits));
    Init(vp, 0);
    Update(vp, symbols.data(), static_cast<int>(frameBits + tail));
    Bytes data(frameBits / 8);
    // The end state is 0 because the tail zeros have pushed all data bits out of the encoder's
    // register.
    Chainback(vp, data.data(), frameBits, 0);
    Delete(vp);
    // Unpacks to one bit per element, highest bit of each byte first, the form in which the sent
    // bits are held.
    Bytes bits;
    for (uint8_t byte : data)
        for (int i = 7; i >= 0; --i)
            bits.push_back((byte >> i) & 1);
    return bits;
}

TEST(ViterbiLibfec, CleanFramesDecodeAlikeInBoth)
{
    const Oracle oracles[] = {
        {"viterbi27",
         5,
         {0, 1},
         [](Bytes& s, uint32_t f)
         {
             // The last argument is K - 1: 6 for K = 7, 8 for both K = 9 codes, 14 for K = 15. It
             // must match the tail added below, or the update call would read past the symbols.
             return RunLibfec<create_viterbi27, init_viterbi27, update_viterbi27_blk,
                              chainback_viterbi27, delete_viterbi27>(s, f, 6);
         }},
        {"viterbi29",
         7,
         {0, 1},
         [](Bytes& s, uint32_t f)
         {
             return RunLibfec<create_viterbi29, init_viterbi29, update_viterbi29_blk,
                              chainback_viterbi29, delete_viterbi29>(s, f, 8);
         }},
        {"viterbi39",
         21,
         {0, 1, 2},
         [](Bytes& s, uint32_t f)
         {
             return RunLibfec<create_viterbi39, init_viterbi39, update_viterbi39_blk,
                              chainback_viterbi39, delete_viterbi39>(s, f, 8);
         }},
        {"viterbi615",
         51,
         {0, 1, 3, 2, 4, 5},
         [](Bytes& s, uint32_t f)
         {
             return RunLibfec<create_viterbi615, init_viterbi615, update_viterbi615_blk,
                              chainback_viterbi615, delete_viterbi615>(s, f, 14);
         }},
    };

    constexpr uint32_t kFrameBits = 512;
    for (const Oracle& o : oracles)
    {
        uint32_t g[6] = {};
        uint32_t K = 0, n = 0;
        ASSERT_TRUE(CViterbiDecoder::GetCodeDefinition(o.code, g, &K, &n));
        CViterbiDecoder dec(o.code, 7);
        const uint32_t D = dec.DecisionDepth();

        // Frame bits, the K - 1 tail zeros, then zeros for our decision delay.
        std::mt19937 rng(o.code);
        // The 16 extra codewords absorb the rounding to whole bytes. For code 5, 512 + 6 + 48 + 16
        // = 582 codewords less the delay of 48 leave 534 bits, still 528 after rounding down.
        Bytes bits(kFrameBits + K - 1 + D + 16, 0);
        for (uint32_t i = 0; i < kFrameBits; ++i)
            bits[i] = rng() & 1;
        Bytes ours, theirs;
        uint32_t reg = 0;
        for (size_t i = 0; i < bits.size(); ++i)
        {
            reg = ((reg << 1) | bits[i]) & ((1u << K) - 1);
            Bytes word(n);
            for (uint32_t j = 0; j < n; ++j)
                word[j] = (std::popcount(reg & g[j]) & 1) ? 255 : 0;
            ours.insert(ours.end(), word.begin(), word.end());
            // libfec's frame ends with the tail, while our decoder also gets the later zeros,
            // which push the last frame bits through its delay.
            if (i < kFrameBits + K - 1)
                for (uint32_t j = 0; j < n; ++j)
                    theirs.push_back(word[o.libfecOrder[j]]);
        }

        Bytes decoded(bits.size() + 8);
        uint32_t delivered = 0, errors = 0;
        uint8_t loss = 0;
        dec.Decode(ours.data(), static_cast<uint32_t>(ours.size()), decoded.data(), &delivered,
                   &loss, &errors, nullptr, nullptr);
        ASSERT_GE(delivered, kFrameBits) << o.name;
        decoded.resize(kFrameBits);

        const Bytes reference = o.decode(theirs, kFrameBits);
        const Bytes sent(bits.begin(), bits.begin() + kFrameBits);
        // Checked against the sent bits first, so that a wrong generator or symbol order shows up
        // here and not as a decoder difference.
        EXPECT_EQ(reference, sent) << o.name << ": libfec does not read the table's code";
        EXPECT_EQ(decoded, reference) << o.name;
        EXPECT_EQ(errors, 0u) << o.name;
    }
}

} // namespace
#endif
