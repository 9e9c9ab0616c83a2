/*
 * Runs a modal dialog: DoModal builds the controls, connects the two buttons, fills the controls
 * and blocks in exec until EndDialog supplies the result.
 */
#include "applet/toolkit/Dialog.h"


CDialog::CDialog(int templateId, QWidget* parent)
    : CWndOf<QDialog>(parent), m_templateId(templateId)
{
}

int CDialog::DoModal()
{
    setWindowTitle(CreateFromTemplate(m_templateId));
    MapClicked(IDOK, [this] { OnOK(); });
    MapClicked(IDCANCEL, [this] { OnCancel(); });
    OnInitDialog();
    return exec();
}

void CDialog::EndDialog(int result)
{
    // Calls done, not accept or reject, because those are overridden to call OnOK and OnCancel,
    // which lead back here.
    done(result);
}

bool CDialog::OnInitDialog()
{
    UpdateData(false);
    return true;
}

void CDialog::OnOK()
{
    if (UpdateData(true))
    {
        EndDialog(IDOK);
    }
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}
