// The machine's capture devices through ALSA. Built only when the ALSA
// development files were found (EMWIN_HAVE_ALSA); without them there are no
// ALSA devices and naming one gives a clear error on open.
#include "platform/wavein.h"

#if EMWIN_HAVE_ALSA
#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#endif

namespace plat
{

#if EMWIN_HAVE_ALSA

namespace
{

// ALSA's own messages would go to standard error unasked; the open errors
// are reported here instead, once and with the device name.
void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// Installs the empty handler once per process. The static's initialiser runs a single time even
// when several threads arrive together, so the paths that open or list devices can call this
// freely before their first ALSA call.
void SilenceAlsa()
{
    static const bool done = []
    {
        snd_lib_error_set_handler(QuietAlsaErrors);
        return true;
    }();
    (void)done;
}

snd_pcm_format_t AlsaFormat(uint16_t bits)
{
    switch (bits)
    {
    case 8:
        return SND_PCM_FORMAT_U8; // Windows 8-bit PCM is unsigned
    case 16:
        return SND_PCM_FORMAT_S16_LE;
    // The 3LE form is three packed bytes per sample, so a 24-bit stereo frame takes 6 bytes.
    // ALSA's plain S24_LE pads each sample to four bytes and would not fit a packed block.
    case 24:
        return SND_PCM_FORMAT_S24_3LE;
    case 32:
        return SND_PCM_FORMAT_S32_LE;
    default:
        return SND_PCM_FORMAT_UNKNOWN;
    }
}

// Takes ALSA's negative errno values. A busy device gets its own code, the three ways of not
// existing share one, and the rest, such as a refused permission, become the general error.
MmResult OpenError(int err)
{
    if (err == -EBUSY)
    {
        return kMmSysErrAllocated;
    }
    if (err == -ENOENT || err == -ENODEV || err == -ENXIO)
    {
        return kMmSysErrNoDriver;
    }
    return kMmSysErrError;
}

// One capture device, named by its ALSA PCM name. Open configures the handle, Start launches a
// thread that reads frames and passes them to the sink, Stop ends that thread, and Close releases
// the handle. Between Start and Stop the thread uses m_pcm, m_sink and m_scratch without a lock,
// so these must not change until it has been joined.
class AlsaSource final : public WaveInSource
{
public:
    AlsaSource(std::string pcmName, std::string productName)
        : m_pcmName(std::move(pcmName)), m_productName(std::move(productName))
    {
    }
    ~AlsaSource() override { Close(); }

    std::string ProductName() const override { return m_productName; }

    // Works on a handle of its own and leaves m_pcm alone. The device really is opened, so one
    // that is busy or missing reports that error and not a bad format.
    MmResult Supports(const WaveFormatEx& format) override
    {
        snd_pcm_t* pcm = nullptr;
        MmResult r = OpenPcm(&pcm);
        if (r != kMmSysErrNoError)
        {
            return r;
        }
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_malloc(&hw);
        // The test calls return 0 for a supported value and, unlike the set calls in Configure, do
        // not narrow hw. Allowing resampling first lets a converting plugin accept rates that the
        // card itself lacks.
        bool ok = hw != nullptr && snd_pcm_hw_params_any(pcm, hw) >= 0 &&
                  snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) >= 0 &&
                  snd_pcm_hw_params_test_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
                  snd_pcm_hw_params_test_format(pcm, hw, AlsaFormat(format.wBitsPerSample)) == 0 &&
                  snd_pcm_hw_params_test_channels(pcm, hw, format.nChannels) == 0 &&
                  snd_pcm_hw_params_test_rate(pcm, hw, format.nSamplesPerSec, 0) == 0;
        snd_pcm_hw_params_free(hw);
        snd_pcm_close(pcm);
        return ok ? kMmSysErrNoError : kWavErrBadFormat;
    }

