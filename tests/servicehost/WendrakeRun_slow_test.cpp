// wendrake running: in the foreground (-debug) and as a service of the
// built-in service manager, its datagrams received on a UDP socket of the
// test's own; the stop paths and what they send last. The demodulator has
// no data source here (its port is held by nobody's server), so the status
// is the one of a demodulator waiting to connect.
#include "tests/servicehost/WendrakeTestSupport.h"

#include "platform/error_text.h"
#include "platform/service.h"
#include "servicehost/ServiceHost.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempServices.h"

#include <csignal>
#include <set>

using namespace wdtest;
using namespace plat;

namespace
{

// Most of a stop is the loop's last pause (3000 ms); the demodulator's
// threads and the closing datagram take the rest.
constexpr uint32_t kStopAllowanceMs = 3000 + 4000;

class WendrakeRun : public testing::Test
{
protected:
    WendrakeRun()
        : m_com("EMWIN_COM1", m_folder.File("no-such-port")),
          m_status(wendrake::kStatusPortVariable, std::to_string(m_receiver.Port()))
    {
    }
    void UseConfig(uint32_t format)
    {
        m_services.Registry().Write(
            ShippedOqpskConfig(m_dataPort.Port(), m_tcpPort.Port(), format));
    }

    testsupport::TempServices m_services;
    testsupport::TempDir m_folder;
    testsupport::PortHold m_dataPort;
    testsupport::PortHold m_tcpPort;
    DatagramReceiver m_receiver;
    testsupport::ScopedEnv m_com;
    testsupport::ScopedEnv m_status;
};

class WendrakeAsService : public WendrakeRun
{
protected:
    void SetUp() override
    {
        UseConfig(1);
        ASSERT_EQ(RunWendrake({"-install"}).second, "\n\nService Installed Sucessfully\n");
        m_manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(m_manager, nullptr) << FormatSystemError(GetLastError());
        m_service = OpenService(m_manager, "EMWINDemodulator", SERVICE_ALL_ACCESS);
        ASSERT_NE(m_service, nullptr) << FormatSystemError(GetLastError());
    }
    void TearDown() override
    {
        if (m_service != nullptr)
        {
            CloseServiceHandle(m_service);
        }
        if (m_manager != nullptr)
        {
            CloseServiceHandle(m_manager);
        }
    }
    SERVICE_STATUS Query()
    {
        SERVICE_STATUS status{};
        EXPECT_TRUE(QueryServiceStatus(m_service, &status)) << FormatSystemError(GetLastError());
        return status;
    }
    bool WaitState(uint32_t state, uint32_t timeoutMs = 10000)
    {
        return testsupport::Eventually([&] { return Query().dwCurrentState == state; }, timeoutMs);
    }
    std::string Log() const { return ReadFile(m_services.File("EMWINDemodulator.log")); }

    SC_HANDLE m_manager = nullptr;
    SC_HANDLE m_service = nullptr;
};

} // namespace

TEST_F(WendrakeRun, DebugRunStopsAfterThePause)
{
    UseConfig(1);
    testsupport::ChildProcess child(EMWIN_WENDRAKE, {EMWIN_WENDRAKE, "-debug"});

    // The first poll follows the start at once, then one every 3 s.
    auto first = m_receiver.Next(5000);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->Whole());
    EXPECT_EQ(first->Fields().size(), 19u) << first->bytes;
    EXPECT_EQ(first->Fields()[0], "1");
    auto second = m_receiver.Next(5000);
    ASSERT_TRUE(second);
    EXPECT_NEAR(MsBetween(first->at, second->at), 3000, 500);
    EXPECT_NE(second->bytes, kClosingOqpsk);

    // A stop in the pause: the closing datagram after the pause and the
    // demodulator's stop, and nothing more.
    child.Signal(SIGINT);
    const auto sent = Clock::now();
    auto closing = m_receiver.Next(kStopAllowanceMs);
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->bytes, kClosingOqpsk);
    EXPECT_LE(MsBetween(sent, closing->at), kStopAllowanceMs);
    const int status = child.Wait(5000);
    ASSERT_TRUE(WIFEXITED(status)) << child.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(m_receiver.Next(300));

    // One console line per datagram, then the farewell.
    const std::string out = child.Output();
    size_t lines = 0;
    for (size_t at = out.find(" CF="); at != std::string::npos; at = out.find(" CF=", at + 1))
    {
        ++lines;
    }
    EXPECT_EQ(lines, 2u) << out;
    EXPECT_TRUE(Has(out, " EBN0=")) << out;
    EXPECT_TRUE(out.size() >= 9 && out.substr(out.size() - 9) == "Exiting.\n") << out;
}

