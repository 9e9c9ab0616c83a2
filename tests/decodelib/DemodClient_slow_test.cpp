// The raw-symbol client's real pause between attempts: a server that
// accepts and closes at once, and a port nobody listens on, are tried about
// once a second, never in a tight loop; a stop cuts the pause short.
#include "decodelib/DemodClient.h"

#include "EmwinBitProcessor/BitProcessorChain.h"
#include "tests/decodelib/DecodeLibTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{

using Clock = std::chrono::steady_clock;
using decodetest::kPatienceMs;
using decodetest::RawServer;
using testsupport::Eventually;

_EMWINBitProcessorStruct Record(uint16_t port)
{
    _EMWINBitProcessorStruct record{};
    decodetest::FillSettings(record, CBitProcessorChain::kOqpsk, decodetest::kNoSerialLine,
                             testsupport::FreeLoopbackPort(), "127.0.0.1", port);
    return record;
}

} // namespace

TEST(DemodClientPause, AcceptAndCloseIsRetriedOnceASecond)
{
    testsupport::WinsockScope winsock;
    RawServer server;
    _EMWINBitProcessorStruct record = Record(server.Port());
    CDemodClient client(&record);
    client.Start();
    std::vector<Clock::time_point> accepted;
    for (int i = 0; i < 4; ++i)
    {
        const plat::Socket s = server.Accept();
        ASSERT_NE(s, plat::kInvalidSocket) << i;
        accepted.push_back(Clock::now());
        server.Close(s);
    }
    for (size_t i = 1; i < accepted.size(); ++i)
        EXPECT_GE(accepted[i] - accepted[i - 1], std::chrono::milliseconds(900)) << i;
    EXPECT_TRUE(Eventually([&] { return client.GetCloseCount() == 4; }, kPatienceMs));
    EXPECT_EQ(client.GetSoftSymbolCount(), 0u);

    // Stopped during the pause that follows a close.
    const Clock::time_point t0 = Clock::now();
    client.Stop();
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
}

TEST(DemodClientPause, NoListenerIsRetriedOnceASecond)
{
    testsupport::WinsockScope winsock;
    _EMWINBitProcessorStruct record = Record(testsupport::FreeLoopbackPort());
    CDemodClient client(&record);
    client.Start();
    plat::Sleep(3500);
    const uint32_t failed = client.GetFailedConnectCount();
    EXPECT_GE(failed, 3u);
    EXPECT_LE(failed, 5u);
    EXPECT_FALSE(client.IsConnected());
    client.Stop();
}
