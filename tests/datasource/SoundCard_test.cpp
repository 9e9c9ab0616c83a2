/*
 * Runs CSoundCard against a simulated recording device that moves only when a test advances it, so
 * buffer timing is exact and nothing waits on a real clock. The usual path is Configure, Open and
 * Start, then Advance to fill queued buffers and Read to take them in turn, with the bytes
 * compared to a pattern computed from their offset in the recording. The fixture's tests share one
 * config, one data-ready event and one simulated device. The remaining tests cover calls made in
 * the wrong state, recovery after Stop, a refused Close or Restart, and the lookup of devices by
 * name.
 */
#include "datasource/SoundCard.h"
#include "tests/support/TestWav.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace plat;

namespace
{

// Cards are locals of the test bodies, so they are gone before TearDown puts the wave sources back
// and before the config and event they point to are destroyed.
class SoundCardTest : public testing::Test
{
protected:
    void SetUp() override
    {
        sim = std::make_shared<SimulatedWaveIn>();
        WaveInSetSources({sim});
        config.Channels = 1;
        config.SampleRate = 48000;
        config.BitsPerSample = 16;
        config.BytesPerSample = 2;
        config.BufferSize = 1000; // 500 frames
        config.DataReadyEvent = &dataReady;
        // SoundCardError.txt goes to the working folder.
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldDir = cwd;
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    }
    void TearDown() override
    {
        // Leaves the temporary folder before the fixture's members, dir among them, are destroyed.
        EXPECT_EQ(chdir(oldDir.c_str()), 0);
        WaveInReloadSources();
    }

    // A failed ASSERT here returns from this helper only; the calling test carries on with a card
    // that is not recording.
    void Record(CSoundCard& card)
    {
        ASSERT_EQ(card.Configure(&config), 1);
        ASSERT_EQ(card.Open(), 1);
        ASSERT_EQ(card.Start(), 1);
    }
    // Converts whole buffers to the frames Advance takes. The 2 is the bytes in a mono 16-bit
    // frame, so Frames(1) is 1000 / 2 = 500; it follows config.BufferSize if a test changes that.
    uint32_t Frames(uint32_t buffers) const { return buffers * config.BufferSize / 2; }

    // Reads one buffer and checks that it continues the recording at byte
    // offset *next.
    void ReadInOrder(CSoundCard& card, uint64_t* next)
    {
        std::vector<uint8_t> out(config.BufferSize, 0xAA);
        uint32_t n = 0;
        ASSERT_EQ(card.Read(out.data(), &n), 1);
        ASSERT_EQ(n, config.BufferSize);
        for (uint32_t i = 0; i < n; ++i)
        {
            ASSERT_EQ(out[i], SimulatedWaveIn::PatternByte(*next + i)) << "byte " << i;
        }
        *next += n;
    }

