#pragma once
// Stand-in for the Windows waveform-audio input calls (waveInGetNumDevs,
// waveInGetDevCaps, waveInOpen with WAVE_FORMAT_QUERY or CALLBACK_EVENT,
// waveInPrepareHeader, waveInUnprepareHeader, waveInAddBuffer, waveInStart,
// waveInStop, waveInReset, waveInClose, waveInGetPosition).
//
// Which devices exist comes from the environment variable EMWIN_WAVEIN, read
// the first time a device is asked for: entries separated by ';', each
// "file:PATH" (a 16-bit PCM WAV recording played at real-time pace, looping at
// its end) or "alsa:NAME" (an ALSA capture PCM such as "default" or
// "hw:1,0"). Without the variable the devices are the machine's ALSA capture
// devices ("plughw:C,D" for every card C and capture device D), or none when
// the build has no ALSA. An entry that cannot work (unknown kind, unreadable
// or unsuitable file) still takes its device number, so the numbers of the
// others stay put; opening it fails and says why on standard error.
//
// Semantics kept from Windows: the device fills queued buffers in queue order,
// marks each finished one WHDR_DONE (and no longer WHDR_INQUEUE) and signals
// the event given to open; the event is also signalled on open and on close.
// Stop returns the buffer being filled when it holds data and leaves the empty
// ones queued; Reset stops and returns every queued buffer marked done, and
// sets the position back to 0; Close fails with WAVERR_STILLPLAYING while
// buffers are queued; Unprepare fails the same way for a queued header. When
// no buffer is queued, recorded samples are lost, as with a real card.
// Differences from Windows: adding a header that is already queued fails
// with WAVERR_STILLPLAYING instead of corrupting the queue; only
// CALLBACK_EVENT (or no callback) is supported; positions are in samples
// (TIME_SAMPLES) or bytes only; the product name is at most 31 characters.
//
// The device writes a header's dwFlags and dwBytesRecorded from its own
// thread; read them with WaveHdrFlags / WaveHdrBytesRecorded, which order the
// read after the device's writes to the buffer.
#include "platform/wait.h"
#include "platform/wave_format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat
{

using MmResult = uint32_t;

// Result codes (values as on Windows).
constexpr MmResult kMmSysErrNoError = 0;     // MMSYSERR_NOERROR
constexpr MmResult kMmSysErrError = 1;       // MMSYSERR_ERROR
constexpr MmResult kMmSysErrBadDeviceId = 2; // MMSYSERR_BADDEVICEID
constexpr MmResult kMmSysErrAllocated = 4;   // MMSYSERR_ALLOCATED
constexpr MmResult kMmSysErrInvalHandle = 5; // MMSYSERR_INVALHANDLE
constexpr MmResult kMmSysErrNoDriver = 6;    // MMSYSERR_NODRIVER
constexpr MmResult kMmSysErrNoMem = 7;       // MMSYSERR_NOMEM
constexpr MmResult kMmSysErrInvalFlag = 10;  // MMSYSERR_INVALFLAG
constexpr MmResult kMmSysErrInvalParam = 11; // MMSYSERR_INVALPARAM
constexpr MmResult kWavErrBadFormat = 32;    // WAVERR_BADFORMAT
constexpr MmResult kWavErrStillPlaying = 33; // WAVERR_STILLPLAYING
constexpr MmResult kWavErrUnprepared = 34;   // WAVERR_UNPREPARED

// waveInOpen flags.
constexpr uint32_t kWaveFormatQuery = 0x00000001; // WAVE_FORMAT_QUERY
constexpr uint32_t kCallbackNull = 0x00000000;    // CALLBACK_NULL
constexpr uint32_t kCallbackEvent = 0x00050000;   // CALLBACK_EVENT

// WAVEHDR.dwFlags.
constexpr uint32_t kWhdrDone = 0x00000001;     // WHDR_DONE
constexpr uint32_t kWhdrPrepared = 0x00000002; // WHDR_PREPARED
constexpr uint32_t kWhdrInQueue = 0x00000010;  // WHDR_INQUEUE

// MMTIME.wType.
constexpr uint32_t kTimeSamples = 0x0002; // TIME_SAMPLES
constexpr uint32_t kTimeBytes = 0x0004;   // TIME_BYTES

constexpr size_t kMaxProductName = 32;    // MAXPNAMELEN, terminator included

// WAVEFORMATEX.
struct WaveFormatEx
{
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
};

// WAVEHDR.
struct WaveHdr
{
    char* lpData = nullptr;
    uint32_t dwBufferLength = 0;
    uint32_t dwBytesRecorded = 0;
    uintptr_t dwUser = 0;
    uint32_t dwFlags = 0;
    uint32_t dwLoops = 0;
    WaveHdr* lpNext = nullptr;
    uintptr_t reserved = 0;
};

// WAVEINCAPS (the fields the system reads).
struct WaveInCaps
{
    uint16_t wMid = 0;
    uint16_t wPid = 0;
    uint32_t vDriverVersion = 0;
    char szPname[kMaxProductName] = {};
    uint32_t dwFormats = 0;
    uint16_t wChannels = 0;
};

// MMTIME with the sample and byte forms.
struct MmTime
{
    uint32_t wType = kTimeSamples;
    uint32_t value = 0; // u.sample or u.cb
};

uint32_t WaveHdrFlags(const WaveHdr& header);
uint32_t WaveHdrBytesRecorded(const WaveHdr& header);

// A PCM format is consistent when its tag is PCM, it has at least one channel,
// a rate above 0, 8, 16, 24 or 32 bits, nBlockAlign = channels x bits / 8 and
// nAvgBytesPerSec = rate x nBlockAlign. No device takes an inconsistent one.
bool IsConsistentPcmFormat(const WaveFormatEx& format);

struct WaveInDevice;
using HWaveIn = WaveInDevice*;

uint32_t WaveInGetNumDevs();
MmResult WaveInGetDevCaps(uint32_t deviceId, WaveInCaps* caps);
// With kWaveFormatQuery only asks whether the device takes the format (handle
// may be null). Else opens it; with kCallbackEvent the event is signalled as
// the header says.
MmResult WaveInOpen(HWaveIn* handle, uint32_t deviceId, const WaveFormatEx* format,
                    Event* callbackEvent, uint32_t flags);
MmResult WaveInPrepareHeader(HWaveIn handle, WaveHdr* header);
MmResult WaveInUnprepareHeader(HWaveIn handle, WaveHdr* header);
MmResult WaveInAddBuffer(HWaveIn handle, WaveHdr* header);
MmResult WaveInStart(HWaveIn handle);
MmResult WaveInStop(HWaveIn handle);
MmResult WaveInReset(HWaveIn handle);
MmResult WaveInClose(HWaveIn handle);
MmResult WaveInGetPosition(HWaveIn handle, MmTime* time);

// ---- Behind the calls: capture sources -----------------------------------

// Where a source puts what it records. Deliver may be called from any
// thread, but only between the source's Start and the return of its Stop.
class WaveInSink
{
public:
    virtual void Deliver(const uint8_t* data, size_t bytes) = 0;

protected:
    ~WaveInSink() = default;
};

// One capture device. The calls above serialise the calls they make to it.
class WaveInSource
{
public:
    virtual ~WaveInSource() = default;
    virtual std::string ProductName() const = 0;
    // kMmSysErrNoError when the device can record this (consistent) format.
    virtual MmResult Supports(const WaveFormatEx& format) = 0;
    virtual MmResult Open(const WaveFormatEx& format, WaveInSink* sink) = 0;
    virtual MmResult Start() = 0;
    // Returns once no Deliver is running and none will come before Start.
    virtual void Stop() = 0;
    virtual void Close() = 0;
};

using WaveInSourceList = std::vector<std::shared_ptr<WaveInSource>>;

// The devices EMWIN_WAVEIN (or its absence) names, built afresh.
WaveInSourceList WaveInSourcesFromEnvironment();
// Replaces the device list (tests). Devices that are open keep working until
// they are closed.
void WaveInSetSources(WaveInSourceList sources);
// Forgets the list, so the next call reads EMWIN_WAVEIN again.
void WaveInReloadSources();

// Backings.
std::shared_ptr<WaveInSource> MakeFileWaveInSource(const std::string& path);
std::shared_ptr<WaveInSource> MakeAlsaWaveInSource(const std::string& pcmName,
                                                   const std::string& productName);
// A device that cannot work: it keeps its number in the list, and every
// Supports and Open fails, saying "wavein: ENTRY: REASON" on standard error.
std::shared_ptr<WaveInSource> MakeBrokenWaveInSource(std::string productName, std::string entry,
                                                     std::string reason);
// The ALSA capture devices of this machine; empty without ALSA.
WaveInSourceList AlsaCaptureSources();
bool WaveInAlsaAvailable();

// ---- The simulated driver for tests ---------------------------------------

// A device driven by a manual clock: nothing is recorded until Advance is
// called, on the caller's thread. Recorded bytes follow a known pattern, byte
// n of the recording since the last Start being n % 251, so a test can tell
// where each buffer's bytes came from. Faults can be injected.
class SimulatedWaveIn final : public WaveInSource
{
public:
    explicit SimulatedWaveIn(std::string name = "Simulated input");

    static uint8_t PatternByte(uint64_t n) { return static_cast<uint8_t>(n % 251); }

    // Records frames sample frames of the open format now (only while started).
    void Advance(uint32_t frames);
    // Formats refused by Supports/Open: all (true) or none (false). A format
    // that is not consistent is always refused.
    void RefuseFormats(bool refuse);
    // The result of the next opens (0: they succeed).
    void FailOpen(MmResult code);

    bool IsOpen() const;
    bool IsStarted() const;
    uint64_t BytesRecorded() const; // since the last Start

    std::string ProductName() const override { return m_name; }
    MmResult Supports(const WaveFormatEx& format) override;
    MmResult Open(const WaveFormatEx& format, WaveInSink* sink) override;
    MmResult Start() override;
    void Stop() override;
    void Close() override;

private:
    std::string m_name;
    bool m_refuse = false;
    MmResult m_openResult = kMmSysErrNoError;
    bool m_open = false;
    bool m_started = false;
    WaveFormatEx m_format;
    WaveInSink* m_sink = nullptr;
    uint64_t m_bytes = 0;
    std::vector<uint8_t> m_scratch;
};

} // namespace plat