    MmResult Open(const WaveFormatEx& format, WaveInSink* sink) override
    {
        MmResult r = OpenPcm(&m_pcm);
        if (r != kMmSysErrNoError)
        {
            return r;
        }
        // Once the format is refused the handle is closed and cleared, so a later Start reports an
        // invalid handle and Close finds nothing left to release.
        if (int err = Configure(format); err < 0)
        {
            std::fprintf(stderr, "wavein: alsa:%s: format refused: %s\n", m_pcmName.c_str(),
                         snd_strerror(err));
            snd_pcm_close(m_pcm);
            m_pcm = nullptr;
            return kWavErrBadFormat;
        }
        m_sink = sink;
        m_frameBytes = format.nBlockAlign;
        // Room for 4096 frames, allocated here so that the capture loop need not. For 16-bit
        // stereo a frame is 4 bytes, which makes 16384 bytes.
        m_scratch.assign(size_t{m_frameBytes} * 4096, 0);
        return kMmSysErrNoError;
    }

    MmResult Start() override
    {
        if (m_pcm == nullptr)
        {
            return kMmSysErrInvalHandle;
        }
        // This descriptor exists to wake the capture thread out of its endless poll. Each Start
        // makes a new one and Stop closes it, so no old wake-up can end the next recording.
        m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_stopFd < 0)
        {
            return kMmSysErrNoMem;
        }
        m_stopping.store(false);
        // Stop leaves the stream dropped, and a dropped stream must be prepared before it can
        // start again. The explicit start matters too: the thread polls before its first read, so
        // no read would set the stream going.
        snd_pcm_prepare(m_pcm);
        if (int err = snd_pcm_start(m_pcm); err < 0)
        {
            std::fprintf(stderr, "wavein: alsa:%s: cannot start: %s\n", m_pcmName.c_str(),
                         snd_strerror(err));
            // A failed start leaves no thread and no descriptor behind, so Stop then returns at
            // once.
            close(m_stopFd);
            m_stopFd = -1;
            return kMmSysErrError;
        }
        m_thread = std::thread([this] { Capture(); });
        return kMmSysErrNoError;
    }

    // Ends the capture thread and keeps the device open for another Start. A thread that ended by
    // itself after a device error is still joinable, so its descriptor is cleaned up here too. The
    // sink must not call this from Deliver, since the thread would then be joining itself.
    void Stop() override
    {
        if (!m_thread.joinable())
        {
            return;
        }
        // Both signals are needed: the flag ends the inner read loop when the device never runs
        // dry, and the descriptor wakes a thread asleep in poll.
        m_stopping.store(true);
        uint64_t one = 1;
        if (write(m_stopFd, &one, sizeof one) != sizeof one)
        {
            // eventfd writes only fail on overflow, which one write cannot reach
        }
        // The join comes before the descriptor is closed and the stream dropped, because the
        // thread uses both until it returns. Frames still in the device's buffer are discarded.
        m_thread.join();
        close(m_stopFd);
        m_stopFd = -1;
        snd_pcm_drop(m_pcm);
    }

