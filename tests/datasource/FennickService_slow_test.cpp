// fennick as a service of the built-in service manager: installed, started,
// queried, stopped and removed, with a client receiving the recording in
// between; and a fatal error that must stop the service with its code.
#include "tests/datasource/DataSourceTestSupport.h"

#include "platform/error_text.h"
#include "platform/service.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempServices.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace dstest;
using namespace DataSource;
using namespace plat;

namespace
{

// Generous: the service programs start, stop and log as separate processes
// on a machine that may be running many other tests at once.
constexpr uint32_t kPatienceMs = 60000;

// Waits for the child before reading its status, and hands back the exit status with the captured
// output. The status means something only for a child that exited by itself; for one ended by a
// signal the expectation here fails the test, though a pair is still returned.
std::pair<int, std::string> RunFennick(const std::string& arg)
{
    testsupport::ChildProcess child(EMWIN_FENNICK, {EMWIN_FENNICK, arg});
    const int status = child.Wait(kPatienceMs);
    EXPECT_TRUE(WIFEXITED(status)) << child.Output();
    return {WEXITSTATUS(status), child.Output()};
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The manager's services, their settings and the recording, all the test's
// own; the service's log is in the runtime folder.
class FennickService : public testing::Test
{
protected:
    // The port is picked before the settings are turned into text, so the registry names a port
    // that was just found free. Doing this in the constructor puts the settings in place before a
    // test body first runs the program.
    explicit FennickService(Settings settings = {}) : m_settings(settings)
    {
        m_settings.Port = FreePort();
        services.Registry().Write(SettingsText(m_settings));
    }
    // Runs before the members are destroyed, so the handles are closed while services still
    // exists. A test that closes a handle early must set it to nullptr, or it would be closed
    // twice.
    ~FennickService() override
    {
        if (service != nullptr)
        {
            CloseServiceHandle(service);
        }
        if (manager != nullptr)
        {
            CloseServiceHandle(manager);
        }
    }

    // Call it only after an install, since OpenService needs the service to exist. The ASSERT
    // macros need a void function, so the handles go into members instead of being returned.
    void Open()
    {
        manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager, nullptr) << FormatSystemError(GetLastError());
        service = OpenService(manager, "EMWINDataSource", SERVICE_ALL_ACCESS);
        ASSERT_NE(service, nullptr) << FormatSystemError(GetLastError());
    }
    SERVICE_STATUS Query()
    {
        // Zeroed first, so a failed query returns zeros and not leftover stack contents.
        SERVICE_STATUS status{};
        EXPECT_TRUE(QueryServiceStatus(service, &status));
        return status;
    }
    // Each poll goes through Query, so a query that fails along the way fails the test even if the
    // state is reached later.
    bool WaitState(uint32_t state)
    {
        return testsupport::Eventually([&] { return Query().dwCurrentState == state; }, kPatienceMs);
    }
    // Reads the file afresh on each call. A log that cannot be opened yet gives an empty string,
    // so the polling callers simply try again.
    std::string Log() const
    {
        std::ifstream in(services.File("EMWINDataSource.log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Counts the lines over the whole log, which keeps those of earlier runs. After a restart the
    // caller must therefore ask for 2: a count of 1 would be met at once by the first run's line.
    bool WaitListening(size_t count)
    {
        return testsupport::Eventually(
            [&]
            {
                const std::string log = Log();
                size_t n = 0;
                for (size_t at = log.find("Server awaiting connection on port");
                     at != std::string::npos;
                     at = log.find("Server awaiting connection on port", at + 1))
                {
                    ++n;
                }
                return n >= count;
            },
            kPatienceMs);
    }
    // A client records a second's worth of the recording from the service.
    void ReceiveData(ProtocolClient& client)
    {
        // Rate and channel count are set before the source is opened and started. Each request
        // must succeed before the next is sent, and data messages are read only after STARTAI.
        ASSERT_TRUE(client.Connected());
        ASSERT_TRUE(client.Succeeds(EncodeDaqRate(48000)));
        ASSERT_TRUE(client.Succeeds(EncodeChannelCount(2)));
        ASSERT_TRUE(client.Succeeds(Request(OPENDATASOURCE)));
        ASSERT_TRUE(client.Succeeds(Request(STARTAI)));
        // Kept outside the loop and passed by address, so the check can carry on from one message
        // to the next through the recording.
        uint64_t at = 0;
        for (int i = 0; i < 47; ++i)
        {
            const auto m = client.Read(kPatienceMs);
            ASSERT_TRUE(m) << "message " << i;
            ASSERT_EQ(m->header.MessageType, kDataMessage);
            ASSERT_TRUE(recording.Continues(m->body, &at)) << "message " << i;
        }
    }
    uint16_t Port() const { return static_cast<uint16_t>(m_settings.Port); }

    // The order of these members matters: the recording is built from folder, and the environment
    // value from the recording's path. Destruction runs the other way, so the variable is dropped
    // before the file and folder it points to.
    testsupport::TempServices services;
    testsupport::TempDir folder;
    Recording recording{folder.File("input.wav")};
    // What a started service inherits from whoever starts it.
    testsupport::ScopedEnv wavein{"EMWIN_WAVEIN", "file:" + recording.Path};
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;

private:
    Settings m_settings;
};

class FennickServiceWithoutBuffer : public FennickService
{
protected:
    // The base constructor replaces only the port, so the other values, zeros included, reach the
    // registry as given here. The service is expected to refuse them as it starts.
    FennickServiceWithoutBuffer() : FennickService(Settings{0, 2, 48000, 16, 0, 0}) {}
};

} // namespace

TEST_F(FennickService, InstallStartQueryStopAndRemoveWithDataFlowing)
{
    auto [status, out] = RunFennick("-install");
    EXPECT_EQ(status, 0);
    // With a start position of 0, rfind can match only at the beginning, so this tests for a
    // prefix.
    EXPECT_EQ(out.rfind("EMWIN Data Source installed.\nStarting EMWINDataSource.", 0), 0u) << out;
    EXPECT_TRUE(Has(out, "\nEMWIN Data Source started.\n")) << out;

    Open();
    ServiceConfig config;
    ASSERT_TRUE(QueryServiceConfig(service, &config));
    EXPECT_EQ(config.displayName, "EMWIN Data Source");
    EXPECT_EQ(config.binaryPath, EMWIN_FENNICK);
    EXPECT_EQ(config.startType, SERVICE_AUTO_START);
    EXPECT_EQ(config.serviceType, SERVICE_WIN32_OWN_PROCESS);
    SERVICE_STATUS running = Query();
    EXPECT_EQ(running.dwCurrentState, SERVICE_RUNNING);
    EXPECT_EQ(running.dwControlsAccepted, SERVICE_ACCEPT_STOP);
    EXPECT_EQ(running.dwCheckPoint, 0u);

    // A running state does not prove that the port is open yet, so the log line is awaited before
    // a client connects.
    ASSERT_TRUE(WaitListening(1)) << Log();
    {
        ProtocolClient client(Port());
        ReceiveData(client);
        // Stopped while the client records.
        SERVICE_STATUS stopping{};
        ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &stopping));
        // The service may have ended before the manager read its state back.
        if (stopping.dwCurrentState == SERVICE_STOP_PENDING)
            EXPECT_GE(stopping.dwCheckPoint, 3u) << "two start-pending reports counted 1 and 2";
        else
            EXPECT_EQ(stopping.dwCurrentState, SERVICE_STOPPED);
        ASSERT_TRUE(WaitState(SERVICE_STOPPED));
        // Stopping the service must also end the connection of a client that was still receiving.
        EXPECT_TRUE(client.Socket().WaitClosed(kPatienceMs));
    }
    SERVICE_STATUS stopped = Query();
    EXPECT_EQ(stopped.dwWin32ExitCode, 0u) << "a clean stop";
    EXPECT_EQ(stopped.dwCheckPoint, 0u);
    // The manager copies the service's output to the log on its own time.
    EXPECT_TRUE(testsupport::Eventually([&] { return Has(Log(), "Stop event received"); }, kPatienceMs))
        << Log();

    // Started again by the manager.
    ASSERT_TRUE(StartService(service, 0, nullptr)) << FormatSystemError(GetLastError());
    ASSERT_TRUE(WaitState(SERVICE_RUNNING));
    ASSERT_TRUE(WaitListening(2)) << Log();
    {
        ProtocolClient client(Port());
        ReceiveData(client);
    }

    // Windows deletes a service only once its last open handle is closed, so this one must go
    // before the removal for the lookup below to find nothing. Clearing it keeps the destructor
    // from closing it again.
    CloseServiceHandle(service);
    service = nullptr;
    std::tie(status, out) = RunFennick("-remove");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.rfind("Stopping EMWINDataSource.", 0), 0u) << out;
    EXPECT_TRUE(Has(out, "\nEMWIN Data Source stopped.\nEMWIN Data Source removed.\n")) << out;
    EXPECT_EQ(OpenService(manager, "EMWINDataSource", GENERIC_READ), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);

