#pragma once
// Waveform capture of one received buffer: up to Capacity sets of one
// 16-bit test value per channel. A demodulator keeps a working capture that
// its thread fills without a lock and a published one that callers copy out
// of under the demodulator's capture lock.
#include "Ravlin/WaveformDebugStatus.h"

#include <cstdint>
#include <span>

class CDebugCapture
{
public:
    static constexpr uint32_t kChannels = 6;
    static constexpr uint32_t kSamples = 5000;

    explicit CDebugCapture(uint32_t channels = kChannels, uint32_t samples = kSamples);
    virtual ~CDebugCapture();
    CDebugCapture(const CDebugCapture&) = delete;
    CDebugCapture& operator=(const CDebugCapture&) = delete;

    // Allocates the channel array and buffers unless the array exists. True
    // when the array exists afterwards; a channel whose buffer could not be
    // had keeps a null Data, and the capture then refuses every Store.
    bool Allocate(uint32_t channels, uint32_t samples);
    void Free();
    void Reset() { m_record.SampleCount = 0; }

    // One set: values[i] goes to channel i (0 for channels beyond
    // values.size()). Ignored when full or when a buffer is missing.
    void Store(std::span<const int16_t> values)
    {
        if (!m_storable || m_record.SampleCount >= m_record.Channels[0].Capacity)
            return;
        const uint32_t at = m_record.SampleCount;
        for (uint32_t i = 0; i < m_record.ChannelCount; ++i)
            m_record.Channels[i].Data[at] = i < values.size() ? values[i] : int16_t{0};
        m_record.SampleCount = at + 1;
    }

    // Copies every channel both records have, each cut to the destination's
    // capacity, then SampleCount and TestPoint. The destination's pointers,
    // ElementSize and Capacity stay as they are. False for a null record.
    bool CopyOut(_WaveformDebugStatus* destination) const;

    void SetTestPoint(uint32_t testPoint) { m_record.TestPoint = testPoint; }
    uint32_t TestPoint() const { return m_record.TestPoint; }
    uint32_t SampleCount() const { return m_record.SampleCount; }
    uint32_t ChannelCount() const { return m_record.ChannelCount; }
    const _WaveformChannel* Channel(uint32_t i) const
    {
        return m_record.Channels && i < m_record.ChannelCount ? &m_record.Channels[i] : nullptr;
    }

    // The capture's own record, the destination of the working capture's
    // CopyOut into the published one.
    _WaveformDebugStatus* Record() { return &m_record; }

private:
    _WaveformDebugStatus m_record;
    bool m_storable = false; // every channel has a buffer of channel 0's capacity
};
