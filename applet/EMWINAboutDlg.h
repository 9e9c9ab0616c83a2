#pragma once
// The About box (dialog 100): the sheet's icon, the product line and the
// version text, which the caller sets before DoModal.
#include "applet/toolkit/Dialog.h"

class CEMWINAboutDlg : public CDialog
{
public:
    explicit CEMWINAboutDlg(QWidget* parent = nullptr);

    QString m_strVersion;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};
