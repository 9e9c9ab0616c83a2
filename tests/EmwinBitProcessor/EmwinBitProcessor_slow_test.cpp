// The bit processor on noisy streams, against libfec's viterbi27 followed
// by decode_rs_ccsds on the same symbols (tests/support/ViterbiTrial.h),
// and its data server when its port is taken. Seeds are fixed and printed.
#include "EmwinBitProcessor/EmwinBitProcessor.h"

#include "platform/debug_output.h"
#include "tests/support/CodingTransmitter.h"
#include "tests/support/Eventually.h"
#include "tests/support/FrameStream.h"
#include "tests/support/LogToCapture.h"
#include "tests/support/Loopback.h"
#include "tests/support/ViterbiTrial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace
{

using testsupport::Eventually;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPatienceMs = 20000;
constexpr size_t kDataFieldOffset = 8; // in the 892-byte transfer frame
constexpr uint8_t kTrialChannel = 1;   // the channel of ViterbiTrial's frames

struct Sink : CDecodedBlockSink
{
    bool Output(const uint8_t* data, uint32_t length) override
    {
        blocks.emplace_back(data, data + length);
        return true;
    }
    uint32_t SerialBytesWritten() override { return 0; }
    std::vector<Bytes> blocks;
};

_EMWINBitProcessorConfig DefaultSettings(uint32_t format)
{
    _EMWINBitProcessorConfig c{};
    c.Format = format;
    c.CheckLockThreshold = 6;
    c.FlyWheelFrames = 4;
    return c;
}

struct Score
{
    size_t frames = 0;      // output blocks that are a sent frame's data field, in order
    size_t falseBlocks = 0; // output blocks that are not
};

Score Judge(const testtx::ViterbiTrial& trial, const std::vector<Bytes>& blocks)
{
    Score s;
    size_t next = 0;
    for (const Bytes& b : blocks)
    {
        bool found = false;
        for (size_t f = next; f < trial.FrameCount() && !found; ++f)
        {
            const Bytes& tf = trial.transferFrames[f];
            if (b.size() == tf.size() - kDataFieldOffset &&
                std::equal(b.begin(), b.end(), tf.begin() + kDataFieldOffset))
            {
                found = true;
                next = f + 1;
            }
        }
        ++(found ? s.frames : s.falseBlocks);
    }
    return s;
}

struct ChainRun
{
    Score score;
    uint64_t rejected = 0;
    uint64_t held = 0;
    uint32_t corrected = 0;
    uint32_t rsGood = 0; // frames the Reed-Solomon check let through
    bool holding = false;
};

ChainRun RunChain(std::span<const uint8_t> soft, size_t packet, const testtx::ViterbiTrial& trial)
{
    _EMWINBitProcessorStatus status{};
    CBitProcessorChain chain(CBitProcessorChain::kOqpsk,
                             DefaultSettings(CBitProcessorChain::kOqpsk), &status);
    Sink sink;
    for (size_t at = 0; at < soft.size(); at += packet)
    {
        const size_t n = std::min(packet, soft.size() - at);
        chain.Process(soft.data() + at, static_cast<uint32_t>(n), sink);
    }
    ChainRun r;
    r.score = Judge(trial, sink.blocks);
    r.rejected = chain.Guard().Rejected();
    r.held = chain.Guard().Held();
    r.corrected = status.CE;
    r.rsGood = status.SyncedFrames - status.UncorrectableFrames;
    r.holding = chain.Guard().Holding(kTrialChannel);
    return r;
}

} // namespace

