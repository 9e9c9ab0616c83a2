/*
 * Ties the version string to its control, so the box shows the text m_strVersion holds.
 */
#include "applet/EMWINAboutDlg.h"
#include "applet/resource.h"
#include "applet/toolkit/DataExchange.h"

CEMWINAboutDlg::CEMWINAboutDlg(QWidget* parent) : CDialog(IDD_ABOUTBOX, parent) {}

void CEMWINAboutDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_VERSION, m_strVersion);
}
