#include "datasource/SoundCard.h"

#include "source/LogFacility.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace plat;

CSoundCard::~CSoundCard()
{
    if (m_handleState == 0)
    {
        WaveInReset(m_waveIn);
        WaveInClose(m_waveIn);
    }
}

int CSoundCard::Configure(DaqConfig* config)
{
    if (m_open || m_started || config == nullptr)
    {
        return -1;
    }
    m_config = config;
    // A buffer must hold at least one sample and fit in a data message.
    const uint32_t bits = config->BitsPerSample;
    if (!TakesSampleSize(bits))
    {
        return -1;
    }
    const uint32_t elementSize = bits / 8;
    if (config->BufferSize < elementSize || config->BufferSize > kMaxBufferSize)
    {
        return -1;
    }

    WaveFormatEx format;
    format.wFormatTag = kWaveFormatPcm;
    format.nChannels = config->Channels;
    format.nSamplesPerSec = config->SampleRate;
    format.wBitsPerSample = config->BitsPerSample;
    format.nBlockAlign = static_cast<uint16_t>(bits * config->Channels / 8);
    format.nAvgBytesPerSec =
        static_cast<uint32_t>((uint64_t{bits} * config->Channels * config->SampleRate) >> 3);
    format.cbSize = 0;
    if (WaveInOpen(nullptr, config->DeviceNumber, &format, nullptr, kWaveFormatQuery) !=
        kMmSysErrNoError)
    {
        return -1;
    }

    const uint32_t count = config->BufferSize / elementSize;
    if (uint64_t{count} * elementSize != m_buffers[0].ByteSize())
    {
        // All or nothing, so a shortage of memory keeps the old buffers.
        std::array<CSampleBuffer, kBufferCount> fresh;
        for (CSampleBuffer& b : fresh)
        {
            if (!b.Allocate(count, elementSize))
            {
                return -1;
            }
        }
        m_buffers = std::move(fresh);
    }
    m_format = format;
    for (uint32_t i = 0; i < kBufferCount; ++i)
    {
        m_headers[i] = WaveHdr{};
        m_headers[i].lpData = reinterpret_cast<char*>(m_buffers[i].Data());
        m_headers[i].dwBufferLength = m_buffers[i].ByteSize();
    }
    return 1;
}

int CSoundCard::Open()
{
    if (m_open || m_started || m_config == nullptr)
    {
        return -1;
    }
    HWaveIn handle = nullptr;
    MmResult result = WaveInOpen(&handle, m_config->DeviceNumber, &m_format,
                                 m_config->DataReadyEvent, kCallbackEvent);
    if (result != kMmSysErrNoError)
    {
        m_handleState = result;
        std::fputs("ERROR - CSoundCard::Open - Open failed\n", stderr);
        return -1;
    }
    m_waveIn = handle;
    m_handleState = 0;
    m_config->DataReadyEvent->Reset();
    m_open = true;
    return 1;
}

void CSoundCard::TakeBuffersBack()
{
    if (m_handleState == 0)
    {
        WaveInReset(m_waveIn);
    }
    for (uint32_t i = 0; i < kBufferCount; ++i)
    {
        if (m_prepared[i])
        {
            WaveInUnprepareHeader(m_waveIn, &m_headers[i]);
            m_prepared[i] = false;
        }
    }
    m_current = 0;
}

int CSoundCard::Start()
{
    if (!m_open || m_started)
    {
        return -1;
    }
    // After a Stop the driver still holds the empty buffers; queueing them
    // again on top would hand it the same memory twice.
    bool held = false;
    for (bool p : m_prepared)
    {
        held = held || p;
    }
    if (held)
    {
        TakeBuffersBack();
    }
    for (uint32_t i = 0; i < kBufferCount; ++i)
    {
        m_headers[i].dwFlags = 0;
        if (WaveInPrepareHeader(m_waveIn, &m_headers[i]) == kMmSysErrNoError)
        {
            m_prepared[i] = true;
            WaveInAddBuffer(m_waveIn, &m_headers[i]);
        }
    }
    m_current = 0;
    // Cleared before recording starts, so the first finished buffer's
    // signal cannot be lost with the stale one of the open.
    m_config->DataReadyEvent->Reset();
    if (WaveInStart(m_waveIn) != kMmSysErrNoError)
    {
        TakeBuffersBack();
        return -1;
    }
    m_started = true;
    return 1;
}

