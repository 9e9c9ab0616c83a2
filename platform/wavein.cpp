/*
 * Implements the wave-input calls over a process-wide registry of capture sources and open
 * handles. A call on a handle is first looked up there, then runs under that handle's api lock.
 * Recorded bytes come the other way: the source calls Deliver on the device, which copies them
 * into the head of a queue of caller-owned headers, marks a full one done and signals the event.
 * The queue has its own lock, queueLock, taken after api and released before the source is started
 * or stopped, so delivery can go on meanwhile. A source driven by hand, for tests, closes the
 * code.
 */
#include "platform/wavein.h"
#include "platform/internal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

namespace plat
{

namespace
{

uint32_t LoadFlags(const WaveHdr& header)
{
    // The acquire load pairs with the release store in StoreFlags: whoever sees kWhdrDone also
    // sees the samples and the byte count written before it. The const_cast is there because
    // atomic_ref needs a non-const object; nothing is written.
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(header.dwFlags))
        .load(std::memory_order_acquire);
}

void StoreFlags(WaveHdr& header, uint32_t flags)
{
    std::atomic_ref<uint32_t>(header.dwFlags).store(flags, std::memory_order_release);
}

class BrokenSource final : public WaveInSource
{
public:
    BrokenSource(std::string productName, std::string entry, std::string reason)
        : m_productName(std::move(productName)), m_entry(std::move(entry)),
          m_reason(std::move(reason))
    {
    }
    std::string ProductName() const override { return m_productName; }
    MmResult Supports(const WaveFormatEx&) override { return Fail(); }
    MmResult Open(const WaveFormatEx&, WaveInSink*) override { return Fail(); }
    // Needs no message: Open always fails, so WaveInOpen never hands out a handle through which
    // this could be reached.
    MmResult Start() override { return kMmSysErrNoDriver; }
    void Stop() override {}
    void Close() override {}

private:
    MmResult Fail()
    {
        std::fprintf(stderr, "wavein: %s: %s\n", m_entry.c_str(), m_reason.c_str());
        return kMmSysErrNoDriver;
    }
    std::string m_productName;
    std::string m_entry;
    std::string m_reason;
};

// lock guards all three members. It is not recursive, so nothing called while it is held may come
// back through a function that takes it.
struct Registry
{
    std::mutex lock;
    // Empty optional means not read yet; an empty list is a valid answer (no devices) and is not
    // read again.
    std::optional<WaveInSourceList> sources;
    std::set<WaveInDevice*> handles;
    // Sources reserved by WaveInOpen, by address. The shared_ptr in the opener and then in the
    // device keeps each address valid while it is listed.
    std::set<WaveInSource*> openSources;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

// The device list, read from the environment on first use. r.lock held.
const WaveInSourceList& SourcesLocked(Registry& r)
{
    if (!r.sources)
    {
        r.sources = WaveInSourcesFromEnvironment();
    }
    return *r.sources;
}

// Returns an owning copy, so the source survives WaveInSetSources replacing the list once the lock
// is released. An id past the end gives null: with two devices, ids 0 and 1 are valid and 2 is
// not.
std::shared_ptr<WaveInSource> SourceAt(uint32_t deviceId)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    const WaveInSourceList& sources = SourcesLocked(r);
    return deviceId < sources.size() ? sources[deviceId] : nullptr;
}

// Compares the pointer only and never dereferences it, so a closed or null handle can be refused.
bool IsLive(HWaveIn handle)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    return handle != nullptr && r.handles.count(handle) != 0;
}

} // namespace

// The object behind an HWAVEIN.
struct WaveInDevice final : public WaveInSink
{
    std::shared_ptr<WaveInSource> source;
    // WaveInOpen admits only consistent formats, so nBlockAlign is at least 1 and the divisions by
    // it are defined.
    WaveFormatEx format;
    // Borrowed: the caller keeps the event alive until WaveInClose has returned.
    Event* event = nullptr;

    std::mutex api; // one call on the handle at a time

    std::mutex queueLock; // guards what Deliver touches
    // Headers and their data belong to the caller and must stay in place, with length and byte
    // count untouched, until they leave the queue.
    std::deque<WaveHdr*> queue;
    bool started = false;
    uint64_t positionBytes = 0; // recorded into buffers since open or reset

