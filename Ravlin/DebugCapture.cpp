/*
 * Owns one buffer of 16-bit samples per channel and copies the captured record into buffers
 * supplied by a caller. CSampleArray serves as a temporary owner: Allocate detaches each buffer
 * into the channel record, and Free attaches it again so that it can be released.
 */
#include "Ravlin/DebugCapture.h"

#include "Ravlin/SampleArray.h"

#include <algorithm>
#include <cstring>
#include <new>

CDebugCapture::CDebugCapture(uint32_t channels, uint32_t samples) { Allocate(channels, samples); }

CDebugCapture::~CDebugCapture() { Free(); }

// An existing allocation is kept whatever sizes are asked for, so call Free first to resize. True
// means the channel array exists; m_storable also requires every sample buffer and at least one
// channel.
bool CDebugCapture::Allocate(uint32_t channels, uint32_t samples)
{
    if (m_record.Channels)
        return true;
    m_record.Channels = new (std::nothrow) _WaveformChannel[channels];
    if (!m_record.Channels)
        return false;
    m_record.ChannelCount = channels;
    m_record.SampleCount = 0;
    bool complete = true;
    for (uint32_t i = 0; i < channels; ++i)
    {
        CSampleArray buffer;
        if (!buffer.Allocate(samples, sizeof(int16_t)))
            complete = false;
        buffer.Detach(m_record.Channels[i]);
    }
    m_storable = complete && channels > 0;
    return true;
}

void CDebugCapture::Free()
{
    m_storable = false;
    if (m_record.Channels)
    {
        for (uint32_t i = 0; i < m_record.ChannelCount; ++i)
        {
            CSampleArray buffer;
            buffer.Attach(m_record.Channels[i]);
        }
        delete[] m_record.Channels;
    }
    m_record.Channels = nullptr;
    m_record.ChannelCount = 0;
    m_record.SampleCount = 0;
}

bool CDebugCapture::CopyOut(_WaveformDebugStatus* destination) const
{
    if (!destination)
        return false;
    // If either side has no channel array, nothing is copied, yet the sample count and test point
    // are still handed over.
    const uint32_t channels =
        destination->Channels && m_record.Channels
            ? std::min(m_record.ChannelCount, destination->ChannelCount)
            : 0;
    for (uint32_t i = 0; i < channels; ++i)
    {
        const _WaveformChannel& from = m_record.Channels[i];
        _WaveformChannel& to = destination->Channels[i];
        if (!from.Data || !to.Data)
            continue;
        // A record filled by another capture's CopyOut may claim more sets
        // than its own buffers hold.
        const uint64_t held = std::min(m_record.SampleCount, from.Capacity);
        // With 1000 two-byte samples held and room for 600, 1200 bytes are copied. The 64-bit
        // products cannot wrap.
        const uint64_t bytes =
            std::min(held * from.ElementSize, uint64_t{to.Capacity} * to.ElementSize);
        std::memmove(to.Data, from.Data, bytes);
    }
    destination->SampleCount = m_record.SampleCount;
    destination->TestPoint = m_record.TestPoint;
    return true;
}