void CSoundCard::Requeue(uint32_t i)
{
    if (m_prepared[i])
    {
        WaveInUnprepareHeader(m_waveIn, &m_headers[i]);
    }
    m_headers[i].dwFlags = 0;
    m_prepared[i] = false;
    if (WaveInPrepareHeader(m_waveIn, &m_headers[i]) == kMmSysErrNoError)
    {
        WaveInAddBuffer(m_waveIn, &m_headers[i]);
        m_prepared[i] = true;
    }
}

void CSoundCard::NoteUnfinishedRead()
{
    MmTime position;
    position.wType = kTimeSamples;
    WaveInGetPosition(m_waveIn, &position);
    if (FILE* f = std::fopen("SoundCardError.txt", "a+"))
    {
        std::fprintf(f, "%lu\n", static_cast<unsigned long>(position.value));
        std::fclose(f);
    }
}

int CSoundCard::Read(void* destination, uint32_t* byteCount)
{
    if (!m_open || !m_started || destination == nullptr || byteCount == nullptr)
    {
        return -1;
    }
    if (!IsCurrentBufferDone())
    {
        // The driver still owns this buffer and may be writing it: nothing
        // is handed out and the index stays. The driver fills buffers in
        // queue order, so the current one is still the next to finish and
        // its own signal brings the loop back.
        NoteUnfinishedRead();
        *byteCount = 0;
        return -1;
    }
    // A buffer the driver gives back before it is full (a reset, which a
    // Close refused while recording makes) holds only what was recorded
    // into it, possibly nothing; the rest is stale memory. Only recorded
    // bytes go out, and buffers that came back empty are queued again
    // unsent.
    for (uint32_t looked = 0; looked < kBufferCount && IsCurrentBufferDone(); ++looked)
    {
        const uint32_t recorded =
            std::min(WaveHdrBytesRecorded(m_headers[m_current]), m_buffers[m_current].ByteSize());
        if (recorded > 0)
        {
            std::memcpy(destination, m_buffers[m_current].Data(), recorded);
        }
        Requeue(m_current);
        m_current = (m_current + 1) % kBufferCount;
        if (recorded > 0)
        {
            *byteCount = recorded;
            return 1;
        }
    }
    *byteCount = 0;
    return -1;
}

int CSoundCard::CheckNextBuffer()
{
    if (!IsCurrentBufferDone())
    {
        return 0;
    }
    tarvel_log.Log(9, "Detected Next Buffer Ready\n");
    if (m_config != nullptr && m_config->DataReadyEvent != nullptr)
    {
        m_config->DataReadyEvent->Set();
    }
    return 1;
}

bool CSoundCard::IsCurrentBufferDone()
{
    return (WaveHdrFlags(m_headers[m_current]) & kWhdrDone) != 0;
}

int CSoundCard::Stop()
{
    if (!m_open || !m_started)
    {
        return -1;
    }
    WaveInStop(m_waveIn);
    m_started = false;
    return 1;
}

int CSoundCard::Close()
{
    TakeBuffersBack();
    if (!m_open || m_started)
    {
        return -1;
    }
    if (WaveInClose(m_waveIn) != kMmSysErrNoError)
    {
        std::fputs("ERROR - CSoundCard::Close - Closed failed\n", stderr);
        m_open = false;
        return -1;
    }
    m_waveIn = nullptr;
    m_handleState = kHandleClosed;
    m_open = false;
    return 1;
}

int CSoundCard::Restart()
{
    Stop();
    Close();
    Configure(m_config);
    Open();
    Start();
    return 1;
}

int CSoundCard::Write(const void*, uint32_t)
{
    return -1;
}

uint16_t CSoundCard::FindDeviceByName(std::string name)
{
    uint16_t found = 0;
    const uint32_t count = WaveInGetNumDevs();
    for (uint32_t i = 0; i < count && i <= UINT16_MAX; ++i)
    {
        if (GetWaveInDeviceName(i) == name)
        {
            found = static_cast<uint16_t>(i);
        }
    }
    return found;
}

std::string GetWaveInDeviceName(uint32_t deviceNumber)
{
    WaveInCaps caps;
    if (WaveInGetDevCaps(deviceNumber, &caps) != kMmSysErrNoError)
    {
        return {};
    }
    return std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
}
