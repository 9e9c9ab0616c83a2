/*
 * Checks a logger that filters messages by level and sends them to a file, the debugger or the
 * console, chosen by output bits. The first message of a new second is preceded by a line with the
 * time. A file that cannot be opened is reported to the debugger, which then takes over the
 * output. The fixture supplies a temporary folder and, through SetCalendarClock, a clock the tests
 * move by hand, so expected texts can be exact. Later tests cover closing, reopening and use from
 * several threads.
 */
#include "source/LogFacility.h"

#include "platform/debug_output.h"
#include "platform/thread.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// In UTC this is the moment spelled out in kTimeLine. SetUp puts it back because a test moves it
// on.
int64_t g_now = 1700000000;
int64_t FakeClock()
{
    return g_now;
}

class LogFacilityTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The time line is in local time, so the zone must be fixed for the text to match on every
        // machine.
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_FALSE(dir.empty());
        file = (dir / "EMWIN.log").string();
        g_now = 1700000000;
    }

    // A file that is missing gives an empty string, the same as an empty file.
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void WriteFile(const std::string& path, const std::string& text)
    {
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // next line can rely on the content.
        std::ofstream(path, std::ios::binary) << text;
    }

    testsupport::TempDir folder;
    // Initialised from folder, which therefore has to be declared first.
    fs::path dir = folder.Path();
    std::string file;
};

const char* const kTimeLine = "Tue Nov 14 22:13:20 2023\n";

} // namespace

TEST_F(LogFacilityTest, LevelAgainstThreshold)
{
    struct Row
    {
        int32_t level;
        int32_t threshold;
        bool passes;
    };
    // A message passes when its level is not above the threshold. Negative values follow the same
    // rule: -1 passes at 0, and 0 is dropped at -1.
    const Row rows[] = {{10, 0, false},  {0, 0, true},  {0, 10, true}, {10, 10, true},
                        {11, 10, false}, {-1, 0, true}, {0, -1, false}};
    for (const Row& r : rows)
    {
        SCOPED_TRACE(testing::Message() << "level " << r.level << " threshold " << r.threshold);
        plat::DebugOutputCapture capture;
        CLogFacility log(CLogFacility::kDebuggerOutput, 0, nullptr, false);
        log.SetCalendarClock(FakeClock);
        log.SetLevel(r.threshold);
        log.Log(r.level, "message %d\n", r.level);
        EXPECT_EQ(capture.Contains("message"), r.passes);
    }
}

TEST_F(LogFacilityTest, OneTimeLinePerSecondBeforeTheFirstMessage)
{
    plat::DebugOutputCapture capture;
    CLogFacility log(CLogFacility::kDebuggerOutput, 0, nullptr, false);
    log.SetCalendarClock(FakeClock);
    log.Log(0, "first\n");
    log.Log(0, "second %s\n", "too");
    // The second message shared its second with the first and got no time line; moving the clock
    // by one second brings a new one.
    g_now += 1;
    log.Log(0, "third\n");
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{kTimeLine, "first\n", "second too\n",
                                                         "Tue Nov 14 22:13:21 2023\n", "third\n"}));
}

TEST_F(LogFacilityTest, OpenFailureGoesToTheDebuggerWithTheName)
{
    struct Row
    {
        const char* what;
        std::function<void(const std::string&)> prepare;
    };
    // Things that can occupy the log's name. A plain write-only open of a FIFO without a reader
    // would block, so that row also shows that the constructor returns.
    const Row rows[] = {
        {"a directory in the way", [](const std::string& f) { fs::create_directory(f); }},
        {"a symbolic link",
         [](const std::string& f)
         {
             // The target exists, so the failure comes from the link itself and not from a
             // dangling name.
             WriteFile(f + ".target", "keep\n");
             fs::create_symlink(f + ".target", f);
         }},
        {"a FIFO without reader", [](const std::string& f) { mkfifo(f.c_str(), 0600); }},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        // Clears what the previous row put in the way, since the rows share one file name.
        fs::remove_all(dir);
        fs::create_directory(dir);
        r.prepare(file);
        // The constructor opens the file and reports the failure, so the capture must be in place
        // before it.
        plat::DebugOutputCapture capture;
        CLogFacility log(CLogFacility::kFileOutput, 0, file.c_str(), false);
        log.SetCalendarClock(FakeClock);
        EXPECT_TRUE(capture.Contains("Error opening log file " + file + "\n"));
        // The file bit has been replaced by the debugger bit, which is why the next message is
        // still heard.
        EXPECT_EQ(log.GetOutputs(), CLogFacility::kDebuggerOutput);
        log.Log(0, "still heard\n");
        EXPECT_TRUE(capture.Contains("still heard\n"));
    }
}