    // Gives an empty string both when the file was never created and when it has no content, so
    // comparing with "" means no error was noted.
    static std::string ErrorFile()
    {
        std::ifstream f("SoundCardError.txt");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    testsupport::TempDir dir;
    std::string oldDir;
    std::shared_ptr<SimulatedWaveIn> sim;
    Event dataReady{false, false};
    // The card keeps the address of this record, not just its values, so a change made here after
    // Configure can reach the card later, as the Restart test shows.
    DaqConfig config;
};

} // namespace

// A size that is not a multiple of the sample is rounded down: 10000 bytes of 24-bit samples hold
// 3333 of them, 9999 bytes, and 10001 bytes at 32 bits become 10000. BytesPerSample stays 2
// throughout, so the element size has to come from BitsPerSample.
TEST_F(SoundCardTest, BufferSizesAreWholeSamples)
{
    struct Row
    {
        uint16_t bits;
        uint32_t bufferSize;
        uint32_t bytes;
        uint32_t elementSize;
    } rows[] = {
        {16, 10000, 10000, 2}, {24, 10000, 9999, 3}, {8, 10000, 10000, 1},
        {32, 10001, 10000, 4}, {24, 3, 3, 3},
    };
    for (const Row& r : rows)
    {
        CSoundCard card;
        config.BitsPerSample = r.bits;
        config.BufferSize = r.bufferSize;
        ASSERT_EQ(card.Configure(&config), 1) << r.bits;
        EXPECT_EQ(card.GetConfig(), &config);
        EXPECT_EQ(card.Format().nBlockAlign, r.bits / 8);
        EXPECT_EQ(card.Format().nAvgBytesPerSec, 48000u * r.bits / 8);
        for (uint32_t i = 0; i < CSoundCard::kBufferCount; ++i)
        {
            EXPECT_EQ(card.Buffer(i).ByteSize(), r.bytes) << r.bits;
            EXPECT_EQ(card.Buffer(i).ElementSize(), r.elementSize);
            EXPECT_EQ(card.Header(i).dwBufferLength, r.bytes);
            EXPECT_EQ(card.Header(i).lpData, reinterpret_cast<const char*>(card.Buffer(i).Data()));
        }
    }
}

TEST_F(SoundCardTest, RefusedConfigurationsKeepThePreviousOne)
{
    struct Row
    {
        const char* what;
        uint16_t bits;
        uint32_t bufferSize;
        bool driverRefuses;
    } rows[] = {
        {"0 bits", 0, 1000, false},
        {"4 bits", 4, 1000, false},
        {"12 bits", 12, 1000, false},
        {"buffer size 0", 16, 0, false},
        {"no whole sample", 24, 2, false},
        {"beyond a data message", 16, CSoundCard::kMaxBufferSize + 1, false},
        {"format the driver refuses", 16, 2000, true},
    };
    for (const Row& r : rows)
    {
        CSoundCard card;
        config.BitsPerSample = 16;
        config.BufferSize = 1000;
        ASSERT_EQ(card.Configure(&config), 1);
        const uint8_t* block = card.Buffer(0).Data();

        // A copy, because the card still refers to config; editing config itself would alter the
        // configuration that must survive.
        DaqConfig other = config;
        other.BitsPerSample = r.bits;
        other.BufferSize = r.bufferSize;
        // Only the last row has values that are acceptable in themselves, so its refusal must come
        // from the driver. The switch goes off again below, or the checks would leave the device
        // refusing.
        sim->RefuseFormats(r.driverRefuses);
        EXPECT_EQ(card.Configure(&other), -1) << r.what;
        sim->RefuseFormats(false);
        EXPECT_EQ(card.Format().wBitsPerSample, 16) << r.what;
        EXPECT_EQ(card.Buffer(0).ByteSize(), 1000u) << r.what;
        // The same address shows that the old memory is still in use, not that equal buffers were
        // allocated anew.
        EXPECT_EQ(card.Buffer(0).Data(), block) << r.what;
        EXPECT_EQ(card.Header(31).dwBufferLength, 1000u) << r.what;
    }
}

// Walks the card through unconfigured, open and recording, trying the calls each state must
// refuse. A refused Configure must leave the remembered record and the buffers alone, and while
// recording even the configuration already in use is refused.
TEST_F(SoundCardTest, StateRefusals)
{
    CSoundCard card;
    EXPECT_EQ(card.Open(), -1) << "not configured";
    EXPECT_EQ(card.Start(), -1);
    EXPECT_EQ(card.Stop(), -1);
    uint32_t n = 7;
    uint8_t out[4];
    EXPECT_EQ(card.Read(out, &n), -1);
    EXPECT_EQ(card.Close(), -1);
    EXPECT_EQ(card.Write(out, 4), -1);

    ASSERT_EQ(card.Configure(&config), 1);
    ASSERT_EQ(card.Open(), 1);
    EXPECT_TRUE(sim->IsOpen());
    EXPECT_EQ(card.HandleState(), 0u);
    DaqConfig other = config;
    other.BufferSize = 2000;
    EXPECT_EQ(card.Configure(&other), -1);
    EXPECT_EQ(card.GetConfig(), &config);
    EXPECT_EQ(card.Buffer(0).ByteSize(), 1000u);
    EXPECT_EQ(card.Open(), -1);
    EXPECT_EQ(card.Read(out, &n), -1) << "open but not started";
    ASSERT_EQ(card.Start(), 1);
    EXPECT_TRUE(card.IsStarted());
    EXPECT_EQ(card.Start(), -1);
    EXPECT_EQ(card.Configure(&config), -1);
    EXPECT_EQ(card.Open(), -1);
}

TEST_F(SoundCardTest, FailedOpenSaysSoAndKeepsTheCode)
{
    CSoundCard card;
    ASSERT_EQ(card.Configure(&config), 1);
    sim->FailOpen(kMmSysErrAllocated);
    testing::internal::CaptureStderr();
    EXPECT_EQ(card.Open(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR - CSoundCard::Open - Open failed\n");
    EXPECT_EQ(card.HandleState(), kMmSysErrAllocated);
    EXPECT_FALSE(card.IsOpen());
    // The failure leaves the configuration in place, so the next Open works without another
    // Configure.
    sim->FailOpen(kMmSysErrNoError);
    EXPECT_EQ(card.Open(), 1);
}

TEST_F(SoundCardTest, BuffersComeInOrderAndTheIndexWraps)
{
    CSoundCard card;
    Record(card);
    for (uint32_t i = 0; i < CSoundCard::kBufferCount; ++i)
    {
        EXPECT_TRUE(card.IsPrepared(i));
        EXPECT_EQ(WaveHdrFlags(card.Header(i)), kWhdrPrepared | kWhdrInQueue);
    }
    EXPECT_EQ(WaitForSingleObject(dataReady, 0), kWaitTimeout) << "the open's signal is gone";

    uint64_t next = 0;
    // Forty reads from 32 buffers succeed only if each buffer read goes back to the driver. After
    // i = 31 the index is 32 % 32 = 0, and the loop ends at index 8.
    for (int i = 0; i < 40; ++i) // past 31 -> 0
    {
        sim->Advance(Frames(1));
        ASSERT_EQ(WaitForSingleObject(dataReady, 0), kWaitObject0) << i;
        ASSERT_TRUE(card.IsCurrentBufferDone());
        ReadInOrder(card, &next);
        EXPECT_EQ(card.CurrentIndex(), (i + 1) % 32u);
    }
    EXPECT_EQ(ErrorFile(), "");
}

TEST_F(SoundCardTest, ReadBeforeDoneNotesThePositionAndLosesNothing)
{
    CSoundCard card;
    Record(card);
    uint64_t next = 0;
    sim->Advance(Frames(1));
    ReadInOrder(card, &next);

    sim->Advance(200); // buffer 1 is 200 frames into its 500
    std::vector<uint8_t> out(config.BufferSize);
    uint32_t n = 99;
    EXPECT_EQ(card.Read(out.data(), &n), -1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(card.CurrentIndex(), 1u) << "stays on the buffer the driver still fills";
    // The position counts frames since Start: 500 in buffer 0 plus 200 in buffer 1.
    EXPECT_EQ(ErrorFile(), "700\n");
    EXPECT_EQ(card.Read(out.data(), &n), -1);
    EXPECT_EQ(ErrorFile(), "700\n700\n") << "appended";

    // The driver finishes it and the one behind it: both arrive whole and in
    // order, and the early read queued nothing twice.
    sim->Advance(300 + Frames(1));
    ReadInOrder(card, &next);
    EXPECT_EQ(card.CheckNextBuffer(), 1);
    EXPECT_EQ(WaitForSingleObject(dataReady, 0), kWaitObject0);
    ReadInOrder(card, &next);
    EXPECT_EQ(card.CheckNextBuffer(), 0);
    EXPECT_EQ(card.CurrentIndex(), 3u);
}

TEST_F(SoundCardTest, StopThenStartQueuesAllBuffersFromIndexZero)
{
    CSoundCard card;
    Record(card);
    uint64_t next = 0;
    // Five full buffers and 100 frames of a sixth, so Stop comes while a buffer is partly filled.
    sim->Advance(Frames(5) + 100);
    for (int i = 0; i < 5; ++i)
    {
        ReadInOrder(card, &next);
    }
    ASSERT_EQ(card.CurrentIndex(), 5u);
    EXPECT_EQ(card.Stop(), 1);
    EXPECT_FALSE(card.IsStarted());
    EXPECT_EQ(card.Stop(), -1);
    uint32_t n;
    std::vector<uint8_t> out(config.BufferSize);
    EXPECT_EQ(card.Read(out.data(), &n), -1) << "not recording";

    ASSERT_EQ(card.Start(), 1);
    EXPECT_EQ(card.CurrentIndex(), 0u);
    for (uint32_t i = 0; i < CSoundCard::kBufferCount; ++i)
    {
        EXPECT_TRUE(card.IsPrepared(i));
        EXPECT_EQ(WaveHdrFlags(card.Header(i)), kWhdrPrepared | kWhdrInQueue) << i;
    }
    // The recording starts again with buffer 0, and all 32 take samples.
    next = 0;
    sim->Advance(Frames(32));
    for (int i = 0; i < 32; ++i)
    {
        ReadInOrder(card, &next);
    }
}

TEST_F(SoundCardTest, CloseWhileRecordingIsRefusedButTakesTheBuffersBack)
{
    CSoundCard card;
    Record(card);
    sim->Advance(100);
    EXPECT_EQ(card.Close(), -1);
    EXPECT_TRUE(card.IsOpen());
    EXPECT_TRUE(card.IsStarted());
    EXPECT_TRUE(sim->IsOpen());
    for (uint32_t i = 0; i < CSoundCard::kBufferCount; ++i)
    {
        EXPECT_FALSE(card.IsPrepared(i));
        EXPECT_EQ(WaveHdrFlags(card.Header(i)) & (kWhdrInQueue | kWhdrPrepared), 0u);
    }
    EXPECT_EQ(card.Stop(), 1);
    // Clears signals left from recording, so the wait after Close can only be met by a signal that
    // Close caused.
    ASSERT_TRUE(dataReady.Reset());
    EXPECT_EQ(card.Close(), 1);
    EXPECT_EQ(card.HandleState(), CSoundCard::kHandleClosed);
    EXPECT_FALSE(sim->IsOpen());
    EXPECT_EQ(WaitForSingleObject(dataReady, 0), kWaitObject0) << "the driver signals close";
    EXPECT_EQ(card.Close(), -1);
    // Closed again: a new configuration is taken.
    config.BufferSize = 2000;
    EXPECT_EQ(card.Configure(&config), 1);
}

TEST_F(SoundCardTest, AfterARefusedCloseOnlyRecordedBytesAreHandedOut)
{
    // The refused Close resets the device, which hands every queued buffer
    // back marked done: two whole ones, one 100 frames in, and 29 that hold
    // nothing. What was recorded goes out, and nothing else.
    CSoundCard card;
    Record(card);
    // 1100 frames are 2200 bytes: two buffers of 1000 and 200 bytes in the third.
    sim->Advance(Frames(2) + 100);
    EXPECT_EQ(card.Close(), -1);
    ASSERT_TRUE(card.IsStarted());

    uint64_t next = 0;
    ReadInOrder(card, &next);
    ReadInOrder(card, &next);
    // ReadInOrder insists on a full buffer, so the short one is checked by hand; the 0xAA fill
    // reveals any byte written past the 200.
    std::vector<uint8_t> out(config.BufferSize, 0xAA);
    uint32_t n = 0;
    ASSERT_EQ(card.Read(out.data(), &n), 1);
    ASSERT_EQ(n, 200u) << "the 100 frames recorded into the third buffer";
    for (uint32_t i = 0; i < n; ++i)
    {
        ASSERT_EQ(out[i], SimulatedWaveIn::PatternByte(next + i)) << "byte " << i;
    }
    EXPECT_EQ(out[n], 0xAA) << "nothing copied beyond them";
    n = 99;
    EXPECT_EQ(card.Read(out.data(), &n), -1) << "the empty buffers are not sent";
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(card.CheckNextBuffer(), 0);
    // Running out of recorded data after the reset notes no position, unlike reading a buffer that
    // is still being filled.
    EXPECT_EQ(ErrorFile(), "");

    // Stop, Start: recording goes on from buffer 0.
    EXPECT_EQ(card.Stop(), 1);
    ASSERT_EQ(card.Start(), 1);
    EXPECT_EQ(card.CurrentIndex(), 0u);
    sim->Advance(Frames(1));
    // Takes the offset of the newest buffer from the device's own count, so the check does not
    // assume where that count stood at Start.
    next = sim->BytesRecorded() - config.BufferSize;
    ReadInOrder(card, &next);
}

TEST_F(SoundCardTest, RestartRecordsAfreshWithTheRememberedConfiguration)
{
    CSoundCard card;
    Record(card);
    uint64_t next = 0;
    sim->Advance(Frames(3));
    ReadInOrder(card, &next);
    // Only the record is changed; Restart is given no argument and must find 600 through the
    // remembered address. The two buffers not yet read are dropped, and the pattern is expected
    // from its first byte again.
    config.BufferSize = 600; // read again by Restart
    EXPECT_EQ(card.Restart(), 1);
    EXPECT_TRUE(card.IsStarted());
    EXPECT_EQ(card.CurrentIndex(), 0u);
    EXPECT_EQ(card.Buffer(0).ByteSize(), 600u);
    next = 0;
    sim->Advance(Frames(2));
    ReadInOrder(card, &next);
    ReadInOrder(card, &next);
}

// The inner scope ends the card's life with no Stop or Close, leaving the release of the device to
// its destructor.
TEST_F(SoundCardTest, DestroyedWhileRecordingClosesTheDevice)
{
    {
        CSoundCard card;
        Record(card);
        sim->Advance(Frames(2));
    }
    EXPECT_FALSE(sim->IsOpen());
}

TEST(WaveInDeviceNameTest, NamesAndLookup)
{
    WaveInSetSources({std::make_shared<SimulatedWaveIn>("Line In"),
                      std::make_shared<SimulatedWaveIn>("USB Audio"),
                      std::make_shared<SimulatedWaveIn>("Line In")});
    EXPECT_EQ(GetWaveInDeviceName(1), "USB Audio");
    EXPECT_EQ(GetWaveInDeviceName(3), "");
    CSoundCard card;
    EXPECT_EQ(card.FindDeviceByName("Line In"), 2) << "the last one that matches";
    EXPECT_EQ(card.FindDeviceByName("USB Audio"), 1);
    // Names must match in full, including trailing spaces. No match gives 0, which is also the
    // index of the first device, so the result alone cannot tell the two apart.
    EXPECT_EQ(card.FindDeviceByName("Line"), 0);
    EXPECT_EQ(card.FindDeviceByName("Line In "), 0);
    WaveInReloadSources();
}