    // Only whole frames go into a buffer, as a card's DMA does.
    uint32_t Usable(const WaveHdr& h) const
    {
        // With 4-byte frames a 1001-byte buffer takes 1000 bytes, and a 3-byte buffer takes 0.
        return h.dwBufferLength - h.dwBufferLength % format.nBlockAlign;
    }

    bool Queued(const WaveHdr* h) const
    {
        return std::find(queue.begin(), queue.end(), h) != queue.end();
    }

    // Hands the head buffer back. queueLock held.
    void CompleteHead()
    {
        WaveHdr* h = queue.front();
        queue.pop_front();
        // One store swaps both bits, so no reader sees a header both queued and done. From here on
        // the application may reuse the header, so nothing below touches it.
        StoreFlags(*h, (LoadFlags(*h) & ~kWhdrInQueue) | kWhdrDone);
        if (event != nullptr)
        {
            // Signalled after the flags, so a woken waiter finds the buffer done. Several
            // completions can merge into one wake-up, so the waiter should check every header it
            // has queued.
            event->Set();
        }
    }

    // One chunk may span buffers: 10 bytes meeting buffers of 4 and 8 complete the first and leave
    // 6 bytes in the second, which stays at the head for the next call.
    void Deliver(const uint8_t* data, size_t bytes) override
    {
        std::lock_guard<std::mutex> g(queueLock);
        // Drops chunks that arrive after StopLocked has cleared started but before the source has
        // really stopped.
        if (!started)
        {
            return;
        }
        while (bytes > 0 && !queue.empty())
        {
            WaveHdr* h = queue.front();
            uint32_t usable = Usable(*h);
            // Cannot wrap: the count starts at 0 in WaveInAddBuffer, and a header leaves the queue
            // as soon as it reaches usable.
            uint32_t room = usable - h->dwBytesRecorded;
            size_t n = std::min<size_t>(room, bytes);
            // A buffer too small for one frame comes back empty at once
            // rather than holding up every buffer behind it.
            std::memcpy(h->lpData + h->dwBytesRecorded, data, n);
            h->dwBytesRecorded += static_cast<uint32_t>(n);
            positionBytes += n;
            data += n;
            bytes -= n;
            if (h->dwBytesRecorded == usable)
            {
                CompleteHead();
            }
        }
        // What is left found no buffer: lost, as on a card that ran dry.
    }

    // api held. Stops the source and returns a partly filled head buffer.
    void StopLocked()
    {
        bool wasStarted;
        {
            // The lock must be released before source->Stop, which waits for a running Deliver;
            // that Deliver may itself be waiting for queueLock, and holding it here would
            // deadlock.
            std::lock_guard<std::mutex> g(queueLock);
            wasStarted = started;
            started = false;
        }
        if (wasStarted)
        {
            source->Stop();
        }
        std::lock_guard<std::mutex> g(queueLock);
        // No Deliver can run any more, so the count is final. Buffers fill in order, so only the
        // head can be partly filled.
        if (!queue.empty() && queue.front()->dwBytesRecorded > 0)
        {
            CompleteHead();
        }
    }
};

namespace
{

// Runs f on a live handle under its call lock.
template <typename F> MmResult WithHandle(HWaveIn handle, F f)
{
    // Must come before handle->api is touched, because the mutex lives inside the device and is
    // gone once that is deleted.
    if (!IsLive(handle))
    {
        return kMmSysErrInvalHandle;
    }
    std::lock_guard<std::mutex> g(handle->api);
    return f(*handle);
}

} // namespace

uint32_t WaveHdrFlags(const WaveHdr& header)
{
    return LoadFlags(header);
}

// The flags are loaded only for their acquire ordering. The count is final once kWhdrDone is set;
// until then Deliver may still add to it.
uint32_t WaveHdrBytesRecorded(const WaveHdr& header)
{
    (void)LoadFlags(header);
    return header.dwBytesRecorded;
}

bool IsConsistentPcmFormat(const WaveFormatEx& f)
{
    if (f.wFormatTag != kWaveFormatPcm || f.nChannels == 0 || f.nSamplesPerSec == 0)
    {
        return false;
    }
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16 && f.wBitsPerSample != 24 &&
        f.wBitsPerSample != 32)
    {
        return false;
    }
    // Computed in 64 bits so an oversized product cannot wrap into a match: 65535 channels of 32
    // bits give 262140, which no 16-bit nBlockAlign equals. Stereo 16-bit at 44100 Hz gives 4 and
    // 176400.
    uint64_t align = uint64_t{f.nChannels} * f.wBitsPerSample / 8;
    return f.nBlockAlign == align && f.nAvgBytesPerSec == uint64_t{f.nSamplesPerSec} * align;
}

