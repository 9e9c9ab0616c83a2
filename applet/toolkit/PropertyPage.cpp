/*
 * Takes a property page through two one-time steps: the sheet has its controls built, then the
 * first show runs OnInitDialog. Each change of the modified flag is reported to the sheet, which
 * works out its Apply button from it.
 */
#include "applet/toolkit/PropertyPage.h"
#include "applet/toolkit/PropertySheet.h"


CPropertyPage::CPropertyPage(int templateId) : CWndOf<QWidget>(nullptr), m_templateId(templateId)
{
}

CPropertyPage::CPropertyPage(const DialogResource& indirect)
    : CWndOf<QWidget>(nullptr), m_templateId(indirect.id), m_indirect(&indirect)
{
}

void CPropertyPage::SetTitle(const QString& title)
{
    m_title = title;
}

QString CPropertyPage::GetTitle() const
{
    // The caption arrives with BuildWindow; until then an untitled page returns an empty string.
    return m_title.isEmpty() ? m_caption : m_title;
}

void CPropertyPage::SetModified(bool changed)
{
    m_modified = changed;
    if (m_sheet)
    {
        m_sheet->PageModifiedChanged();
    }
}

bool CPropertyPage::OnApply()
{
    SetModified(false);
    return true;
}

void CPropertyPage::OnCancel() {}

bool CPropertyPage::OnInitDialog()
{
    UpdateData(false);
    return true;
}

void CPropertyPage::BuildWindow(CPropertySheet* sheet)
{
    m_sheet = sheet;
    if (!m_built)
    {
        m_built = true;
        m_caption = m_indirect != nullptr ? CreateFromTemplate(*m_indirect)
                                          : CreateFromTemplate(m_templateId);
    }
}

void CPropertyPage::showEvent(QShowEvent* event)
{
    // A page is created when it is first shown: its initialisation comes
    // before the first show notice, as a dialog's WM_INITDIALOG does.
    if (!m_created)
    {
        // Set before the call, so a show event arriving during OnInitDialog does not run it again.
        m_created = true;
        OnInitDialog();
    }
    CWndOf<QWidget>::showEvent(event);
}
