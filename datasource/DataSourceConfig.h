#pragma once
// The data source service's settings, read from the "\Data Source" key that
// the configuration applet writes. Registry failures never stop the service:
// a number that cannot be read keeps the record's value (the caller passes
// zeros), and InputFileName falls back to "EMWINInputFile.wav".
#include "source/RegistryKey.h"

#include <cstdint>

struct _EMWINDataSourceConfig
{
    uint32_t BufferSize;    // capture buffer size in bytes
    uint32_t DAQChannel;    // channel count (low 16 bits used)
    uint32_t DAQGain;       // not used by the service
    uint32_t DAQRATE;       // sample rate in Hz
    uint32_t DAQSampleSize; // bits per sample (low 16 bits used)
    uint32_t DeviceNumber;  // wave-input device number (low 16 bits used)
    uint32_t DeviceType;    // the applet's: 0 file input, 1 sound card
    char InputFileName[256];
    uint32_t PortNumber; // TCP listening port
};

class CDataSourceConfig : public CRegistryKey
{
public:
    static constexpr const char* kKeyPath = "SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002\\Data Source";
    static constexpr const char* kDefaultInputFileName = "EMWINInputFile.wav";
    // Room given to InputFileName: 254 characters and the NUL.
    static constexpr uint32_t kInputFileNameRoom = 255;

    CDataSourceConfig();

    // Opens the key (creating it when missing) and reads every value. 0 when
    // the key opened and all eight numbers were read, else the OR of the
    // registry status codes.
    int32_t Load(_EMWINDataSourceConfig& record);
};