WaveInSourceList WaveInSourcesFromEnvironment()
{
    const char* env = std::getenv("EMWIN_WAVEIN");
    // Only an unset variable falls back to ALSA; one that is set but holds no entries means no
    // devices.
    if (env == nullptr)
    {
        return AlsaCaptureSources();
    }
    WaveInSourceList list;
    std::string_view rest(env);
    while (!rest.empty())
    {
        size_t semi = rest.find(';');
        std::string_view entry = internal::TrimBlanks(rest.substr(0, semi));
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        // Empty entries take no device number: "file:a.wav;;alsa:default" gives devices 0 and 1.
        if (entry.empty())
        {
            continue;
        }
        if (entry.substr(0, 5) == "file:")
        {
            list.push_back(MakeFileWaveInSource(std::string(entry.substr(5))));
        }
        else if (entry.substr(0, 5) == "alsa:")
        {
            std::string name(entry.substr(5));
            list.push_back(MakeAlsaWaveInSource(name, "ALSA " + name));
        }
        else
        {
            list.push_back(
                MakeBrokenWaveInSource(std::string(entry), std::string(entry),
                                       "unknown kind of device (use file:PATH or alsa:NAME)"));
        }
    }
    return list;
}

std::shared_ptr<WaveInSource> MakeBrokenWaveInSource(std::string productName, std::string entry,
                                                     std::string reason)
{
    return std::make_shared<BrokenSource>(std::move(productName), std::move(entry),
                                          std::move(reason));
}

// The new list counts as loaded, so the environment is not consulted until WaveInReloadSources.
void WaveInSetSources(WaveInSourceList sources)
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    r.sources = std::move(sources);
}

void WaveInReloadSources()
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    r.sources.reset();
}

uint32_t WaveInGetNumDevs()
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    return static_cast<uint32_t>(SourcesLocked(r).size());
}

MmResult WaveInGetDevCaps(uint32_t deviceId, WaveInCaps* caps)
{
    if (caps == nullptr)
    {
        return kMmSysErrInvalParam;
    }
    std::shared_ptr<WaveInSource> source = SourceAt(deviceId);
    if (!source)
    {
        return kMmSysErrBadDeviceId;
    }
    *caps = WaveInCaps{};
    std::string name = source->ProductName();
    // Copies at most 31 bytes; the zeroed structure supplies the terminator.
    std::memcpy(caps->szPname, name.data(), std::min(name.size(), kMaxProductName - 1));
    caps->wChannels = 2;
    return kMmSysErrNoError;
}

MmResult WaveInOpen(HWaveIn* handle, uint32_t deviceId, const WaveFormatEx* format,
                    Event* callbackEvent, uint32_t flags)
{
    const bool query = (flags & kWaveFormatQuery) != 0;
    // Whatever remains besides the query bit must be exactly one of the two callback kinds, so any
    // other flag is refused.
    const uint32_t callback = flags & ~kWaveFormatQuery;
    if (callback != kCallbackNull && callback != kCallbackEvent)
    {
        return kMmSysErrInvalFlag;
    }
    if (format == nullptr || (!query && handle == nullptr) ||
        (!query && callback == kCallbackEvent && callbackEvent == nullptr))
    {
        return kMmSysErrInvalParam;
    }
    std::shared_ptr<WaveInSource> source = SourceAt(deviceId);
    if (!source)
    {
        return kMmSysErrBadDeviceId;
    }
    if (!IsConsistentPcmFormat(*format))
    {
        return kWavErrBadFormat;
    }
    // Answered without looking at openSources, so a query works even while the device is open.
    if (query)
    {
        return source->Supports(*format);
    }
    Registry& r = TheRegistry();
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (r.openSources.count(source.get()) != 0)
        {
            return kMmSysErrAllocated;
        }
        // Reserves the source before opening it. The lock can then be dropped during Open, so a
        // slow device does not block other calls, while a second opener gets kMmSysErrAllocated.
        r.openSources.insert(source.get());
    }
    auto device = std::make_unique<WaveInDevice>();
    device->source = source;
    device->format = *format;
    device->event = callback == kCallbackEvent ? callbackEvent : nullptr;
    // The device is filled in first because the source receives it as its sink. If Open fails the
    // device is destroyed on return, so the source must not keep the pointer.
    MmResult result = source->Open(*format, device.get());
    std::lock_guard<std::mutex> g(r.lock);
    if (result != kMmSysErrNoError)
    {
        r.openSources.erase(source.get());
        return result;
    }
    *handle = device.release();
    r.handles.insert(*handle);
    if ((*handle)->event != nullptr)
    {
        (*handle)->event->Set(); // WIM_OPEN
    }
    return kMmSysErrNoError;
}

