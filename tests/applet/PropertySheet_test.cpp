// The toolkit's sheet and pages: creation on first show, Apply and OK to
// created pages only, refusals, Cancel, page timers, the system menu.
#include "applet/toolkit/PropertySheet.h"
#include "tests/applet/support/KindsPage.h"
#include "tests/applet/support/QtDriving.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>
#include <QTabWidget>

#include <memory>

using namespace applettest;

namespace
{

// Puts two KindsPage objects, which count the calls they get, into a CPropertySheet and drives it
// by mouse clicks and page switches. Open shows the first page and leaves the second uncreated, so
// a test that needs the second must activate it and wait. Apply, OK and Cancel are then judged by
// the counters, the sheet's result and whether it is still visible. Page timers are tested apart,
// with a page that records the id of each tick.
class SheetTest : public testing::Test
{
protected:
    void Open()
    {
        sheet->AddPage(&first);
        sheet->AddPage(&second);
        sheet->Create();
        // Creation and showing finish in the event loop, so wait for both. A failed ASSERT here
        // leaves just Open, and the test body still goes on.
        ASSERT_TRUE(PumpUntil([&] { return first.IsCreated() && first.isVisible(); }));
    }
    QPushButton* Button(int id) { return sheet->GetDlgItemAs<QPushButton>(id); }
    void Click(int id) { QTest::mouseClick(Button(id), Qt::LeftButton); }
    QLineEdit* Edit(KindsPage& page, int id) { return page.GetDlgItemAs<QLineEdit>(id); }

