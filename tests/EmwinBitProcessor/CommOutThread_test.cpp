#include "EmwinBitProcessor/CommOutThread.h"

#include "platform/debug_output.h"
#include "source/LogFacility.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogToCapture.h"
#include "tests/support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <poll.h>
#include <thread>
#include <vector>

namespace
{

using testsupport::Eventually;
using testsupport::LogToCapture;

// How long the thread under test may take to get somewhere.
constexpr uint32_t kPatienceMs = 10000;

std::vector<uint8_t> Block(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 13);
    return v;
}

class CommOutThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty->Valid());
        m_link.PointAt(m_pty->SlavePath());
    }

    std::unique_ptr<CommOutThread> Start(uint32_t rate)
    {
        const CommOutSettings settings{3, rate, 0};
        auto t = std::make_unique<CommOutThread>(&settings);
        t->Resume();
        return t;
    }

    void Send(CommOutThread& t, const std::vector<uint8_t>& b)
    {
        ASSERT_TRUE(t.Send(b.data(), static_cast<uint32_t>(b.size())));
    }

    static bool Published(const CommOutThread& t, uint32_t written, uint32_t open)
    {
        const CommOutStatistics s = t.GetStatistics();
        return s.BytesWritten == written && s.PortOpen == open;
    }

    std::unique_ptr<PseudoTerminal> m_pty = std::make_unique<PseudoTerminal>();
    ComPortLink m_link{3};
};

} // namespace

TEST_F(CommOutThreadTest, BlocksArriveInOrderAtTheConfiguredRate)
{
    for (uint32_t rate : {9600u, 19200u})
    {
        auto t = Start(rate);
        std::vector<uint8_t> all;
        for (int i = 0; i < 40; ++i)
        {
            const auto b = Block(1 + i * 37, static_cast<uint8_t>(i));
            all.insert(all.end(), b.begin(), b.end());
            Send(*t, b);
        }
        EXPECT_EQ(m_pty->Read(all.size()), all) << rate;
        EXPECT_TRUE(Eventually([&] { return Published(*t, static_cast<uint32_t>(all.size()), 1); },
                               kPatienceMs))
            << rate;
        const termios s = m_pty->SlaveSettings();
        EXPECT_EQ(cfgetospeed(&s), rate == 9600 ? B9600 : B19200);
        EXPECT_EQ(s.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t{CS8});
        EXPECT_FALSE(s.c_oflag & OPOST) << "no line-end translation";
    }
}

// The block that finds the port back is written, not dropped.
TEST_F(CommOutThreadTest, PortAbsentAtStartIsOpenedByTheNextBlock)
{
    m_link.Remove();
    LogToCapture logToCapture;
    plat::DebugOutputCapture log;
    auto t = Start(9600);
    EXPECT_TRUE(Eventually([&] { return log.Contains("Cannot open COM3"); }, kPatienceMs));
    EXPECT_TRUE(Published(*t, 0, 0));

    m_link.PointAt(m_pty->SlavePath());
    const auto b = Block(100, 1);
    const auto c = Block(50, 2);
    Send(*t, b);
    Send(*t, c);
    std::vector<uint8_t> both = b;
    both.insert(both.end(), c.begin(), c.end());
    EXPECT_EQ(m_pty->Read(both.size()), both);
    EXPECT_TRUE(Eventually([&] { return Published(*t, 150, 1); }, kPatienceMs));
    t.reset();
    EXPECT_TRUE(log.Contains("CommOutThread : Exiting CommOutThread\n"));
}