MmResult WaveInPrepareHeader(HWaveIn handle, WaveHdr* header)
{
    return WithHandle(handle,
                      [header](WaveInDevice&)
                      {
                          if (header == nullptr || header->lpData == nullptr ||
                              header->dwBufferLength == 0)
                          {
                              return kMmSysErrInvalParam;
                          }
                          StoreFlags(*header, LoadFlags(*header) | kWhdrPrepared);
                          return kMmSysErrNoError;
                      });
}

MmResult WaveInUnprepareHeader(HWaveIn handle, WaveHdr* header)
{
    return WithHandle(handle,
                      [header](WaveInDevice& d)
                      {
                          if (header == nullptr)
                          {
                              return kMmSysErrInvalParam;
                          }
                          std::lock_guard<std::mutex> g(d.queueLock);
                          if (d.Queued(header))
                          {
                              return kWavErrStillPlaying;
                          }
                          StoreFlags(*header, LoadFlags(*header) & ~kWhdrPrepared);
                          return kMmSysErrNoError;
                      });
}

MmResult WaveInAddBuffer(HWaveIn handle, WaveHdr* header)
{
    return WithHandle(handle,
                      [header](WaveInDevice& d)
                      {
                          if (header == nullptr || header->lpData == nullptr)
                          {
                              return kMmSysErrInvalParam;
                          }
                          std::lock_guard<std::mutex> g(d.queueLock);
                          if (d.Queued(header))
                          {
                              return kWavErrStillPlaying;
                          }
                          uint32_t flags = LoadFlags(*header);
                          if ((flags & kWhdrPrepared) == 0)
                          {
                              return kWavErrUnprepared;
                          }
                          // Deliver writes at this offset and StopLocked takes a non-zero count
                          // for a partly filled buffer, so a reused header has to start at 0.
                          header->dwBytesRecorded = 0;
                          StoreFlags(*header, (flags | kWhdrInQueue) & ~kWhdrDone);
                          d.queue.push_back(header);
                          return kMmSysErrNoError;
                      });
}

MmResult WaveInStart(HWaveIn handle)
{
    return WithHandle(handle,
                      [](WaveInDevice& d)
                      {
                          {
                              std::lock_guard<std::mutex> g(d.queueLock);
                              if (d.started)
                              {
                                  return kMmSysErrNoError;
                              }
                              // Set before source->Start because the source may deliver before
                              // Start returns, and Deliver would discard that data. A failed start
                              // undoes it, so a later call tries again.
                              d.started = true;
                          }
                          MmResult result = d.source->Start();
                          if (result != kMmSysErrNoError)
                          {
                              std::lock_guard<std::mutex> g(d.queueLock);
                              d.started = false;
                          }
                          return result;
                      });
}

MmResult WaveInStop(HWaveIn handle)
{
    return WithHandle(handle,
                      [](WaveInDevice& d)
                      {
                          d.StopLocked();
                          return kMmSysErrNoError;
                      });
}

MmResult WaveInReset(HWaveIn handle)
{
    return WithHandle(handle,
                      [](WaveInDevice& d)
                      {
                          d.StopLocked();
                          std::lock_guard<std::mutex> g(d.queueLock);
                          // StopLocked has already returned a partly filled head, so the headers
                          // left here go back in queue order with 0 bytes recorded.
                          while (!d.queue.empty())
                          {
                              d.CompleteHead();
                          }
                          d.positionBytes = 0;
                          return kMmSysErrNoError;
                      });
}

