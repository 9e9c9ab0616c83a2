#pragma once
// A tabbed dialog of property pages (CPropertySheet) with OK, Cancel and
// Apply, shown modally (DoModal) or not (Create).
//
// Apply is enabled while a created page is modified. Apply and OK ask every
// created page to apply, in page order, and stop at the first that refuses
// (its tab is brought to the front); OK then ends the sheet with IDOK.
// Cancel, Escape and the window's close button end it with IDCANCEL without
// applying. Pages are not owned: they must outlive the sheet's use of them,
// and a sheet destroyed first lets its pages go instead of deleting them.
//
// The system menu: window managers on Linux do not show a program's own
// items in the title bar's menu, so the sheet carries its system menu as a
// menu button with the sheet's icon and its caption at the left of its
// button row (also opened with Alt+Space). It holds "&Close" (SC_CLOSE); an owner appends
// items in OnInitDialog, and their commands arrive in OnSysCommand.
#include "applet/toolkit/Menu.h"
#include "applet/toolkit/Wnd.h"

#include <QDialog>
#include <QPointer>

#include <memory>
#include <vector>

class CPropertyPage;
class QMenu;
class QPushButton;
class QTabWidget;
class QToolButton;

class CPropertySheet : public CWndOf<QDialog>
{
public:
    explicit CPropertySheet(const QString& caption, QWidget* parent = nullptr, int selectPage = 0);
    ~CPropertySheet() override;

    void AddPage(CPropertyPage* page);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const;
    int GetActiveIndex() const;
    CPropertyPage* GetActivePage() const { return GetPage(GetActiveIndex()); }
    bool SetActivePage(int index);
    bool SetActivePage(CPropertyPage* page);

    // The sheet's icon (title bar, task bar, system-menu button).
    void SetIcon(const QIcon& icon);
    // The system-menu button's text (the caption until set).
    void SetMenuButtonText(const QString& text);

    // Makes the window (pages' controls, first page created, OnInitDialog)
    // and runs it modally: IDOK or IDCANCEL.
    int DoModal();
    // Makes the window and shows it without waiting; false when it exists.
    bool Create();

    CMenu* GetSystemMenu();

    // By the pages: a page's modified flag changed.
    void PageModifiedChanged();

protected:
    virtual bool OnInitDialog();
    // Commands of the system menu; SC_CLOSE cancels the sheet.
    virtual void OnSysCommand(uint32_t id, intptr_t lParam);

    void accept() override;
    void reject() override;

private:
    void MakeWindow();
    bool ApplyAll();
    void Cancel();

    std::vector<QPointer<CPropertyPage>> m_pages;
    int m_selectPage;
    bool m_made = false;
    QTabWidget* m_tabs;
    QToolButton* m_menuButton;
    QMenu* m_menu;
    std::unique_ptr<CMenu> m_systemMenu;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_apply;
};