TEST_F(LogFacilityTest, SymlinkTargetIsNeverWritten)
{
    WriteFile(file + ".target", "keep\n");
    fs::create_symlink(file + ".target", file);
    // Without append, following the link would empty the target right here, before anything is
    // logged.
    CLogFacility log(CLogFacility::kFileOutput, 0, file.c_str(), false);
    log.Log(0, "x\n");
    EXPECT_EQ(Read(file + ".target"), "keep\n");
}

TEST_F(LogFacilityTest, NoFileNameReportsWithoutName)
{
    plat::DebugOutputCapture capture;
    CLogFacility log(CLogFacility::kFileOutput, 0, nullptr, false);
    log.SetCalendarClock(FakeClock);
    EXPECT_EQ(capture.Count("Error opening log file\n"), 1u);
}

TEST_F(LogFacilityTest, TarvelLogInADirectoryWhereTheFileCannotBeCreated)
{
    fs::create_directory(file); // "EMWIN.log" is taken by a directory
    auto old = fs::current_path();
    // The global logger uses the relative name "EMWIN.log", so the working directory decides where
    // it lands.
    fs::current_path(dir);
    plat::DebugOutputCapture capture;
    // With threshold 10 the message at 10 passes and the one at 11 is dropped.
    tarvel_log.SetLevel(10);
    tarvel_log.SetOutputs(CLogFacility::kFileOutput);
    tarvel_log.Log(10, "detail\n");
    tarvel_log.Log(11, "dropped\n");
    // This logger and the working directory are shared with the whole test program, so both are
    // put back before the checks.
    tarvel_log.SetOutputs(0);
    tarvel_log.SetLevel(0);
    fs::current_path(old);
    EXPECT_TRUE(capture.Contains("Error opening log file EMWIN.log\n"));
    EXPECT_TRUE(capture.Contains("detail\n"));
    EXPECT_FALSE(capture.Contains("dropped"));
}

TEST_F(LogFacilityTest, TruncateOrAppend)
{
    struct Row
    {
        bool append;
        std::string expected;
    };
    const Row rows[] = {{false, std::string(kTimeLine) + "new\n"},
                        {true, std::string("old line\n") + kTimeLine + "new\n"}};
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.append ? "append" : "truncate");
        // Written anew for each row, so the second does not see what the first one logged.
        WriteFile(file, "old line\n");
        {
            CLogFacility log(CLogFacility::kFileOutput, 0, file.c_str(), r.append);
            log.SetCalendarClock(FakeClock);
            log.Log(0, "new\n");
            // Read while the log is still open, so the text cannot have got there through closing.
            EXPECT_EQ(Read(file), r.expected); // nothing buffered
        }
    }
}

TEST_F(LogFacilityTest, LongMessageIsCutTo1023Characters)
{
    CLogFacility log(CLogFacility::kFileOutput, 0, file.c_str(), false);
    log.SetCalendarClock(FakeClock);
    std::string big(2000, 'x');
    // The result counts the characters kept, not the 2000 asked for, and leaves out the time line.
    EXPECT_EQ(log.Log(0, "%s", big.c_str()), 1023);
    EXPECT_EQ(Read(file), kTimeLine + std::string(1023, 'x'));
}

