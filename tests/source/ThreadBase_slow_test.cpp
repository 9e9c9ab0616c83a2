#include "source/ThreadBase.h"

#include "platform/debug_output.h"
#include "source/LogFacility.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace
{

// Ignores the stop count for longer than Stop's 8000 ms wait, then touches
// its own members: were the object freed after the time-out, ASan would see
// the write.
class StubbornThread : public CThreadBase
{
public:
    ~StubbornThread() override { Stop(); }
    void OnThreadStart() override {}
    uint32_t Run() override
    {
        plat::Sleep(9000);
        finished = true;
        return 0;
    }
    void Wake() override {}

    std::atomic<bool> finished{false};
};

} // namespace

TEST(ThreadBaseSlowTest, ThreadPastTheStopTimeoutIsReportedAndWaitedFor)
{
    plat::DebugOutputCapture capture;
    tarvel_log.SetOutputs(CLogFacility::kDebuggerOutput);
    {
        StubbornThread t;
        t.Resume();
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(t.Stop());
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(8900));
        EXPECT_TRUE(t.finished);
        EXPECT_FALSE(t.HasThread());
        EXPECT_TRUE(capture.Contains("did not end within 8000 ms of Stop"));
    }
    tarvel_log.SetOutputs(0);
}
