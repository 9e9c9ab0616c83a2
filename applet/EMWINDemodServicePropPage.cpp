/*
 * Edits three settings groups on one page: the data source client, the bit processor and the
 * service. The groups hold the current values, and an exchange copies them into local records,
 * runs the controls over those and puts the records back. Opening the page loads the groups before
 * showing them, and Apply takes the controls in before saving. The groups need their base path
 * before either a load or a save.
 */
#include "applet/EMWINDemodServicePropPage.h"
#include "applet/SaveFailure.h"
#include "applet/resource.h"
#include "applet/toolkit/DataExchange.h"

#include <cstring>

namespace
{

// A plain Record may start with indeterminate contents. Zeroing it gives defined numbers and empty
// strings to show when a value cannot be loaded.
template <typename Record> void StartEmpty(CConfigGroup<Record>& group)
{
    Record values;
    std::memset(&values, 0, sizeof values);
    group.SetValues(values);
}

// These lists only mark the page as modified. A control added to DoDataExchange needs its id here
// too, or editing it would not call SetModified.
constexpr int kEditIds[] = {
    IDC_INPUT_TCP_PORT, IDC_DATA_SOURCE_HOST, IDC_SIGNAL_FORMAT, IDC_COM_PORT,
    IDC_OUTPUT_TCP_PORT, IDC_SERVER_IP_BIND, IDC_SEARCH_THRESH, IDC_CHECK_THRESH,
    IDC_CHECK_FRAMES, IDC_FLYWHEEL_FRAMES, IDC_RAW_TCP_PORT, IDC_RAW_SOURCE_HOST,
    IDC_PACKET_SIZE, IDC_TEST_POINT, IDC_BITS_PER_SYMBOL,
};
constexpr int kCheckIds[] = {IDC_HARD_DECISIONS, IDC_RAW_ENABLE, IDC_DEBUG_DUMP, IDC_IQ_INPUT};

} // namespace

CEMWINDemodServicePropPage::CEMWINDemodServicePropPage()
    : CServicePropertyPage(IDD_DEMOD_SERVICE, ServicePageRules::Demodulator, IDS_DEMOD_SERVICE,
                           IDC_DEMOD_START_SERVICE, IDC_DEMOD_STOP_SERVICE)
{
    StartEmpty(m_ServiceConfig);
    StartEmpty(m_BitProcessorConfig);
    _EMWINDataSourceClientConfig client;
    std::memset(&client, 0, sizeof client);
    // The one default that is not zero; it equals the port number the data source page starts
    // with.
    client.TCPPortNumber = 5021;
    m_DataSourceConfig.SetValues(client);
}

void CEMWINDemodServicePropPage::BuildMessageMap()
{
    CServicePropertyPage::BuildMessageMap();
    for (const int id : kEditIds)
    {
        MapEditChange(id, [this] { SetModified(); });
    }
    for (const int id : kCheckIds)
    {
        MapClicked(id, [this] { SetModified(); });
    }
}

// Called before loading and again before saving, so a change to m_BasePath while the page is open
// decides where Apply writes.
void CEMWINDemodServicePropPage::GiveBasePath()
{
    m_DataSourceConfig.SetBasePath(m_BasePath.c_str());
    m_BitProcessorConfig.SetBasePath(m_BasePath.c_str());
    m_ServiceConfig.SetBasePath(m_BasePath.c_str());
}

bool CEMWINDemodServicePropPage::OnInitDialog()
{
    CServicePropertyPage::OnInitDialog();
    GiveBasePath();
    // Whatever could not be read keeps its value; nothing is reported.
    m_DataSourceConfig.Load();
    m_BitProcessorConfig.Load();
    m_ServiceConfig.Load();
    UpdateData(false);
    return true;
}