// A line that goes away is opened afresh once it is back; the block written
// into the dead line is lost and not counted.
TEST_F(CommOutThreadTest, PortThatWentAwayIsReopened)
{
    auto t = Start(19200);
    const auto x = Block(64, 3);
    Send(*t, x);
    EXPECT_EQ(m_pty->Read(x.size()), x);
    ASSERT_TRUE(Eventually([&] { return Published(*t, 64, 1); }, kPatienceMs));

    m_pty->Close();
    Send(*t, Block(10, 4));
    EXPECT_TRUE(Eventually([&] { return Published(*t, 64, 0); }, kPatienceMs));

    m_pty = std::make_unique<PseudoTerminal>();
    m_link.PointAt(m_pty->SlavePath());
    const auto z = Block(32, 5);
    Send(*t, z);
    EXPECT_EQ(m_pty->Read(z.size()), z);
    EXPECT_TRUE(Eventually([&] { return Published(*t, 96, 1); }, kPatienceMs));
}

// The block after ClearStatistics still adds to the old total; the count
// starts again from the block after it.
TEST_F(CommOutThreadTest, ClearStatisticsTakesEffectAfterTheNextBlock)
{
    auto t = Start(9600);
    const uint32_t sizes[] = {10, 20, 5};
    const uint32_t published[] = {10, 30, 5};
    for (int i = 0; i < 3; ++i)
    {
        if (i == 1)
            t->ClearStatistics();
        const auto b = Block(sizes[i], static_cast<uint8_t>(i));
        Send(*t, b);
        EXPECT_EQ(m_pty->Read(b.size()), b);
        EXPECT_TRUE(Eventually([&] { return Published(*t, published[i], 1); }, kPatienceMs))
            << "block " << i;
    }
}

TEST_F(CommOutThreadTest, SendCopiesAndRefusesNull)
{
    auto t = Start(9600);
    EXPECT_FALSE(t->Send(nullptr, 10));
    std::vector<uint8_t> b = Block(16, 9);
    const std::vector<uint8_t> sent = b;
    Send(*t, b);
    EXPECT_TRUE(t->Send(b.data(), 0));
    b.assign(b.size(), 0); // the queue holds its own copy
    EXPECT_EQ(m_pty->Read(sent.size()), sent);
}

// Deleting frees what is queued without writing it, also while the thread
// is stuck in a write that the line does not take (nobody reads the master).
TEST_F(CommOutThreadTest, DeletingWithBlocksQueued)
{
    {
        const CommOutSettings settings{3, 9600, 0};
        CommOutThread neverStarted(&settings);
        for (int i = 0; i < 3; ++i)
            Send(neverStarted, Block(100, 7));
    }
    EXPECT_TRUE(m_pty->Read(1, 100).empty());

    auto t = Start(19200);
    Send(*t, std::vector<uint8_t>(1 << 20, 0xAA));
    for (int i = 0; i < 3; ++i)
        Send(*t, std::vector<uint8_t>(100, 0x11));
    pollfd p{m_pty->MasterFd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the big write never started";
    t.reset();

    const std::vector<uint8_t> got = m_pty->Read(2 << 20, 200);
    EXPECT_LT(got.size(), size_t{1} << 20);
    for (uint8_t byte : got)
        ASSERT_EQ(byte, 0xAA);
}

// The queued count published with a block is what still waits behind it.
// The second block is far larger than the line holds, so once the first is
// counted the thread stays inside the second write and the figures hold.
TEST_F(CommOutThreadTest, BytesQueuedIsWhatWaitsBehindTheBlockWritten)
{
    const uint32_t first = 4096, second = 1u << 20, third = 10;
    const CommOutSettings settings{3, 19200, 0};
    CommOutThread t(&settings);
    Send(t, std::vector<uint8_t>(first, 0x11));
    Send(t, std::vector<uint8_t>(second, 0x22));
    Send(t, std::vector<uint8_t>(third, 0x33));
    t.Resume();
    // Read the line just enough for the first block to get through.
    EXPECT_TRUE(Eventually(
        [&]
        {
            if (t.GetStatistics().BytesWritten == first)
                return true;
            m_pty->Read(first, 5);
            return false;
        },
        kPatienceMs));
    const CommOutStatistics s = t.GetStatistics();
    EXPECT_EQ(s.BytesWritten, first);
    EXPECT_EQ(s.BytesQueued, second + third);
    EXPECT_EQ(s.PortOpen, 1u);
}
