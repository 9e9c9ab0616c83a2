// libtessary.so as a control panel loads it, and the tessary launcher.
#include "applet/cpl.h"
#include "applet/resource.h"
#include "platform/module.h"
#include "tests/applet/support/QtDriving.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempRegistry.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTabWidget>

#include <cstring>

#include <sys/wait.h>

using namespace applettest;

namespace
{

// The library is loaded at run time and its entry point looked up by name, so a missing export
// fails here and not at link time. The tests reach the applet only through the messages they send
// to that one function.
class CplAppletTest : public testing::Test
{
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so Send is not reached with a
    // null proc.
    void SetUp() override
    {
        module = plat::LoadLibrary(TESSARY_LIBRARY);
        ASSERT_NE(module, nullptr) << plat::ModuleLastErrorText();
        proc = reinterpret_cast<APPLET_PROC>(plat::GetProcAddress(module, kCplAppletSymbol));
        ASSERT_NE(proc, nullptr) << plat::ModuleLastErrorText();
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp failed, so module can still be null here.
        if (module != nullptr)
        {
            EXPECT_TRUE(plat::FreeLibrary(module));
        }
    }
    int32_t Send(uint32_t message, intptr_t p1 = 0, intptr_t p2 = 0) { return proc(nullptr, message, p1, p2); }

    // Built before SetUp loads the library and destroyed after TearDown frees it, so the test's
    // registry is in place for as long as the library is loaded.
    emwin_test::TempRegistry registry;
    plat::HMODULE module = nullptr;
    APPLET_PROC proc = nullptr;
};

TEST_F(CplAppletTest, AnswersTheControlPanelsMessages)
{
    EXPECT_EQ(Send(CPL_INIT), 1);
    EXPECT_EQ(Send(CPL_GETCOUNT), 1);
    // lData must come back as 0, so the record starts at -1: a field the library left alone would
    // show.
    CPLINFO info{-1, -1, -1, -1};
    EXPECT_EQ(Send(CPL_INQUIRE, 0, reinterpret_cast<intptr_t>(&info)), 0);
    EXPECT_EQ(info.idIcon, IDI_APPLET);
    EXPECT_EQ(info.idName, IDS_APPLET_NAME);
    EXPECT_EQ(info.idInfo, IDS_APPLET_INFO);
    EXPECT_EQ(info.lData, 0);
    NEWCPLINFO entry;
    // The filler makes the zero and empty-string checks below mean something: they hold only if
    // the library wrote those fields itself.
    std::memset(&entry, 0x5A, sizeof entry);
    EXPECT_EQ(Send(CPL_NEWINQUIRE, 0, reinterpret_cast<intptr_t>(&entry)), 0);
    EXPECT_EQ(entry.dwSize, sizeof(NEWCPLINFO));
    EXPECT_EQ(entry.dwFlags, 0u);
    EXPECT_EQ(entry.dwHelpContext, 0u);
    EXPECT_EQ(entry.lData, 0);
    EXPECT_NE(entry.hIcon, nullptr);
    EXPECT_STREQ(entry.szName, "EMWIN");
    EXPECT_STREQ(entry.szInfo, "Configures EMWIN Data Source and Demodulator Parameters");
    EXPECT_STREQ(entry.szHelpFile, "");
    EXPECT_EQ(Send(CPL_SELECT), 1);
    EXPECT_EQ(Send(CPL_STOP), 1);
    EXPECT_EQ(Send(0x400), 1);
    EXPECT_EQ(Send(CPL_EXIT), 0);
}

TEST_F(CplAppletTest, ADoubleClickRunsTheSheetModally)
{
    ASSERT_EQ(Send(CPL_INIT), 1);
    for (const uint32_t message : {CPL_DBLCLK, CPL_STARTWPARMS})
    {
        QString title;
        int tabs = 0;
        // The watcher has to exist before Send, which returns only after the modal sheet is
        // closed. Its callback reads the title and the tab count while the sheet is up, then
        // clicks Cancel, which lets Send come back with 0.
        ModalWatcher watcher([&](QWidget* w) {
            title = w->windowTitle();
            if (auto* tabWidget = w->findChild<QTabWidget*>())
            {
                tabs = tabWidget->count();
            }
            for (QPushButton* button : w->findChildren<QPushButton*>())
            {
                if (button->text() == "Cancel")
                {
                    QTest::mouseClick(button, Qt::LeftButton);
                }
            }
        });
        EXPECT_EQ(Send(message), 0);
        EXPECT_EQ(title, "EMWIN Configuration");
        EXPECT_EQ(tabs, 6);
    }
    // Opening the first page has written the device-type list.
    EXPECT_NE(registry.Read().find("\"Device0\"=\"File Input\""), std::string::npos);
    EXPECT_EQ(Send(CPL_STOP), 1);
    EXPECT_EQ(Send(CPL_EXIT), 0);
}

// One way of having no display: what labels the row in failure output, display is the value given
// to DISPLAY, and says is a piece of text the launcher's output must contain.
struct NoDisplayRow
{
    const char* what;
    const char* display;
    const char* says;
};

TEST(TessaryLauncher, WithoutADisplayItSaysSoAndFails)
{
    const NoDisplayRow rows[] = {
        {"no display named", "", "no display to show the window on"},
        {"a display that is not there", ":987", "cannot open a window"},
    };
    // The tests' own offscreen platform and any desktop of the machine's are
    // not the launcher's.
    const testsupport::ScopedEnv platform("QT_QPA_PLATFORM", "");
    const testsupport::ScopedEnv wayland("WAYLAND_DISPLAY", "");
    for (const NoDisplayRow& row : rows)
    {
        SCOPED_TRACE(row.what);
        const testsupport::ScopedEnv display("DISPLAY", row.display);
        testsupport::ChildProcess launcher(TESSARY_LAUNCHER, {TESSARY_LAUNCHER});
        const int status = launcher.Wait(20000);
        // WEXITSTATUS has a meaning only for a process that exited by itself, so a launcher ended
        // by a signal has to fail here first.
        ASSERT_TRUE(WIFEXITED(status)) << launcher.Output();
        EXPECT_EQ(WEXITSTATUS(status), 1) << launcher.Output();
        EXPECT_NE(launcher.Output().find(row.says), std::string::npos) << launcher.Output();
    }
}

} // namespace
