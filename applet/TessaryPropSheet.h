#pragma once
// The configuration sheet "EMWIN Configuration" and how it is run.
//
// RunConfigurationSheet builds a fresh sheet with fresh pages for every
// call, so each opening reads the registry again; nothing is kept between
// two sheets. Settings are written only by a page's Apply (the sheet's Apply
// or OK) and by the Data Source Service page while it loads.
#include "applet/EMWINDataSourceProp.h"
#include "applet/EMWINDemodServicePropPage.h"
#include "applet/EMWINFSKDemodPropPage.h"
#include "applet/EMWINOQPSKDemodPropPage.h"
#include "applet/EMWINSymbolTrackPropPage.h"
#include "applet/toolkit/PropertySheet.h"

#include <string>

class CTessaryPropSheet : public CPropertySheet
{
public:
    explicit CTessaryPropSheet(const QString& caption, QWidget* parent = nullptr,
                               int selectPage = 0);

protected:
    // Appends the About item to the system menu.
    bool OnInitDialog() override;
    // The About item opens the About box.
    void OnSysCommand(uint32_t id, intptr_t lParam) override;
};

// "SOFTWARE\Tarvel Systems\EMWIN\" followed by the version string.
std::string TessaryBasePath();

// The six pages of one sheet in their order, loaded as the sheet launcher
// does before the sheet is shown: the base path handed to every page and
// record, the two demodulators' settings loaded once for their pages, and
// each symbol-tracker page given its group, title, settings and sample rate
// (the format's "FESampleRate", or 48000 Hz when the format's settings could
// not be loaded) and joined to its demodulator page.
struct TessarySheetPages
{
    explicit TessarySheetPages(const std::string& basePath);
    TessarySheetPages(const TessarySheetPages&) = delete;
    TessarySheetPages& operator=(const TessarySheetPages&) = delete;

    void AddTo(CPropertySheet& sheet);

    CEMWINDataSourceProp dataSource;
    CEMWINDemodServicePropPage demodService;
    CEMWINFSKDemodPropPage fskDemod;
    CEMWINSymbolTrackPropPage fskSymbolTrack;
    CEMWINOQPSKDemodPropPage oqpskDemod;
    CEMWINSymbolTrackPropPage oqpskSymbolTrack;
};

// Shows the sheet modally, owned by no window (the control panel's window
// is not a Qt window). Returns 0.
int RunConfigurationSheet(HWND window, intptr_t parameter, void* record);
