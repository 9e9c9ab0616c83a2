/*
 * Exercises event log reporting: a source is registered, reports go out through its handle, and
 * capture objects keep the records for inspection. Captures nest, and each live one receives the
 * reports. Availability is a switch shared between calls, so the test that turns it off has to
 * turn it on again.
 */
#include "platform/eventlog.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace plat;

TEST(EventLogTest, ReportsReachEveryCaptureWithTheirFields)
{
    EventLogCapture outer;
    {
        EventLogCapture inner;
        HEventSource source = RegisterEventSource(nullptr, "EMWINDataSource");
        ASSERT_NE(source, nullptr);
        const char* strings[] = {"EMWINDataSource error: 2", "SetServiceStatus"};
        EXPECT_TRUE(ReportEvent(source, kEventLogErrorType, 1, 1, nullptr, 2, 0, strings, nullptr));
        // A count of 0 with a null array is a valid report; its record has an empty string list.
        EXPECT_TRUE(
            ReportEvent(source, kEventLogInformationType, 0, 7, nullptr, 0, 0, nullptr, nullptr));
        EXPECT_TRUE(DeregisterEventSource(source));
        auto records = inner.Records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].source, "EMWINDataSource");
        EXPECT_EQ(records[0].category, 1);
        EXPECT_EQ(records[0].eventId, 1u);
        EXPECT_EQ(records[0].strings,
                  (std::vector<std::string>{"EMWINDataSource error: 2", "SetServiceStatus"}));
        EXPECT_TRUE(records[1].strings.empty());
    }
    // The outer capture keeps both records after the inner one is gone.
    EXPECT_EQ(outer.Records().size(), 2u);
    outer.Clear();
    EXPECT_TRUE(outer.Records().empty());
}

TEST(EventLogTest, RegistrationFailures)
{
    EXPECT_EQ(RegisterEventSource(nullptr, ""), nullptr);
    EXPECT_EQ(RegisterEventSource("otherhost", "EMWIN"), nullptr);
    // This is the reason left by the call just above, which named another host.
    EXPECT_EQ(errno, EINVAL);
    SetEventLogAvailable(false);
    EXPECT_EQ(RegisterEventSource(nullptr, "EMWIN"), nullptr);
    SetEventLogAvailable(true);
    EXPECT_FALSE(ReportEvent(nullptr, kEventLogErrorType, 0, 1, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_FALSE(DeregisterEventSource(nullptr));
}