TEST_F(LogFacilityTest, CloseReallyClosesAndTheFileStaysDead)
{
    CLogFacility log(CLogFacility::kFileOutput, 0, file.c_str(), false);
    log.SetCalendarClock(FakeClock);
    log.Log(0, "before\n");
    log.Close();
    EXPECT_FALSE(log.FileIsOpen());
    // The freed descriptor number goes to the next open; a stale one would
    // write the log into this unrelated file.
    std::string other = (dir / "other").string();
    int fd = ::open(other.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    log.Log(0, "after\n");
    // Close leaves the output bit on, so this call changes nothing and does not reopen the file.
    // Switching the bit off and on again would.
    log.SetOutputs(CLogFacility::kFileOutput); // already on: stays dead
    log.Log(0, "later\n");
    ::close(fd);
    EXPECT_EQ(Read(other), "");
    EXPECT_EQ(Read(file), std::string(kTimeLine) + "before\n");
}

TEST_F(LogFacilityTest, FileOffThenOnReopens)
{
    // Append mode matters here: with truncation, the reopening below would wipe out "one".
    CLogFacility log(CLogFacility::kFileOutput, 0, file.c_str(), true);
    log.SetCalendarClock(FakeClock);
    log.Log(0, "one\n");
    log.SetOutputs(0);
    EXPECT_FALSE(log.FileIsOpen());
    log.Log(0, "lost\n");
    log.SetOutputs(CLogFacility::kFileOutput);
    log.Log(0, "two\n");
    // The clock has not moved, so even the reopened file gets no second time line.
    EXPECT_EQ(Read(file), std::string(kTimeLine) + "one\ntwo\n");
}

TEST_F(LogFacilityTest, ConsoleOutputGoesToStandardOutput)
{
    CLogFacility log(CLogFacility::kConsoleOutput, 0, nullptr, false);
    log.SetCalendarClock(FakeClock);
    testing::internal::CaptureStdout();
    log.Log(0, "to the console\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(kTimeLine) + "to the console\n");
}

TEST_F(LogFacilityTest, LoggingWhileAnotherThreadClosesAndSwitchesOutputs)
{
    // Opened for append so that reopening keeps earlier lines. No fake clock is set, so real time
    // lines may appear among the messages.
    auto log = std::make_unique<CLogFacility>(CLogFacility::kFileOutput, 0, file.c_str(), true);
    // Declared after log, so the thread objects are destroyed before the logger their bodies refer
    // to.
    std::vector<std::unique_ptr<plat::Thread>> writers;
    for (int w = 0; w < 4; ++w)
    {
        writers.push_back(std::make_unique<plat::Thread>(
            [&log, w]
            {
                for (int i = 0; i < 500; ++i)
                {
                    log->Log(0, "writer %d message %d\n", w, i);
                }
                return 0u;
            }));
        writers.back()->Resume();
    }
    for (int i = 0; i < 50; ++i)
    {
        // Even rounds switch the file off and odd ones reopen it, while the writers may be in the
        // middle of a message.
        log->SetOutputs(i % 2 == 0 ? 0 : CLogFacility::kFileOutput);
    }
    log->SetOutputs(CLogFacility::kFileOutput);
    // Messages logged after this are lost, and so are those sent while the file was off. The check
    // below therefore looks at whole lines and not at their number.
    log->Close();
    for (auto& w : writers)
    {
        // A writer that hangs on a lock shows up as a timeout after ten seconds.
        EXPECT_EQ(w->Wait(10000), plat::kWaitObject0);
    }
    // Every line in the file is whole: a message or a time line.
    std::istringstream lines(Read(file));
    std::string line;
    while (std::getline(lines, line))
    {
        bool message = line.rfind("writer ", 0) == 0 && line.find(" message ") != std::string::npos;
        // "Tue Nov 14 22:13:20 2023" has 24 characters once getline has removed the newline.
        bool timeLine = line.size() == 24;
        EXPECT_TRUE(message || timeLine) << line;
    }
}
