// The service skeleton's own rules: error texts, event-log entries, the
// debug mode that reports nothing, and the control handlers.
#include "datasource/DataSourceService.h"
#include "platform/error_text.h"
#include "platform/eventlog.h"

#include <gtest/gtest.h>

#include <string>

using namespace plat;

// The suffix " (0x42a)" takes 8 characters, so a message of 242 gives 250, the longest text kept
// here. One of 243 gives 251 and yields an empty text, not a shortened one.
TEST(WinService, ErrorTextsThatDoNotFitAreEmpty)
{
    const struct
    {
        size_t length;
        bool kept;
    } cases[] = {{1, true}, {241, true}, {242, true}, {243, false}, {400, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.length);
        const std::string text = CWinService::FormatErrorText(std::string(c.length, 'm'), 0x42a);
        EXPECT_EQ(text, c.kept ? std::string(c.length, 'm') + " (0x42a)" : "");
    }
    EXPECT_EQ(CWinService::FormatErrorText("", 5), "") << "no message, no text";

    CWinService service;
    // Set after the service is constructed, so nothing its constructor does can replace the code
    // that GetLastErrorText turns into text.
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_STREQ(service.GetLastErrorText(),
                 "The specified service does not exist as an installed service. (0x424)");
}

TEST(WinService, StatusFailuresGoToTheEventLogUnlessDebugging)
{
    EventLogCapture log;
    CDataSourceService service;
    // No status handle: the report fails and is entered under the service
    // name with the error it left.
    EXPECT_FALSE(service.ReportStatus(SERVICE_RUNNING, 0, 0));
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].source, "EMWINDataSource");
    EXPECT_EQ(records[0].type, kEventLogErrorType);
    EXPECT_EQ(records[0].category, 1);
    EXPECT_EQ(records[0].eventId, 1u);
    // Error 6 is ERROR_INVALID_HANDLE; the first string carries the service name and code, the
    // second the call that failed.
    EXPECT_EQ(records[0].strings,
              (std::vector<std::string>{"EMWINDataSource error: 6", "SetServiceStatus"}));
    EXPECT_EQ(service.LastError(), ERROR_INVALID_HANDLE) << "the stop's exit code";

    log.Clear();
    // A fresh object, since the first one already remembers an error and LastError must be seen to
    // stay 0. It has no status handle either, yet its report succeeds because debug mode skips the
    // real call.
    CDataSourceService debugging;
    debugging.SetDebug(true);
    EXPECT_TRUE(debugging.ReportStatus(SERVICE_START_PENDING, 0, 3000));
    debugging.AddToMessageLog("not written");
    EXPECT_TRUE(log.Records().empty());
    EXPECT_EQ(debugging.LastError(), 0u);
}

TEST(WinService, ConsoleAndServiceControlsSetTheStopEvent)
{
    CDataSourceService service;
    // There is no status handle here, so outside debug mode a status report would fail and be
    // entered in the event log.
    service.SetDebug(true);
    ASSERT_TRUE(service.CreateEvents());
    Event* stop = service.GetStopEvent();
    ASSERT_NE(stop, nullptr);

    const struct
    {
        uint32_t event;
        bool taken;
        const char* printed;
    } cases[] = {
        {CTRL_C_EVENT, true, "Control C Event\nStopping EMWIN Data Source.\n"},
        {CTRL_BREAK_EVENT, true, "Control Break Event\nStopping EMWIN Data Source.\n"},
        {CTRL_CLOSE_EVENT, false, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.event);
        testing::internal::CaptureStdout();
        EXPECT_EQ(service.OnConsoleControl(c.event), c.taken);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        // A successful wait also clears the event, so each row starts unsignalled. The close
        // event, which is not taken, relies on this to see a timeout after the two rows that set
        // it.
        EXPECT_EQ(WaitForSingleObject(*stop, 0), c.taken ? kWaitObject0 : kWaitTimeout);
    }

    // An interrogation must not stop the service; checking it before the stop control keeps the
    // event unsignalled until then.
    service.OnControl(SERVICE_CONTROL_INTERROGATE);
    EXPECT_EQ(WaitForSingleObject(*stop, 0), kWaitTimeout);
    service.OnControl(SERVICE_CONTROL_STOP);
    EXPECT_EQ(WaitForSingleObject(*stop, 0), kWaitObject0);

    // The pointer held in stop is not used from here on, as the service gives up its events.
    service.ReleaseEvents();
    EXPECT_EQ(service.GetStopEvent(), nullptr);
    service.SignalStop(); // nothing to set, nothing happens
}