void CEMWINDemodServicePropPage::DoDataExchange(CDataExchange* pDX)
{
    CServicePropertyPage::DoDataExchange(pDX);
    _EMWINDataSourceClientConfig client{};
    _EMWINBitProcessorConfig bits{};
    _EMWINDemodServiceConfig service{};
    // Starting from the current values means a record field without an exchange below goes back
    // unchanged.
    m_DataSourceConfig.GetValues(&client);
    m_BitProcessorConfig.GetValues(&bits);
    m_ServiceConfig.GetValues(&service);

    DDX_Text(pDX, IDC_DATA_SOURCE_HOST, client.DataSourceHostName, sizeof client.DataSourceHostName);
    DDX_Text(pDX, IDC_INPUT_TCP_PORT, client.TCPPortNumber);
    // The signed copy lets a stored 4294967295 appear as -1 and be stored back with the same bits.
    auto format = static_cast<int32_t>(bits.Format);
    DDX_Text(pDX, IDC_SIGNAL_FORMAT, format);
    bits.Format = static_cast<uint32_t>(format);
    DDX_Check(pDX, IDC_IQ_INPUT, service.IQInput);
    DDX_Text(pDX, IDC_SERVER_IP_BIND, bits.ServerHostIP, sizeof bits.ServerHostIP);
    // Ports are shown signed and stored as their 16-bit pattern (-1 is 65535).
    auto serialPort = static_cast<int16_t>(bits.SerialPort);
    DDX_Text(pDX, IDC_COM_PORT, serialPort);
    bits.SerialPort = static_cast<uint16_t>(serialPort);
    // Ports above 32767 therefore appear negative: 40000 is shown as -25536, and entering -25536
    // stores 40000 again.
    auto tcpPort = static_cast<int16_t>(bits.TCPPort);
    DDX_Text(pDX, IDC_OUTPUT_TCP_PORT, tcpPort);
    bits.TCPPort = static_cast<uint16_t>(tcpPort);
    DDX_Text(pDX, IDC_PACKET_SIZE, service.PacketSize);
    DDX_Text(pDX, IDC_TEST_POINT, service.TestPoint);
    DDX_Check(pDX, IDC_DEBUG_DUMP, service.DebugDumpEnable);
    DDX_Text(pDX, IDC_RAW_SOURCE_HOST, service.RawTCPHost, sizeof service.RawTCPHost);
    DDX_Text(pDX, IDC_RAW_TCP_PORT, service.RawTCPOutPortNumber);
    DDX_Text(pDX, IDC_BITS_PER_SYMBOL, service.BitsPerSymbol);
    DDX_Check(pDX, IDC_HARD_DECISIONS, service.RawTCPOutHardDecision);
    DDX_Check(pDX, IDC_RAW_ENABLE, service.RawTCPOutEnable);
    DDX_Text(pDX, IDC_SEARCH_THRESH, bits.SearchThreshold);
    DDX_Text(pDX, IDC_CHECK_THRESH, bits.CheckLockThreshold);
    DDX_Text(pDX, IDC_CHECK_FRAMES, bits.CheckFrames);
    DDX_Text(pDX, IDC_FLYWHEEL_FRAMES, bits.FlyWheelFrames);
    // Reached only when every entry was taken: a refusal leaves the records
    // as they were.
    m_DataSourceConfig.SetValues(client);
    m_BitProcessorConfig.SetValues(bits);
    m_ServiceConfig.SetValues(service);
}

bool CEMWINDemodServicePropPage::OnApply()
{
    if (!UpdateData(true))
    {
        return false;
    }
    GiveBasePath();
    // Every group is tried, so one that fails costs the others nothing; the
    // first failure is the one reported.
    ConfigSaveFailure failure;
    std::string failedKey;
    auto save = [&](auto& group) {
        // Read before Save, which fills in failure itself; checked afterwards, even the first
        // failure would look known and its key would go unrecorded. If the bit processor and
        // service groups both fail, failedKey holds the bit processor's path.
        const bool known = failure.status != 0;
        if (group.Save(true, &failure) != 0 && !known)
        {
            failedKey = group.KeyPath();
        }
    };
    save(m_DataSourceConfig);
    save(m_BitProcessorConfig);
    save(m_ServiceConfig);
    if (failure.status != 0)
    {
        ReportSaveFailure(QStringLiteral("demodulator service"), failedKey, failure);
        return false;
    }
    // Reached when all three groups were saved; a failure in one returns false even though the
    // others may have been written.
    return CServicePropertyPage::OnApply();
}
