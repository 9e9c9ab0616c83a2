#include "applet/toolkit/Dialog.h"

#include <QTimerEvent>

CDialog::CDialog(int templateId, QWidget* parent) : QDialog(parent), m_templateId(templateId) {}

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

void CDialog::timerEvent(QTimerEvent* event)
{
    if (!DispatchTimer(event->timerId()))
    {
        QDialog::timerEvent(event);
    }
}

void CDialog::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    DispatchPaint();
}

void CDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    OnShowWindow(true);
}

void CDialog::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    OnShowWindow(false);
}