// Frames recovered against Eb/N0 by the bit processor's decoding path at
// packet sizes 1, 1024 and 65536, beside libfec's chain on the same
// symbols. No output block may differ from what was sent, and the guard
// must not lose a good frame: every frame that passed the Reed-Solomon
// check goes out (or, the last one, still waits for its successor).
TEST(BitProcessorNoise, FramesRecoveredAgainstLibfec)
{
#ifndef EMWIN_HAVE_LIBFEC
    GTEST_SKIP() << "needs libfec";
#else
    constexpr size_t kFrames = 40;
    constexpr size_t kPackets[] = {1, 1024, 65536};
    struct Point
    {
        double ebN0Db;
        uint64_t seed;
    };
    const Point points[] = {{1.5, 115}, {2.0, 120}, {2.5, 125}, {3.0, 130}, {3.5, 135}, {4.0, 140}};
    std::printf("Eb/N0 | libfec | packet 1 | packet 1024 | packet 65536 | refused | held\n");
    for (const Point& p : points)
    {
        const testtx::ViterbiTrial trial = testtx::MakeViterbiTrial(kFrames, p.ebN0Db, p.seed);
        const size_t theirs =
            testtx::JudgeTrial(trial, testtx::DecodeWithLibfec(trial.soft)).frames;
        const double q = static_cast<double>(theirs) / kFrames;
        const double allowance = 2.0 * std::sqrt(kFrames * q * (1.0 - q)) + 1.0;
        std::printf("%.1f dB (seed %llu) | %zu", p.ebN0Db, static_cast<unsigned long long>(p.seed),
                    theirs);
        uint64_t refused = 0, held = 0;
        for (size_t packet : kPackets)
        {
            const ChainRun r = RunChain(trial.soft, packet, trial);
            const std::string what =
                std::to_string(p.ebN0Db) + " dB, packet " + std::to_string(packet);
            std::printf(" | %zu", r.score.frames);
            EXPECT_EQ(r.score.falseBlocks, 0u) << what;
            EXPECT_GE(static_cast<double>(r.score.frames), static_cast<double>(theirs) - allowance)
                << what;
            EXPECT_EQ(r.rejected, 0u) << what;
            EXPECT_EQ(r.score.frames + (r.holding ? 1 : 0), r.rsGood) << what;
            refused += r.rejected;
            held += r.held;
        }
        std::printf(" | %llu | %llu\n", static_cast<unsigned long long>(refused),
                    static_cast<unsigned long long>(held));
    }
#endif
}

// Whole bytes lost or gained in a noisy stream: still nothing false out.
TEST(BitProcessorNoise, ByteShiftsInANoisyStreamOutputNothingFalse)
{
#ifndef EMWIN_HAVE_LIBFEC
    GTEST_SKIP() << "needs libfec";
#else
    const testtx::FrameStream s = testtx::MakeFrameStream(testtx::Sequence(16), 21);
    for (int k : {4, 17, 40, 64})
        for (bool insert : {false, true})
        {
            Bytes bytes = s.bytes;
            const size_t at = 6 * 1024 + 300;
            if (insert)
            {
                const Bytes extra = testtx::RandomBytes(static_cast<size_t>(k), 200 + k);
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(),
                             extra.end());
            }
            else
                bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at) + k);
            const Bytes soft = testtx::TransmitNoisy(bytes, 3.0, 300 + k);
            _EMWINBitProcessorStatus status{};
            CBitProcessorChain chain(CBitProcessorChain::kOqpsk,
                                     DefaultSettings(CBitProcessorChain::kOqpsk), &status);
            Sink sink;
            for (size_t i = 0; i < soft.size(); i += 1024)
                chain.Process(soft.data() + i,
                              static_cast<uint32_t>(std::min<size_t>(1024, soft.size() - i)), sink);
            const std::vector<int> which = testtx::MatchBlocks(s, sink.blocks);
            const std::string what = (insert ? "insert " : "delete ") + std::to_string(k);
            EXPECT_EQ(std::count(which.begin(), which.end(), -1), 0) << what;
            // Before the shift, and the last frames after the new grid was
            // found (at threshold 0 the search needs an unspoilt marker).
            for (int f : {0, 1, 2, 3, 4, 5, 13, 14, 15})
                EXPECT_NE(std::find(which.begin(), which.end(), f), which.end())
                    << what << ": frame " << f;
            EXPECT_GE(chain.Guard().Rejected() + chain.Guard().Held(), 1u) << what;
        }
#endif
}

