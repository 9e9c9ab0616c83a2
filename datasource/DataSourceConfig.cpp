/*
 * Fills the settings record from one fixed registry key, reading each value by name and folding
 * the status codes of the opening and the numbers into one result.
 */
#include "datasource/DataSourceConfig.h"

#include <cstring>

CDataSourceConfig::CDataSourceConfig()
{
    SetCreateFlag(true);
}

int32_t CDataSourceConfig::Load(_EMWINDataSourceConfig& record)
{
    SetPath(kKeyPath);
    int32_t status = Open();
    // Codes are ORed, so only a zero test is meaningful: 2 and 5 give 7.
    status |= GetDword("BufferSize", record.BufferSize);
    status |= GetDword("DAQChannel", record.DAQChannel);
    status |= GetDword("DAQGain", record.DAQGain);
    status |= GetDword("DAQRATE", record.DAQRATE);
    status |= GetDword("DAQSampleSize", record.DAQSampleSize);
    status |= GetDword("DeviceType", record.DeviceType);
    status |= GetDword("PortNumber", record.PortNumber);
    status |= GetDword("DeviceNumber", record.DeviceNumber);
    uint32_t size = kInputFileNameRoom;
    if (GetString("InputFileName", record.InputFileName, size) != plat::kErrorSuccess)
    {
        std::strcpy(record.InputFileName, kDefaultInputFileName);
    }
    return status;
}
