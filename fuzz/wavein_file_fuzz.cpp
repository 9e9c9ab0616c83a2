// The wave input's file device on the input as the recording
// (EMWIN_WAVEIN names one file in a folder of this process's own). The
// format asked for is the one the input's first "fmt " bytes describe, so
// that readable recordings get as far as recording: open, two buffers,
// start, a few ticks of the device, stop, reset, close. Checked: a recording the device
// refuses to query is refused to open too; every returned buffer holds
// whole frames within its length; a recording the query takes opens, and
// the calls succeed in order on an open device.
#include "fuzz/FuzzCheck.h"
#include "platform/thread.h"
#include "platform/wait.h"
#include "platform/wavein.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace
{

struct Device
{
    testsupport::TempDir folder;
    std::string path = folder.File("recording.wav");
    testsupport::ScopedEnv variable{"EMWIN_WAVEIN", "file:" + path};
    Device() { plat::WaveInReloadSources(); }
};

Device& TheDevice()
{
    static Device device;
    return device;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_REQUIRE(f != nullptr);
    FUZZ_REQUIRE(size == 0 || std::fwrite(data, 1, size, f) == size);
    FUZZ_REQUIRE(std::fclose(f) == 0);
}

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// 16-bit PCM with the channels and rate of the first "fmt " bytes anywhere
// in the input (mono 48 kHz without them), made consistent.
plat::WaveFormatEx FormatToAsk(std::string_view text)
{
    plat::WaveFormatEx f;
    f.wFormatTag = plat::kWaveFormatPcm;
    f.nChannels = 1;
    f.nSamplesPerSec = 48000;
    f.wBitsPerSample = 16;
    const size_t at = text.find("fmt ");
    if (at != std::string_view::npos && at + 24 <= text.size())
    {
        const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + at + 8;
        f.nChannels = Le16(p + 2);
        f.nSamplesPerSec = Le32(p + 4);
    }
    f.nBlockAlign = static_cast<uint16_t>(f.nChannels * 2u);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Device& device = TheDevice();
    WriteFile(device.path, data, size);
    const plat::WaveFormatEx format =
        FormatToAsk(std::string_view(reinterpret_cast<const char*>(data), size));

    plat::WaveInCaps caps;
    FUZZ_REQUIRE(plat::WaveInGetDevCaps(0, &caps) == plat::kMmSysErrNoError);

    plat::Event event(false, false);
    plat::HWaveIn handle = nullptr;
    const plat::MmResult query =
        plat::WaveInOpen(nullptr, 0, &format, nullptr, plat::kWaveFormatQuery);
    const plat::MmResult opened =
        plat::WaveInOpen(&handle, 0, &format, &event, plat::kCallbackEvent);
    if (query != plat::kMmSysErrNoError)
    {
        FUZZ_REQUIRE(opened != plat::kMmSysErrNoError);
        return 0;
    }
    FUZZ_REQUIRE(opened == plat::kMmSysErrNoError);

    // Two buffers of a few frames, one of them not a whole number of frames.
    const uint32_t frame = format.nBlockAlign;
    std::vector<char> memory[2] = {std::vector<char>(4 * frame), std::vector<char>(3 * frame + 1)};
    plat::WaveHdr headers[2];
    for (int i = 0; i < 2; ++i)
    {
        headers[i].lpData = memory[i].data();
        headers[i].dwBufferLength = static_cast<uint32_t>(memory[i].size());
        FUZZ_REQUIRE(plat::WaveInPrepareHeader(handle, &headers[i]) == plat::kMmSysErrNoError);
        FUZZ_REQUIRE(plat::WaveInAddBuffer(handle, &headers[i]) == plat::kMmSysErrNoError);
    }
    FUZZ_REQUIRE(plat::WaveInStart(handle) == plat::kMmSysErrNoError);
    // A few of the device's 10 ms ticks, so that it paces on after the
    // buffers are full (what it records then is lost, as on a card).
    plat::Sleep(25);
    FUZZ_REQUIRE(plat::WaveInStop(handle) == plat::kMmSysErrNoError);
    FUZZ_REQUIRE(plat::WaveInReset(handle) == plat::kMmSysErrNoError);
    for (plat::WaveHdr& h : headers)
    {
        const uint32_t flags = plat::WaveHdrFlags(h);
        const uint32_t recorded = plat::WaveHdrBytesRecorded(h);
        FUZZ_REQUIRE((flags & plat::kWhdrDone) != 0 && (flags & plat::kWhdrInQueue) == 0);
        FUZZ_REQUIRE(recorded <= h.dwBufferLength && recorded % frame == 0);
        FUZZ_REQUIRE(plat::WaveInUnprepareHeader(handle, &h) == plat::kMmSysErrNoError);
    }
    FUZZ_REQUIRE(plat::WaveInClose(handle) == plat::kMmSysErrNoError);
    return 0;
}
