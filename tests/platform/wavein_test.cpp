/*
 * Exercises the wave input calls against three kinds of source: a simulated card that records when
 * the test tells it to, a WAV file played in a loop, and ALSA's "null" device. Most tests install
 * a source list with WaveInSetSources, open device 0 with an event, prepare and queue headers,
 * start, and then compare flags, byte counts and data. The way out is reset, unprepare, close,
 * because a close is refused while buffers are still queued. The source list outlives a single
 * test, so tests that replace it finish with WaveInReloadSources. Some file tests talk to the
 * source object directly instead, without a handle.
 */
#include "platform/wavein.h"
#include "tests/support/TestWav.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace plat;

namespace
{

// Derives the two dependent fields so that the format is consistent by construction: Pcm(2, 8000,
// 16) gives 4 bytes a frame and 32000 bytes a second. The division truncates, so 12-bit mono gets
// a block align of 1.
WaveFormatEx Pcm(uint16_t channels, uint32_t rate, uint16_t bits)
{
    WaveFormatEx f;
    f.wFormatTag = kWaveFormatPcm;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// Header i over buf[i], all of one length.
struct Buffers
{
    // The headers point into the memory vectors, so neither vector may be resized once this has
    // run.
    explicit Buffers(size_t count, uint32_t length)
        : memory(count, std::vector<char>(length)), headers(count)
    {
        for (size_t i = 0; i < count; ++i)
        {
            headers[i].lpData = memory[i].data();
            headers[i].dwBufferLength = length;
        }
    }
    std::vector<std::vector<char>> memory;
    std::vector<WaveHdr> headers;
};

// Makes one simulated card the whole device list, so it is device 0 and device 1 does not exist.
// Recording moves on through sim->Advance, counted in frames, which lets tests check exact
// positions without sleeping.
class SimulatedDeviceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        sim = std::make_shared<SimulatedWaveIn>("Sim card");
        WaveInSetSources({sim});
    }
    void TearDown() override
    {
        // A test that closes the device itself sets handle to null, so this handles a device left
        // open. The reset comes first because it gives back queued buffers, which would otherwise
        // make the close fail.
        if (handle != nullptr)
        {
            WaveInReset(handle);
            WaveInClose(handle);
        }
        WaveInReloadSources();
    }
    // Queues the headers in index order, which is the order they are filled in. The function
    // returns void because the ASSERT macros need it; a failed one leaves this helper, not the
    // calling test.
    void OpenAndQueue(Buffers& b, const WaveFormatEx& format)
    {
        ASSERT_EQ(WaveInOpen(&handle, 0, &format, &event, kCallbackEvent), kMmSysErrNoError);
        // The zero timeout shows that the signal is already there when WaveInOpen returns. The
        // wait also uses it up, so a later wait cannot mistake it for a finished buffer.
        EXPECT_EQ(WaitForSingleObject(event, 0), kWaitObject0) << "signalled on open";
        for (WaveHdr& h : b.headers)
        {
            ASSERT_EQ(WaveInPrepareHeader(handle, &h), kMmSysErrNoError);
            ASSERT_EQ(WaveInAddBuffer(handle, &h), kMmSysErrNoError);
            EXPECT_EQ(WaveHdrFlags(h), kWhdrPrepared | kWhdrInQueue);
        }
    }
    // Position in frames, not bytes: 15 stereo frames read as 15.
    uint32_t Position()
    {
        MmTime t;
        t.wType = kTimeSamples;
        EXPECT_EQ(WaveInGetPosition(handle, &t), kMmSysErrNoError);
        return t.value;
    }

    // Shared with the device list, so the test can go on driving the card after handing it over.
    std::shared_ptr<SimulatedWaveIn> sim;
    // Auto-reset and initially clear: one successful wait consumes the signal.
    Event event{false, false};
    HWaveIn handle = nullptr;
};

} // namespace

