// The receiver as an operator runs it in the foreground: fennick -debug
// playing the signal generator's recording, wendrake -debug demodulating
// it with the shipped OQPSK configuration, and its status datagrams
// received on a UDP socket of the test's own.
#include "tests/servicehost/WendrakeTestSupport.h"

#include "servicehost/ServiceHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempRegistry.h"

#include <csignal>

using namespace wdtest;

TEST(WendrakeWithFennick, DatagramsShowLockAndFrames)
{
    testsupport::TempDir folder;
    emwin_test::TempRegistry registry;
    testsupport::PortHold dataPort;
    testsupport::PortHold tcpPort;
    registry.Write(ShippedOqpskConfig(dataPort.Port(), tcpPort.Port()));
    DatagramReceiver receiver;

    const std::string wav = folder.File("pass.wav");
    {
        testsupport::ChildProcess siggen(EMWIN_SIGGEN, {EMWIN_SIGGEN, "--seconds", "12", "--ebn0",
                                                        "10", "--seed", "7", "--out", wav});
        const int status = siggen.Wait(60000);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << siggen.Output();
    }

    testsupport::ChildProcess fennick(EMWIN_FENNICK, {EMWIN_FENNICK, "-debug"},
                                      {"EMWIN_WAVEIN=file:" + wav});
    testsupport::ChildProcess wendrake(
        EMWIN_WENDRAKE, {EMWIN_WENDRAKE, "-debug"},
        {receiver.PortVariable(), "EMWIN_COM1=" + folder.File("no-such-port")});

    // Polls every 3 s; within a few of them the carrier and the symbol
    // timing are locked and frames are counted.
    std::vector<Received> got;
    bool locked = false;
    for (int i = 0; i < 8 && !locked; ++i)
    {
        auto d = receiver.Next(5000);
        ASSERT_TRUE(d) << "datagram " << i << "\nwendrake:\n"
                       << wendrake.Output() << "\nfennick:\n"
                       << fennick.Output();
        ASSERT_TRUE(d->Whole());
        ASSERT_EQ(d->Fields().size(), 19u) << d->bytes;
        if (!got.empty())
        {
            EXPECT_NEAR(MsBetween(got.back().at, d->at), 3000, 500);
        }
        got.push_back(*d);
        locked = d->Field(2) == 3 && d->Field(3) == 3 && d->Field(11) > 0;
    }
    ASSERT_TRUE(locked) << got.back().bytes;
    const Received& lock = got.back();
    EXPECT_EQ(lock.Field(9), 4u) << "receiving data";
    EXPECT_EQ(lock.Field(13), 0u) << "no uncorrectable codewords at 10 dB";
    EXPECT_GT(lock.Real(10), 3.0) << "Eb/N0";
    EXPECT_NEAR(lock.Real(6), 17970.0, 20.0) << "the symbol rate, in Hz";

    // The next poll, 3 s on: about 6 more frames of 8192 symbols.
    auto next = receiver.Next(5000);
    ASSERT_TRUE(next);
    EXPECT_NEAR(MsBetween(lock.at, next->at), 3000, 500);
    EXPECT_GE(next->Field(11), lock.Field(11) + 4) << next->bytes;
    EXPECT_GT(next->Field(15), lock.Field(15)) << "decoded bits grow";

    // Ctrl+C in the pause: the closing datagram after it, then the end.
    wendrake.Signal(SIGINT);
    const auto sent = Clock::now();
    auto closing = receiver.Next(3000 + 4000);
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->bytes, kClosingOqpsk);
    EXPECT_LE(MsBetween(sent, closing->at), 3000 + 4000);
    const int status = wendrake.Wait(5000);
    ASSERT_TRUE(WIFEXITED(status)) << wendrake.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string out = wendrake.Output();
    EXPECT_TRUE(Has(out, " TS=3 SS=3 ")) << out;
    EXPECT_TRUE(Has(out, "Exiting.\n")) << out;

    fennick.Signal(SIGINT);
    EXPECT_TRUE(WIFEXITED(fennick.Wait(10000))) << fennick.Output();
}
