/*
 * Edits the data source's registry settings through a set of members. Opening the page loads the
 * members and fills both lists, then shows the members in the controls; Apply takes the controls
 * back into the members and writes them out. The list entries must exist before UpdateData(false)
 * can select one, and the file name field is enabled last because it depends on that selection.
 * The input file name has no member and passes directly between its control and the registry.
 */
#include "applet/EMWINDataSourceProp.h"
#include "applet/SaveFailure.h"
#include "applet/resource.h"
#include "applet/toolkit/DataExchange.h"

#include "datasource/DataSourceConfig.h"
#include "datasource/SoundCard.h"
#include "platform/registry.h"
#include "platform/wavein.h"
#include "source/RegistryKey.h"

#include <QComboBox>
#include <QLineEdit>

#include <cstdio>

namespace
{

// The positions double as stored type numbers: EnableFileNameField tests for 0, and
// LoadDeviceTypes chooses 1 when it writes this list.
constexpr const char* kDefaultDeviceTypes[] = {"File Input", "SoundCard WaveIn Device"};

} // namespace

CEMWINDataSourceProp::CEMWINDataSourceProp()
    : CServicePropertyPage(IDD_DATASOURCE, ServicePageRules::DataSource, IDS_DATASOURCE_SERVICE,
                           IDC_DS_START_SERVICE, IDC_DS_STOP_SERVICE)
{
}

void CEMWINDataSourceProp::BuildMessageMap()
{
    CServicePropertyPage::BuildMessageMap();
    MapSelChange(IDC_DEVICE_TYPE, [this] {
        SetModified();
        EnableFileNameField();
    });
    MapSelChange(IDC_INPUT_DEVICE, [this] {
        SetModified();
        // currentIndex is -1 when nothing is selected, which the unsigned member would turn into
        // 4294967295.
        if (const auto* list = GetDlgItemAs<QComboBox>(IDC_INPUT_DEVICE); list->currentIndex() >= 0)
        {
            m_DeviceNumber = static_cast<uint32_t>(list->currentIndex());
        }
    });
    for (const int id : {IDC_INPUT_GAIN, IDC_SAMPLE_RATE, IDC_SAMPLE_SIZE, IDC_CHANNEL_COUNT,
                         IDC_BUFFER_SIZE, IDC_DS_TCP_PORT, IDC_INPUT_FILE_NAME})
    {
        MapEditChange(id, [this] { SetModified(); });
    }
}

bool CEMWINDataSourceProp::OnInitDialog()
{
    CServicePropertyPage::OnInitDialog();
    Load();
    UpdateData(false);
    EnableFileNameField();
    return true;
}

void CEMWINDataSourceProp::EnableFileNameField()
{
    const auto* types = GetDlgItemAs<QComboBox>(IDC_DEVICE_TYPE);
    if (QWidget* field = GetDlgItem(IDC_INPUT_FILE_NAME))
    {
        field->setEnabled(types != nullptr && types->currentIndex() == 0);
    }
}

void CEMWINDataSourceProp::DoDataExchange(CDataExchange* pDX)
{
    CServicePropertyPage::DoDataExchange(pDX);
    int deviceType = m_DeviceType;
    DDX_CBIndex(pDX, IDC_DEVICE_TYPE, deviceType);
    // The device number is read and saved as a 16-bit value, so the mask gives an index from 0 to
    // 65535 that cannot turn negative in the cast.
    int deviceNumber = static_cast<int>(m_DeviceNumber & 0xFFFF);
    DDX_CBIndex(pDX, IDC_INPUT_DEVICE, deviceNumber);
    if (pDX->m_bSaveAndValidate)
    {
        // An empty or unselected list says nothing about the setting: the
        // loaded value stays rather than becoming -1.
        if (deviceType >= 0)
        {
            m_DeviceType = deviceType;
        }
        if (deviceNumber >= 0)
        {
            m_DeviceNumber = static_cast<uint32_t>(deviceNumber);
        }
    }
    DDX_Text(pDX, IDC_INPUT_GAIN, m_InputGain);
    DDX_Text(pDX, IDC_SAMPLE_RATE, m_SampleRate);
    DDX_Text(pDX, IDC_SAMPLE_SIZE, m_SampleSize);
    DDX_Text(pDX, IDC_CHANNEL_COUNT, m_ChannelCount);
    DDX_Text(pDX, IDC_BUFFER_SIZE, m_BufferSize);
    DDX_Text(pDX, IDC_DS_TCP_PORT, m_PortNumber);
}