    // With the service gone, removal fails when opening it: 0x424 is 1060,
    // ERROR_SERVICE_DOES_NOT_EXIST.
    std::tie(status, out) = RunFennick("-remove");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "OpenService failed - The specified service does not exist as an installed "
                   "service. (0x424)\n");
}

TEST_F(FennickService, ASecondInstallIsRefused)
{
    ASSERT_EQ(RunFennick("-install").first, 0);
    // The changed case here and the slash in "/Remove" below also show that the switches are
    // matched without regard to case and with either prefix.
    const auto [status, out] = RunFennick("-INSTALL");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "CreateService failed - The specified service already exists. (0x431)\n");
    EXPECT_EQ(RunFennick("/Remove").first, 0);
}

TEST_F(FennickServiceWithoutBuffer, AFatalErrorStopsTheServiceWithItsCode)
{
    const auto [status, out] = RunFennick("-install");
    // Installing counts as a success even though the start fails. The service stays registered,
    // which is why it can still be opened and asked for its exit code.
    EXPECT_EQ(status, 0) << "installed";
    EXPECT_TRUE(Has(out, "\nEMWIN Data Source failed to start.\n")) << out;
    Open();
    ASSERT_TRUE(WaitState(SERVICE_STOPPED));
    EXPECT_EQ(Query().dwWin32ExitCode, CDataSourceDispatcher::kBadSettingsExitCode);
    // The service has already stopped, so the output has no stopping lines, only the removal.
    EXPECT_EQ(RunFennick("-remove").second, "EMWIN Data Source removed.\n");
}