TEST_F(WendrakeRun, FormatTwoSendsOnlyTheClosingDatagram)
{
    UseConfig(2);
    testsupport::ChildProcess child(EMWIN_WENDRAKE, {EMWIN_WENDRAKE, "-debug"});
    // At least one poll passes: no datagram, no console line.
    EXPECT_FALSE(m_receiver.Next(3500));
    // The termination signal stops the foreground run as cleanly as Ctrl+C.
    child.Signal(SIGTERM);
    auto closing = m_receiver.Next(kStopAllowanceMs);
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->bytes, kClosingOqpsk) << "every Format but 0 closes in the OQPSK form";
    const int status = child.Wait(5000);
    ASSERT_TRUE(WIFEXITED(status)) << child.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(child.Output(), "Exiting.\n");
}

TEST_F(WendrakeAsService, StartPollStopRemove)
{
    ASSERT_TRUE(StartService(m_service, 0, nullptr)) << FormatSystemError(GetLastError());
    ASSERT_TRUE(WaitState(SERVICE_RUNNING));
    auto first = m_receiver.Next(5000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Fields().size(), 19u) << first->bytes;
    auto second = m_receiver.Next(5000);
    ASSERT_TRUE(second);
    EXPECT_NEAR(MsBetween(first->at, second->at), 3000, 500);

    // Stopped at the start of a pause: stop-pending for about 3 s, with a
    // checkpoint that moves on meanwhile, so the manager sees progress.
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(m_service, SERVICE_CONTROL_STOP, &status))
        << FormatSystemError(GetLastError());
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
    const auto sent = Clock::now();
    std::set<uint32_t> checkpoints;
    uint32_t last = 0;
    bool ordered = true;
    ASSERT_TRUE(testsupport::Eventually(
        [&]
        {
            const SERVICE_STATUS s = Query();
            if (s.dwCurrentState == SERVICE_STOP_PENDING)
            {
                ordered = ordered && s.dwCheckPoint >= last;
                last = s.dwCheckPoint;
                checkpoints.insert(s.dwCheckPoint);
                EXPECT_GE(s.dwWaitHint, 1000u);
            }
            return s.dwCurrentState == SERVICE_STOPPED;
        },
        kStopAllowanceMs + 5000));
    EXPECT_TRUE(ordered);
    EXPECT_GE(checkpoints.size(), 2u);
    EXPECT_EQ(Query().dwWin32ExitCode, 0u);

    auto closing = m_receiver.Next(1000);
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->bytes, kClosingOqpsk);
    EXPECT_LE(MsBetween(sent, closing->at), kStopAllowanceMs);

    // A service prints no console line, only its farewell.
    ASSERT_TRUE(testsupport::Eventually([&] { return Has(Log(), "Exiting."); }, 5000)) << Log();
    EXPECT_FALSE(Has(Log(), " CF=")) << Log();

    EXPECT_EQ(RunWendrake({"-remove"}).second,
              "Unable to stop the service (1062)\n\n\nService UnInstalled Sucessfully\n");
}

TEST_F(WendrakeAsService, StopAsSoonAsItRuns)
{
    // A stop that arrives right after the running report is never lost.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(StartService(m_service, 0, nullptr)) << FormatSystemError(GetLastError());
        SERVICE_STATUS status{};
        ASSERT_TRUE(testsupport::Eventually(
            [&] { return ControlService(m_service, SERVICE_CONTROL_STOP, &status); }, 10000))
            << FormatSystemError(GetLastError());
        ASSERT_TRUE(WaitState(SERVICE_STOPPED, kStopAllowanceMs + 3000));
        // At most one poll went out before the closing datagram.
        std::vector<std::string> got;
        while (auto d = m_receiver.Next(1000))
        {
            got.push_back(d->bytes);
        }
        ASSERT_FALSE(got.empty());
        EXPECT_LE(got.size(), 2u);
        EXPECT_EQ(got.back(), kClosingOqpsk);
    }
}

TEST_F(WendrakeAsService, RemoveWhileRunning)
{
    ASSERT_TRUE(StartService(m_service, 0, nullptr)) << FormatSystemError(GetLastError());
    ASSERT_TRUE(WaitState(SERVICE_RUNNING));
    ASSERT_TRUE(m_receiver.Next(5000));
    // The stop is sent and the service deleted at once; the manager lets it
    // go when it has stopped.
    const auto [code, output] = RunWendrake({"-remove"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(output, "\n\nService UnInstalled Sucessfully\n");
    std::optional<Received> last;
    while (auto d = m_receiver.Next(kStopAllowanceMs))
    {
        last = d;
        if (d->bytes == kClosingOqpsk)
        {
            break;
        }
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(last->bytes, kClosingOqpsk);
    EXPECT_TRUE(testsupport::Eventually(
        [&]
        {
            SC_HANDLE again = OpenService(m_manager, "EMWINDemodulator", SERVICE_QUERY_STATUS);
            if (again != nullptr)
            {
                CloseServiceHandle(again);
                return false;
            }
            return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
        },
        10000));
}