TEST_F(SimulatedDeviceTest, FillsBuffersInQueueOrderAndSignalsEachOne)
{
    Buffers b(3, 40); // 10 stereo 16-bit frames each
    OpenAndQueue(b, Pcm(2, 8000, 16));
    ASSERT_EQ(WaveInStart(handle), kMmSysErrNoError);

    // 10 frames fill buffer 0 and the other 5 go into buffer 1, which is therefore not done yet.
    // The position counts all 15.
    sim->Advance(15);
    EXPECT_EQ(WaveHdrFlags(b.headers[0]), kWhdrPrepared | kWhdrDone);
    EXPECT_EQ(WaveHdrBytesRecorded(b.headers[0]), 40u);
    EXPECT_EQ(WaveHdrFlags(b.headers[1]) & kWhdrDone, 0u);
    EXPECT_EQ(WaitForSingleObject(event, 0), kWaitObject0);
    EXPECT_EQ(Position(), 15u);

    sim->Advance(25); // finishes 1 and 2, the last 10 frames find no buffer
    EXPECT_EQ(WaveHdrFlags(b.headers[2]) & kWhdrDone, kWhdrDone);
    // 15 + 25 = 40 frames were offered but three buffers hold 30; frames that found no buffer do
    // not move the position.
    EXPECT_EQ(Position(), 30u);
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 40; ++j)
        {
            // The pattern runs on across buffers, so byte 0 of buffer 2 must be stream byte 80. A
            // lost or repeated frame at a buffer boundary would show here. The cast is needed
            // because plain char may be signed.
            ASSERT_EQ(static_cast<uint8_t>(b.memory[i][j]),
                      SimulatedWaveIn::PatternByte(i * 40 + j));
        }
    }
}

TEST_F(SimulatedDeviceTest, StopReturnsThePartBufferResetReturnsAll)
{
    // In mono 16-bit a buffer of 40 bytes holds 20 frames, so the 5 frames below leave buffer 0
    // with 10 bytes.
    Buffers b(3, 40);
    OpenAndQueue(b, Pcm(1, 8000, 16));
    ASSERT_EQ(WaveInStart(handle), kMmSysErrNoError);
    sim->Advance(5);
    // The refused close must leave the handle usable, as the calls that follow rely on it.
    EXPECT_EQ(WaveInClose(handle), kWavErrStillPlaying);
    EXPECT_EQ(WaveInStop(handle), kMmSysErrNoError);
    EXPECT_FALSE(sim->IsStarted());
    EXPECT_EQ(WaveHdrFlags(b.headers[0]), kWhdrPrepared | kWhdrDone);
    EXPECT_EQ(WaveHdrBytesRecorded(b.headers[0]), 10u);
    EXPECT_EQ(WaveHdrFlags(b.headers[1]), kWhdrPrepared | kWhdrInQueue) << "empty ones stay";
    sim->Advance(100); // stopped: nothing is recorded
    EXPECT_EQ(WaveHdrBytesRecorded(b.headers[1]), 0u);

    // A queued header can be neither unprepared nor queued again.
    EXPECT_EQ(WaveInUnprepareHeader(handle, &b.headers[1]), kWavErrStillPlaying);
    EXPECT_EQ(WaveInAddBuffer(handle, &b.headers[1]), kWavErrStillPlaying);
    b.headers[1].dwFlags = 0; // what a careless caller might do
    // With the flags wiped, the header looks unprepared and not queued. The answer must still be
    // "still playing", so it has to come from the device's own queue and be found before the
    // Prepared flag is looked at.
    EXPECT_EQ(WaveInAddBuffer(handle, &b.headers[1]), kWavErrStillPlaying);
    // Puts back the flags the layer had set, since the exact comparison after the reset expects
    // Prepared.
    b.headers[1].dwFlags = kWhdrPrepared | kWhdrInQueue;

    // Header 0 came back with the stop; the reset returns the two empty ones as done as well and
    // sets the position to zero.
    EXPECT_EQ(WaveInReset(handle), kMmSysErrNoError);
    EXPECT_EQ(Position(), 0u);
    for (WaveHdr& h : b.headers)
    {
        EXPECT_EQ(WaveHdrFlags(h), kWhdrPrepared | kWhdrDone);
        EXPECT_EQ(WaveInUnprepareHeader(handle, &h), kMmSysErrNoError);
        // Unprepare takes away Prepared and leaves Done standing.
        EXPECT_EQ(WaveHdrFlags(h), kWhdrDone);
    }
    EXPECT_EQ(WaveInAddBuffer(handle, &b.headers[0]), kWavErrUnprepared);
    // The returned buffers may have left the event signalled. Clearing it means the wait below can
    // be satisfied only by the close.
    ASSERT_TRUE(event.Reset());
    EXPECT_EQ(WaveInClose(handle), kMmSysErrNoError);
    EXPECT_EQ(WaitForSingleObject(event, 0), kWaitObject0) << "signalled on close";
    EXPECT_FALSE(sim->IsOpen());
    // The old handle value is recognised as closed rather than accepted a second time.
    EXPECT_EQ(WaveInClose(handle), kMmSysErrInvalHandle);
    // Keeps TearDown from resetting and closing the handle again.
    handle = nullptr;
}