void CEMWINDataSourceProp::Load()
{
    CRegistryKey key;
    key.SetPath(DataSourcePath().c_str());
    key.Open();
    key.GetDword("BufferSize", m_BufferSize);
    key.GetDword("DAQChannel", m_ChannelCount);
    key.GetDword("DAQGain", m_InputGain);
    key.GetDword("DAQRATE", m_SampleRate);
    key.GetDword("DAQSampleSize", m_SampleSize);
    uint32_t deviceType = static_cast<uint32_t>(m_DeviceType);
    if (key.GetDword("DeviceType", deviceType) == plat::kErrorSuccess)
    {
        m_DeviceType = static_cast<int32_t>(deviceType);
    }
    key.GetDword("PortNumber", m_PortNumber);

    char fileName[kInputFileNameRoom] = {};
    uint32_t size = sizeof fileName;
    if (key.GetString("InputFileName", fileName, size) != plat::kErrorSuccess)
    {
        std::snprintf(fileName, sizeof fileName, "%s", CDataSourceConfig::kDefaultInputFileName);
    }
    SetDlgItemText(IDC_INPUT_FILE_NAME, QString::fromUtf8(fileName));

    // Has to run before DeviceType is stored below, because it sets m_DeviceType to 1 when it
    // creates the default list.
    LoadDeviceTypes();

    // Every load stores the type it settled on.
    key.Open();
    key.SetDword("DeviceType", static_cast<uint32_t>(m_DeviceType));

    auto* devices = GetDlgItemAs<QComboBox>(IDC_INPUT_DEVICE);
    devices->clear();
    const uint32_t deviceCount = plat::WaveInGetNumDevs();
    uint16_t deviceNumber = 0;
    if (key.GetWord("DeviceNumber", deviceNumber) != plat::kErrorSuccess)
    {
        deviceNumber = 0;
        if (deviceCount > 0)
        {
            key.SetDword("DeviceNumber", 0);
        }
    }
    m_DeviceNumber = deviceNumber;
    // Names are added in device order, so a list position equals the device number. The selection
    // handler and DoDataExchange rely on this when they store the index.
    for (uint32_t i = 0; i < deviceCount; ++i)
    {
        devices->addItem(QString::fromStdString(GetWaveInDeviceName(i)));
    }
}

void CEMWINDataSourceProp::LoadDeviceTypes()
{
    auto* types = GetDlgItemAs<QComboBox>(IDC_DEVICE_TYPE);
    types->clear();
    // Made when missing: nothing else creates the key, and without it a new
    // system would never get the default list.
    CRegistryKey names;
    names.OpenOrCreate((DataSourcePath() + "\\Device Names").c_str());
    uint32_t count = 0;
    // A stored count of 0 is accepted and gives an empty list; the defaults apply when the count
    // cannot be read.
    if (names.GetDword("NumberDevices", count) != plat::kErrorSuccess)
    {
        names.SetDword("NumberDevices", 2);
        char probe[kInputFileNameRoom] = {};
        uint32_t size = sizeof probe;
        // If Device0 can be read, the names already stored are kept along with the loaded device
        // type, and just the count is restored to 2.
        if (names.GetString("Device0", probe, size) != plat::kErrorSuccess)
        {
            names.SetString("Device0", kDefaultDeviceTypes[0]);
            names.SetString("Device1", kDefaultDeviceTypes[1]);
            m_DeviceType = 1;
        }
        // The count is read back rather than assumed to be 2, so if it could not be stored the
        // list stays empty.
        if (names.GetDword("NumberDevices", count) != plat::kErrorSuccess)
        {
            count = 0;
        }
    }
    // With a count of 1000 the loop ends after Device63, the 64th name.
    for (uint32_t i = 0; i < count && i < kMaxDeviceTypes; ++i)
    {
        char valueName[32];
        std::snprintf(valueName, sizeof valueName, "Device%u", i);
        char text[kInputFileNameRoom] = {};
        uint32_t size = sizeof text;
        // A name that cannot be read keeps its place, empty, so the
        // positions still match the stored type numbers.
        if (names.GetString(valueName, text, size) != plat::kErrorSuccess)
        {
            text[0] = '\0';
        }
        types->insertItem(static_cast<int>(i), QString::fromUtf8(text));
    }
}

bool CEMWINDataSourceProp::Save()
{
    CRegistryKey key;
    // Must be set before Open so that a missing key is created; Load opens the key without it.
    key.SetCreateFlag(true);
    key.SetPath(DataSourcePath().c_str());
    const int32_t opened = key.Open();
    if (opened != plat::kErrorSuccess)
    {
        ReportSaveFailure(QStringLiteral("data source"), DataSourcePath(), {{}, opened});
        return false;
    }
    // The cap of 255 bytes leaves room for the terminator in the 256-byte buffer that Load reads
    // the name into.
    const std::string fileName =
        ddx::CapUtf8(GetDlgItemText(IDC_INPUT_FILE_NAME), kInputFileNameRoom - 1);
    struct Write
    {
        const char* name;
        int32_t status;
    };
    // Building the array performs all the writes in order, before any status is checked, so one
    // failure does not hold back the rest. The loop below then reports the first failure alone: if
    // DAQGain and PortNumber both fail, the other seven values are still attempted and the message
    // names DAQGain.
    const Write writes[] = {
        {"BufferSize", key.SetDword("BufferSize", m_BufferSize)},
        {"DAQChannel", key.SetDword("DAQChannel", m_ChannelCount)},
        {"DAQGain", key.SetDword("DAQGain", m_InputGain)},
        {"DAQRATE", key.SetDword("DAQRATE", m_SampleRate)},
        {"DAQSampleSize", key.SetDword("DAQSampleSize", m_SampleSize)},
        {"DeviceType", key.SetDword("DeviceType", static_cast<uint32_t>(m_DeviceType))},
        {"DeviceNumber", key.SetWord("DeviceNumber", m_DeviceNumber)},
        {"PortNumber", key.SetDword("PortNumber", m_PortNumber)},
        {"InputFileName", key.SetString("InputFileName", fileName.c_str())},
    };
    for (const Write& write : writes)
    {
        if (write.status != plat::kErrorSuccess)
        {
            ReportSaveFailure(QStringLiteral("data source"), DataSourcePath(),
                              {write.name, write.status});
            return false;
        }
    }
    return true;
}

bool CEMWINDataSourceProp::OnApply()
{
    // Save runs only after the controls were accepted, so a refused entry leaves the registry as
    // it was.
    if (!UpdateData(true) || !Save())
    {
        return false;
    }
    return CServicePropertyPage::OnApply();
}
