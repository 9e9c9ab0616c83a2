#pragma once
// The "OQPSK Demodulator Configuration" page: the 25 values of
// "\OQPSK Demod". Its Apply hands "FESampleRate" to the OQPSK
// symbol-tracker page.
//
// The front end's decimation ratio is shown but cannot be edited: the page
// saves back the value that stands in the registry, although the library
// uses 1 whatever is stored (its load of the group sets 1).
#include "applet/DemodFormatPropPage.h"

#include "Ravlin/ConfigGroups.h"

class CEMWINOQPSKDemodPropPage : public CDemodFormatPropPage
{
public:
    CEMWINOQPSKDemodPropPage();

    COqpskDemodConfig& Config() { return m_Config; }
    int32_t LoadConfig() override;
    uint32_t GetSampleRate() const override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    bool SaveConfig() override;

private:
    COqpskDemodConfig m_Config;
};