TEST_F(SimulatedDeviceTest, OpenRefusals)
{
    const WaveFormatEx good = Pcm(2, 48000, 16);
    WaveFormatEx inconsistent = good;
    // 2 channels of 16 bits need 4 bytes a frame, so 3 contradicts the other fields.
    inconsistent.nBlockAlign = 3;
    WaveFormatEx bits12 = Pcm(1, 8000, 12);
    WaveFormatEx noChannels = Pcm(0, 8000, 16);
    // One WaveInOpen call per row. The first row is a query, which succeeds and yet must open
    // nothing; the rest are refusals.
    struct Row
    {
        const char* what;
        uint32_t device;
        const WaveFormatEx* format;
        Event* ev;
        uint32_t flags;
        MmResult expected;
    } rows[] = {
        {"query", 0, &good, nullptr, kWaveFormatQuery, kMmSysErrNoError},
        {"no such device", 1, &good, &event, kCallbackEvent, kMmSysErrBadDeviceId},
        {"no format", 0, nullptr, &event, kCallbackEvent, kMmSysErrInvalParam},
        {"event callback without event", 0, &good, nullptr, kCallbackEvent, kMmSysErrInvalParam},
        {"window callback", 0, &good, &event, 0x00010000, kMmSysErrInvalFlag},
        {"inconsistent block align", 0, &inconsistent, &event, kCallbackEvent, kWavErrBadFormat},
        {"12-bit", 0, &bits12, nullptr, kWaveFormatQuery, kWavErrBadFormat},
        {"no channels", 0, &noChannels, nullptr, kWaveFormatQuery, kWavErrBadFormat},
    };
    for (const Row& r : rows)
    {
        HWaveIn h = nullptr;
        EXPECT_EQ(WaveInOpen(&h, r.device, r.format, r.ev, r.flags), r.expected) << r.what;
        // Holds for the successful query too: the handle is not written unless a device was
        // opened.
        EXPECT_EQ(h, nullptr) << r.what;
    }
    EXPECT_FALSE(sim->IsOpen());

    sim->RefuseFormats(true);
    // A query needs neither a place for the handle nor an event.
    EXPECT_EQ(WaveInOpen(nullptr, 0, &good, nullptr, kWaveFormatQuery), kWavErrBadFormat);
    sim->RefuseFormats(false);
    // The injected error stays in force until it is set back to kMmSysErrNoError. It must reach
    // the caller unchanged, and the failed open must not leave the device taken, or the next open
    // would fail.
    sim->FailOpen(kMmSysErrNoMem);
    EXPECT_EQ(WaveInOpen(&handle, 0, &good, &event, kCallbackEvent), kMmSysErrNoMem);
    sim->FailOpen(kMmSysErrNoError);
    ASSERT_EQ(WaveInOpen(&handle, 0, &good, &event, kCallbackEvent), kMmSysErrNoError);
    HWaveIn second = nullptr;
    // A device can be open once at a time; the second open gets its own error code.
    EXPECT_EQ(WaveInOpen(&second, 0, &good, &event, kCallbackEvent), kMmSysErrAllocated);

    EXPECT_EQ(WaveInStart(nullptr), kMmSysErrInvalHandle);
    // No buffer has been attached to this header, so preparing it is refused.
    WaveHdr empty;
    EXPECT_EQ(WaveInPrepareHeader(handle, &empty), kMmSysErrInvalParam);
    WaveInCaps caps;
    EXPECT_EQ(WaveInGetDevCaps(0, &caps), kMmSysErrNoError);
    EXPECT_STREQ(caps.szPname, "Sim card");
    EXPECT_EQ(WaveInGetDevCaps(1, &caps), kMmSysErrBadDeviceId);
}

