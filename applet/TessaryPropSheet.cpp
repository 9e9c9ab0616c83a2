/*
 * Builds and runs the configuration dialog. RunConfigurationSheet creates the sheet, then the
 * pages, whose constructor hands out the base path and loads settings before anything is shown;
 * AddTo registers the pages and DoModal runs the sheet. CTessaryPropSheet adds the About item in
 * OnInitDialog and answers it in OnSysCommand, passing other commands to the base class.
 */
#include "applet/TessaryPropSheet.h"
#include "applet/EMWINAboutDlg.h"
#include "applet/resource.h"
#include "applet/toolkit/WinApp.h"

#include <QApplication>

#include <cstdio>

namespace
{
constexpr double kFallbackSampleRate = 48000.0;
}

CTessaryPropSheet::CTessaryPropSheet(const QString& caption, QWidget* parent, int selectPage)
    : CPropertySheet(caption, parent, selectPage)
{
    SetMenuButtonText(AfxLoadString(IDS_APPLET_NAME));
}

bool CTessaryPropSheet::OnInitDialog()
{
    const bool result = CPropertySheet::OnInitDialog();
    const QString about = AfxLoadString(IDS_ABOUTBOX);
    // Without a system menu or an About text nothing is added, not even the separator.
    if (CMenu* menu = GetSystemMenu(); menu != nullptr && !about.isEmpty())
    {
        menu->AppendMenu(MF_SEPARATOR);
        menu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
    }
    return result;
}

void CTessaryPropSheet::OnSysCommand(uint32_t id, intptr_t lParam)
{
    // The system may use the low four bits of a system command id, so they are masked off;
    // IDM_ABOUTBOX must have them clear to match.
    if ((id & 0xFFF0u) == IDM_ABOUTBOX)
    {
        CEMWINAboutDlg about(this);
        about.m_strVersion = AfxLoadString(IDS_VERSION);
        about.DoModal();
        return;
    }
    CPropertySheet::OnSysCommand(id, lParam);
}

std::string TessaryBasePath()
{
    return "SOFTWARE\\Tarvel Systems\\EMWIN\\" + AfxLoadString(IDS_VERSION).toStdString();
}

TessarySheetPages::TessarySheetPages(const std::string& basePath)
{
    dataSource.SetBasePath(basePath);
    demodService.SetBasePath(basePath);
    fskDemod.Config().SetBasePath(basePath.c_str());
    oqpskDemod.Config().SetBasePath(basePath.c_str());
    fskSymbolTrack.Config().SetBasePath(basePath.c_str());
    oqpskSymbolTrack.Config().SetBasePath(basePath.c_str());
    // The base paths must be set before this, as they say where settings are read. The results are
    // kept because they choose the trackers' sample rates below.
    const bool oqpskLoaded = oqpskDemod.LoadConfig() == plat::kErrorSuccess;
    const bool fskLoaded = fskDemod.LoadConfig() == plat::kErrorSuccess;

    // Set before Load, since the selector picks the tracker's group: 1 for OQPSK, 0 for FSK.
    oqpskSymbolTrack.Config().SetSelector(1);
    oqpskSymbolTrack.SetTitle(QStringLiteral("OQPSK Symbol Tracker"));
    oqpskSymbolTrack.Config().Load();
    oqpskSymbolTrack.SetSampleRate(
        oqpskLoaded ? static_cast<double>(oqpskDemod.GetSampleRate()) : kFallbackSampleRate, false);
    oqpskDemod.SetSymbolPage(&oqpskSymbolTrack);

    fskSymbolTrack.Config().SetSelector(0);
    fskSymbolTrack.Config().Load();
    fskSymbolTrack.SetTitle(QStringLiteral("FSK Symbol Tracker"));
    fskSymbolTrack.SetSampleRate(
        fskLoaded ? static_cast<double>(fskDemod.GetSampleRate()) : kFallbackSampleRate, false);
    fskDemod.SetSymbolPage(&fskSymbolTrack);
}

void TessarySheetPages::AddTo(CPropertySheet& sheet)
{
    sheet.AddPage(&dataSource);
    sheet.AddPage(&demodService);
    sheet.AddPage(&fskDemod);
    sheet.AddPage(&fskSymbolTrack);
    sheet.AddPage(&oqpskDemod);
    sheet.AddPage(&oqpskSymbolTrack);
}

int RunConfigurationSheet(HWND, intptr_t, void*)
{
    // Qt widgets cannot be created without an application object, so this is tested before the
    // sheet is built.
    if (QApplication::instance() == nullptr)
    {
        std::fprintf(stderr, "%s: the configuration sheet needs the applet to be initialised first\n",
                     AfxGetApp() != nullptr ? AfxGetApp()->AppName() : "tessary");
        return 0;
    }
    // Declared before pages, so the pages are destroyed first, while the sheet they were added to
    // still exists.
    CTessaryPropSheet sheet(QStringLiteral("EMWIN Configuration"), nullptr, 0);
    TessarySheetPages pages(TessaryBasePath());
    sheet.SetIcon(QIcon(AfxLoadIconPixmap(IDI_SHEET, 64)));
    pages.AddTo(sheet);
    sheet.DoModal();
    return 0;
}
