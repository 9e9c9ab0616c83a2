// Frames the OQPSK demodulator thread recovers end to end (data source ->
// thread -> bit processor -> TCP data client) from noisy recordings,
// beside the same recording through the chain and the decoding chain in
// this thread. The recordings are those of emwin-oqpsk-sensitivity with
// its defaults (seed 1, frames counted from the 16th), so its libfec
// column is on the same symbols.
#include "tests/Ravlin/OqpskDemodTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace
{

using namespace oqpsktest;

constexpr size_t kDataBytes = testtx::kDataFieldBytes;
constexpr size_t kSkip = 16;   // frames left to the acquisition
constexpr size_t kFrames = 40; // frames counted

struct Count
{
    size_t frames = 0;
    size_t foreign = 0;
};

Count Counted(const std::vector<Bytes>& blocks, const Bytes& expected, size_t last)
{
    const testtx::FrameMatch m = testtx::MatchFrames(blocks, expected, kDataBytes);
    std::set<size_t> seen;
    for (size_t f : m.frames)
        if (f >= kSkip && f < last)
            seen.insert(f);
    return {seen.size(), m.foreign};
}

class EMWINNDemodulatorSlowTest : public OqpskDemodTest
{
};

TEST_F(EMWINNDemodulatorSlowTest, RecoversTheChainsFramesAgainstEbN0)
{
    std::printf("[ frames   ] Eb/N0 dB | thread | chain | of\n");
    for (double ebN0 : {4.0, 5.0, 6.0})
    {
        SCOPED_TRACE(ebN0);
        testtx::OqpskSignalSettings sig;
        sig.ebN0Db = ebN0;
        sig.noiseSeed = 1;
        const double seconds = (kSkip + kFrames + 1) * 8192.0 / sig.symbolRate;
        const testtx::OqpskRecording rec = testtx::MakeOqpskRecording(sig, seconds);
        const size_t last = std::min(kSkip + kFrames, rec.completeFrames);
        const std::vector<Bytes> buffers = Buffers(rec.samples);
        const _EMWINDemodConfig config = Config();
        const Reference ref = Demodulate(buffers, config, config.DemodService.PacketSize);

        Start(config);
        testsupport::Client& data = ConnectData();
        Send(buffers);
        const Bytes got = data.Read(ref.stream.size(), kPatienceMs);
        EXPECT_FALSE(data.Readable(500));
        EXPECT_EQ(got, ref.stream) << "the thread decodes what the chain decodes";
        ASSERT_EQ(got.size() % kDataBytes, 0u);

        const Count thread = Counted(DataFields(got), rec.payload.expected, last);
        const Count chain = Counted(ref.blocks, rec.payload.expected, last);
        std::printf("[ frames   ] %8.1f | %6zu | %5zu | %zu\n", ebN0, thread.frames, chain.frames,
                    last - kSkip);
        EXPECT_EQ(thread.foreign, 0u) << "no block that was never sent";
        EXPECT_EQ(thread.frames, chain.frames);
        if (ebN0 >= 6.0)
        {
            EXPECT_EQ(thread.frames, last - kSkip);
        }
        Restart();
    }
}

// PacketSize 1 hands every byte over alone; a clean stream decodes the
// same in packets of 1, 47 and 16384 bytes.
TEST_F(EMWINNDemodulatorSlowTest, MorePacketSizesCutTheStreamWithoutChangingIt)
{
    ExpectPacketCuts({{1, 1}, {47, 47}, {16384, 16384}});
}

} // namespace
