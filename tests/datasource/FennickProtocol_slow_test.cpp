// The protocol's timed behaviour against the real fennick (-debug, file
// device): periodic status, a client that stops half-way through a request,
// a client that reads too slowly, and a capture that outruns the loop's
// old pace.
#include "tests/datasource/DataSourceTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace dstest;
using namespace DataSource;

namespace
{

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

} // namespace

TEST(FennickProtocolSlow, PeriodicStatusReplacesTheAnswersToStatus)
{
    ProgramService program;
    ASSERT_TRUE(program.WaitListening());
    ProtocolClient c(program.Port());

    const auto configured = Clock::now();
    ASSERT_TRUE(c.Succeeds(ConfigureStatus(1, 500, "SERVICE")));
    auto m = c.Read(3000);
    ASSERT_TRUE(m);
    const long long first = MsSince(configured);
    EXPECT_GE(first, 700) << "the first expiry comes a second later";
    EXPECT_LE(first, 1700);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(m->header.MessageType, kStatusMessage);
        EXPECT_EQ(m->header.BodyLength, 9u);
        EXPECT_EQ(m->header.DeviceByte, 0);
        EXPECT_EQ(m->StateName(), "STANDBY");
        const auto last = Clock::now();
        m = c.Read(3000);
        ASSERT_TRUE(m);
        const long long gap = MsSince(last);
        EXPECT_GE(gap, 250) << "then every 500 ms";
        EXPECT_LE(gap, 900);
    }

    // STATUS is not answered while the period stands, but it still sets the
    // mode the timer reports in.
    ASSERT_TRUE(c.Send(Status("IO")));
    EXPECT_TRUE(c.Silent(250));
    m = c.Read(3000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.BodyLength, 32u);

    // Enable 0 ends it; STATUS is answered again at once.
    ASSERT_TRUE(c.Send(ConfigureStatus(0, 0, "")));
    do
    {
        m = c.Read(3000);
        ASSERT_TRUE(m);
    } while (m->header.MessageType == kStatusMessage);
    EXPECT_TRUE(m->IsSuccess(CONFIGURE_STATUS));
    EXPECT_TRUE(c.Silent(1200));
    m = c.Ask(Status("SERVICE"), 1000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.BodyLength, 9u);

    // A negative period starts nothing.
    EXPECT_TRUE(c.Fails(ConfigureStatus(1, -500, "SERVICE")));
    EXPECT_TRUE(c.Silent(1500));
}

TEST(FennickProtocolSlow, AClientThatStopsHalfWayIsDroppedAfterFourSeconds)
{
    ProgramService program;
    ASSERT_TRUE(program.WaitListening());
    ProtocolClient c(program.Port());
    const std::vector<uint8_t> rate = EncodeDaqRate(48000);
    ASSERT_TRUE(c.Send({rate.begin(), rate.begin() + 14})); // header and half the body
    const auto sent = Clock::now();
    size_t before = 0;
    EXPECT_TRUE(c.Socket().WaitClosed(8000, &before));
    EXPECT_EQ(before, 0u);
    EXPECT_GE(MsSince(sent), 3500);

    ASSERT_TRUE(program.WaitListening(2));
    ProtocolClient next(program.Port());
    EXPECT_TRUE(next.Succeeds(rate));
}

TEST(FennickProtocolSlow, AClientThatReadsTooSlowlyLosesTheConnection)
{
    ProgramService program;
    ASSERT_TRUE(program.WaitListening());
    ProtocolClient slow(program.Port());
    const int small = 4096;
    plat::setsockopt(slow.Socket().Handle(), plat::kSolSocket, plat::kSoRcvBuf, &small,
                     sizeof small);
    ASSERT_TRUE(slow.Succeeds(Request(OPENDATASOURCE)));
    ASSERT_TRUE(slow.Succeeds(Request(STARTAI)));
    // 192 000 bytes a second into socket buffers of some hundred kilobytes.
    EXPECT_TRUE(program.WaitListening(2, 20000)) << program.Output();
    EXPECT_GE(program.OutputCount("- SOCKET WRITE FAILURE - Unable to send data"), 1u);

    ProtocolClient next(program.Port());
    EXPECT_TRUE(next.Succeeds(Request(OPENDATASOURCE))) << "the card was closed";
}

TEST(FennickProtocolSlow, ShortBuffersArriveWithoutGaps)
{
    // 1024-byte buffers of stereo 48 kHz last 5.3 ms each: more than a
    // hundred a second must go out, every byte of the recording in order.
    Settings settings;
    settings.BufferSize = 1024;
    ProgramService program(settings);
    ASSERT_TRUE(program.WaitListening());
    ProtocolClient c(program.Port());
    ASSERT_TRUE(c.Succeeds(Request(OPENDATASOURCE)));
    ASSERT_TRUE(c.Succeeds(Request(STARTAI)));
    uint64_t at = 0;
    const int messages = 2 * 48000 * 4 / 1024; // two seconds
    for (int i = 0; i < messages; ++i)
    {
        const auto m = c.Read();
        ASSERT_TRUE(m) << "message " << i;
        ASSERT_EQ(m->header.BodyLength, 1024u);
        ASSERT_TRUE(program.Played().Continues(m->body, &at)) << "gap before message " << i;
    }
}
