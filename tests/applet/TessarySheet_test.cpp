// The configuration sheet as RunConfigurationSheet builds it: its pages in
// order, the sample rates handed to the symbol trackers, the About item, and
// a screenshot of every page for a reviewer.
#include "applet/EMWINAboutDlg.h"
#include "applet/TessaryPropSheet.h"
#include "applet/resource.h"
#include "tests/applet/support/QtDriving.h"
#include "tests/applet/support/RegistryValues.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/TestWav.h"
#include "platform/wavein.h"

#include "Ravlin/ConfigGroups.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>

#include <memory>

using namespace applettest;

namespace
{

// The member order matters: the registry is made first and destroyed last, so the sheet and the
// pages live wholly within it, and the pages, declared last, go before the sheet that holds them.
class TessarySheetTest : public testing::Test
{
protected:
    // Called by each test and not from a SetUp, so that a test can write settings before the pages
    // are built from them. The sheet gets its pages before Create, and the wait lets the event
    // loop create the first one. A failed wait returns from here, not from the test.
    void Open()
    {
        pages = std::make_unique<TessarySheetPages>(TessaryBasePath());
        sheet.SetIcon(QIcon(AfxLoadIconPixmap(IDI_SHEET, 64)));
        pages->AddTo(sheet);
        sheet.Create();
        ASSERT_TRUE(PumpUntil([&] { return pages->dataSource.IsCreated(); }));
    }
    QTabWidget* Tabs() { return sheet.findChild<QTabWidget*>(); }

