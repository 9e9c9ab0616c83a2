// The status display's icon rules and the service control on a manager
// without the services.
#include "applet/ServiceControl.h"
#include "applet/ServicePropertyPage.h"
#include "applet/resource.h"
#include "tests/support/TempServices.h"

#include <gtest/gtest.h>

namespace
{

// One status value and what the rules of each page must make of it. The pages agree for 1 to 4 and
// for 256 and differ for the rest of the table.
struct IconRow
{
    uint32_t status;
    int dataSourceIcon;
    int demodulatorIcon;
    bool timer; // both pages
    bool demodulatorTimer;
};

TEST(ServiceStatusIcon, EachStatusShowsItsIconOnBothPages)
{
    constexpr int stopped = IDI_SERVICE_STOPPED;
    constexpr int pending = IDI_SERVICE_PENDING;
    constexpr int running = IDI_SERVICE_RUNNING;
    constexpr int unknown = IDI_SERVICE_UNKNOWN;
    // 5 to 7 give the demodulator page the pending icon but no timer, so the timer cannot be
    // derived from the icon. The values outside 1 to 7 show as unknown on the data source page
    // and, 256 apart, as stopped on the demodulator page.
    const IconRow rows[] = {
        {1, stopped, stopped, false, false},  {2, pending, pending, true, true},
        {3, pending, pending, true, true},    {4, running, running, false, false},
        {5, unknown, pending, false, false},  {6, unknown, pending, false, false},
        {7, unknown, pending, false, false},  {256, unknown, unknown, false, false},
        {0, unknown, stopped, false, false},  {8, unknown, stopped, false, false},
        {255, unknown, stopped, false, false}, {0xFFFFFFFF, unknown, stopped, false, false},
    };
    for (const IconRow& row : rows)
    {
        const ServiceStatusIcon source = ChooseServiceStatusIcon(ServicePageRules::DataSource, row.status);
        const ServiceStatusIcon demod = ChooseServiceStatusIcon(ServicePageRules::Demodulator, row.status);
        EXPECT_EQ(source.iconId, row.dataSourceIcon) << row.status;
        EXPECT_EQ(demod.iconId, row.demodulatorIcon) << row.status;
        EXPECT_EQ(source.pendingTimer, row.timer) << row.status;
        EXPECT_EQ(demod.pendingTimer, row.demodulatorTimer) << row.status;
    }
}

TEST(ServiceControl, AServiceThatIsNotInstalledFailsEveryCall)
{
    testsupport::TempServices services;
    CServiceControl control;
    control.SetName("EMWINDataSource");
    EXPECT_FALSE(control.IsInstalled());
    // 77 is a marker: a failed query must leave the caller's variable as it was, so a caller has
    // to look at the return value before using it.
    uint32_t state = 77;
    EXPECT_FALSE(control.QueryState(state));
    EXPECT_EQ(state, 77u);
    EXPECT_FALSE(control.Start());
    EXPECT_FALSE(control.Stop());
}

} // namespace