TEST_F(SimulatedDeviceTest, BufferSmallerThanAFrameComesBackEmpty)
{
    // No whole frame fits into 3 bytes, so a single frame of input must push both buffers back
    // with 0 bytes recorded instead of waiting for room that never comes.
    Buffers b(2, 3); // a stereo 16-bit frame is 4 bytes
    OpenAndQueue(b, Pcm(2, 8000, 16));
    ASSERT_EQ(WaveInStart(handle), kMmSysErrNoError);
    sim->Advance(1);
    EXPECT_EQ(WaveHdrFlags(b.headers[0]) & kWhdrDone, kWhdrDone);
    EXPECT_EQ(WaveHdrFlags(b.headers[1]) & kWhdrDone, kWhdrDone);
    EXPECT_EQ(WaveHdrBytesRecorded(b.headers[1]), 0u);
}

// ---- Device list from EMWIN_WAVEIN --------------------------------------

namespace
{

// For tests that set EMWIN_WAVEIN. The variable must be unset before the reload in TearDown,
// because the reload builds the list from it.
class EnvironmentTest : public testing::Test
{
protected:
    void TearDown() override
    {
        unsetenv("EMWIN_WAVEIN");
        WaveInReloadSources();
    }
    // Returns "?" when there is no such device, so a wrong count shows up as a readable mismatch.
    static std::string Name(uint32_t id)
    {
        WaveInCaps caps;
        return WaveInGetDevCaps(id, &caps) == kMmSysErrNoError ? caps.szPname : "?";
    }
};

// Counts what the list should contain when ALSA is available: capture nodes are named like
// pcmC0D0c, playback nodes end in p. If the directory is missing, the error code keeps the
// iterator from throwing and the count is 0.
size_t CaptureDeviceNodes()
{
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/snd", ec))
    {
        std::string name = e.path().filename().string();
        // The comparison adds 0 or 1. Looking at the last character is valid because the prefix
        // test has already shown the name is not empty.
        n += name.rfind("pcmC", 0) == 0 && name.back() == 'c';
    }
    return n;
}

} // namespace

TEST_F(EnvironmentTest, EntriesKeepTheirNumbersEvenWhenUnusable)
{
    // Covers the separators: spaces around an entry are dropped, the empty entry between two
    // semicolons gets no number, and the colon and comma inside "alsa:hw:99,0" belong to the
    // entry. That leaves four devices.
    setenv("EMWIN_WAVEIN",
           " file:/nonexistent/dir/recording.wav ;;alsa:hw:99,0;bogus:thing; "
           "file:/tmp/a_recording_name_longer_than_the_product_name_field.wav",
           1);
    WaveInReloadSources();
    ASSERT_EQ(WaveInGetNumDevs(), 4u);
    EXPECT_EQ(Name(0), "File recording.wav");
    EXPECT_EQ(Name(1), "ALSA hw:99,0");
    EXPECT_EQ(Name(2), "bogus:thing");
    // The long name is cut to leave one place for the terminating zero.
    EXPECT_EQ(Name(3).size(), kMaxProductName - 1);

    const WaveFormatEx f = Pcm(1, 8000, 16);
    Event ev(false, false);
    for (uint32_t id = 0; id < 3; ++id)
    {
        HWaveIn h = nullptr;
        // Stderr is captured around the open alone, so the text checked below is the reason given
        // for this device.
        testing::internal::CaptureStderr();
        MmResult r = WaveInOpen(&h, id, &f, &ev, kCallbackEvent);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(r, kMmSysErrNoError) << id;
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(err.rfind("wavein: ", 0), 0u) << "says why: " << err;
    }
}

