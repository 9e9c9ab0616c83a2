// The file device: a 16-bit PCM WAV recording played into the capture
// buffers at the pace its sample rate gives, starting again at its first
// sample when its end is reached, so the receiver runs without a sound card.
#include "platform/wavein.h"

#include "platform/error_text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace plat
{

namespace
{

uint32_t Le32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

struct WavLayout
{
    WaveFormatEx format;
    uint64_t dataOffset = 0;
    uint64_t dataBytes = 0; // whole frames only
};

bool ReadAt(int fd, uint64_t offset, uint8_t* dst, size_t n)
{
    while (n > 0)
    {
        ssize_t got = pread(fd, dst, n, static_cast<off_t>(offset));
        if (got <= 0)
        {
            return false;
        }
        dst += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

// Finds the "fmt " and "data" chunks. Every size is checked against the
// file, so a damaged header gives an error text, never a read out of bounds.
std::string ParseWav(int fd, WavLayout* out)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
    {
        return FormatSystemError(static_cast<uint32_t>(errno));
    }
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    uint8_t riff[12];
    if (fileSize < 12 || !ReadAt(fd, 0, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
    {
        return "not a RIFF WAVE file";
    }
    bool haveFormat = false;
    bool haveData = false;
    uint64_t pos = 12;
    while (pos + 8 <= fileSize && !(haveFormat && haveData))
    {
        uint8_t head[8];
        if (!ReadAt(fd, pos, head, 8))
        {
            break;
        }
        const uint64_t size = Le32(head + 4);
        const uint64_t body = pos + 8;
        if (std::memcmp(head, "fmt ", 4) == 0)
        {
            uint8_t f[16];
            if (size < 16 || body + 16 > fileSize || !ReadAt(fd, body, f, 16))
            {
                return "format chunk too short";
            }
            out->format.wFormatTag = Le16(f);
            out->format.nChannels = Le16(f + 2);
            out->format.nSamplesPerSec = Le32(f + 4);
            out->format.nAvgBytesPerSec = Le32(f + 8);
            out->format.nBlockAlign = Le16(f + 12);
            out->format.wBitsPerSample = Le16(f + 14);
            haveFormat = true;
        }
        else if (std::memcmp(head, "data", 4) == 0)
        {
            out->dataOffset = body;
            // A recording cut short keeps what it has.
            out->dataBytes = std::min(size, fileSize - body);
            haveData = true;
        }
        pos = body + size + (size & 1);
    }
    if (!haveFormat)
    {
        return "no format chunk";
    }
    if (!haveData)
    {
        return "no data chunk";
    }
    const WaveFormatEx& f = out->format;
    if (f.wFormatTag != kWaveFormatPcm || f.wBitsPerSample != 16)
    {
        return "not 16-bit PCM";
    }
    if (!IsConsistentPcmFormat(f))
    {
        return "inconsistent format block";
    }
    out->dataBytes -= out->dataBytes % f.nBlockAlign;
    if (out->dataBytes == 0)
    {
        return "no samples";
    }
    return {};
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class FileSource final : public WaveInSource
{
public:
    explicit FileSource(std::string path) : m_path(std::move(path)) {}
    ~FileSource() override
    {
        Stop();
        Close();
    }

    std::string ProductName() const override { return "File " + BaseName(m_path); }

    MmResult Supports(const WaveFormatEx& format) override
    {
        int fd = -1;
        WavLayout layout;
        const MmResult r = OpenMatching(format, &fd, &layout);
        if (r == kMmSysErrNoError)
        {
            close(fd);
        }
        return r;
    }

    MmResult Open(const WaveFormatEx& format, WaveInSink* sink) override
    {
        int fd = -1;
        WavLayout layout;
        if (const MmResult r = OpenMatching(format, &fd, &layout); r != kMmSysErrNoError)
        {
            return r;
        }
        m_fd = fd;
        m_layout = layout;
        m_sink = sink;
        m_readPos = 0;
        m_readFailed = false;
        // Up to 64 KiB at a time, so capture itself allocates nothing.
        m_scratch.assign(65536 - 65536 % layout.format.nBlockAlign, 0);
        LoadShortRecording();
        return kMmSysErrNoError;
    }

    MmResult Start() override
    {
        if (m_fd < 0)
        {
            return kMmSysErrInvalHandle;
        }
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_stop = false;
        }
        m_thread = std::thread([this] { Pace(); });
        return kMmSysErrNoError;
    }

    void Stop() override
    {
        if (!m_thread.joinable())
        {
            return;
        }
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    void Close() override
    {
        Stop();
        if (m_fd >= 0)
        {
            close(m_fd);
            m_fd = -1;
        }
        m_sink = nullptr;
    }

private:
    // Opens the recording when it holds this format; the descriptor is then
    // the caller's to close.
    MmResult OpenMatching(const WaveFormatEx& format, int* fd, WavLayout* layout)
    {
        *fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (*fd < 0)
        {
            std::fprintf(stderr, "wavein: file:%s: %s\n", m_path.c_str(),
                         FormatSystemError(static_cast<uint32_t>(errno)).c_str());
            return kMmSysErrNoDriver;
        }
        MmResult r = kMmSysErrNoError;
        if (std::string error = ParseWav(*fd, layout); !error.empty())
        {
            std::fprintf(stderr, "wavein: file:%s: %s\n", m_path.c_str(), error.c_str());
            r = kMmSysErrNoDriver;
        }
        else
        {
            r = Matches(*layout, format);
        }
        if (r != kMmSysErrNoError)
        {
            close(*fd);
            *fd = -1;
        }
        return r;
    }

    static MmResult Matches(const WavLayout& layout, const WaveFormatEx& format)
    {
        const WaveFormatEx& own = layout.format;
        bool same = format.nChannels == own.nChannels &&
                    format.nSamplesPerSec == own.nSamplesPerSec &&
                    format.wBitsPerSample == own.wBitsPerSample;
        return same ? kMmSysErrNoError : kWavErrBadFormat;
    }

    // A recording shorter than a scratch buffer would cost one read per
    // round (one per frame for a one-frame file): it is held in memory
    // instead, repeated until any request is one copy from any position.
    void LoadShortRecording()
    {
        m_loop.clear();
        const uint64_t period = m_layout.dataBytes;
        if (period >= m_scratch.size())
        {
            return;
        }
        std::vector<uint8_t> once(static_cast<size_t>(period));
        if (!ReadAt(m_fd, m_layout.dataOffset, once.data(), once.size()))
        {
            return; // the reads below report it
        }
        const size_t rounds = (m_scratch.size() + once.size() - 1) / once.size() + 1;
        m_loop.reserve(rounds * once.size());
        for (size_t i = 0; i < rounds; ++i)
        {
            m_loop.insert(m_loop.end(), once.begin(), once.end());
        }
    }

    // Fills dst (at most a scratch buffer) from the recording, going round
    // at its end. A read error (the file shrank) gives silence and is
    // reported once.
    void ReadLooping(uint8_t* dst, size_t bytes)
    {
        if (!m_loop.empty())
        {
            std::memcpy(dst, m_loop.data() + m_readPos, bytes);
            Skip(bytes);
            return;
        }
        while (bytes > 0)
        {
            size_t n =
                static_cast<size_t>(std::min<uint64_t>(bytes, m_layout.dataBytes - m_readPos));
            if (!ReadAt(m_fd, m_layout.dataOffset + m_readPos, dst, n))
            {
                if (!m_readFailed)
                {
                    std::fprintf(stderr, "wavein: file:%s: read failed, recording silence\n",
                                 m_path.c_str());
                    m_readFailed = true;
                }
                std::memset(dst, 0, n);
            }
            Skip(n);
            dst += n;
            bytes -= n;
        }
    }

    void Skip(uint64_t bytes) { m_readPos = (m_readPos + bytes) % m_layout.dataBytes; }

    // Runs between Start and Stop: every tick, the frames that a card would
    // have recorded since Start go to the sink.
    void Pace()
    {
        using Clock = std::chrono::steady_clock;
        const uint64_t rate = m_layout.format.nSamplesPerSec;
        const uint32_t align = m_layout.format.nBlockAlign;
        const Clock::time_point start = Clock::now();
        uint64_t framesDone = 0;
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_stop)
        {
            lock.unlock();
            const auto elapsed = Clock::now() - start;
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
            const auto rest =
                std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs).count();
            const uint64_t due = static_cast<uint64_t>(secs.count()) * rate +
                                 static_cast<uint64_t>(rest) * rate / 1000000000u;
            // After a stall (a suspended machine) a card loses what it could
            // not record; at most one second is caught up.
            if (due - framesDone > rate)
            {
                Skip((due - framesDone - rate) * align);
                framesDone = due - rate;
            }
            // A stop is honoured between buffers: at a high rate one tick
            // may be due a second's worth of them.
            while (framesDone < due && !m_stop.load(std::memory_order_relaxed))
            {
                size_t frames = static_cast<size_t>(
                    std::min<uint64_t>(due - framesDone, m_scratch.size() / align));
                ReadLooping(m_scratch.data(), frames * align);
                m_sink->Deliver(m_scratch.data(), frames * align);
                framesDone += frames;
            }
            lock.lock();
            m_wake.wait_for(lock, kTick, [this] { return m_stop.load(); });
        }
    }

    // Sound cards hand over data in periods of about this length.
    static constexpr std::chrono::milliseconds kTick{10};

    std::string m_path;
    int m_fd = -1;
    WavLayout m_layout;
    WaveInSink* m_sink = nullptr;
    uint64_t m_readPos = 0; // byte offset in the data chunk
    bool m_readFailed = false;
    std::vector<uint8_t> m_scratch;
    std::vector<uint8_t> m_loop; // a short recording, repeated; else empty

    std::mutex m_lock;
    std::condition_variable m_wake;
    // Written under m_lock (so the pacing thread's wait cannot miss it);
    // atomic so that the delivery loop can look without the lock.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

std::shared_ptr<WaveInSource> MakeFileWaveInSource(const std::string& path)
{
    return std::make_shared<FileSource>(path);
}

} // namespace plat
