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
    if (CMenu* menu = GetSystemMenu(); menu != nullptr && !about.isEmpty())
    {
        menu->AppendMenu(MF_SEPARATOR);
        menu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
    }
    return result;
}

void CTessaryPropSheet::OnSysCommand(uint32_t id, intptr_t lParam)
{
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
    : demodService(IDD_DEMOD_SERVICE), fskDemod(IDD_FSK_DEMOD), fskSymbolTrack(IDD_SYMBOL_TRACK),
      oqpskDemod(IDD_OQPSK_DEMOD), oqpskSymbolTrack(IDD_SYMBOL_TRACK)
{
    dataSource.SetBasePath(basePath);
    fskConfig.SetBasePath(basePath.c_str());
    oqpskConfig.SetBasePath(basePath.c_str());
    const bool oqpskLoaded = oqpskConfig.Load() == plat::kErrorSuccess;
    const bool fskLoaded = fskConfig.Load() == plat::kErrorSuccess;

    _EMWINOqpskDemodConfig oqpsk{};
    oqpskConfig.GetValues(&oqpsk);
    oqpskSymbolTrack.SetTitle(QStringLiteral("OQPSK Symbol Tracker"));
    oqpskSymbolSampleRate = oqpskLoaded ? static_cast<double>(oqpsk.FESampleRate) : kFallbackSampleRate;

    _EMWINFskDemodConfig fsk{};
    fskConfig.GetValues(&fsk);
    fskSymbolTrack.SetTitle(QStringLiteral("FSK Symbol Tracker"));
    fskSymbolSampleRate = fskLoaded ? static_cast<double>(fsk.FESampleRate) : kFallbackSampleRate;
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
    if (QApplication::instance() == nullptr)
    {
        std::fprintf(stderr, "%s: the configuration sheet needs the applet to be initialised first\n",
                     AfxGetApp() != nullptr ? AfxGetApp()->AppName() : "tessary");
        return 0;
    }
    CTessaryPropSheet sheet(QStringLiteral("EMWIN Configuration"), nullptr, 0);
    TessarySheetPages pages(TessaryBasePath());
    sheet.SetIcon(QIcon(AfxLoadIconPixmap(IDI_SHEET, 64)));
    pages.AddTo(sheet);
    sheet.DoModal();
    return 0;
}