TEST_F(EnvironmentTest, DefaultIsTheMachinesCaptureDevices)
{
    unsetenv("EMWIN_WAVEIN");
    WaveInReloadSources();
    // No sound card in CI: none is found, and nothing breaks.
    EXPECT_EQ(WaveInGetNumDevs(), WaveInAlsaAvailable() ? CaptureDeviceNodes() : 0u);
    WaveInCaps caps;
    // The count is one past the last id, so this also works on a machine with no devices, where id
    // 0 is refused.
    EXPECT_EQ(WaveInGetDevCaps(WaveInGetNumDevs(), &caps), kMmSysErrBadDeviceId);
}

// ---- The file device ---------------------------------------------------

TEST(FileDeviceTest, UnsuitableFilesAreRefusedWithAReason)
{
    using testwav::Build;
    using testwav::FormatBody;
    testsupport::TempDir dir;
    const std::vector<uint8_t> pcm(400, 7);
    // A format block whose frame size says 0 bytes: the data length is cut
    // to whole frames with it, so it must be refused before that.
    std::vector<uint8_t> zeroAlign = FormatBody(1, 1, 8000, 16);
    // Bytes 12 and 13 of a format block hold the frame size, low byte first.
    zeroAlign[12] = zeroAlign[13] = 0;
    // Each reason is a piece of the message that must be printed. A third value in a chunk is the
    // size its header claims instead of the real one, as in the last row.
    struct Row
    {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    } rows[] = {
        {"empty file", {}, "not a RIFF WAVE file"},
        {"no data chunk", Build({{"fmt ", FormatBody(1, 1, 8000, 16)}}), "no data chunk"},
        {"no format chunk", Build({{"data", pcm}}), "no format chunk"},
        {"8-bit", Build({{"fmt ", FormatBody(1, 1, 8000, 8)}, {"data", pcm}}), "not 16-bit PCM"},
        {"float", Build({{"fmt ", FormatBody(3, 1, 8000, 16)}, {"data", pcm}}), "not 16-bit PCM"},
        {"short format", Build({{"fmt ", {1, 0, 1, 0}}, {"data", pcm}}), "format chunk too short"},
        {"frame size 0", Build({{"fmt ", zeroAlign}, {"data", pcm}}), "inconsistent format block"},
        {"no channels", Build({{"fmt ", FormatBody(1, 0, 8000, 16)}, {"data", pcm}}),
         "inconsistent format block"},
        {"no whole frame", Build({{"fmt ", FormatBody(1, 2, 8000, 16)}, {"data", {1, 2}}}),
         "no samples"},
        {"format chunk larger than the file",
         Build({{"fmt ", FormatBody(1, 1, 8000, 16), 0x7FFFFFF0u}}), "no data chunk"},
    };
    const WaveFormatEx f = Pcm(1, 8000, 16);
    for (const Row& r : rows)
    {
        std::string path = dir.File("bad.wav");
        ASSERT_TRUE(testwav::WriteBytes(path, r.bytes));
        auto source = MakeFileWaveInSource(path);
        testing::internal::CaptureStderr();
        // The source object can be made for a bad file; the refusal comes here. It differs from
        // kWavErrBadFormat, which means a readable recording in another format.
        EXPECT_EQ(source->Supports(f), kMmSysErrNoDriver) << r.what;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(r.reason), std::string::npos) << r.what << ": " << err;
    }
}

TEST(FileDeviceTest, OnlyTheRecordingsOwnFormat)
{
    testsupport::TempDir dir;
    std::string path = dir.File("rec.wav");
    // 200 samples in stereo make 100 frames. The refused formats below differ from the recording
    // in one property each: channels, rate or sample size.
    ASSERT_TRUE(testwav::WritePcm16(path, 2, 48000, std::vector<int16_t>(200)));
    auto source = MakeFileWaveInSource(path);
    EXPECT_EQ(source->Supports(Pcm(2, 48000, 16)), kMmSysErrNoError);
    EXPECT_EQ(source->Supports(Pcm(1, 48000, 16)), kWavErrBadFormat);
    EXPECT_EQ(source->Supports(Pcm(2, 44100, 16)), kWavErrBadFormat);
    EXPECT_EQ(source->Supports(Pcm(2, 48000, 24)), kWavErrBadFormat);
}

