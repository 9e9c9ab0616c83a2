#pragma once
// The "Data Source Service" page: the settings of the data source service
// (key "\Data Source" below the base path), the list of input-device types
// (its subkey "\Device Names"), the computer's wave-input devices, and the
// service "EMWINDataSource" with its status display.
//
// The service reads its settings only when it starts, so what Apply saves
// takes effect at the next start. Loading (when the page is first shown)
// also writes: "DeviceType" always, the default type list when there is
// none, and "DeviceNumber" 0 when it is missing and a device exists.
//
// The default type list is "File Input" (position 0) and "SoundCard WaveIn
// Device"; the "\Device Names" key is created when missing, so a fresh
// system gets it on the first load. The Device Type list is disabled: it
// shows the type stored, and the Input File Name field is enabled only for
// the file input. A list with nothing selected keeps the value loaded for it.
// Apply stops with a message naming the value and the reason when a value
// cannot be written, and the page stays modified.
#include "applet/ServicePropertyPage.h"

#include <cstdint>
#include <string>

class CEMWINDataSourceProp : public CServicePropertyPage
{
public:
    // At most this many names are read from "NumberDevices" entries, so a
    // damaged count cannot make the page read for ever.
    static constexpr uint32_t kMaxDeviceTypes = 64;
    // "InputFileName": read with room for 256 bytes, saved with at most 255.
    static constexpr uint32_t kInputFileNameRoom = 256;

    CEMWINDataSourceProp();

    void SetBasePath(const std::string& path) { m_BasePath = path; }
    const std::string& GetBasePath() const { return m_BasePath; }

    uint32_t m_ChannelCount = 0;
    uint32_t m_InputGain = 0;
    uint32_t m_SampleRate = 0;
    uint32_t m_SampleSize = 0;
    uint32_t m_BufferSize = 0;
    uint32_t m_PortNumber = 5021;
    uint32_t m_DeviceNumber = 0;
    int32_t m_DeviceType = 0;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnApply() override;
    void BuildMessageMap() override;

private:
    std::string DataSourcePath() const { return m_BasePath + "\\Data Source"; }
    void Load();
    void LoadDeviceTypes();
    bool Save();
    void EnableFileNameField();

    std::string m_BasePath = "SOFTWARE\\Tarvel Systems\\EMWIN\\1.0";
};
