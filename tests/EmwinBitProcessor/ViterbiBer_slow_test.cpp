// Decoded bit error rate of code 5 over AWGN against libfec's viterbi27 on
// the same soft symbols. libfec decodes terminated frames of 2048 bits from
// a known start state; our decoder takes the frames as one stream (the
// tails are just bits to it). Seeds are fixed and printed.
//
// The path metrics go on across blocks, so the stream decoded as one block
// and in blocks of 512 codewords (the bit processor's 1024-byte packets)
// must both do as well as libfec; what is left between them is the shorter
// traceback at each block end.
#include "EmwinBitProcessor/ViterbiDecoder.h"

#include "tests/support/CodingTransmitter.h"

#include <gtest/gtest.h>

#ifdef EMWIN_HAVE_LIBFEC
#include "tests/support/Libfec.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kFrameBits = 2048;
constexpr uint32_t kTail = 6;
constexpr uint32_t kFrameLength = kFrameBits + kTail;

struct Count
{
    uint64_t errors = 0;
    uint64_t bits = 0;
    double Ber() const { return static_cast<double>(errors) / static_cast<double>(bits); }
};

Count Libfec(Bytes& soft, const Bytes& bits, uint32_t frames)
{
    Count c;
    void* vp = create_viterbi27(kFrameBits);
    Bytes data(kFrameBits / 8);
    for (uint32_t f = 0; f < frames; ++f)
    {
        const size_t first = size_t{f} * kFrameLength;
        init_viterbi27(vp, 0);
        update_viterbi27_blk(vp, soft.data() + 2 * first, kFrameLength);
        chainback_viterbi27(vp, data.data(), kFrameBits, 0);
        for (uint32_t i = 0; i < kFrameBits; ++i)
            c.errors += ((data[i / 8] >> (7 - i % 8)) & 1) != bits[first + i];
        c.bits += kFrameBits;
    }
    delete_viterbi27(vp);
    return c;
}

// Bit i of our output is bit i of the stream; tail bits are not counted.
Count Ours(const Bytes& soft, const Bytes& bits, uint32_t blockCodewords)
{
    Count c;
    CViterbiDecoder dec(5, 7);
    Bytes out(blockCodewords + 8);
    size_t position = 0;
    for (size_t at = 0; at < soft.size(); at += 2 * size_t{blockCodewords})
    {
        const auto symbols =
            static_cast<uint32_t>(std::min<size_t>(2 * blockCodewords, soft.size() - at));
        uint32_t delivered = 0, symbolErrors = 0;
        uint8_t loss = 0;
        dec.Decode(soft.data() + at, symbols, out.data(), &delivered, &loss, &symbolErrors, nullptr,
                   nullptr);
        EXPECT_EQ(loss, 0);
        for (uint32_t i = 0; i < delivered; ++i, ++position)
        {
            if (position % kFrameLength >= kFrameBits)
                continue;
            c.errors += out[i] != bits[position];
            ++c.bits;
        }
    }
    return c;
}

TEST(ViterbiBer, NoWorseThanLibfecAtThreeFourAndFiveDb)
{
    struct Point
    {
        double ebN0Db;
        uint32_t frames;
        uint64_t seed;
    };
    const Point points[] = {{3.0, 500, 301}, {4.0, 1000, 401}, {5.0, 4000, 501}};

    for (const Point& p : points)
    {
        std::mt19937 rng(static_cast<uint32_t>(p.seed));
        Bytes bits;
        bits.reserve(size_t{p.frames} * kFrameLength);
        for (uint32_t f = 0; f < p.frames; ++f)
        {
            for (uint32_t i = 0; i < kFrameBits; ++i)
                bits.push_back(rng() & 1);
            bits.insert(bits.end(), kTail, 0);
        }
        Bytes soft = testtx::ToSoftNoisy(testtx::ConvEncode(bits), p.ebN0Db, 0.5, p.seed);

        const Count theirs = Libfec(soft, bits, p.frames);
        const Count oneBlock = Ours(soft, bits, 1u << 24); // more than the stream
        const Count packets = Ours(soft, bits, 512);
        std::printf("Eb/N0 %.1f dB, seed %llu: libfec %llu/%llu (%.2e); ours, one block "
                    "%llu/%llu (%.2e); ours, 512-codeword blocks %llu/%llu (%.2e)\n",
                    p.ebN0Db, static_cast<unsigned long long>(p.seed),
                    static_cast<unsigned long long>(theirs.errors),
                    static_cast<unsigned long long>(theirs.bits), theirs.Ber(),
                    static_cast<unsigned long long>(oneBlock.errors),
                    static_cast<unsigned long long>(oneBlock.bits), oneBlock.Ber(),
                    static_cast<unsigned long long>(packets.errors),
                    static_cast<unsigned long long>(packets.bits), packets.Ber());

        // No worse than libfec, allowing two standard deviations of its
        // error count (a few errors at 5 dB).
        const double allowance = 2.0 * std::sqrt(static_cast<double>(theirs.errors) + 1.0);
        const double ceiling =
            (static_cast<double>(theirs.errors) + allowance) / static_cast<double>(theirs.bits);
        EXPECT_LE(oneBlock.Ber(), ceiling) << p.ebN0Db << " dB, seed " << p.seed;
        EXPECT_LE(packets.Ber(), ceiling) << p.ebN0Db << " dB, seed " << p.seed << ", packets";
    }
}

} // namespace
#endif
