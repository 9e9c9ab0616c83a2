#pragma once
// The capture configuration the service loop owns and lends to its capture
// device; its fields up to BufferSize are what a status message reports.
#include "platform/wait.h"

#include <cstdint>

struct DaqConfig
{
    uint16_t Channels = 0;                 // "DAQChannel"
    uint32_t SampleRate = 0;               // "DAQRATE", samples per second
    uint16_t BitsPerSample = 0;            // "DAQSampleSize"
    uint16_t BytesPerSample = 0;           // BitsPerSample / 8, rounded up
    uint16_t DeviceNumber = 0;             // wave-input device number
    uint32_t BufferSize = 0;               // capture buffer size in bytes
    plat::Event* DataReadyEvent = nullptr; // signalled by the wave driver
};