    KindsPage first;
    KindsPage second;
    // Declared last so that it is destroyed before the pages added to it, and held by pointer so
    // that a test can destroy it early.
    std::unique_ptr<CPropertySheet> sheet = std::make_unique<CPropertySheet>(QStringLiteral("Sheet"));
};

TEST_F(SheetTest, APageIsCreatedWhenFirstShownAndInitialisedOnce)
{
    Open();
    EXPECT_EQ(first.inits, 1);
    EXPECT_TRUE(first.initBeforeFirstShow);
    EXPECT_FALSE(second.IsCreated());
    EXPECT_EQ(second.inits, 0);

    sheet->SetActivePage(1);
    ASSERT_TRUE(PumpUntil([&] { return second.isVisible(); }));
    EXPECT_TRUE(second.IsCreated());
    EXPECT_EQ(first.shows.back(), false);
    sheet->SetActivePage(0);
    sheet->SetActivePage(1);
    Pump();
    EXPECT_EQ(second.inits, 1);
    // One entry for each change: shown, hidden while the first page was active, then shown again,
    // with no second initialisation.
    EXPECT_EQ(second.shows, (std::vector<bool>{true, false, true}));
}

TEST_F(SheetTest, ApplyIsEnabledWhileAPageIsModifiedAndAppliesTheCreatedPages)
{
    Open();
    EXPECT_FALSE(Button(ID_APPLY_NOW)->isEnabled());
    TypeInto(Edit(first, KindsPage::kUnsigned), "42");
    EXPECT_TRUE(first.IsModified());
    EXPECT_TRUE(Button(ID_APPLY_NOW)->isEnabled());

    Click(ID_APPLY_NOW);
    EXPECT_EQ(first.applies, 1);
    // The member starts at 7, so 42 shows that Apply moved the text from the control into it.
    EXPECT_EQ(first.u, 42u);
    EXPECT_EQ(second.applies, 0); // never shown, never asked
    EXPECT_FALSE(first.IsModified());
    EXPECT_FALSE(Button(ID_APPLY_NOW)->isEnabled());
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(SheetTest, OkAppliesEveryCreatedPageThenCloses)
{
    Open();
    sheet->SetActivePage(1);
    ASSERT_TRUE(PumpUntil([&] { return second.IsCreated(); }));
    sheet->SetActivePage(0);
    Click(IDOK);
    // Nothing was typed on either page: OK applies created pages whether or not they are modified.
    EXPECT_EQ(first.applies, 1);
    EXPECT_EQ(second.applies, 1);
    EXPECT_EQ(sheet->result(), IDOK);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(SheetTest, ARefusalOnAHiddenPageKeepsTheSheetOpenOnThatPage)
{
    Open();
    sheet->SetActivePage(1);
    ASSERT_TRUE(PumpUntil([&] { return second.IsCreated(); }));
    TypeInto(Edit(second, KindsPage::kByte), "300");
    // Leaving a page does not check its fields, so the 300 stays there unnoticed until OK.
    sheet->SetActivePage(0);
    ASSERT_TRUE(PumpUntil([&] { return first.isVisible(); }));

    MessageBoxes boxes;
    Click(IDOK);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Please enter an integer between 0 and 255."});
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->GetActiveIndex(), 1);
    EXPECT_EQ(first.applies, 1); // pages before the refusing one have applied
    EXPECT_EQ(second.applies, 0);
    EXPECT_EQ(sheet->focusWidget(), Edit(second, KindsPage::kByte));
}

TEST_F(SheetTest, CancelAppliesNothing)
{
    Open();
    TypeInto(Edit(first, KindsPage::kUnsigned), "42");
    Click(IDCANCEL);
    EXPECT_EQ(first.applies, 0);
    EXPECT_EQ(first.u, 7u);
    EXPECT_EQ(first.cancels, 1);
    // The second page was never created, so it is not told of the cancel either.
    EXPECT_EQ(second.cancels, 0);
    EXPECT_EQ(sheet->result(), IDCANCEL);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(SheetTest, TheSystemMenuHoldsCloseWhichCancels)
{
    Open();
    CMenu* menu = sheet->GetSystemMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->GetMenuItemCount(), 1);
    EXPECT_EQ(menu->GetMenuItemID(0), SC_CLOSE);
    EXPECT_EQ(menu->GetMenuString(0), "&Close");
    // A position past the last item gives all bits set, not an item id.
    EXPECT_EQ(menu->GetMenuItemID(5), 0xFFFFFFFFu);
    // An item with an empty text is not added.
    EXPECT_FALSE(menu->AppendMenu(MF_STRING, 7, QString()));

    menu->Menu().actions().at(0)->trigger();
    EXPECT_EQ(sheet->result(), IDCANCEL);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(SheetTest, PagesOutliveASheetDestroyedFirst)
{
    Open();
    sheet.reset();
    // Qt deletes the children of a destroyed widget. The pages are members of the fixture, so the
    // sheet must release them first or they would be destroyed twice.
    EXPECT_EQ(first.parent(), nullptr);
    EXPECT_TRUE(first.IsCreated());
}

// A page's timers, by id.
class TimerPage : public KindsPage
{
public:
    std::vector<uint32_t> ticks;

protected:
    void OnTimer(uint32_t id) override
    {
        ticks.push_back(id);
        // The third tick of timer 9 kills it from inside its own handler. The id is tested too, so
        // later ticks of timer 0 do not end that one.
        if (id == 9 && ticks.size() >= 3)
        {
            KillTimer(9);
        }
    }
};

TEST(PageTimers, FireByIdUntilKilled)
{
    TimerPage page;
    CPropertySheet sheet(QStringLiteral("Timers"));
    sheet.AddPage(&page);
    sheet.Create();
    ASSERT_TRUE(PumpUntil([&] { return page.IsCreated(); }));

    ASSERT_TRUE(page.SetTimer(9, 20));
    EXPECT_TRUE(page.IsTimerSet(9));
    ASSERT_TRUE(PumpUntil([&] { return !page.IsTimerSet(9); }));
    // Long enough for about five more ticks of 20 ms, had the kill not held.
    Pump(100);
    EXPECT_EQ(page.ticks, (std::vector<uint32_t>{9, 9, 9}));

    // Setting a running id again restarts it; killing an unknown id fails.
    ASSERT_TRUE(page.SetTimer(0, 10000));
    // Had the 10000 ms setting stayed in force, the fourth tick would be ten seconds away.
    ASSERT_TRUE(page.SetTimer(0, 20));
    ASSERT_TRUE(PumpUntil([&] { return page.ticks.size() >= 4; }));
    EXPECT_EQ(page.ticks.back(), 0u);
    EXPECT_TRUE(page.KillTimer(0));
    EXPECT_FALSE(page.KillTimer(0));
    EXPECT_FALSE(page.IsTimerSet(0));
}

} // namespace