    // Stop comes first so that no thread is still reading from the handle or delivering to the
    // sink when they go. A second call does nothing, which lets the destructor call it after an
    // explicit Close.
    void Close() override
    {
        Stop();
        if (m_pcm != nullptr)
        {
            snd_pcm_close(m_pcm);
            m_pcm = nullptr;
        }
        m_sink = nullptr;
    }

private:
    MmResult OpenPcm(snd_pcm_t** pcm)
    {
        SilenceAlsa();
        // The non-blocking mode serves twice: a device in use fails with EBUSY at once where the
        // open might wait, and reads later return -EAGAIN when nothing is left, which is how
        // Capture knows to poll again.
        int err = snd_pcm_open(pcm, m_pcmName.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
        if (err < 0)
        {
            *pcm = nullptr;
            std::fprintf(stderr, "wavein: alsa:%s: cannot open capture device: %s\n",
                         m_pcmName.c_str(), snd_strerror(err));
            return OpenError(err);
        }
        return kMmSysErrNoError;
    }

    // Applies the format to m_pcm and returns a negative ALSA error if any step fails. The caller
    // closes the handle in that case.
    int Configure(const WaveFormatEx& format)
    {
        snd_pcm_hw_params_t* hw = nullptr;
        int err = snd_pcm_hw_params_malloc(&hw);
        if (err < 0)
        {
            return err;
        }
        unsigned int periodUs = 10000;  // about a card's usual period
        unsigned int bufferUs = 500000; // slack for a busy machine
        // Each call narrows what hw still allows, and the first refusal skips the rest with its
        // error in err. Format, channels and rate must match exactly, while the two times may
        // settle on near values. At 48000 Hz the wishes come to 24000 frames of buffer and 480
        // frames per period.
        if ((err = snd_pcm_hw_params_any(m_pcm, hw)) >= 0 &&
            (err = snd_pcm_hw_params_set_rate_resample(m_pcm, hw, 1)) >= 0 &&
            (err = snd_pcm_hw_params_set_access(m_pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) >= 0 &&
            (err = snd_pcm_hw_params_set_format(m_pcm, hw, AlsaFormat(format.wBitsPerSample))) >=
                0 &&
            (err = snd_pcm_hw_params_set_channels(m_pcm, hw, format.nChannels)) >= 0 &&
            (err = snd_pcm_hw_params_set_rate(m_pcm, hw, format.nSamplesPerSec, 0)) >= 0 &&
            (err = snd_pcm_hw_params_set_buffer_time_near(m_pcm, hw, &bufferUs, nullptr)) >= 0 &&
            (err = snd_pcm_hw_params_set_period_time_near(m_pcm, hw, &periodUs, nullptr)) >= 0)
        {
            err = snd_pcm_hw_params(m_pcm, hw);
        }
        snd_pcm_hw_params_free(hw);
        return err;
    }

    // Reads whatever the device has whenever it polls ready, until Stop.
    void Capture()
    {
        int count = snd_pcm_poll_descriptors_count(m_pcm);
        if (count <= 0)
        {
            return;
        }
        // The device's descriptors fill the first count slots and the stop descriptor takes the
        // one after them, so ALSA is handed only its own part of the array.
        std::vector<pollfd> fds(static_cast<size_t>(count) + 1);
        snd_pcm_poll_descriptors(m_pcm, fds.data(), static_cast<unsigned>(count));
        fds[static_cast<size_t>(count)] = {m_stopFd, POLLIN, 0};
        // Counted in frames because snd_pcm_readi takes and returns frames, not bytes.
        const snd_pcm_uframes_t capacity = m_scratch.size() / m_frameBytes;
        for (;;)
        {
            if (poll(fds.data(), fds.size(), -1) < 0)
            {
                if (errno == EINTR)
                {
                    continue;
                }
                break;
            }
            if (fds[static_cast<size_t>(count)].revents != 0)
            {
                break;
            }
            // Plugins (dsnoop, pulse) translate their descriptors' events into
            // the device's and clear their own wake-ups while doing so; read
            // only when that says so, and anyway when it cannot tell.
            unsigned short revents = 0;
            if (snd_pcm_poll_descriptors_revents(m_pcm, fds.data(), static_cast<unsigned>(count),
                                                 &revents) < 0)
            {
                revents = POLLIN;
            }
            if (revents == 0)
            {
                continue;
            }
            // A device that always has more (ALSA's "null" records silence
            // as fast as it is read) must not keep the loop from its stop.
            while (!m_stopping.load(std::memory_order_relaxed))
            {
                snd_pcm_sframes_t got = snd_pcm_readi(m_pcm, m_scratch.data(), capacity);
                if (got > 0)
                {
                    // Runs on the capture thread, and the next read overwrites the same buffer.
                    // The size is converted back to bytes: 480 frames of 4 bytes are delivered as
                    // 1920.
                    m_sink->Deliver(m_scratch.data(), static_cast<size_t>(got) * m_frameBytes);
                    continue;
                }
                // The device is drained for now, so control goes back to the outer poll to sleep
                // until more arrives.
                if (got == -EAGAIN || got == 0)
                {
                    break;
                }
                // An overrun (-EPIPE) loses samples, as on any card; recording
                // goes on. Anything else that recovery cannot mend ends it.
                if (snd_pcm_recover(m_pcm, static_cast<int>(got), 1) < 0 ||
                    snd_pcm_start(m_pcm) < 0)
                {
                    // The text describes the read error that started the recovery. The thread ends
                    // here, but m_stopFd and the handle stay until Stop and Close.
                    std::fprintf(stderr, "wavein: alsa:%s: capture stopped: %s\n",
                                 m_pcmName.c_str(), snd_strerror(static_cast<int>(got)));
                    return;
                }
            }
        }
    }

    std::string m_pcmName;
    std::string m_productName;
    snd_pcm_t* m_pcm = nullptr;
    // Borrowed from the caller of Open and not deleted here; it must outlive the capture thread.
    WaveInSink* m_sink = nullptr;
    uint32_t m_frameBytes = 0;
    std::vector<uint8_t> m_scratch;
    // Holds -1 whenever no capture is running.
    int m_stopFd = -1;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace

bool WaveInAlsaAvailable()
{
    return true;
}

std::shared_ptr<WaveInSource> MakeAlsaWaveInSource(const std::string& pcmName,
                                                   const std::string& productName)
{
    return std::make_shared<AlsaSource>(pcmName, productName);
}

// Lists one source per capture device of each card that can be opened and asked. The sources hold
// only names, and no PCM is opened until one is used.
WaveInSourceList AlsaCaptureSources()
{
    SilenceAlsa();
    WaveInSourceList list;
    int card = -1;
    // Starting from -1 asks for the first card, and the call sets card back to -1 after the last
    // one. The device loop below follows the same pattern.
    while (snd_card_next(&card) >= 0 && card >= 0)
    {
        char ctlName[32];
        std::snprintf(ctlName, sizeof ctlName, "hw:%d", card);
        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open(&ctl, ctlName, 0) < 0)
        {
            continue;
        }
        snd_ctl_card_info_t* cardInfo = nullptr;
        snd_pcm_info_t* pcmInfo = nullptr;
        snd_ctl_card_info_malloc(&cardInfo);
        snd_pcm_info_malloc(&pcmInfo);
        if (cardInfo != nullptr && pcmInfo != nullptr && snd_ctl_card_info(ctl, cardInfo) >= 0)
        {
            int device = -1;
            while (snd_ctl_pcm_next_device(ctl, &device) >= 0 && device >= 0)
            {
                // Device, subdevice and stream select what the query is about, so they are set
                // before each call. A device without a capture side fails the query.
                snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
                snd_pcm_info_set_subdevice(pcmInfo, 0);
                snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_CAPTURE);
                if (snd_ctl_pcm_info(ctl, pcmInfo) < 0)
                {
                    continue; // playback only
                }
                char pcmName[32];
                // The plughw form adds ALSA's conversion of format, channels and rate, which plain
                // hw would lack. Card 1, device 0 becomes "plughw:1,0".
                std::snprintf(pcmName, sizeof pcmName, "plughw:%d,%d", card, device);
                std::string product = std::string(snd_ctl_card_info_get_name(cardInfo)) + ": " +
                                      snd_pcm_info_get_name(pcmInfo);
                list.push_back(std::make_shared<AlsaSource>(pcmName, product));
            }
        }
        snd_pcm_info_free(pcmInfo);
        snd_ctl_card_info_free(cardInfo);
        snd_ctl_close(ctl);
    }
    return list;
}

#else // no ALSA in this build

bool WaveInAlsaAvailable()
{
    return false;
}

std::shared_ptr<WaveInSource> MakeAlsaWaveInSource(const std::string& pcmName, const std::string&)
{
    return MakeBrokenWaveInSource("ALSA " + pcmName, "alsa:" + pcmName,
                                  "this build has no ALSA support");
}

WaveInSourceList AlsaCaptureSources()
{
    return {};
}

#endif

} // namespace plat
