#pragma once
// A modal dialog made from a dialog template (CDialog). DoModal builds the
// controls, runs OnInitDialog (which by default moves the members into the
// controls) and waits until the dialog ends. The template's IDOK button
// ends it through OnOK (members taken back from the controls; a refused
// entry keeps it open), IDCANCEL, Escape and the window's close button
// through OnCancel.
#include "applet/toolkit/Wnd.h"

#include <QDialog>

class CDialog : public CWndOf<QDialog>
{
public:
    explicit CDialog(int templateId, QWidget* parent = nullptr);

    // IDOK or IDCANCEL (or what EndDialog was given).
    int DoModal();
    void EndDialog(int result);

protected:
    virtual bool OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

private:
    int m_templateId;
};
