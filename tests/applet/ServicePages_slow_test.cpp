// Both service pages with real services of the service manager stand-in:
// the status icon, the buttons, and the 500 ms timer that follows a start
// or stop until the service settles.
#include "applet/EMWINDataSourceProp.h"
#include "applet/EMWINDemodServicePropPage.h"
#include "applet/TessaryPropSheet.h"
#include "tests/applet/support/QtDriving.h"
#include "tests/applet/support/RegistryValues.h"
#include "tests/applet/support/ServicePages.h"
#include "tests/support/TempServices.h"
#include "tests/support/TestServices.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <memory>

using namespace applettest;

namespace
{

// Installs test services under the names the pages look up, opens one page at a time in a
// CTessaryPropSheet and presses its start and stop buttons. A press starts the page's status
// timer, whose ticks query the service and update the icon and the buttons, so the tests wait for
// painted icons and do not expect a change at once. The timer has to end when the state settles
// and go on while it is pending. Some cases hold for one of the two pages only, which is why both
// are tested with paused and with uninstalled services.
constexpr const char* kDataSource = "EMWINDataSource";
constexpr const char* kDemodulator = "EMWINDemodulator";

class ServicePagesTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // Runs before the members are destroyed, so the sheet is gone while the service manager
        // still exists.
        sheet.reset();
        // Services still running are ended by the manager's destructor.
    }
    void Show(CServicePropertyPage& page)
    {
        sheet = std::make_unique<CTessaryPropSheet>(QStringLiteral("EMWIN Configuration"));
        sheet->AddPage(&page);
        sheet->Create();
        // The painted icon is 0 until the first paint, so after this wait the page shows the state
        // it found on opening.
        ASSERT_TRUE(PumpUntil([&] { return page.IsCreated() && page.PaintedIconId() != 0; }));
    }
    static void Click(CServicePropertyPage& page, int id)
    {
        // A real mouse press, so a button that is disabled does not react to it.
        QTest::mouseClick(page.GetDlgItemAs<QPushButton>(id), Qt::LeftButton);
    }
    static bool Enabled(CServicePropertyPage& page, int id) { return page.GetDlgItem(id)->isEnabled(); }
    // Waits for what was painted, not for the status the page holds, and returns as soon as the
    // icon appears or the time is up.
    static bool Paints(CServicePropertyPage& page, int icon, int timeoutMs = 5000)
    {
        return PumpUntil([&] { return page.PaintedIconId() == icon; }, timeoutMs);
    }
    static bool TimerRuns(CServicePropertyPage& page)
    {
        // The page's own flag and its list of timers must agree. Checked here, a mismatch fails
        // the test even where the caller expects no timer.
        EXPECT_EQ(page.IsStatusTimerRunning(), page.IsTimerSet(CServicePropertyPage::kStatusTimerId));
        return page.IsStatusTimerRunning();
    }

    testsupport::TempServices services;
    std::unique_ptr<CTessaryPropSheet> sheet;
};