TEST(FileDeviceTest, LoopsAtTheEndAndCutShortDataKeepsWhatItHas)
{
    testsupport::TempDir dir;
    // 5 stereo frames and half a frame, in a data chunk that claims more
    // than the file holds.
    std::vector<uint8_t> data(5 * 4 + 2, 0);
    // Numbers the frames 1 to 5 in the low byte of the left sample, so frame 3 has its mark at
    // byte 8.
    for (int i = 1; i <= 5; ++i)
    {
        data[4 * (i - 1)] = static_cast<uint8_t>(i);
    }
    data[20] = data[21] = 0xEE; // half a frame: dropped
    std::string path = dir.File("short.wav");
    ASSERT_TRUE(testwav::WriteBytes(
        path,
        testwav::Build({{"fmt ", testwav::FormatBody(1, 2, 48000, 16)}, {"data", data, 1000000}})));
    WaveInSetSources({MakeFileWaveInSource(path)});
    Event ev(false, false);
    HWaveIn h = nullptr;
    WaveFormatEx f = Pcm(2, 48000, 16);
    ASSERT_EQ(WaveInOpen(&h, 0, &f, &ev, kCallbackEvent), kMmSysErrNoError);
    std::vector<char> memory(48); // 12 frames: 2.4 times round the recording
    WaveHdr hdr;
    hdr.lpData = memory.data();
    hdr.dwBufferLength = 48;
    ASSERT_EQ(WaveInPrepareHeader(h, &hdr), kMmSysErrNoError);
    ASSERT_EQ(WaveInAddBuffer(h, &hdr), kMmSysErrNoError);
    ASSERT_EQ(WaveInStart(h), kMmSysErrNoError);
    // 12 frames at 48 kHz take a quarter of a millisecond: the first tick.
    ASSERT_EQ(WaitForSingleObject(ev, 0), kWaitObject0); // the open's signal
    // Filling is done by a real thread here, so this waits for the buffer's own signal, with 2
    // seconds as the limit.
    ASSERT_EQ(WaitForSingleObject(ev, 2000), kWaitObject0);
    EXPECT_EQ(WaveHdrFlags(hdr) & kWhdrDone, kWhdrDone);
    for (int i = 0; i < 12; ++i)
    {
        // Frame 5 is the first after the loop point and must read 1 again; frame 11 reads 2. Had
        // the half frame been kept, 0xEE bytes would appear and shift everything after them.
        EXPECT_EQ(memory[4 * i], 1 + i % 5) << i;
    }
    EXPECT_EQ(WaveInReset(h), kMmSysErrNoError);
    EXPECT_EQ(WaveInUnprepareHeader(h, &hdr), kMmSysErrNoError);
    EXPECT_EQ(WaveInClose(h), kMmSysErrNoError);
    WaveInReloadSources();
}

