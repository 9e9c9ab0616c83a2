/*
 * Checks how CEventLogReporter turns an error number and a text into one event-log record. An
 * EventLogCapture is made before the reporter in each test and read back through Records(). The
 * reporter also keeps its last text, so a report that could not be written can still go out later
 * through Write().
 */
#include "datasource/EventLogReporter.h"
#include "platform/eventlog.h"

#include <gtest/gtest.h>

using plat::EventLogCapture;

TEST(EventLogReporterTest, FailedSendStandsAsTwoStrings)
{
    EventLogCapture log;
    CEventLogReporter reporter;
    EXPECT_EQ(reporter.Message(), "NONE\n");
    EXPECT_EQ(reporter.ErrorNumber(), 1);

    reporter.Report(10035, "- SOCKET WRITE FAILURE - Unable to send data");
    auto records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].source, "EMWIN");
    EXPECT_EQ(records[0].type, plat::kEventLogErrorType);
    EXPECT_EQ(records[0].category, 0);
    EXPECT_EQ(records[0].eventId, 1072u);
    EXPECT_EQ(records[0].strings,
              (std::vector<std::string>{"\n ERROR ID = 10035",
                                        "- SOCKET WRITE FAILURE - Unable to send data"}));
}

TEST(EventLogReporterTest, TextsOfAnyLengthAndNegativeNumbers)
{
    EventLogCapture log;
    CEventLogReporter reporter;
    const std::string longText(400, 'x'); // beyond the 255 a fixed buffer would hold
    reporter.Report(-1, longText.c_str());
    // A null text is accepted: the record still has its second string, left empty.
    reporter.Report(0, nullptr);
    auto records = log.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].strings[0], "\n ERROR ID = -1");
    EXPECT_EQ(records[0].strings[1], longText);
    EXPECT_EQ(records[1].strings[1], "");
}

TEST(EventLogReporterTest, UnregisteredSourceReportsNothing)
{
    EventLogCapture log;
    CEventLogReporter reporter;
    plat::SetEventLogAvailable(false);
    reporter.Report(5, "Wait failed");
    // Back on before the checks, because the Write() below has to get through.
    plat::SetEventLogAvailable(true);
    EXPECT_TRUE(log.Records().empty());
    EXPECT_EQ(reporter.Message(), "Wait failed"); // still kept for the next Write
    reporter.Write();
    EXPECT_EQ(log.Records().size(), 1u);
}