TEST_F(ServicePagesTest, StartAndStopOnTheDataSourcePageShowPendingThenTheSettledState)
{
    ASSERT_TRUE(InstallService(kDataSource, TESSARY_SLOW_SERVICE));
    CEMWINDataSourceProp page;
    Show(page);
    EXPECT_EQ(page.GetStatus(), plat::SERVICE_STOPPED);
    EXPECT_EQ(page.PaintedIconId(), IDI_SERVICE_STOPPED);
    EXPECT_TRUE(Enabled(page, IDC_DS_START_SERVICE));
    EXPECT_FALSE(Enabled(page, IDC_DS_STOP_SERVICE));
    EXPECT_FALSE(TimerRuns(page));

    QElapsedTimer clock;
    clock.start();
    Click(page, IDC_DS_START_SERVICE);
    // The timer runs from the press itself, before the first tick has changed the icon.
    EXPECT_TRUE(TimerRuns(page));
    // The first tick, 500 ms after the press, finds the start pending.
    ASSERT_TRUE(Paints(page, IDI_SERVICE_PENDING));
    // An icon changed directly by the press would appear after almost no time. The limit is 400
    // and not 500 because a timer may fire slightly early.
    EXPECT_GE(clock.elapsed(), 400);
    EXPECT_TRUE(TimerRuns(page));
    ASSERT_TRUE(Paints(page, IDI_SERVICE_RUNNING));
    EXPECT_EQ(page.GetStatus(), plat::SERVICE_RUNNING);
    EXPECT_FALSE(Enabled(page, IDC_DS_START_SERVICE));
    EXPECT_TRUE(Enabled(page, IDC_DS_STOP_SERVICE));
    EXPECT_FALSE(TimerRuns(page)); // settled: killed

    Click(page, IDC_DS_STOP_SERVICE);
    EXPECT_TRUE(TimerRuns(page));
    // The slow service stays in its pending state long enough for a tick to see it, so both icons
    // are awaited in order.
    ASSERT_TRUE(Paints(page, IDI_SERVICE_PENDING));
    ASSERT_TRUE(Paints(page, IDI_SERVICE_STOPPED));
    EXPECT_TRUE(Enabled(page, IDC_DS_START_SERVICE));
    EXPECT_FALSE(Enabled(page, IDC_DS_STOP_SERVICE));
    EXPECT_FALSE(TimerRuns(page));
    SaveScreenshot(*sheet, "tessary-data-source-stopped");
}

TEST_F(ServicePagesTest, AServiceLeftPendingKeepsTheTimerRunning)
{
    ASSERT_TRUE(InstallService(kDataSource, TESSARY_STUCK_SERVICE));
    CEMWINDataSourceProp page;
    Show(page);
    Click(page, IDC_DS_START_SERVICE);
    ASSERT_TRUE(Paints(page, IDI_SERVICE_PENDING));
    // About three ticks of 500 ms, each of which finds the start still pending and must leave the
    // timer alone.
    Pump(1500);
    EXPECT_EQ(page.GetStatus(), plat::SERVICE_START_PENDING);
    EXPECT_TRUE(TimerRuns(page));
    EXPECT_EQ(page.PaintedIconId(), IDI_SERVICE_PENDING);
}

TEST_F(ServicePagesTest, APausedServiceIsPendingWithoutATimerOnlyOnTheDemodulatorPage)
{
    ASSERT_TRUE(InstallService(kDemodulator, testsupport::TestServicePath("pause")));
    ASSERT_TRUE(InstallService(kDataSource, testsupport::TestServicePath("pause")));
    CServiceControl demodulator;
    demodulator.SetName(kDemodulator);
    CServiceControl dataSource;
    dataSource.SetName(kDataSource);
    ASSERT_TRUE(demodulator.Start());
    ASSERT_TRUE(dataSource.Start());
    uint32_t state = 0;
    // A service is asked to pause only once it is running, and the page is opened only once the
    // pause has been reached, so the page finds a settled state.
    for (CServiceControl* control : {&demodulator, &dataSource})
    {
        ASSERT_TRUE(PumpUntil([&] { return control->QueryState(state) && state == plat::SERVICE_RUNNING; }));
        ASSERT_TRUE(ControlService(control->GetName(), plat::SERVICE_CONTROL_PAUSE));
        ASSERT_TRUE(PumpUntil([&] { return control->QueryState(state) && state == plat::SERVICE_PAUSED; }));
    }

    DemodulatorServicePage demodPage;
    Show(demodPage);
    EXPECT_EQ(demodPage.GetStatus(), plat::SERVICE_PAUSED);
    EXPECT_EQ(demodPage.PaintedIconId(), IDI_SERVICE_PENDING);
    // Longer than one 500 ms period, so a timer started on opening would have had its tick by now.
    Pump(700);
    EXPECT_FALSE(TimerRuns(demodPage));
    // A paused service is offered a start but not a stop.
    EXPECT_TRUE(Enabled(demodPage, IDC_DEMOD_START_SERVICE));
    EXPECT_FALSE(Enabled(demodPage, IDC_DEMOD_STOP_SERVICE));
    // Destroys the first sheet before the next one is built; Show alone would build the new sheet
    // first and then drop the old.
    sheet.reset();

    CEMWINDataSourceProp sourcePage;
    Show(sourcePage);
    EXPECT_EQ(sourcePage.GetStatus(), plat::SERVICE_PAUSED);
    // The same paused state that the demodulator page paints as pending counts as unknown on this
    // page.
    EXPECT_EQ(sourcePage.PaintedIconId(), IDI_SERVICE_UNKNOWN);
    EXPECT_FALSE(TimerRuns(sourcePage));
}