    emwin_test::TempRegistry registry;
    CTessaryPropSheet sheet{QStringLiteral("EMWIN Configuration")};
    std::unique_ptr<TessarySheetPages> pages;
};

TEST_F(TessarySheetTest, SixPagesInOrderBelowTheVersionKey)
{
    EXPECT_EQ(TessaryBasePath(), "SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002");
    Open();
    EXPECT_EQ(sheet.windowTitle(), "EMWIN Configuration");
    EXPECT_FALSE(sheet.windowIcon().isNull());
    const QStringList expected = {
        "Data Source Service",   "Demodulator Service",
        "FSK Demodulator Configuration", "FSK Symbol Tracker",
        "OQPSK Demodulator Configuration", "OQPSK Symbol Tracker",
    };
    // An ASSERT, because the loop uses the tab number as an index into expected.
    ASSERT_EQ(Tabs()->count(), expected.size());
    for (int i = 0; i < Tabs()->count(); ++i)
    {
        EXPECT_EQ(Tabs()->tabText(i), expected[i]) << i;
    }
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_EQ(pages->dataSource.GetBasePath(), TessaryBasePath());
}

TEST_F(TessarySheetTest, WithoutDemodulatorSettingsTheSymbolTrackersUse48000Hz)
{
    // 1200 Hz at 48000 Hz in both trackers' settings, no demodulator settings.
    WriteDword(kFskSymbolTrackKey, "SymbolRateNominal", 107374182);
    // 1200 / 48000 * 2^32 = 107374182.4. At 24000 Hz the same number would show as 600, so the
    // text "1200" confirms the rate of 48000 Hz.
    WriteDword(kOqpskSymbolTrackKey, "SymbolRateNominal", 107374182);
    Open();
    EXPECT_EQ(pages->fskSymbolTrack.GetSampleRate(), 48000.0);
    EXPECT_EQ(pages->oqpskSymbolTrack.GetSampleRate(), 48000.0);
    for (CEMWINSymbolTrackPropPage* page : {&pages->fskSymbolTrack, &pages->oqpskSymbolTrack})
    {
        // A page's fields can be read once the page is created, so it is made active and events
        // are pumped until then.
        sheet.SetActivePage(page);
        ASSERT_TRUE(PumpUntil([&] { return page->IsCreated(); }));
        EXPECT_EQ(page->GetDlgItemText(IDC_ST_NOMINAL_RATE), "1200") << page->GetTitle().toStdString();
    }
}

TEST_F(TessarySheetTest, StoredDemodulatorSettingsGiveTheirSampleRates)
{
    CFskDemodConfig fsk;
    COqpskDemodConfig oqpsk;
    fsk.SetBasePath(TessaryBasePath().c_str());
    oqpsk.SetBasePath(TessaryBasePath().c_str());
    _EMWINFskDemodConfig f{};
    // Read first, so that the fields other than the sample rate go back with the values they had.
    fsk.GetValues(&f);
    f.FESampleRate = 24000;
    fsk.SetValues(f);
    _EMWINOqpskDemodConfig o{};
    oqpsk.GetValues(&o);
    o.FESampleRate = 96000;
    oqpsk.SetValues(o);
    // Save reports success as 0. Both saves have to come before Open, which hands the rates to the
    // trackers.
    ASSERT_EQ(fsk.Save(true), 0);
    ASSERT_EQ(oqpsk.Save(true), 0);
    Open();
    EXPECT_EQ(pages->fskSymbolTrack.GetSampleRate(), 24000.0);
    EXPECT_EQ(pages->oqpskSymbolTrack.GetSampleRate(), 96000.0);
}

TEST_F(TessarySheetTest, TheAboutItemEndsTheSystemMenuAndShowsTheVersion)
{
    Open();
    CMenu* menu = sheet.GetSystemMenu();
    const int count = menu->GetMenuItemCount();
    ASSERT_GE(count, 3);
    EXPECT_EQ(menu->GetMenuItemID(count - 2), 0u); // the separator
    EXPECT_EQ(menu->GetMenuItemID(count - 1), IDM_ABOUTBOX);
    EXPECT_EQ(menu->GetMenuString(count - 1), "&About EMWINDemodulator...");

    QString version;
    QString title;
    bool pictured = false;
    // The box is modal, so trigger() below does not return until it is closed. The watcher
    // therefore has to be in place beforehand; it reads the box, and its click on OK lets the test
    // go on.
    ModalWatcher watcher([&](QWidget* w) {
        if (auto* about = dynamic_cast<CEMWINAboutDlg*>(w))
        {
            version = about->GetDlgItemText(IDC_VERSION);
            title = about->windowTitle();
            pictured = !about->findChildren<QLabel*>().isEmpty();
            SaveScreenshot(*about, "tessary-about");
            QTest::mouseClick(about->GetDlgItemAs<QPushButton>(IDOK), Qt::LeftButton);
        }
    });
    menu->Menu().actions().last()->trigger();
    // The string is still empty if the box never appeared, so this check also proves that the
    // watcher ran.
    EXPECT_EQ(version, "1.1.002");
    EXPECT_EQ(title, "About EMWINDemodulator");
    EXPECT_TRUE(pictured);
    EXPECT_TRUE(sheet.isVisible()); // the About box leaves the sheet open
}

TEST_F(TessarySheetTest, EveryPageHasAScreenshot)
{
    // What a station's settings look like: the sound card's rate and format,
    // one recording as the input device.
    testsupport::TempDir files;
    ASSERT_TRUE(testwav::WritePcm16(files.File("emwin-pass.wav"), 1, 48000, std::vector<int16_t>(480)));
    const testsupport::ScopedEnv wavein("EMWIN_WAVEIN", "file:" + files.File("emwin-pass.wav"));
    // Comes after the variable is set, so that the recording it names is among the sources.
    plat::WaveInReloadSources();
    // The shipped 9600 Bd FSK configuration for the demodulator pages.
    StoreShippedConfig(registry, "fsk-9600-48k.reg");
    // These follow the shipped configuration, so they stand whatever it contains for the same
    // names.
    WriteDword(kDataSourceKey, "BufferSize", 16384);
    WriteDword(kDataSourceKey, "DAQChannel", 1);
    WriteDword(kDataSourceKey, "DAQRATE", 48000);
    WriteDword(kDataSourceKey, "DAQSampleSize", 16);
    WriteDword(kDataSourceKey, "PortNumber", 5021);
    Open();
    // Indexed by page number: the names have to follow the order of the pages, with one for each
    // page.
    const char* names[] = {"1-data-source-service", "2-demodulator-service", "3-fsk-demodulator",
                           "4-fsk-symbol-tracker", "5-oqpsk-demodulator", "6-oqpsk-symbol-tracker"};
    for (int i = 0; i < sheet.GetPageCount(); ++i)
    {
        sheet.SetActivePage(i);
        ASSERT_TRUE(PumpUntil([&] { return sheet.GetPage(i)->isVisible(); }));
        Pump();
        // An empty result counts as a screenshot that was not saved.
        EXPECT_FALSE(SaveScreenshot(sheet, std::string("tessary-page-") + names[i]).empty()) << i;
    }
    sheet.close();
    plat::WaveInReloadSources();
}

} // namespace
