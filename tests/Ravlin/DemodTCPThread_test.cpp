// The raw symbol output with real loopback clients.
#include "Ravlin/DemodTCPThread.h"

#include "platform/debug_output.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogToCapture.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace
{

using testsupport::Client;
using testsupport::Eventually;
using testsupport::FreeLoopbackPort;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPatienceMs = 10000;

_DemodTCPControlStruct Control(bool enable, uint16_t port, const char* host = "")
{
    _DemodTCPControlStruct c{};
    c.Enable = enable ? 1 : 0;
    std::strncpy(c.Host, host, sizeof(c.Host) - 1);
    c.Port = port;
    return c;
}

Bytes Packet(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    return b;
}

// Whether anything listens on the port right now.
bool Listening(uint16_t port)
{
    Client c(port);
    return c.Connected();
}

class DemodTCPThreadTest : public ::testing::Test
{
protected:
    void Create(bool enable, uint16_t port)
    {
        const _DemodTCPControlStruct c = Control(enable, port);
        m_thread.reset(DemodTCPThread::Create(&c));
        ASSERT_NE(m_thread, nullptr);
    }
    void Set(bool enable, uint16_t port)
    {
        const _DemodTCPControlStruct c = Control(enable, port);
        m_thread->SetControl(&c);
    }
    // A client the server has counted, so it receives every packet
    // broadcast from now on.
    Client& Connect(uint16_t port)
    {
        auto c = testsupport::ConnectCounted(
            port, [&] { return m_thread->GetConnectionCount(); }, m_clients.size() + 1);
        EXPECT_NE(c, nullptr) << "no client could connect";
        m_clients.push_back(c ? std::move(c) : std::make_unique<Client>(port));
        return *m_clients.back();
    }
    void TearDown() override
    {
        m_clients.clear();
        m_thread.reset();
    }

    testsupport::WinsockScope m_winsock;
    std::unique_ptr<DemodTCPThread> m_thread;
    std::vector<std::unique_ptr<Client>> m_clients;
};

} // namespace

TEST(DemodTCPThreadCreate, NullControlIsRefused)
{
    try
    {
        DemodTCPThread::Create(nullptr);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Couldn't create processor - Invalid Control structure");
    }
}

TEST(DemodTCPThreadCreate, ControlRecordLayout)
{
    EXPECT_EQ(sizeof(_DemodTCPControlStruct), 258u);
    EXPECT_EQ(offsetof(_DemodTCPControlStruct, Port), 256u);
}

TEST_F(DemodTCPThreadTest, EnablingTakesEffectWithTheNextPacketOrWakeUp)
{
    for (bool byPacket : {false, true})
    {
        const uint16_t port = FreeLoopbackPort();
        Create(false, port);
        const Bytes p = Packet(100, 1);
        m_thread->Send(p.data(), 100); // disabled: consumed, sent nowhere
        plat::Sleep(100);
        EXPECT_FALSE(Listening(port));

        Set(true, port);
        plat::Sleep(300);
        EXPECT_FALSE(Listening(port)) << "the control is looked at only as packets pass";
        if (byPacket)
            m_thread->Send(p.data(), 100);
        else
            m_thread->Wake();
        EXPECT_TRUE(Eventually([&] { return Listening(port); }, kPatienceMs)) << byPacket;
        m_thread.reset();
        EXPECT_FALSE(Listening(port)) << "the destructor deletes the server";
    }
}

// Every packet unchanged and in order, to every client; a null packet
// queues nothing and an empty one sends nothing.
TEST_F(DemodTCPThreadTest, TwoClientsReceiveIdenticalStreams)
{
    const uint16_t port = FreeLoopbackPort();
    Create(true, port);
    ASSERT_TRUE(Eventually([&] { return Listening(port); }, kPatienceMs));
    Client& a = Connect(port);
    Client& b = Connect(port);
    Bytes all;
    for (int i = 0; i < 200; ++i)
    {
        const Bytes p = Packet(static_cast<size_t>(i * 37 % 3000), static_cast<uint8_t>(i));
        m_thread->Send(p.data(), static_cast<uint32_t>(p.size()));
        all.insert(all.end(), p.begin(), p.end());
        if (i % 50 == 0)
        {
            m_thread->Send(nullptr, 100);
            m_thread->Wake();
        }
    }
    EXPECT_EQ(a.Read(all.size(), kPatienceMs), all);
    EXPECT_EQ(b.Read(all.size(), kPatienceMs), all);
    EXPECT_FALSE(a.Readable(200));
}

