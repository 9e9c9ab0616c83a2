#pragma once
// A configuration sheet of the test's own around the pages under test, made
// and shown without waiting (as the modal sheet would be), with the moves a
// user makes on it: bringing a page to the front, pressing OK, Cancel or
// Apply, typing into a page's edit and clicking its check boxes.
#include "applet/TessaryPropSheet.h"
#include "tests/applet/support/QtDriving.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <initializer_list>
#include <memory>

namespace applettest
{

class PageSheet
{
public:
    // The first page is shown (and so created) before this returns.
    explicit PageSheet(std::initializer_list<CPropertyPage*> pages)
        : sheet(std::make_unique<CTessaryPropSheet>(QStringLiteral("EMWIN Configuration")))
    {
        for (CPropertyPage* page : pages)
        {
            sheet->AddPage(page);
        }
        sheet->Create();
        CPropertyPage* first = sheet->GetPage(0);
        EXPECT_TRUE(PumpUntil([&] { return first->IsCreated() && first->isVisible(); }));
    }
    PageSheet(const PageSheet&) = delete;
    PageSheet& operator=(const PageSheet&) = delete;

    // The sheet's six pages as the launcher adds them.
    explicit PageSheet(TessarySheetPages& pages)
        : sheet(std::make_unique<CTessaryPropSheet>(QStringLiteral("EMWIN Configuration")))
    {
        pages.AddTo(*sheet);
        sheet->Create();
        EXPECT_TRUE(PumpUntil([&] { return pages.dataSource.IsCreated(); }));
    }

    // Brings the page to the front; true once it is created and visible.
    bool Show(CPropertyPage& page)
    {
        sheet->SetActivePage(&page);
        return PumpUntil([&] { return page.IsCreated() && page.isVisible(); });
    }
    void Click(int id) { QTest::mouseClick(sheet->GetDlgItemAs<QPushButton>(id), Qt::LeftButton); }
    bool ApplyEnabled() const { return sheet->GetDlgItem(ID_APPLY_NOW)->isEnabled(); }
    bool IsOpen() const { return sheet->isVisible(); }

    std::unique_ptr<CTessaryPropSheet> sheet;
};

inline QLineEdit* EditOf(const CWnd& page, int id)
{
    auto* edit = page.GetDlgItemAs<QLineEdit>(id);
    EXPECT_NE(edit, nullptr) << "no edit " << id;
    return edit;
}

inline QString TextOf(const CWnd& page, int id)
{
    const QLineEdit* edit = EditOf(page, id);
    return edit != nullptr ? edit->text() : QString();
}

inline void Type(const CWnd& page, int id, const QString& text)
{
    if (QLineEdit* edit = EditOf(page, id))
    {
        TypeInto(edit, text);
    }
}

inline QCheckBox* CheckOf(const CWnd& page, int id)
{
    auto* box = page.GetDlgItemAs<QCheckBox>(id);
    EXPECT_NE(box, nullptr) << "no check box " << id;
    return box;
}

inline void ClickCheck(const CWnd& page, int id)
{
    if (QCheckBox* box = CheckOf(page, id))
    {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
    }
}

} // namespace applettest
