#pragma once
// One page of a property sheet (CPropertyPage), made from a dialog template.
//
// Life of a page: its controls are built when the sheet's window is made;
// the page counts as created when it is first shown, which runs
// OnInitDialog once (by default: members into the controls). Only created
// pages are asked to apply (OnApply) when the sheet's Apply or OK is
// pressed, in page order; a page that returns false stops the apply, is
// brought to the front and keeps the sheet open. SetModified marks the page
// as changed, which enables the sheet's Apply button; the base OnApply
// clears it.
#include "applet/toolkit/PropertySheet.h"
#include "applet/toolkit/Wnd.h"

#include <QPointer>
#include <QWidget>

class CPropertyPage : public CWndOf<QWidget>
{
public:
    explicit CPropertyPage(int templateId);
    // A page made from a template held by the caller, which must outlive the
    // page (a template in memory, PSP_DLGINDIRECT).
    explicit CPropertyPage(const DialogResource& indirect);

    // The tab's text: the title set here, else the template's caption.
    void SetTitle(const QString& title);
    QString GetTitle() const;

    void SetModified(bool changed = true);
    bool IsModified() const { return m_modified; }
    bool IsCreated() const { return m_created; }

    virtual bool OnApply();
    // The sheet was cancelled (created pages only).
    virtual void OnCancel();

    CPropertySheet* GetParentSheet() const { return m_sheet; }

protected:
    virtual bool OnInitDialog();

    void showEvent(QShowEvent* event) override;

private:
    friend class CPropertySheet;
    // By the sheet when its window is made.
    void BuildWindow(CPropertySheet* sheet);

    int m_templateId;
    const DialogResource* m_indirect = nullptr;
    QString m_title;
    QString m_caption;
    bool m_built = false;
    bool m_created = false;
    bool m_modified = false;
    QPointer<CPropertySheet> m_sheet;
};
