#pragma once
// Records PCM samples from one wave-input device into a ring of 32 buffers
// and hands them to the service loop one filled buffer at a time. The driver
// signals the configuration's data-ready event whenever it finishes a buffer.
//
// A buffer belongs either to the driver (queued, being filled) or to the
// card, never to both: Read hands out and re-queues only a buffer the driver
// has marked done, and Start takes every buffer back from the driver before
// it queues them again. Read hands out the bytes the driver recorded into
// the buffer, which is all of it except after a reset.
#include "datasource/IoDevice.h"
#include "datasource/SampleBuffer.h"
#include "platform/wavein.h"

#include <array>
#include <cstdint>
#include <string>

class CSoundCard : public CIoDevice
{
public:
    static constexpr uint32_t kBufferCount = 32;
    // The largest data message body a client takes.
    static constexpr uint32_t kMaxBufferSize = 10485760;
    // Handle state after construction and after a successful Close.
    static constexpr uint32_t kHandleClosed = 2;

    // Samples must be whole bytes, so that the element size divides
    // BufferSize.
    static bool TakesSampleSize(uint32_t bitsPerSample)
    {
        return bitsPerSample >= 8 && bitsPerSample % 8 == 0;
    }

    CSoundCard() = default;
    ~CSoundCard() override;

    int Configure(DaqConfig* config) override;
    DaqConfig* GetConfig() override { return m_config; }
    int Open() override;
    int Close() override;
    int Restart() override;
    int Read(void* destination, uint32_t* byteCount) override;
    int Write(const void* data, uint32_t byteCount) override;
    int Start() override;
    int Stop() override;
    int CheckNextBuffer() override;
    bool IsCurrentBufferDone() override;
    uint16_t FindDeviceByName(std::string name) override;

    // For tests and status.
    bool IsOpen() const { return m_open; }
    uint32_t CurrentIndex() const { return m_current; }
    uint32_t HandleState() const { return m_handleState; }
    const plat::WaveFormatEx& Format() const { return m_format; }
    const CSampleBuffer& Buffer(uint32_t i) const { return m_buffers[i]; }
    const plat::WaveHdr& Header(uint32_t i) const { return m_headers[i]; }
    bool IsPrepared(uint32_t i) const { return m_prepared[i]; }

private:
    void Requeue(uint32_t i);
    void TakeBuffersBack();
    void NoteUnfinishedRead();

    plat::HWaveIn m_waveIn = nullptr;
    uint32_t m_handleState = kHandleClosed; // 0 while m_waveIn is valid
    plat::WaveFormatEx m_format;
    std::array<CSampleBuffer, kBufferCount> m_buffers;
    std::array<plat::WaveHdr, kBufferCount> m_headers{};
    std::array<bool, kBufferCount> m_prepared{};
    uint32_t m_current = 0; // 0..31, the next buffer to hand out
    DaqConfig* m_config = nullptr;
};

// The product name of a wave-input device, or "" when it cannot be asked.
std::string GetWaveInDeviceName(uint32_t deviceNumber);
