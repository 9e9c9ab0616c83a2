/*
 * Runs a set of pages as tabs of one dialog and turns its buttons into calls on those pages. Pages
 * are collected first; MakeWindow then builds each one, adds its tab and calls OnInitDialog, after
 * which the dialog is shown. OK and Apply both go through ApplyAll, while every way of cancelling
 * meets in reject. The pages are held by QPointer, so a page deleted by its owner leaves an empty
 * slot that the loops skip.
 */
#include "applet/toolkit/PropertySheet.h"
#include "applet/toolkit/PropertyPage.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
constexpr int kIdSystemMenuButton = 0x3030;
}

CPropertySheet::CPropertySheet(const QString& caption, QWidget* parent, int selectPage)
    : CWndOf<QDialog>(parent), m_selectPage(selectPage), m_tabs(new QTabWidget(this)),
      m_menuButton(new QToolButton(this)), m_menu(new QMenu(this)),
      m_ok(new QPushButton(tr("OK"), this)), m_cancel(new QPushButton(tr("Cancel"), this)),
      m_apply(new QPushButton(tr("&Apply"), this))
{
    setWindowTitle(caption);
    // Every tab stays in view, as the rows of tabs of a Windows sheet do: the
    // sheet is as wide as its tab titles.
    m_tabs->tabBar()->setUsesScrollButtons(false);
    m_tabs->tabBar()->setElideMode(Qt::ElideNone);

    // The callback goes through the virtual OnSysCommand, so a derived sheet receives the ids of
    // the items it appended.
    m_systemMenu = std::make_unique<CMenu>(*m_menu, [this](uint32_t id) { OnSysCommand(id, 0); });
    m_systemMenu->AppendMenu(MF_STRING, SC_CLOSE, tr("&Close"));
    m_menuButton->setMenu(m_menu);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_menuButton->setText(caption);
    m_menuButton->setIconSize(QSize(24, 24));
    m_menuButton->setToolTip(tr("Window menu (Alt+Space)"));
    m_menuButton->setAccessibleName(tr("Window menu"));
    auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(shortcut, &QShortcut::activated, m_menuButton, &QToolButton::showMenu);

    m_ok->setDefault(true);
    // Push buttons in a dialog are auto-default and take over Enter when focused; with this off,
    // Enter on Cancel or Apply still means OK.
    m_cancel->setAutoDefault(false);
    m_apply->setAutoDefault(false);
    m_apply->setEnabled(false);
    connect(m_ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { ApplyAll(); });
    RegisterControl(IDOK, m_ok);
    RegisterControl(IDCANCEL, m_cancel);
    RegisterControl(ID_APPLY_NOW, m_apply);
    RegisterControl(kIdSystemMenuButton, m_menuButton);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_menuButton);
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_apply);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs, 1);
    layout->addLayout(buttons);
}

CPropertySheet::~CPropertySheet()
{
    // The pages belong to whoever made them: take them out before Qt would
    // delete them with the tabs.
    for (const QPointer<CPropertyPage>& page : m_pages)
    {
        if (page)
        {
            // If the window was never made, the page has no tab: indexOf gives -1 and removeTab
            // does nothing.
            m_tabs->removeTab(m_tabs->indexOf(page));
            page->setParent(nullptr);
        }
    }
}

void CPropertySheet::AddPage(CPropertyPage* page)
{
    if (page == nullptr)
    {
        return;
    }
    m_pages.emplace_back(page);
    if (m_made)
    {
        // Building comes before addTab because an untitled page's tab text is the template
        // caption, which BuildWindow reads.
        page->BuildWindow(this);
        m_tabs->addTab(page, page->GetTitle());
    }
}

CPropertyPage* CPropertySheet::GetPage(int index) const
{
    if (index < 0 || index >= GetPageCount())
    {
        return nullptr;
    }
    return m_pages[static_cast<size_t>(index)];
}

int CPropertySheet::GetActiveIndex() const
{
    // Matched by widget, not by tab number: a deleted page keeps its slot in m_pages but loses its
    // tab, so the two numberings can differ.
    QWidget* current = m_tabs->currentWidget();
    for (int i = 0; i < GetPageCount(); ++i)
    {
        if (m_pages[static_cast<size_t>(i)] == current)
        {
            return i;
        }
    }
    return m_selectPage;
}

