// The systemd backend: the unit files it writes, the systemctl commands it
// runs (through a recording stand-in: no systemd runs here), the state
// table, and the sd_notify messages of a real service program received on a
// notification socket of the test's own.
#include "platform/error_text.h"
#include "platform/service.h"
#include "platform/service_seam.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace plat;
using testsupport::ChildProcess;
using testsupport::TestServicePath;

namespace
{

using Command = std::vector<std::string>;

// Fixture that runs each test against a temporary unit directory and a systemctl runner that only
// records. A call made through m_manager or a service handle ends as a file in m_units, an entry
// in m_commands, or both. State comes back the other way: a test puts text in m_show with Show,
// and the next "show" command returns it.
class SystemdServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both seams are in place before the manager is opened, so whatever the backend does from
        // then on meets the test directory and the recorder.
        service_seam::SetSystemdUnitDir(m_units.Path());
        service_seam::SetSystemctlRunner(
            [this](const Command& args, std::string* output)
            {
                // "show" queries are recorded as well, so a test that compares the whole list also
                // proves that no status query was run.
                m_commands.push_back(args);
                if (args[0] == "show")
                {
                    *output = m_show;
                }
                // "show" succeeds whatever m_exitCode says. A test can therefore make start or
                // stop fail while the state query before it still works.
                return args[0] == "show" ? 0 : m_exitCode;
            });
        m_manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(m_manager, nullptr) << GetLastError();
    }

    void TearDown() override
    {
        // Service handles go before the manager that opened them. A service deleted by its test
        // still has its handle in this list and is closed here.
        for (SC_HANDLE h : m_handles)
        {
            CloseServiceHandle(h);
        }
        CloseServiceHandle(m_manager);
        // The runner captures this, so it must not stay installed after the fixture is gone.
        service_seam::SetSystemctlRunner(nullptr);
        service_seam::SetSystemdUnitDir("");
    }

    // Creates a service with a fixed display name and keeps the handle for TearDown, so the first
    // one installed is m_handles[0]. A failure is recorded but does not end the test; callers
    // assert on the returned handle before using it.
    SC_HANDLE Install(const std::string& name, uint32_t startType, const std::string& path)
    {
        SC_HANDLE h = CreateService(m_manager, name.c_str(), "EMWIN Data Source", SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL,
                                    path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(h, nullptr) << GetLastError();
        if (h != nullptr)
        {
            m_handles.push_back(h);
        }
        return h;
    }

    // Gives the whole text of a unit file, or an empty string when the file cannot be opened. A
    // search for expected text then fails, but a check that some text is absent would pass, so
    // pair it with a positive one.
    std::string Unit(const std::string& name) const
    {
        std::ifstream in(m_units.File(name + ".service"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Builds the property text that the next "show" returns. Show("failed", "failed", "signal", 6)
    // yields Result=signal, ExecMainStatus=6 and MainPID=0; states other than inactive and failed
    // carry the PID 4242.
    void Show(const std::string& active, const std::string& sub, const std::string& result = "success",
              int status = 0)
    {
        m_show = "ActiveState=" + active + "\nSubState=" + sub + "\nResult=" + result +
                 "\nExecMainCode=0\nExecMainStatus=" + std::to_string(status) + "\nMainPID=" +
                 (active == "inactive" || active == "failed" ? "0" : "4242") + "\n";
    }

    testsupport::TempDir m_units;
    // Set during construction, which is before SetUp opens the manager.
    testsupport::ScopedEnv m_backend{"EMWIN_SERVICE_BACKEND", "systemd"};
    std::vector<Command> m_commands;
    // Stays empty until a test calls Show, so call that before anything that asks for the state.
    std::string m_show;
    // What commands other than "show" return: 0 is success, and the last part of the start and
    // stop test uses 4 and -1 as refusals.
    int m_exitCode = 0;
    SC_HANDLE m_manager = nullptr;
    std::vector<SC_HANDLE> m_handles;
};

TEST_F(SystemdServiceTest, AnAutomaticServiceGetsAnEnabledNotifyUnit)
{
    ASSERT_NE(Install("EMWINDataSource", SERVICE_AUTO_START, "/opt/emwin/bin/fennick"), nullptr);
    const std::string unit = Unit("EMWINDataSource");
    // Each entry ends in its newline, so a value with extra text after it does not match. The
    // order of the entries within the unit is not checked, except that WantedBy must directly
    // follow [Install].
    for (const char* line :
         {"[Unit]\n", "Description=EMWIN Data Source\n", "[Service]\n", "Type=notify\n",
          "ExecStart=\"/opt/emwin/bin/fennick\"\n", "Restart=no\n",
          "Environment=EMWIN_SERVICE_MANAGER=systemd EMWIN_SERVICE_NAME=EMWINDataSource\n",
          "X-EMWIN-StartType=2\n", "[Install]\nWantedBy=multi-user.target\n"})
    {
        EXPECT_NE(unit.find(line), std::string::npos) << line << "\n" << unit;
    }
    // The equality fixes both number and order: systemd rereads its units first, then the new one
    // is enabled.
    EXPECT_EQ(m_commands, (std::vector<Command>{{"daemon-reload"}, {"enable", "EMWINDataSource.service"}}));

    // Read back from the unit.
    ServiceConfig config;
    ASSERT_TRUE(QueryServiceConfig(m_handles[0], &config));
    EXPECT_EQ(config.binaryPath, "/opt/emwin/bin/fennick");
    EXPECT_EQ(config.displayName, "EMWIN Data Source");
    EXPECT_EQ(config.startType, SERVICE_AUTO_START);
    std::vector<std::string> names;
    ASSERT_TRUE(EnumServices(m_manager, &names));
    EXPECT_EQ(names, std::vector<std::string>{"EMWINDataSource"});

    // The name alone decides: a different path and no display name still collide with the
    // installed service.
    EXPECT_EQ(CreateService(m_manager, "EMWINDataSource", nullptr, SERVICE_ALL_ACCESS,
                            SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                            "/x", nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);

    m_commands.clear();
    // The unit is disabled first, while systemctl can still find it, and the reload comes last so
    // that systemd forgets the removed file.
    ASSERT_TRUE(DeleteService(m_handles[0]));
    EXPECT_EQ(m_commands, (std::vector<Command>{{"disable", "EMWINDataSource.service"}, {"daemon-reload"}}));
    EXPECT_EQ(::access(m_units.File("EMWINDataSource.service").c_str(), F_OK), -1);
    // The name is gone at once, even though m_handles[0] is still open.
    EXPECT_EQ(OpenService(m_manager, "EMWINDataSource", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

// A demand-start service is not enabled; odd characters of the path and the
// name mean nothing to systemd, and the description round-trips.
TEST_F(SystemdServiceTest, ADemandServiceIsNotEnabledAndItsTextsAreEscaped)
{
    // Without the C++ escapes the path ends in $HOME\"x. In the unit % becomes %%, $ becomes $$,
    // and the backslash and the quote each get a backslash in front, which gives 100%%/$$HOME\\\"x
    // inside the quotes.
    const std::string path = "/opt/My Programs/100%/$HOME\\\"x";
    SC_HANDLE h = CreateService(m_manager, "EMWINDemodulator", "Demod 100% \\", SERVICE_ALL_ACCESS,
                                SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(h, nullptr) << GetLastError();
    m_handles.push_back(h);
    const std::string unit = Unit("EMWINDemodulator");
    EXPECT_NE(unit.find("ExecStart=\"/opt/My Programs/100%%/$$HOME\\\\\\\"x\"\n"), std::string::npos)
        << unit;
    // A backslash at the end of a unit file line would join the next line to it, so the one ending
    // the display name is gone and only the space before it remains.
    EXPECT_NE(unit.find("Description=Demod 100%% \n"), std::string::npos) << unit;
    EXPECT_EQ(unit.find("[Install]"), std::string::npos);
    EXPECT_EQ(m_commands, (std::vector<Command>{{"daemon-reload"}}));

    // The change of description must also leave the escaped path intact: it is read back below in
    // its original form.
    ASSERT_TRUE(ChangeServiceDescription(h, "EMWIN Demodulator Service"));
    ServiceConfig config;
    ASSERT_TRUE(QueryServiceConfig(h, &config));
    EXPECT_EQ(config.binaryPath, path);
    EXPECT_EQ(config.description, "EMWIN Demodulator Service");

    m_commands.clear();
    ASSERT_TRUE(DeleteService(h));
    // Nothing was enabled, so deletion runs no "disable", unlike for the automatic service.
    EXPECT_EQ(m_commands, (std::vector<Command>{{"daemon-reload"}}));
}

TEST_F(SystemdServiceTest, TheStateTable)
{
    SC_HANDLE h = Install("EMWINDataSource", SERVICE_DEMAND_START, "/bin/true");
    ASSERT_NE(h, nullptr);
    // The first four fields are fed to Show; the last four are what the status query must make of
    // them.
    struct Row
    {
        const char* active;
        const char* sub;
        const char* result;
        int status;
        uint32_t state;
        uint32_t accepted;
        uint32_t win32;
        uint32_t specific;
    };
    // A plain exit code is passed on as the service-specific code. A signal is reported as 128
    // plus its number: 128 + 6 = 134 and 128 + 11 = 139. Waiting for an automatic restart counts
    // as stopped, with the exit code of the run that failed, and a state the table does not know
    // is stopped without an error.
    const Row rows[] = {
        {"inactive", "dead", "success", 0, SERVICE_STOPPED, 0, 0, 0},
        {"activating", "start", "success", 0, SERVICE_START_PENDING, 0, 0, 0},
        {"active", "running", "success", 0, SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0, 0},
        {"reloading", "reload", "success", 0, SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0, 0},
        {"deactivating", "stop-sigterm", "success", 0, SERVICE_STOP_PENDING, 0, 0, 0},
        {"activating", "auto-restart", "exit-code", 3, SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 3},
        {"failed", "failed", "exit-code", 2, SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 2},
        {"failed", "failed", "signal", 6, SERVICE_STOPPED, 0, ERROR_PROCESS_ABORTED, 134},
        {"failed", "failed", "core-dump", 11, SERVICE_STOPPED, 0, ERROR_PROCESS_ABORTED, 139},
        {"failed", "failed", "timeout", 0, SERVICE_STOPPED, 0, ERROR_SERVICE_REQUEST_TIMEOUT, 0},
        {"maintenance", "x", "success", 0, SERVICE_STOPPED, 0, 0, 0},
    };
    for (const Row& row : rows)
    {
        Show(row.active, row.sub, row.result, row.status);
        SERVICE_STATUS_PROCESS s{};
        ASSERT_TRUE(QueryServiceStatusEx(h, &s)) << row.active;
        EXPECT_EQ(s.dwCurrentState, row.state) << row.active << "/" << row.sub;
        EXPECT_EQ(s.dwControlsAccepted, row.accepted) << row.active << "/" << row.sub;
        EXPECT_EQ(s.dwWin32ExitCode, row.win32) << row.active << "/" << row.result;
        EXPECT_EQ(s.dwServiceSpecificExitCode, row.specific) << row.active << "/" << row.result;
        // For the auto-restart and maintenance rows the canned text still says 4242, so the 0
        // expected here shows that a stopped service hides its PID.
        EXPECT_EQ(s.dwProcessId, row.state == SERVICE_STOPPED ? 0u : 4242u) << row.active;
    }
}

TEST_F(SystemdServiceTest, StartAndStopGoThroughSystemctlWithoutWaiting)
{
    SC_HANDLE h = Install("EMWINDataSource", SERVICE_DEMAND_START, "/bin/true");
    ASSERT_NE(h, nullptr);
    const Command start{"start", "--no-block", "EMWINDataSource.service"};
    const Command stop{"stop", "--no-block", "EMWINDataSource.service"};
    // Searches the whole list rather than its last entry, because "show" queries may be recorded
    // around the command.
    auto ran = [&](const Command& c)
    { return std::find(m_commands.begin(), m_commands.end(), c) != m_commands.end(); };

    Show("inactive", "dead");
    m_commands.clear();
    ASSERT_TRUE(StartService(h, 0, nullptr)) << GetLastError();
    EXPECT_TRUE(ran(start));
    SERVICE_STATUS s{};
    // The recorder does not change m_show, so the service still reads as inactive after the start
    // and the stop is refused.
    EXPECT_FALSE(ControlService(h, SERVICE_CONTROL_STOP, &s));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

    Show("activating", "start");
    m_commands.clear();
    EXPECT_FALSE(StartService(h, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
    EXPECT_FALSE(ControlService(h, SERVICE_CONTROL_STOP, &s));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    // The status is filled in even though the control was refused.
    EXPECT_EQ(s.dwCurrentState, SERVICE_START_PENDING);
    // Neither command was run since the list was cleared, so the refusals were decided from the
    // state alone. It also means that a stop found further down is a new one.
    EXPECT_FALSE(ran(start) || ran(stop));

    Show("active", "running");
    EXPECT_TRUE(ControlService(h, SERVICE_CONTROL_INTERROGATE, &s));
    EXPECT_EQ(s.dwCurrentState, SERVICE_RUNNING);
    EXPECT_FALSE(ControlService(h, SERVICE_CONTROL_PAUSE, &s));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
    ASSERT_TRUE(ControlService(h, SERVICE_CONTROL_STOP, &s));
    EXPECT_TRUE(ran(stop));
    // The canned text still says active, so this pending state comes from the accepted stop and
    // not from a new answer of systemctl.
    EXPECT_EQ(s.dwCurrentState, SERVICE_STOP_PENDING);

    // systemctl's refusals.
    Show("inactive", "dead");
    // The state query still succeeds and says inactive, so the error comes from the start command
    // itself: exit code 4 maps to access denied, and -1 to an unreachable service manager.
    m_exitCode = 4;
    EXPECT_FALSE(StartService(h, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    m_exitCode = -1;
    EXPECT_FALSE(StartService(h, 0, nullptr));
    EXPECT_EQ(GetLastError(), RPC_S_SERVER_UNAVAILABLE);
}

// The dispatcher of a real service program under systemd: its reports
// arrive as sd_notify messages, and SIGTERM (systemd's stop) is the stop
// control.
TEST(SystemdNotifyTest, ReportsBecomeNotifyMessages)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("notify");
    const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Bound before the child starts, so its first message has a socket to arrive at and waits
    // there until it is read.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    ChildProcess child(TestServicePath("run"), {TestServicePath("run")},
                       {"EMWIN_SERVICE_MANAGER=systemd", "EMWIN_SERVICE_NAME=EMWINDataSource",
                        "NOTIFY_SOCKET=" + path});
    // Returns one datagram, which is one whole notification. After 5 seconds of silence it returns
    // "(none)", so a missing report shows up as a failed comparison instead of a hang.
    auto next = [&]
    {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
        {
            return std::string("(none)");
        }
        char buf[512];
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("(error)");
    };
    // The extension is in microseconds: 3000000 asks systemd for 3 seconds more. The comparisons
    // are exact, so an extra or reordered message fails too.
    EXPECT_EQ(next(), "STATUS=Starting (checkpoint 1)\nEXTEND_TIMEOUT_USEC=3000000");
    EXPECT_EQ(next(), "READY=1\nSTATUS=Running");
    // Sent only after READY=1 was read, so the stop reaches a service that is already running.
    child.Signal(SIGTERM);
    EXPECT_EQ(next(), "STOPPING=1\nSTATUS=Stopping (checkpoint 2)\nEXTEND_TIMEOUT_USEC=2000000");
    EXPECT_EQ(next(), "STATUS=Stopped");
    const int status = child.Wait();
    // A normal exit shows that SIGTERM was handled as a control and did not kill the process.
    ASSERT_TRUE(WIFEXITED(status)) << child.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(child.Output().find("dispatcher returned"), std::string::npos) << child.Output();
    ::close(s);
}

} // namespace
