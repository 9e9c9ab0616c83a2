// Noisy streams through the decode library: the raw symbol output feeds
// libkobrel.so, and a bit processor gets the same packets directly; libfec's
// viterbi27 + decode_rs_ccsds on the same symbols is the yardstick. Frames
// recovered are counted on the data clients' streams. Seeds are fixed and
// printed.
#include "EmwinBitProcessor/BitProcessorChain.h"
#include "EmwinBitProcessor/EmwinBitProcessor.h"
#include "Ravlin/DemodTCPThread.h"
#include "tests/decodelib/DecodeLibTestSupport.h"
#include "tests/support/ViterbiTrial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace
{

using decodetest::Bytes;
using decodetest::kPatienceMs;
using testsupport::Client;
using testsupport::Eventually;

constexpr size_t kFrames = 40;
constexpr size_t kPacket = 1024; // the demodulators' default packet size

// Everything the client receives until nothing more comes for 500 ms.
Bytes ReadUntilQuiet(Client& client)
{
    Bytes all;
    for (;;)
    {
        const Bytes more = client.Read(size_t{1} << 22, 500);
        if (more.empty())
            return all;
        all.insert(all.end(), more.begin(), more.end());
    }
}

} // namespace

TEST(KobrelNoise, FramesRecoveredThroughTheLibraryAgainstTheBitProcessorAndLibfec)
{
#ifndef EMWIN_HAVE_LIBFEC
    GTEST_SKIP() << "needs libfec";
#else
    testsupport::WinsockScope winsock;
    decodetest::KobrelModule module;
    ASSERT_TRUE(module.Loaded());
    struct Point
    {
        double ebN0Db;
        uint64_t seed;
    };
    const Point points[] = {{1.5, 415}, {2.0, 420}, {2.5, 425}, {3.0, 430}};
    std::printf("Eb/N0 (seed) | libfec | bit processor | decode library | false blocks\n");
    for (const Point& p : points)
    {
        const std::string what = std::to_string(p.ebN0Db) + " dB";
        const testtx::ViterbiTrial trial = testtx::MakeViterbiTrial(kFrames, p.ebN0Db, p.seed);
        const size_t libfec =
            testtx::JudgeTrial(trial, testtx::DecodeWithLibfec(trial.soft)).frames;

        _DemodTCPControlStruct control{};
        control.Enable = 1;
        std::strcpy(control.Host, "127.0.0.1");
        control.Port = testsupport::FreeLoopbackPort();
        std::unique_ptr<DemodTCPThread> raw(DemodTCPThread::Create(&control));
        ASSERT_NE(raw, nullptr);

        _EMWINBitProcessorStruct referenceRecord{};
        decodetest::FillSettings(referenceRecord, CBitProcessorChain::kOqpsk,
                                 decodetest::kNoSerialLine, testsupport::FreeLoopbackPort(),
                                 "0.0.0.0", 0);
        std::unique_ptr<EmwinBitProcessor> reference(EmwinBitProcessor::Create(&referenceRecord));
        const auto referenceClient = testsupport::ConnectCounted(
            referenceRecord.Settings.TCPPort, [&] { return reference->GetConnectionCount(); }, 1);
        ASSERT_NE(referenceClient, nullptr);

        _EMWINBitProcessorStruct record{};
        decodetest::FillSettings(record, CBitProcessorChain::kOqpsk, decodetest::kNoSerialLine,
                                 testsupport::FreeLoopbackPort(), "127.0.0.1", control.Port);
        decodetest::KobrelPtr kobrel = decodetest::MakeKobrel(module, &record);
        kobrel->Start();
        const auto clients = decodetest::ConnectAllFive(record.Settings.TCPPort);
        ASSERT_EQ(clients.size(), 5u);
        ASSERT_TRUE(
            Eventually([&] { return raw->GetConnectionCount() == 1 && kobrel->isDemodConnected(); },
                       kPatienceMs));

        const Bytes& soft = trial.soft;
        ASSERT_TRUE(decodetest::FeedPaced(*raw, *reference, *kobrel, soft, kPacket));

        const testtx::BlockScore direct =
            testtx::JudgeStream(trial, ReadUntilQuiet(*referenceClient));
        const testtx::BlockScore library =
            testtx::JudgeStream(trial, ReadUntilQuiet(*clients.front()));
        std::printf("%.1f dB (%llu) | %zu | %zu | %zu | %zu\n", p.ebN0Db,
                    static_cast<unsigned long long>(p.seed), libfec, direct.frames, library.frames,
                    direct.falseBlocks + library.falseBlocks);
        EXPECT_EQ(library.falseBlocks, 0u) << what;
        EXPECT_EQ(direct.falseBlocks, 0u) << what;
        // The library's reads cut the stream where TCP delivered it, and
        // near the threshold the traceback at the end of a Viterbi block
        // can decide a frame differently for another cut; above it nothing
        // may differ.
        if (p.ebN0Db < 2.0)
            EXPECT_LE(
                std::abs(static_cast<long>(library.frames) - static_cast<long>(direct.frames)), 2)
                << what;
        else
            EXPECT_EQ(library.frames, direct.frames) << what;
        // Against libfec as the bit processor's own noise test holds it.
        const double q = static_cast<double>(libfec) / kFrames;
        const double allowance = 2.0 * std::sqrt(kFrames * q * (1.0 - q)) + 1.0;
        EXPECT_GE(static_cast<double>(library.frames), static_cast<double>(libfec) - allowance)
            << what;
        kobrel->Stop();
    }
#endif
}