bool CPropertySheet::SetActivePage(int index)
{
    CPropertyPage* page = GetPage(index);
    if (page == nullptr)
    {
        return false;
    }
    // Without tabs there is nothing to switch yet; the index is kept for OnInitDialog to select.
    if (!m_made)
    {
        m_selectPage = index;
        return true;
    }
    m_tabs->setCurrentWidget(page);
    return true;
}

bool CPropertySheet::SetActivePage(CPropertyPage* page)
{
    for (int i = 0; i < GetPageCount(); ++i)
    {
        if (m_pages[static_cast<size_t>(i)] == page)
        {
            return SetActivePage(i);
        }
    }
    return false;
}

void CPropertySheet::SetIcon(const QIcon& icon)
{
    setWindowIcon(icon);
    m_menuButton->setIcon(icon);
}

void CPropertySheet::SetMenuButtonText(const QString& text)
{
    m_menuButton->setText(text);
}

void CPropertySheet::MakeWindow()
{
    // Already true when OnInitDialog runs, so a page added there gets its tab at once and
    // SetActivePage switches directly.
    m_made = true;
    for (const QPointer<CPropertyPage>& page : m_pages)
    {
        if (page)
        {
            page->BuildWindow(this);
            m_tabs->addTab(page, page->GetTitle());
        }
    }
    OnInitDialog();
}

bool CPropertySheet::OnInitDialog()
{
    // A start index without a page gives null and leaves the tab that Qt selected.
    if (CPropertyPage* page = GetPage(m_selectPage))
    {
        m_tabs->setCurrentWidget(page);
    }
    return true;
}

int CPropertySheet::DoModal()
{
    if (!m_made)
    {
        MakeWindow();
    }
    // The result is the code passed to done: IDOK from accept, IDCANCEL from Cancel.
    return exec();
}

bool CPropertySheet::Create()
{
    if (m_made)
    {
        return false;
    }
    MakeWindow();
    show();
    return true;
}

CMenu* CPropertySheet::GetSystemMenu()
{
    return m_systemMenu.get();
}

void CPropertySheet::PageModifiedChanged()
{
    // Recomputed over all pages, because one page clearing its flag says nothing about the rest:
    // with two modified pages, applying one leaves Apply enabled.
    bool any = false;
    for (const QPointer<CPropertyPage>& page : m_pages)
    {
        any = any || (page && page->IsModified());
    }
    m_apply->setEnabled(any);
}

// Nothing is rolled back on a refusal: with pages A, B and C where B refuses, A stays applied and
// C is not asked.
bool CPropertySheet::ApplyAll()
{
    for (const QPointer<CPropertyPage>& page : m_pages)
    {
        // A page that was never shown has not run OnInitDialog, so its controls may not hold the
        // members' values yet.
        if (!page || !page->IsCreated())
        {
            continue;
        }
        if (!page->OnApply())
        {
            // The refusing page comes to the front with the focus where its
            // refusal put it.
            SetActivePage(page.data());
            if (QWidget* focus = page->focusWidget())
            {
                focus->setFocus(Qt::OtherFocusReason);
            }
            // Needed after a refusal too, since earlier pages may have cleared their flags.
            PageModifiedChanged();
            return false;
        }
    }
    PageModifiedChanged();
    return true;
}

void CPropertySheet::Cancel()
{
    for (const QPointer<CPropertyPage>& page : m_pages)
    {
        if (page && page->IsCreated())
        {
            page->OnCancel();
        }
    }
    done(IDCANCEL);
}

void CPropertySheet::accept()
{
    if (ApplyAll())
    {
        done(IDOK);
    }
}

// QDialog also calls this for Escape and for a close request, so those paths notify the pages just
// as the Cancel button does.
void CPropertySheet::reject()
{
    Cancel();
}

void CPropertySheet::OnSysCommand(uint32_t id, intptr_t)
{
    // Windows keeps the low four bits of a system command for itself, so they are masked off:
    // 0xF063 counts as 0xF060.
    if ((id & 0xFFF0u) == SC_CLOSE)
    {
        reject();
    }
}
