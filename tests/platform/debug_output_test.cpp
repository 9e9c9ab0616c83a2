/*
 * Exercises debug output, console output and the texts of system error codes. Debug strings are
 * observed through capture objects that may be nested, or on standard error when an environment
 * variable asks for it. The output tests swap the standard streams through gtest's capture calls,
 * which have to be used in start and get pairs.
 */
#include "platform/debug_output.h"
#include "platform/error_text.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

using namespace plat;

TEST(DebugOutputTest, CapturesEveryCallFromAnyThread)
{
    DebugOutputCapture outer;
    {
        DebugOutputCapture inner;
        OutputDebugString("Exiting CServerSocket thread loop\n");
        Thread t(
            []
            {
                OutputDebugString("Next Buffer\n");
                return 0u;
            });
        t.Resume();
        // The thread must have finished before Lines is compared, or its string might not be there
        // yet.
        t.Wait(kInfinite);
        EXPECT_EQ(inner.Lines(), (std::vector<std::string>{"Exiting CServerSocket thread loop\n",
                                                           "Next Buffer\n"}));
    }
    OutputDebugString("after\n");
    EXPECT_EQ(outer.Count("Next Buffer\n"), 1u);
    // The match spans two calls: the first string ends in "loop" and a line end, the second begins
    // with "Next".
    EXPECT_TRUE(outer.Contains("loop\nNext"));
    outer.Clear();
    EXPECT_TRUE(outer.Lines().empty());
}

TEST(DebugOutputTest, StandardErrorOnlyWhenAskedFor)
{
    // The variable may be set in the environment the tests run in, so the quiet case clears it
    // first.
    unsetenv("EMWIN_DEBUG_OUTPUT");
    testing::internal::CaptureStderr();
    OutputDebugString("quiet\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    setenv("EMWIN_DEBUG_OUTPUT", "1", 1);
    testing::internal::CaptureStderr();
    OutputDebugString("loud\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "loud\n");
    unsetenv("EMWIN_DEBUG_OUTPUT");
}

TEST(DebugOutputTest, ConsoleGoesToStandardOutput)
{
    testing::internal::CaptureStdout();
    EXPECT_TRUE(WriteConsole("line one\n"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "line one\n");
}

TEST(ErrorTextTest, SystemCodes)
{
    EXPECT_EQ(FormatSystemError(EACCES), "Permission denied");
    EXPECT_EQ(FormatSystemError(ENOENT), "No such file or directory");
    EXPECT_NE(FormatSystemError(999999).find("Unknown error"), std::string::npos);
    // As a signed int this code is -1, which must still give a text.
    EXPECT_NE(FormatSystemError(0xFFFFFFFFu).find("Unknown error"), std::string::npos);
    SetLastError(EPIPE);
    EXPECT_EQ(GetLastError(), static_cast<uint32_t>(EPIPE));
}
