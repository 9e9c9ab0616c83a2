#pragma once
// The "Demodulator Service" page: the demodulator library's settings of the
// data-source client ("\Data Source Client"), the bit processor and its
// outputs ("\Bit Processor") and the service extras stored in the version key
// itself, and the service "EMWINDemodulator" with its status display.
//
// The library reads these settings when the demodulator starts, so what
// Apply saves takes effect at the service's next start. The page starts from
// zeros and empty texts (the input port 5021), not from the groups'
// defaults, and keeps those for values missing from the registry; loading
// then applies the groups' load rules (Packet Size and Bits Per Symbol of 0
// become 1). "Demod Host IP" and "Demod TCP Port" have no control: they are
// saved back as loaded. Apply saves all three groups and, when a value
// cannot be written, says which and why and stays modified.
#include "applet/ServicePropertyPage.h"

#include "Ravlin/ConfigGroups.h"

#include <string>

class CEMWINDemodServicePropPage : public CServicePropertyPage
{
public:
    CEMWINDemodServicePropPage();

    void SetBasePath(const std::string& path) { m_BasePath = path; }
    const std::string& GetBasePath() const { return m_BasePath; }

    CDemodServiceConfig m_ServiceConfig;
    CDataSourceClientConfig m_DataSourceConfig;
    CBitProcessorConfig m_BitProcessorConfig;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnApply() override;
    void BuildMessageMap() override;

private:
    void GiveBasePath();

    std::string m_BasePath;
};
