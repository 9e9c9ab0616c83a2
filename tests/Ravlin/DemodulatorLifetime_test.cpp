// How the exported object makes and ends its demodulators, with stand-ins
// that fail where a real demodulator could: a constructor that throws (out
// of memory) and a Stop that throws.
#include "Ravlin/DemodulatorLifetime.h"

#include "platform/debug_output.h"
#include "tests/support/LogToCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace
{

// Tallies kept outside the fakes, so a test can still read them after a fake is deleted or when
// its constructor threw.
struct Counts
{
    int made = 0;
    int deleted = 0;
    int stopped = 0;
};
Counts g_counts;

class FakeDemodulator
{
public:
    static bool s_throwOnConstruct;
    static bool s_throwOnStop;

    FakeDemodulator()
    {
        // Throws ahead of the count, so made stays 0. C++ runs no destructor for an object whose
        // constructor threw, so deleted stays 0 too.
        if (s_throwOnConstruct)
            throw std::bad_alloc();
        ++g_counts.made;
    }
    virtual ~FakeDemodulator() { ++g_counts.deleted; }
    void SetConfig(const CConfigHolder& config) { m_format = config.Get().BitProcessor.Format; }
    bool Resume()
    {
        m_resumed = true;
        return true;
    }
    bool Stop()
    {
        // Throws ahead of the count, so stopped holds only the stops that finished.
        if (s_throwOnStop)
            throw std::runtime_error("stop failed");
        ++g_counts.stopped;
        return true;
    }

    uint32_t m_format = 0;
    bool m_resumed = false;
};
bool FakeDemodulator::s_throwOnConstruct = false;
bool FakeDemodulator::s_throwOnStop = false;

class DemodulatorLifetimeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The counts and both throw switches are static, so they outlive a test and must be reset
        // before the next one.
        g_counts = {};
        FakeDemodulator::s_throwOnConstruct = false;
        FakeDemodulator::s_throwOnStop = false;
        std::memset(&m_config, 0, sizeof m_config);
        // The one nonzero field: SetConfig copies it to m_format, so reading 7 there shows that
        // the configuration arrived.
        m_config.BitProcessor.Format = 7;
    }

    _EMWINDemodConfig m_config;
    plat::DebugOutputCapture m_capture;
    testsupport::LogToCapture m_log;
};

} // namespace

TEST_F(DemodulatorLifetimeTest, StartConfiguresAndResumes)
{
    FakeDemodulator* d = demod_lifetime::Start<FakeDemodulator>(m_config);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->m_format, 7u);
    EXPECT_TRUE(d->m_resumed);
    demod_lifetime::Stop(d, "m_pNDemodulator");
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(g_counts.stopped, 1);
    EXPECT_EQ(g_counts.deleted, 1);
    // The whole address, in upper-case hexadecimal, after the member's name.
    const std::string text = m_capture.Text();
    EXPECT_NE(text.find("Delete m_pNDemodulator "), std::string::npos) << text;

    // Nothing to stop: nothing logged.
    m_capture.Clear();
    FakeDemodulator* none = nullptr;
    demod_lifetime::Stop(none, "m_pIDemodulator");
    EXPECT_EQ(m_capture.Text(), "");
}

TEST_F(DemodulatorLifetimeTest, AConstructorThatThrowsLeavesNothing)
{
    FakeDemodulator::s_throwOnConstruct = true;
    // A null result also shows that std::bad_alloc did not leave Start, as an escaping exception
    // would fail the test.
    EXPECT_EQ(demod_lifetime::Start<FakeDemodulator>(m_config), nullptr);
    EXPECT_EQ(g_counts.made, 0);
}

TEST_F(DemodulatorLifetimeTest, AFailedStopDoesNotKeepTheNextFromStopping)
{
    FakeDemodulator* fsk = demod_lifetime::Start<FakeDemodulator>(m_config);
    FakeDemodulator* oqpsk = demod_lifetime::Start<FakeDemodulator>(m_config);
    // Stop clears fsk without deleting the object, so this copy is the only pointer left to free
    // it with.
    FakeDemodulator* const failing = fsk;

    FakeDemodulator::s_throwOnStop = true;
    demod_lifetime::Stop(fsk, "m_pIDemodulator");
    EXPECT_EQ(fsk, nullptr) << "cleared all the same";
    EXPECT_EQ(g_counts.deleted, 0) << "a demodulator whose stop failed may still run";
    EXPECT_EQ(m_capture.Count(demod_lifetime::kStopFailure), 1u) << m_capture.Text();

    // The switch is shared by both fakes, so it must go off before oqpsk is stopped.
    FakeDemodulator::s_throwOnStop = false;
    demod_lifetime::Stop(oqpsk, "m_pNDemodulator");
    EXPECT_EQ(oqpsk, nullptr);
    // Only oqpsk counts here: the stop of fsk threw before its increment.
    EXPECT_EQ(g_counts.stopped, 1);
    EXPECT_EQ(g_counts.deleted, 1);
    EXPECT_NE(m_capture.Text().find("Delete m_pNDemodulator "), std::string::npos);
    // Comes after the deleted check, because this destructor raises the count from 1 to 2.
    delete failing;
}