TEST_F(ServicePagesTest, NotInstalledTheDataSourceButtonsDoNothing)
{
    CEMWINDataSourceProp page;
    Show(page);
    EXPECT_EQ(page.GetStatus(), CServicePropertyPage::kStatusUnknown);
    EXPECT_EQ(page.PaintedIconId(), IDI_SERVICE_UNKNOWN);
    for (const int button : {IDC_DS_START_SERVICE, IDC_DS_STOP_SERVICE})
    {
        Click(page, button);
        EXPECT_FALSE(TimerRuns(page));
    }
    // Gives a late tick time to arrive before the icon and the timer are checked again.
    Pump(700);
    EXPECT_EQ(page.PaintedIconId(), IDI_SERVICE_UNKNOWN);
    EXPECT_FALSE(TimerRuns(page));
}

// Unlike the data source page, this one starts its timer on a press even with no service to start.
// The first tick then finds the status unknown and ends the timer, so it does not poll for ever.
TEST_F(ServicePagesTest, NotInstalledTheDemodulatorPressEndsItsTimerAtTheFirstTick)
{
    DemodulatorServicePage page;
    Show(page);
    EXPECT_EQ(page.GetStatus(), CServicePropertyPage::kStatusUnknown);
    Click(page, IDC_DEMOD_START_SERVICE);
    EXPECT_TRUE(TimerRuns(page));
    ASSERT_TRUE(PumpUntil([&] { return !page.IsStatusTimerRunning(); }, 2000));
    EXPECT_FALSE(page.IsTimerSet(CServicePropertyPage::kStatusTimerId));
    // Lets a repaint that is still waiting take place, so the icon read next is the current one.
    Pump();
    EXPECT_EQ(page.PaintedIconId(), IDI_SERVICE_UNKNOWN);
}

TEST_F(ServicePagesTest, TheDemodulatorServicePageStartsAndStopsItsService)
{
    // A station's settings for the screenshot; the service goes in after,
    // since the file is replaced.
    StoreShippedConfig(services.Registry(), "fsk-9600-48k.reg");
    ASSERT_TRUE(InstallService(kDemodulator, TESSARY_SLOW_SERVICE));
    CEMWINDemodServicePropPage page;
    // Set before the page is shown, so that it loads the stored settings on creation.
    page.SetBasePath(TessaryBasePath());
    Show(page);
    EXPECT_EQ(page.PaintedIconId(), IDI_SERVICE_STOPPED);
    EXPECT_TRUE(Enabled(page, IDC_DEMOD_START_SERVICE));
    EXPECT_FALSE(Enabled(page, IDC_DEMOD_STOP_SERVICE));
    Click(page, IDC_DEMOD_START_SERVICE);
    EXPECT_TRUE(TimerRuns(page));
    ASSERT_TRUE(Paints(page, IDI_SERVICE_PENDING));
    ASSERT_TRUE(Paints(page, IDI_SERVICE_RUNNING));
    EXPECT_FALSE(Enabled(page, IDC_DEMOD_START_SERVICE));
    EXPECT_TRUE(Enabled(page, IDC_DEMOD_STOP_SERVICE));
    EXPECT_FALSE(TimerRuns(page));
    SaveScreenshot(*sheet, "tessary-demodulator-service-running");
    Click(page, IDC_DEMOD_STOP_SERVICE);
    // The pending icon may come first; the wait simply goes on until the stopped icon is painted.
    ASSERT_TRUE(Paints(page, IDI_SERVICE_STOPPED));
    EXPECT_FALSE(TimerRuns(page));
}

} // namespace