// A recording far shorter than what one tick is due, at rates up to the
// largest a format can name: the pacing thread hands over a second's worth
// at a time, and Stop must still return at once, not when it is all out.
TEST(FileDeviceTest, StopReturnsPromptlyAtAnyRate)
{
    // Stands in for the wave input layer. Deliver runs on the source's pacing thread while the
    // test reads the fields, hence the atomics. It expects the bytes of 0x1234 low byte first, in
    // whole samples.
    struct Sink final : WaveInSink
    {
        void Deliver(const uint8_t* data, size_t bytes) override
        {
            for (size_t i = 0; i < bytes; i += 2)
            {
                if (data[i] != 0x34 || data[i + 1] != 0x12)
                {
                    wrong = true;
                }
            }
            delivered += bytes;
        }
        std::atomic<uint64_t> delivered{0};
        std::atomic<bool> wrong{false};
    };
    testsupport::TempDir dir;
    // The largest rate is the last one whose byte rate still fits in 32 bits: 2147483647 × 2 =
    // 4294967294.
    for (uint32_t rate : {48000u, 200000000u, 2147483647u})
    {
        SCOPED_TRACE(rate);
        const std::string path = dir.File("one-frame.wav");
        ASSERT_TRUE(testwav::WritePcm16(path, 1, rate, std::vector<int16_t>{0x1234}));
        auto source = MakeFileWaveInSource(path);
        Sink sink;
        ASSERT_EQ(source->Open(Pcm(1, rate, 16), &sink), kMmSysErrNoError);
        ASSERT_EQ(source->Start(), kMmSysErrNoError);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto before = std::chrono::steady_clock::now();
        source->Stop();
        const auto took = std::chrono::steady_clock::now() - before;
        EXPECT_LT(took, std::chrono::milliseconds(1000));
        // Taken after Stop has returned, so the second reading 50 ms later must be equal; a thread
        // still running would have raised it.
        const uint64_t delivered = sink.delivered;
        EXPECT_GT(delivered, 0u);
        EXPECT_EQ(delivered % 2, 0u);
        EXPECT_FALSE(sink.wrong) << "every frame is the recording's one";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(sink.delivered, delivered) << "nothing after Stop";
        // The source was given the sink's address, and the sink is destroyed before the source at
        // the end of each pass, so the source is closed first.
        source->Close();
    }
}

// ---- ALSA ------------------------------------------------------------------

// ALSA's "null" device records silence without a sound card, so the capture
// thread, its hand-over and its stop run for real.
TEST(AlsaDeviceTest, NullDeviceFillsBuffersWithSilenceAndStops)
{
    if (!WaveInAlsaAvailable())
    {
        GTEST_SKIP() << "built without ALSA";
    }
    WaveInSetSources({MakeAlsaWaveInSource("null", "ALSA null")});
    const WaveFormatEx f = Pcm(1, 48000, 16);
    ASSERT_EQ(WaveInOpen(nullptr, 0, &f, nullptr, kWaveFormatQuery), kMmSysErrNoError);
    Event ev(false, false);
    HWaveIn h = nullptr;
    ASSERT_EQ(WaveInOpen(&h, 0, &f, &ev, kCallbackEvent), kMmSysErrNoError);
    // 960 bytes are 480 mono frames, or 10 ms at 48 kHz, so the four buffers hold 40 ms.
    Buffers b(4, 960);
    for (WaveHdr& hdr : b.headers)
    {
        // A non-zero fill, so that the zeros found later must have been written by the recording.
        std::fill(hdr.lpData, hdr.lpData + hdr.dwBufferLength, char{0x55});
        ASSERT_EQ(WaveInPrepareHeader(h, &hdr), kMmSysErrNoError);
        ASSERT_EQ(WaveInAddBuffer(h, &hdr), kMmSysErrNoError);
    }
    ASSERT_EQ(WaveInStart(h), kMmSysErrNoError);
    for (WaveHdr& hdr : b.headers)
    {
        // The flag decides, not the number of wake-ups: the auto-reset event can merge several
        // signals into one, and the first may still be the one from the open. Waiting exactly once
        // per buffer could therefore hang or end too early.
        while ((WaveHdrFlags(hdr) & kWhdrDone) == 0)
        {
            ASSERT_EQ(WaitForSingleObject(ev, 5000), kWaitObject0);
        }
        EXPECT_EQ(WaveHdrBytesRecorded(hdr), 960u);
        EXPECT_EQ(std::count(hdr.lpData, hdr.lpData + 960, 0), 960);
    }
    EXPECT_EQ(WaveInStop(h), kMmSysErrNoError);
    EXPECT_EQ(WaveInReset(h), kMmSysErrNoError);
    for (WaveHdr& hdr : b.headers)
    {
        EXPECT_EQ(WaveInUnprepareHeader(h, &hdr), kMmSysErrNoError);
    }
    EXPECT_EQ(WaveInClose(h), kMmSysErrNoError);
    WaveInReloadSources();
}
