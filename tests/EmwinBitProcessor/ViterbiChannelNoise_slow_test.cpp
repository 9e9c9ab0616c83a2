// The Viterbi channel on noisy symbols, fed the way the demodulators feed
// it, against libfec's viterbi27 over the same symbols as one stream: CCSDS
// data frames through NRZ-M, code 5 and AWGN (tests/support/ViterbiTrial.h),
// judged by bit errors and by frames that Reed-Solomon corrects back to
// what was sent. Packet sizes from one symbol (the default "PacketSize")
// to 16384; seeds are fixed and printed.
#include "tests/support/ViterbiTrial.h"

#include <gtest/gtest.h>

#ifdef EMWIN_HAVE_LIBFEC
#include <cmath>
#include <cstdio>
#include <limits>

namespace
{

constexpr size_t kPackets[] = {1, 47, 1024, 16384};
constexpr size_t kFrames = 60;
// Viterbi errors come in bursts, each doubled by the NRZ-M decoding: about
// this many bit errors per independent error event, which sets the spread
// of a bit-error count.
constexpr double kBitsPerEvent = 8.0;

TEST(ViterbiChannelNoise, BitsAndFramesNoWorseThanLibfecAtEveryPacketSize)
{
    struct Point
    {
        double ebN0Db;
        uint64_t seed;
    };
    const Point points[] = {{1.5, 15}, {2.0, 20}, {2.5, 25}, {3.0, 30}, {3.5, 35}};
    for (const Point& p : points)
    {
        const testtx::ViterbiTrial trial = testtx::MakeViterbiTrial(kFrames, p.ebN0Db, p.seed);
        const testtx::TrialScore theirs =
            testtx::JudgeTrial(trial, testtx::DecodeWithLibfec(trial.soft));
        std::printf("Eb/N0 %.1f dB, seed %llu, %zu frames: libfec %zu frames, %zu bit errors",
                    p.ebN0Db, static_cast<unsigned long long>(p.seed), kFrames, theirs.frames,
                    theirs.bitErrors);

        // Two standard deviations of libfec's counts: its error events, and
        // its recovered frames as a binomial count.
        const double bitAllowance =
            2.0 *
            std::sqrt(kBitsPerEvent * (static_cast<double>(theirs.bitErrors) + kBitsPerEvent));
        const double q = static_cast<double>(theirs.frames) / kFrames;
        const double frameAllowance = 2.0 * std::sqrt(kFrames * q * (1.0 - q)) + 1.0;
        for (size_t packet : kPackets)
        {
            const testtx::TrialScore ours =
                testtx::JudgeTrial(trial, testtx::DecodeWithChannel(trial.soft, packet));
            std::printf("; packet %zu: %zu, %zu", packet, ours.frames, ours.bitErrors);
            EXPECT_LE(static_cast<double>(ours.bitErrors),
                      static_cast<double>(theirs.bitErrors) + bitAllowance)
                << p.ebN0Db << " dB, seed " << p.seed << ", packet " << packet;
            EXPECT_GE(static_cast<double>(ours.frames),
                      static_cast<double>(theirs.frames) - frameAllowance)
                << p.ebN0Db << " dB, seed " << p.seed << ", packet " << packet;
        }
        std::printf("\n");
    }
}

TEST(ViterbiChannelNoise, CleanFramesComeOutWholeAtEveryPacketSize)
{
    const testtx::ViterbiTrial trial =
        testtx::MakeViterbiTrial(8, std::numeric_limits<double>::infinity(), 3);
    for (size_t packet : kPackets)
    {
        const testtx::TrialScore s =
            testtx::JudgeTrial(trial, testtx::DecodeWithChannel(trial.soft, packet));
        EXPECT_EQ(s.bitErrors, 0u) << "packet " << packet;
        EXPECT_EQ(s.frames, trial.FrameCount()) << "packet " << packet;
    }
    EXPECT_EQ(testtx::JudgeTrial(trial, testtx::DecodeWithLibfec(trial.soft)).frames,
              trial.FrameCount());
}

} // namespace
#endif
