#pragma once
// The "FSK Demodulator Configuration" page: the 24 values of "\FSK Demod".
// Its Apply hands "FESampleRate" to the FSK symbol-tracker page.
#include "applet/DemodFormatPropPage.h"

#include "Ravlin/ConfigGroups.h"

class CEMWINFSKDemodPropPage : public CDemodFormatPropPage
{
public:
    CEMWINFSKDemodPropPage();

    CFskDemodConfig& Config() { return m_Config; }
    int32_t LoadConfig() override { return m_Config.Load(); }
    uint32_t GetSampleRate() const override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    bool SaveConfig() override;

private:
    CFskDemodConfig m_Config;
};
