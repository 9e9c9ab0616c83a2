#pragma once
// The configuration sheet "EMWIN Configuration" and how it is run.
//
// RunConfigurationSheet builds a fresh sheet with fresh pages for every
// call, so each opening reads the registry again; nothing is kept between
// two sheets. Settings are written only by a page's Apply (the sheet's Apply
// or OK) and by the Data Source Service page while it loads.
#include "applet/EMWINDataSourceProp.h"
#include "applet/PlaceholderPage.h"
#include "applet/toolkit/PropertySheet.h"

#include "Ravlin/ConfigGroups.h"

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

// The six pages of one sheet in their order, with what the sheet launcher
// loads for them before the sheet is shown.
struct TessarySheetPages
{
    // Builds and loads the pages below the base path.
    explicit TessarySheetPages(const std::string& basePath);
    TessarySheetPages(const TessarySheetPages&) = delete;
    TessarySheetPages& operator=(const TessarySheetPages&) = delete;

    void AddTo(CPropertySheet& sheet);

    // The demodulator settings, loaded once for the demodulator pages.
    CFskDemodConfig fskConfig;
    COqpskDemodConfig oqpskConfig;
    // The sample rates the symbol-tracker pages convert with: the format's
    // "FESampleRate", or 48000 Hz when its settings could not be loaded.
    double fskSymbolSampleRate = 0.0;
    double oqpskSymbolSampleRate = 0.0;

    CEMWINDataSourceProp dataSource;
    CPlaceholderPage demodService;
    CPlaceholderPage fskDemod;
    CPlaceholderPage fskSymbolTrack;
    CPlaceholderPage oqpskDemod;
    CPlaceholderPage oqpskSymbolTrack;
};

// Shows the sheet modally, owned by no window (the control panel's window
// is not a Qt window). Returns 0.
int RunConfigurationSheet(HWND window, intptr_t parameter, void* record);