// The same symbols through the whole processor, thread and data server
// included, give the frames the decoding path gives.
TEST(BitProcessorNoise, ThreadedProcessorRecoversWhatItsChainRecovers)
{
#ifndef EMWIN_HAVE_LIBFEC
    GTEST_SKIP() << "needs libfec";
#else
    testsupport::WinsockScope winsock;
    const testtx::ViterbiTrial trial = testtx::MakeViterbiTrial(40, 2.5, 125);
    for (size_t packet : {size_t{1024}, size_t{65536}})
    {
        const ChainRun reference = RunChain(trial.soft, packet, trial);
        _EMWINBitProcessorStruct record{};
        record.Settings = DefaultSettings(CBitProcessorChain::kOqpsk);
        record.Settings.SerialPort = 250; // no such line: the serial output only retries
        std::strcpy(record.Settings.ServerHostIP, "127.0.0.1");
        record.Settings.TCPPort = testsupport::FreeLoopbackPort();
        std::unique_ptr<EmwinBitProcessor> p(EmwinBitProcessor::Create(&record));
        const auto client = testsupport::ConnectCounted(
            record.Settings.TCPPort, [&] { return p->GetConnectionCount(); }, 1);
        ASSERT_NE(client, nullptr);
        for (size_t at = 0; at < trial.soft.size(); at += packet)
            p->Send(trial.soft.data() + at,
                    static_cast<uint32_t>(std::min(packet, trial.soft.size() - at)), 0);
        const size_t expected = reference.score.frames * 884;
        const Bytes got = client->Read(expected, kPatienceMs);
        std::vector<Bytes> blocks;
        for (size_t i = 0; i + 884 <= got.size(); i += 884)
            blocks.emplace_back(got.begin() + static_cast<std::ptrdiff_t>(i),
                                got.begin() + static_cast<std::ptrdiff_t>(i + 884));
        const Score s = Judge(trial, blocks);
        EXPECT_EQ(s.frames, reference.score.frames) << packet;
        EXPECT_EQ(s.falseBlocks, 0u) << packet;
        EXPECT_FALSE(client->Readable(300)) << packet;
    }
#endif
}

// Another program holds the data port: the failure is logged once, and the
// server listens as soon as the port is free again.
TEST(BitProcessorServer, PortInUseIsRetried)
{
    testsupport::WinsockScope winsock;
    testsupport::LogToCapture logToCapture;
    plat::DebugOutputCapture log;
    auto blocker = std::make_unique<testsupport::Listener>();
    _EMWINBitProcessorStruct record{};
    record.Settings = DefaultSettings(CBitProcessorChain::kOqpsk);
    record.Settings.SerialPort = 250;
    std::strcpy(record.Settings.ServerHostIP, "127.0.0.1");
    record.Settings.TCPPort = blocker->Port();
    std::unique_ptr<EmwinBitProcessor> p(EmwinBitProcessor::Create(&record));

    // Blocks keep coming, as from a demodulator: the processor looks at its
    // server as they pass. Zero symbols decode to a stream without frames.
    std::atomic<bool> done{false};
    std::thread feeder(
        [&]
        {
            const Bytes quiet(64, 0);
            while (!done.load())
            {
                p->Send(quiet.data(), static_cast<uint32_t>(quiet.size()), 0);
                plat::Sleep(20);
            }
        });
    const std::string line = std::string(EmwinBitProcessor::kSourcePath) +
                             " : Server socket on port " + std::to_string(record.Settings.TCPPort) +
                             " ended (bind): WSAEADDRINUSE; retrying\n";
    EXPECT_TRUE(Eventually([&] { return log.Contains(line); }, kPatienceMs));
    plat::Sleep(2500); // two more attempts
    EXPECT_EQ(log.Count(line), 1u);
    blocker.reset();
    // Patient: on a busy machine the retries that follow can be slow.
    EXPECT_NE(testsupport::ConnectCounted(
                  record.Settings.TCPPort, [&] { return p->GetConnectionCount(); }, 1, 30000),
              nullptr);
    done = true;
    feeder.join();
}
