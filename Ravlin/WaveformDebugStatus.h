#pragma once
// The record through which a caller of the exported debug-status operation
// receives the demodulator's last complete capture. The caller owns the
// channel array and every sample buffer; the library only copies into them.
//
// The field order is fixed; sizes are native, so on a 64-bit build the
// pointers take 8 bytes and callers must address fields by name, never by
// offset.
#include <cstdint>

struct _WaveformChannel
{
    int16_t* Data = nullptr;  // caller's sample buffer
    uint32_t ElementSize = 0; // bytes per element (2)
    uint32_t Capacity = 0;    // elements the buffer holds
};

struct _WaveformDebugStatus
{
    _WaveformChannel* Channels = nullptr; // ChannelCount entries
    uint32_t ChannelCount = 0;
    uint32_t SampleCount = 0; // written: sample sets in the copied record
    uint32_t TestPoint = 0;   // written: test point in force for that record
};
