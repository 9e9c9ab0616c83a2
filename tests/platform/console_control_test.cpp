// Console control, the module path, the dispatcher's refusal from a console
// and the Windows texts of the service error codes.
#include "platform/error_text.h"
#include "platform/service.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TestServices.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace plat;
using testsupport::ChildProcess;
using testsupport::TestServicePath;

TEST(ServiceErrorTextTest, ServiceCodesHaveTheirWindowsTexts)
{
    struct Row
    {
        uint32_t code;
        const char* text;
    };
    const Row rows[] = {
        {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
        {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
        {ERROR_SERVICE_DOES_NOT_EXIST,
         "The specified service does not exist as an installed service."},
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL,
         "The service cannot accept control messages at this time."},
        {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
        {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
         "The service process could not connect to the service controller."},
        {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
        {ERROR_SERVICE_EXISTS, "The specified service already exists."},
        {ERROR_PROCESS_ABORTED, "The process terminated unexpectedly."},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(FormatSystemError(row.code), row.text) << row.code;
    }
}

TEST(ServiceErrorTextTest, SharedNumbersFollowWhoLeftThem)
{
    // 5 is both ERROR_ACCESS_DENIED and EIO.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_EQ(FormatSystemError(GetLastError()), "Access is denied.");
    SetLastError(0);
    errno = EIO;
    EXPECT_EQ(FormatSystemError(GetLastError()), "Input/output error");
    // Texts that fit the "%s (0x%x)" form of the services: no line end.
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(FormatSystemError(GetLastError()).find('\n'), std::string::npos);
    EXPECT_EQ(FormatSystemError(999999), "Unknown error 999999");
}

TEST(ModuleFileNameTest, NamesTheRunningProgram)
{
    char expected[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", expected, sizeof expected - 1);
    ASSERT_GT(n, 0);
    expected[n] = '\0';

    char path[PATH_MAX + 1];
    EXPECT_EQ(GetModuleFileName(path, sizeof path), static_cast<uint32_t>(n));
    EXPECT_STREQ(path, expected);
    EXPECT_EQ(path[0], '/');

    // One byte short of the terminator: nothing is written.
    char small[PATH_MAX + 1] = "untouched";
    EXPECT_EQ(GetModuleFileName(small, static_cast<uint32_t>(n)), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(small, "untouched");
}

TEST(ServiceDispatcherTest, FailsWith1063FromAConsole)
{
    ChildProcess child(TestServicePath("run"), {TestServicePath("run")},
                       {"EMWIN_SERVICE_MANAGER="});
    EXPECT_TRUE(child.WaitForOutput("StartServiceCtrlDispatcher failed: 1063 "
                                    "The service process could not connect to the service "
                                    "controller."))
        << child.Output();
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(ServiceDispatcherTest, RefusesAnEmptyTable)
{
    const SERVICE_TABLE_ENTRY table[] = {{nullptr, nullptr}};
    EXPECT_FALSE(StartServiceCtrlDispatcher(table));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Ctrl+C and Ctrl+Break reach the handler of a program in debug mode, on an
// ordinary thread, and the program ends cleanly.
TEST(ConsoleControlTest, CtrlCAndCtrlBreakReachTheHandler)
{
    struct Row
    {
        int signal;
        const char* line;
    };
    for (const Row& row : {Row{SIGINT, "Control C Event\n"}, Row{SIGQUIT, "Control Break Event\n"}})
    {
        ChildProcess child(TestServicePath("run"), {TestServicePath("run"), "-debug"});
        ASSERT_TRUE(child.WaitForOutput("Debugging test service.\n")) << child.Output();
        // Let the child reach its wait first: ThreadSanitizer holds back a
        // signal that lands on a thread between two calls until that thread's
        // next call returns, and the child's next call is its endless wait.
        ::usleep(100 * 1000);
        child.Signal(row.signal);
        const int status = child.Wait();
        EXPECT_EQ(child.Output(),
                  std::string("Debugging test service.\n") + row.line + "Stopping test service.\n");
        ASSERT_TRUE(WIFEXITED(status)) << row.line;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// An event no handler takes gets the default action: the process ends by it.
TEST(ConsoleControlTest, AnEventNoHandlerTakesEndsTheProcess)
{
    ChildProcess child(TestServicePath("run"), {TestServicePath("run"), "-debug"});
    ASSERT_TRUE(child.WaitForOutput("Debugging test service.\n"));
    child.Signal(SIGTERM);
    const int status = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

namespace
{
int g_calls = 0;
bool Declines(uint32_t)
{
    ++g_calls;
    return false;
}
} // namespace

TEST(ConsoleControlTest, RemovingAHandlerThatIsNotThereFails)
{
    EXPECT_TRUE(SetConsoleCtrlHandler(Declines, true));
    EXPECT_TRUE(SetConsoleCtrlHandler(Declines, false));
    EXPECT_FALSE(SetConsoleCtrlHandler(Declines, false));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(g_calls, 0);
}