MmResult WaveInGetPosition(HWaveIn handle, MmTime* time)
{
    return WithHandle(handle,
                      [time](WaveInDevice& d)
                      {
                          if (time == nullptr)
                          {
                              return kMmSysErrInvalParam;
                          }
                          std::lock_guard<std::mutex> g(d.queueLock);
                          if (time->wType == kTimeBytes)
                          {
                              time->value = static_cast<uint32_t>(d.positionBytes);
                          }
                          else
                          {
                              // Unsupported forms fall back to samples, as Windows falls back
                              // to a form the driver has.
                              time->wType = kTimeSamples;
                              // Divides in 64 bits and then keeps the low 32: 176400 bytes of
                              // 4-byte frames give 44100. An incomplete frame is not counted.
                              time->value =
                                  static_cast<uint32_t>(d.positionBytes / d.format.nBlockAlign);
                          }
                          return kMmSysErrNoError;
                      });
}

// Does not use WithHandle, whose guard would unlock api after the device holding it was deleted.
// The inner block releases api first.
MmResult WaveInClose(HWaveIn handle)
{
    if (!IsLive(handle))
    {
        return kMmSysErrInvalHandle;
    }
    {
        std::lock_guard<std::mutex> g(handle->api);
        {
            std::lock_guard<std::mutex> q(handle->queueLock);
            // Checked before stopping, so a refused close leaves the recording running.
            if (!handle->queue.empty())
            {
                return kWavErrStillPlaying;
            }
        }
        handle->StopLocked();
        handle->source->Close();
        if (handle->event != nullptr)
        {
            handle->event->Set(); // WIM_CLOSE
        }
    }
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    r.handles.erase(handle);
    // Comes after source->Close, so a new open cannot reach a source that is still closing.
    r.openSources.erase(handle->source.get());
    delete handle;
    return kMmSysErrNoError;
}

// ---- Simulated driver ------------------------------------------------------

SimulatedWaveIn::SimulatedWaveIn(std::string name) : m_name(std::move(name)) {}

void SimulatedWaveIn::RefuseFormats(bool refuse)
{
    m_refuse = refuse;
}
void SimulatedWaveIn::FailOpen(MmResult code)
{
    m_openResult = code;
}
bool SimulatedWaveIn::IsOpen() const
{
    return m_open;
}
bool SimulatedWaveIn::IsStarted() const
{
    return m_started;
}
uint64_t SimulatedWaveIn::BytesRecorded() const
{
    return m_bytes;
}

MmResult SimulatedWaveIn::Supports(const WaveFormatEx& format)
{
    return m_refuse || !IsConsistentPcmFormat(format) ? kWavErrBadFormat : kMmSysErrNoError;
}

MmResult SimulatedWaveIn::Open(const WaveFormatEx& format, WaveInSink* sink)
{
    // The format is checked first, so a refused format hides an error set by FailOpen.
    if (MmResult r = Supports(format); r != kMmSysErrNoError)
    {
        return r;
    }
    if (m_openResult != kMmSysErrNoError)
    {
        return m_openResult;
    }
    m_format = format;
    m_sink = sink;
    m_open = true;
    return kMmSysErrNoError;
}

MmResult SimulatedWaveIn::Start()
{
    m_started = true;
    // Restarts the pattern at byte 0. The position kept by the device is not reset here, so the
    // two differ after a stop and restart.
    m_bytes = 0;
    return kMmSysErrNoError;
}

// Has nothing to wait for, since Deliver runs only inside Advance; a test must therefore not call
// the two at the same time.
void SimulatedWaveIn::Stop()
{
    m_started = false;
}

void SimulatedWaveIn::Close()
{
    m_started = false;
    m_open = false;
    m_sink = nullptr;
}

void SimulatedWaveIn::Advance(uint32_t frames)
{
    if (!m_started || m_sink == nullptr)
    {
        return;
    }
    uint64_t bytes = uint64_t{frames} * m_format.nBlockAlign;
    m_scratch.resize(4096);
    while (bytes > 0)
    {
        // Sends chunks of at most 4096 bytes: 1500 frames of 4 bytes go out as 4096 and 1904. A
        // chunk may end inside a frame, which Deliver accepts because it counts bytes.
        size_t n = std::min<uint64_t>(bytes, m_scratch.size());
        for (size_t i = 0; i < n; ++i)
        {
            m_scratch[i] = PatternByte(m_bytes + i);
        }
        m_sink->Deliver(m_scratch.data(), n);
        // Counts bytes even when no buffer took them, so lost data shows up as a jump in the
        // pattern.
        m_bytes += n;
        bytes -= n;
    }
}

} // namespace plat