// Disabling deletes the server at the next packet: its clients are closed
// and packets meanwhile go nowhere. Enabling again makes a new server.
TEST_F(DemodTCPThreadTest, DisablingDeletesTheServerAtTheNextPacket)
{
    const uint16_t port = FreeLoopbackPort();
    Create(true, port);
    Client& a = Connect(port);
    const Bytes p = Packet(500, 2);
    m_thread->Send(p.data(), 500);
    EXPECT_EQ(a.Read(500, kPatienceMs), p);

    Set(false, port);
    m_thread->Send(p.data(), 500);
    size_t before = 0;
    EXPECT_TRUE(a.WaitClosed(kPatienceMs, &before));
    EXPECT_LE(before, 500u);
    EXPECT_EQ(m_thread->GetConnectionCount(), 0u);
    const Bytes unsent = Packet(500, 4);
    for (int i = 0; i < 20; ++i)
        m_thread->Send(unsent.data(), 500);
    EXPECT_TRUE(Eventually([&] { return !Listening(port); }, kPatienceMs));
    m_clients.clear(); // `a` was closed with the server

    // The flag is read as each packet is handled, so those of the 20 still
    // queued when it is set again may reach the new server; they arrive
    // whole and before anything sent later.
    Set(true, port);
    m_thread->Wake();
    Client& b = Connect(port);
    const Bytes q = Packet(300, 3);
    m_thread->Send(q.data(), 300);
    int late = 0;
    for (Bytes head = b.Read(300, kPatienceMs); head != q; ++late)
    {
        ASSERT_LT(late, 20) << "more than the queued packets arrived";
        ASSERT_EQ(head.size(), 300u) << "the packet sent after the enable never came";
        Bytes whole = head;
        const Bytes rest = b.Read(200, kPatienceMs);
        whole.insert(whole.end(), rest.begin(), rest.end());
        ASSERT_EQ(whole, unsent) << "a queued packet arrived cut or changed";
        head = b.Read(300, kPatienceMs);
    }
    EXPECT_FALSE(b.Readable(200));
}

// A running server keeps its port; the new one is taken only through a
// disable and an enable.
TEST_F(DemodTCPThreadTest, ChangedPortReachesTheServerOnlyThroughADisable)
{
    const uint16_t first = FreeLoopbackPort();
    const uint16_t second = FreeLoopbackPort();
    Create(true, first);
    ASSERT_TRUE(Eventually([&] { return Listening(first); }, kPatienceMs));
    Set(true, second);
    m_thread->Wake();
    plat::Sleep(200);
    EXPECT_TRUE(Listening(first));
    EXPECT_FALSE(Listening(second));

    Set(false, second);
    m_thread->Wake();
    ASSERT_TRUE(Eventually([&] { return !Listening(first); }, kPatienceMs));
    Set(true, second);
    m_thread->Wake();
    EXPECT_TRUE(Eventually([&] { return Listening(second); }, kPatienceMs));
}

TEST_F(DemodTCPThreadTest, QueuedPacketsAreDroppedAtDestruction)
{
    testsupport::LogToCapture logToCapture;
    plat::DebugOutputCapture log;
    Create(false, FreeLoopbackPort());
    const Bytes p = Packet(65536, 4);
    for (int i = 0; i < 200; ++i)
        m_thread->Send(p.data(), static_cast<uint32_t>(p.size()));
    m_thread.reset();
    EXPECT_TRUE(
        log.Contains("C:\\Projects\\EMWIN\\Ravlin\\DemodTCPThread : Exiting DemodTCPThread\n"));
}

// The address text may fill its field without a terminator; it binds
// nowhere, and nothing is read past the field.
TEST_F(DemodTCPThreadTest, UnterminatedHostTextIsReadWithinItsField)
{
    _DemodTCPControlStruct c = Control(true, FreeLoopbackPort());
    std::memset(c.Host, '1', sizeof(c.Host));
    m_thread.reset(DemodTCPThread::Create(&c));
    m_thread->Wake();
    const Bytes p = Packet(10, 5);
    m_thread->Send(p.data(), 10);
    plat::Sleep(100);
    EXPECT_FALSE(Listening(c.Port));
}
