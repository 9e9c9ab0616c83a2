// The built-in service manager with real service programs: install, start,
// every state, controls, stop, removal, crashes, kills, racing starts and
// the files a dead run leaves.
#include "platform/error_text.h"
#include "platform/registry.h"
#include "platform/service.h"

#include "tests/support/Eventually.h"
#include "tests/support/TempServices.h"
#include "tests/support/TestServices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace plat;
using testsupport::Eventually;
using testsupport::TestServicePath;

namespace
{

// Gives each test its own store and runtime files through m_services, plus a manager handle with
// full rights. Service handles got through Install and Open are closed in TearDown, so a test must
// not close those itself; a handle taken straight from OpenService is the test's own to close.
class BuiltinServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(m_manager, nullptr) << GetLastError();
    }

    // Also runs after a fatal failure in SetUp or the test, hence the check for a manager that
    // never opened. Service handles are closed before the manager they came from.
    void TearDown() override
    {
        for (SC_HANDLE h : m_handles)
        {
            CloseServiceHandle(h);
        }
        if (m_manager != nullptr)
        {
            CloseServiceHandle(m_manager);
        }
    }

    // Creates an own-process service with the display name "Display " plus its name and leaves the
    // account and password null. A failure is recorded but not fatal, and the result is then
    // nullptr, so callers check it before use.
    SC_HANDLE Install(const std::string& name, const std::string& program,
                      uint32_t startType = SERVICE_DEMAND_START)
    {
        SC_HANDLE h = CreateService(m_manager, name.c_str(), ("Display " + name).c_str(),
                                    SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, startType,
                                    SERVICE_ERROR_NORMAL, program.c_str(), nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
        EXPECT_NE(h, nullptr) << "CreateService " << name << ": " << GetLastError();
        if (h != nullptr)
        {
            m_handles.push_back(h);
        }
        return h;
    }

    // Unlike Install, records no failure when the open is refused; the caller judges the nullptr
    // and GetLastError itself.
    SC_HANDLE Open(const std::string& name, uint32_t access = SERVICE_ALL_ACCESS)
    {
        SC_HANDLE h = OpenService(m_manager, name.c_str(), access);
        if (h != nullptr)
        {
            m_handles.push_back(h);
        }
        return h;
    }

    static SERVICE_STATUS_PROCESS Query(SC_HANDLE service)
    {
        // Zeroed first, so a failed query does not hand back random memory.
        SERVICE_STATUS_PROCESS s{};
        EXPECT_TRUE(QueryServiceStatusEx(service, &s)) << GetLastError();
        return s;
    }

    // Polls Query until the state shows or the time is up. A state that lasts only briefly can
    // pass between two polls, so wait for states the service stays in; pending ones are checked on
    // the status that ControlService returns.
    static bool Reaches(SC_HANDLE service, uint32_t state, uint32_t timeoutMs = 10000)
    {
        return Eventually([&] { return Query(service).dwCurrentState == state; }, timeoutMs);
    }

    // A file that does not exist yet reads as empty text, so a test can poll a log before the
    // service has written to it.
    std::string ReadFile(const std::string& path) const
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static size_t Count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        // Moves on by one character after a match, so overlapping matches count as well: "aa"
        // occurs twice in "aaa".
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        {
            ++n;
        }
        return n;
    }

    // Declared first, so it is ready before SetUp opens the manager and is destroyed after the
    // handles have been closed.
    testsupport::TempServices m_services;
    SC_HANDLE m_manager = nullptr;
    std::vector<SC_HANDLE> m_handles;
};

// Follows one service through its whole life. The steps build on each other: each waits for the
// state it needs before sending the next request, since a start or control returns before the
// service has settled.
TEST_F(BuiltinServiceTest, InstallStartStopRemove)
{
    SC_HANDLE service = Install("TestRun", TestServicePath("run"));
    ASSERT_NE(service, nullptr);
    // Reads the text of the store itself, so the check covers what was written and not what the
    // manager remembers.
    const std::string store = m_services.Registry().Read();
    EXPECT_NE(store.find("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\TestRun]"),
              std::string::npos)
        << store;
    EXPECT_NE(store.find("\"ImagePath\"=\"" + TestServicePath("run") + "\""), std::string::npos);
    EXPECT_NE(store.find("\"DisplayName\"=\"Display TestRun\""), std::string::npos);
    // 3 is the stored form of SERVICE_DEMAND_START, the default of Install.
    EXPECT_NE(store.find("\"Start\"=dword:00000003"), std::string::npos);
    EXPECT_NE(store.find("\"ObjectName\"=\"LocalSystem\""), std::string::npos);

    SERVICE_STATUS_PROCESS s = Query(service);
    EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
    // A service that never ran is told apart from one that ended cleanly: both are stopped, but
    // after a clean stop the exit code is 0, as checked further down.
    EXPECT_EQ(s.dwWin32ExitCode, ERROR_SERVICE_NEVER_STARTED);
    EXPECT_EQ(s.dwProcessId, 0u);

    ASSERT_TRUE(StartService(service, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(Reaches(service, SERVICE_RUNNING));
    s = Query(service);
    EXPECT_EQ(s.dwControlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
    EXPECT_EQ(s.dwCheckPoint, 0u);
    EXPECT_NE(s.dwProcessId, 0u);
    // The service has to run in a process of its own, not inside the test.
    EXPECT_NE(s.dwProcessId, static_cast<uint32_t>(::getpid()));
    // Its own session, away from the starter's terminal and signals.
    EXPECT_EQ(::getsid(static_cast<pid_t>(s.dwProcessId)) == ::getsid(0), false);

    SERVICE_STATUS after{};
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &after));
    EXPECT_EQ(after.dwCurrentState, SERVICE_RUNNING);
    // Refused although the service is healthy: one service has at most one running process.
    EXPECT_FALSE(StartService(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &after));
    // What the handler reported before ControlService returned, never the
    // running state from before it; the service's main thread may already
    // have reported its end by then, as on Windows.
    if (after.dwCurrentState == SERVICE_STOP_PENDING)
        EXPECT_EQ(after.dwWaitHint, 2000u);
    else
        EXPECT_EQ(after.dwCurrentState, SERVICE_STOPPED);
    ASSERT_TRUE(Reaches(service, SERVICE_STOPPED));
    s = Query(service);
    EXPECT_EQ(s.dwWin32ExitCode, 0u);
    EXPECT_EQ(s.dwProcessId, 0u);
    // A refused control still fills in the status, here with the stopped state.
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &after));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_EQ(after.dwCurrentState, SERVICE_STOPPED);

    // Started without arguments; the service main gets the service's name.
    EXPECT_TRUE(Eventually(
        [&] { return ReadFile(m_services.File("TestRun.log")).find("dispatcher returned") !=
                     std::string::npos; }))
        << ReadFile(m_services.File("TestRun.log"));
    // Read again after the wait, when the earlier line from the service main is in the log too.
    // The service was installed as TestRun, yet the name its main receives is TestService.
    const std::string log = ReadFile(m_services.File("TestRun.log"));
    EXPECT_NE(log.find("service main: 1 argument(s), first \"TestService\""), std::string::npos)
        << log;
    // A clean end removes the control socket; a crash leaves it, as the crash test shows.
    EXPECT_EQ(::access(m_services.File("TestRun.sock").c_str(), F_OK), -1);

    // Its process may still be on its way out: then the entry goes as soon
    // as it has ended.
    ASSERT_TRUE(DeleteService(service));
    // Closes the handle of every successful open, so that polling does not pile up handles. Any
    // error other than "does not exist" keeps the wait going. The fixture still holds its own
    // handle to the service, and the entry must go in spite of that.
    EXPECT_TRUE(Eventually([&] {
        SC_HANDLE h = OpenService(m_manager, "TestRun", SERVICE_QUERY_STATUS);
        if (h != nullptr)
        {
            CloseServiceHandle(h);
            return false;
        }
        return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    }));
    EXPECT_EQ(m_services.Registry().Read().find("TestRun"), std::string::npos);
}

// Each refusal is checked through GetLastError right after the call that failed, before another
// call can replace the value.
TEST_F(BuiltinServiceTest, RefusalsOfTheManagerCalls)
{
    SC_HANDLE service = Install("TestRun", TestServicePath("run"));
    ASSERT_NE(service, nullptr);
    struct Row
    {
        const char* what;
        const char* name;
        const char* path;
        uint32_t startType;
        const char* account;
        const char* password;
        uint32_t error;
    };
    // Kept in a variable because the rows store only the pointer from c_str(); a temporary would
    // be gone before the loop runs.
    const std::string run = TestServicePath("run");
    // Each row spoils a single argument of an otherwise valid call, so the error tells which check
    // refused it. The rows for a bad path, start type, account or password use the free name
    // Other, so that ERROR_SERVICE_EXISTS cannot come first.
    const Row rows[] = {
        {"exists", "TestRun", run.c_str(), SERVICE_DEMAND_START, nullptr, nullptr,
         ERROR_SERVICE_EXISTS},
        {"exists in other case", "testrun", run.c_str(), SERVICE_DEMAND_START, nullptr, nullptr,
         ERROR_SERVICE_EXISTS},
        {"name with a slash", "a/b", run.c_str(), SERVICE_DEMAND_START, nullptr, nullptr,
         ERROR_INVALID_NAME},
        {"name with a space", "a b", run.c_str(), SERVICE_DEMAND_START, nullptr, nullptr,
         ERROR_INVALID_NAME},
        {"dot dot", "..", run.c_str(), SERVICE_DEMAND_START, nullptr, nullptr,
         ERROR_INVALID_NAME},
        {"relative path", "Other", "bin/fennick", SERVICE_DEMAND_START, nullptr, nullptr,
         ERROR_INVALID_PARAMETER},
        {"path with a line break", "Other", "/bin/x\nExecStart=/bin/sh", SERVICE_DEMAND_START,
         nullptr, nullptr, ERROR_INVALID_PARAMETER},
        {"start type", "Other", run.c_str(), 7, nullptr, nullptr, ERROR_INVALID_PARAMETER},
        {"another account", "Other", run.c_str(), SERVICE_DEMAND_START, "bob", nullptr,
         ERROR_INVALID_SERVICE_ACCOUNT},
        {"a password", "Other", run.c_str(), SERVICE_DEMAND_START, nullptr, "secret",
         ERROR_INVALID_SERVICE_ACCOUNT},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(CreateService(m_manager, row.name, nullptr, SERVICE_ALL_ACCESS,
                                SERVICE_WIN32_OWN_PROCESS, row.startType, SERVICE_ERROR_NORMAL,
                                row.path, nullptr, nullptr, nullptr, row.account, row.password),
                  nullptr)
            << row.what;
        EXPECT_EQ(GetLastError(), row.error) << row.what;
    }
    // A refused create must leave nothing behind, not even a key without values.
    EXPECT_EQ(m_services.Registry().Read().find("Other"), std::string::npos);

    EXPECT_EQ(OpenService(m_manager, "Missing", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    // Names compare without case and come back as created.
    SC_HANDLE other = Open("TESTRUN", GENERIC_READ);
    ASSERT_NE(other, nullptr);
    ServiceConfig config;
    ASSERT_TRUE(QueryServiceConfig(other, &config));
    EXPECT_EQ(config.name, "TestRun");
    EXPECT_EQ(config.displayName, "Display TestRun");
    EXPECT_EQ(config.startType, SERVICE_DEMAND_START);
    // Install passed a null account, which is stored and reported as LocalSystem.
    EXPECT_EQ(config.account, "LocalSystem");
    // Rights the handle was not opened with.
    EXPECT_FALSE(StartService(other, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteService(other));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Handles of the wrong kind, or closed.
    EXPECT_FALSE(StartService(m_manager, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Opened directly and not through Open, because the test closes it here and TearDown would
    // otherwise close it once more.
    SC_HANDLE closed = OpenService(m_manager, "TestRun", SERVICE_ALL_ACCESS);
    ASSERT_TRUE(CloseServiceHandle(closed));
    EXPECT_FALSE(CloseServiceHandle(closed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Start arguments cannot be handed on.
    const char* args[] = {"x"};
    EXPECT_FALSE(StartService(service, 1, args));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The shutdown control is the system's own.
    SERVICE_STATUS s{};
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_SHUTDOWN, &s));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);

    ASSERT_TRUE(ChangeServiceDescription(service, "EMWIN Demodulator Service"));
    // Refills the struct that was read before the description was set, so the new text shows that
    // the change reached the store.
    ASSERT_TRUE(QueryServiceConfig(service, &config));
    EXPECT_EQ(config.description, "EMWIN Demodulator Service");

    std::vector<std::string> names;
    ASSERT_TRUE(EnumServices(m_manager, &names));
    // The full list is compared: one entry, under the spelling it was created with, and none from
    // the refused calls.
    EXPECT_EQ(names, std::vector<std::string>{"TestRun"});
}

// Both services install without complaint; the refusal comes only at the start, with an error that
// names the cause.
TEST_F(BuiltinServiceTest, DisabledAndMissingProgramsDoNotStart)
{
    SC_HANDLE disabled = Install("TestDisabled", TestServicePath("run"), SERVICE_DISABLED);
    ASSERT_NE(disabled, nullptr);
    EXPECT_FALSE(StartService(disabled, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DISABLED);

    // The path is absolute and therefore accepted. Whether the program exists is not checked until
    // the start.
    SC_HANDLE missing = Install("TestMissing", m_services.File("no-such-program"));
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(StartService(missing, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The failed start must not leave the service in start-pending.
    EXPECT_TRUE(Reaches(missing, SERVICE_STOPPED));
}

// The states a service goes through, each as it reported it.
TEST_F(BuiltinServiceTest, PauseAndContinueGoThroughTheirPendingStates)
{
    SC_HANDLE service = Install("TestPause", TestServicePath("pause"));
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartService(service, 0, nullptr));
    ASSERT_TRUE(Reaches(service, SERVICE_RUNNING));
    // The pause bit is what sets this program apart from the "run" one, which accepts only stop
    // and shutdown and is used below for the refusal.
    EXPECT_EQ(Query(service).dwControlsAccepted,
              SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PAUSE_CONTINUE);

    SERVICE_STATUS s{};
    // As with stop: the pending state the handler reported, or already the
    // state the service's main thread reported after it.
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_PAUSE, &s));
    if (s.dwCurrentState == SERVICE_PAUSE_PENDING)
        EXPECT_NE(s.dwCheckPoint, 0u);
    else
        EXPECT_EQ(s.dwCurrentState, SERVICE_PAUSED);
    ASSERT_TRUE(Reaches(service, SERVICE_PAUSED));
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_CONTINUE, &s));
    EXPECT_TRUE(s.dwCurrentState == SERVICE_CONTINUE_PENDING ||
                s.dwCurrentState == SERVICE_RUNNING)
        << s.dwCurrentState;
    // Waits out the pending state, so that the stop meets a service that is running again.
    ASSERT_TRUE(Reaches(service, SERVICE_RUNNING));
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &s));
    ASSERT_TRUE(Reaches(service, SERVICE_STOPPED));

    // A service that does not take pause refuses it.
    SC_HANDLE run = Install("TestRun", TestServicePath("run"));
    ASSERT_TRUE(StartService(run, 0, nullptr));
    ASSERT_TRUE(Reaches(run, SERVICE_RUNNING));
    EXPECT_FALSE(ControlService(run, SERVICE_CONTROL_PAUSE, &s));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
    // The struct last held the answer to a stop, so a running state here can only come from the
    // refused call, which reports the current status as well.
    EXPECT_EQ(s.dwCurrentState, SERVICE_RUNNING);
    ASSERT_TRUE(ControlService(run, SERVICE_CONTROL_STOP, &s));
    ASSERT_TRUE(Reaches(run, SERVICE_STOPPED));
}

// A service that never gets past start-pending refuses controls, reads as
// stopped once its wait hint is over and is ended by the manager.
TEST_F(BuiltinServiceTest, AServiceStuckStartPendingIsEndedAfterItsWaitHint)
{
    SC_HANDLE service = Install("TestPending", TestServicePath("pending"));
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartService(service, 0, nullptr));
    // Waits for the checkpoint and not just for the state, so that the status read next already
    // carries the 300 ms wait hint.
    ASSERT_TRUE(Eventually([&] { return Query(service).dwCheckPoint == 1; }));
    SERVICE_STATUS_PROCESS s = Query(service);
    EXPECT_EQ(s.dwCurrentState, SERVICE_START_PENDING);
    EXPECT_EQ(s.dwWaitHint, 300u);
    EXPECT_EQ(s.dwControlsAccepted, 0u);
    const auto pid = static_cast<pid_t>(s.dwProcessId);
    ASSERT_NE(pid, 0);

    SERVICE_STATUS c{};
    // Even interrogate, which changes nothing, is refused while the service is starting; the
    // status is filled in all the same.
    for (uint32_t control : {SERVICE_CONTROL_STOP, SERVICE_CONTROL_INTERROGATE})
    {
        EXPECT_FALSE(ControlService(service, control, &c));
        EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL) << control;
        EXPECT_EQ(c.dwCurrentState, SERVICE_START_PENDING);
    }

    // The hint is 300 ms and the wait allows 10 seconds, so there is ample time for the hint to
    // run out.
    ASSERT_TRUE(Reaches(service, SERVICE_STOPPED));
    EXPECT_EQ(Query(service).dwWin32ExitCode, ERROR_SERVICE_START_HANG);
    // Signal 0 sends nothing and only asks whether the process exists. One that has ended but was
    // not yet waited for still counts as existing, so this also needs the process to be reaped. It
    // is polled because the service may read as stopped a little before that.
    EXPECT_TRUE(Eventually([&] { return ::kill(pid, 0) != 0; })) << "the hung process lives on";
    // Nothing it left blocks the next start.
    EXPECT_TRUE(StartService(service, 0, nullptr)) << GetLastError();
}

TEST_F(BuiltinServiceTest, ACrashedServiceReadsStoppedAndStartsAgain)
{
    SC_HANDLE service = Install("TestCrash", TestServicePath("crash"));
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartService(service, 0, nullptr));
    // Waits for the exit code instead of the stopped state, since the code appears only once the
    // end of the process has been recorded.
    ASSERT_TRUE(Eventually([&] { return Query(service).dwWin32ExitCode == ERROR_PROCESS_ABORTED; }));
    const SERVICE_STATUS_PROCESS s = Query(service);
    EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
    // Uses the shell's convention of 128 plus the signal number: SIGABRT is 6 on Linux, which
    // gives 134.
    EXPECT_EQ(s.dwServiceSpecificExitCode, 128u + SIGABRT);
    EXPECT_EQ(s.dwProcessId, 0u);
    // The crash left its control socket behind.
    EXPECT_EQ(::access(m_services.File("TestCrash.sock").c_str(), F_OK), 0);
    // This start has to get past the socket file just found.
    EXPECT_TRUE(StartService(service, 0, nullptr)) << GetLastError();
}

TEST_F(BuiltinServiceTest, AKilledServiceReadsStopped)
{
    SC_HANDLE service = Install("TestRun", TestServicePath("run"));
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartService(service, 0, nullptr));
    ASSERT_TRUE(Reaches(service, SERVICE_RUNNING));
    // SIGKILL cannot be caught, so the service has no chance to report its own end; the stopped
    // state must be worked out without its help.
    ASSERT_EQ(::kill(static_cast<pid_t>(Query(service).dwProcessId), SIGKILL), 0);
    ASSERT_TRUE(Reaches(service, SERVICE_STOPPED));
    const SERVICE_STATUS_PROCESS s = Query(service);
    EXPECT_EQ(s.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
    // SIGKILL is 9, so the code is 137.
    EXPECT_EQ(s.dwServiceSpecificExitCode, 128u + SIGKILL);
    SERVICE_STATUS c{};
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &c));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
    // A kill leaves no lasting mark: the next start runs normally.
    ASSERT_TRUE(StartService(service, 0, nullptr)) << GetLastError();
    EXPECT_TRUE(Reaches(service, SERVICE_RUNNING));
}

// A termination signal (a shutdown, kill) is the stop control: the service
// ends cleanly.
TEST_F(BuiltinServiceTest, TerminationIsAStop)
{
    SC_HANDLE service = Install("TestRun", TestServicePath("run"));
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartService(service, 0, nullptr));
    ASSERT_TRUE(Reaches(service, SERVICE_RUNNING));
    ASSERT_EQ(::kill(static_cast<pid_t>(Query(service).dwProcessId), SIGTERM), 0);
    ASSERT_TRUE(Reaches(service, SERVICE_STOPPED));
    // 0 and not ERROR_PROCESS_ABORTED, which a service ended by SIGKILL gets: the signal was
    // handled as a stop, and the service main finished by itself.
    EXPECT_EQ(Query(service).dwWin32ExitCode, 0u);
    // Polled because the log can trail the reported state. The line shows that the dispatcher
    // returned instead of the process being cut off.
    EXPECT_TRUE(Eventually([&] {
        return ReadFile(m_services.File("TestRun.log")).find("dispatcher returned") !=
               std::string::npos;
    }));
}

TEST_F(BuiltinServiceTest, TwoStartsAtOnceLaunchOneProcess)
{
    ASSERT_NE(Install("TestRun", TestServicePath("run")), nullptr);
    std::atomic<int> started{0};
    std::atomic<int> refused{0};
    std::atomic<bool> go{false};
    // Each thread opens its own manager and service handle. An error other than "already running"
    // raises neither counter, so it fails the checks on the totals below.
    auto starter = [&]
    {
        SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE h = OpenService(manager, "TestRun", SERVICE_START);
        // Spins instead of sleeping so that a thread with its handle ready moves the moment the
        // flag is set, which brings the two starts as close together as possible.
        while (!go.load())
        {
        }
        if (StartService(h, 0, nullptr))
        {
            ++started;
        }
        else if (GetLastError() == ERROR_SERVICE_ALREADY_RUNNING)
        {
            ++refused;
        }
        CloseServiceHandle(h);
        CloseServiceHandle(manager);
    };
    std::thread a(starter);
    std::thread b(starter);
    go.store(true);
    a.join();
    b.join();
    // Whichever thread comes first wins. The loser must be told that the service already runs,
    // even if the winner's process is still starting.
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(refused.load(), 1);
    SC_HANDLE service = Open("TestRun");
    ASSERT_TRUE(Reaches(service, SERVICE_RUNNING));
    // The log is copied from the service's output as it comes.
    EXPECT_TRUE(Eventually(
        [&] { return Count(ReadFile(m_services.File("TestRun.log")), "service main:") >= 1; }));
    // The wait above ensures that the log has content, so this count means something: a second
    // process would have added a second line.
    EXPECT_EQ(Count(ReadFile(m_services.File("TestRun.log")), "service main:"), 1u);
}

// Deleting a running service succeeds but only marks it. The entry, its name and its handles stay
// in use until the process has ended.
TEST_F(BuiltinServiceTest, RemovedWhileRunningGoesWhenItStops)
{
    SC_HANDLE service = Install("TestRun", TestServicePath("run"));
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartService(service, 0, nullptr));
    ASSERT_TRUE(Reaches(service, SERVICE_RUNNING));
    ASSERT_TRUE(DeleteService(service));
    EXPECT_FALSE(DeleteService(service));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    // The mark does not disturb the service, and the handle still answers queries.
    EXPECT_EQ(Query(service).dwCurrentState, SERVICE_RUNNING);
    // The name stays taken, but with an error of its own and not ERROR_SERVICE_EXISTS, so a caller
    // can tell that it will become free.
    EXPECT_EQ(CreateService(m_manager, "TestRun", nullptr, SERVICE_ALL_ACCESS,
                            SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                            TestServicePath("run").c_str(), nullptr, nullptr, nullptr, nullptr,
                            nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);

    SERVICE_STATUS s{};
    // Controls still reach a marked service, so it can be stopped in the usual way.
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &s));
    ASSERT_TRUE(Reaches(service, SERVICE_STOPPED));
    // No second delete is needed: the end of the service completes the first one, some time after
    // the stopped state shows.
    EXPECT_TRUE(Eventually([&] {
        SC_HANDLE h = OpenService(m_manager, "TestRun", SERVICE_QUERY_STATUS);
        if (h != nullptr)
        {
            CloseServiceHandle(h);
            return false;
        }
        return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    }));
    EXPECT_EQ(m_services.Registry().Read().find("TestRun"), std::string::npos);
}

// Files a crashed run or another program left never block a start.
TEST_F(BuiltinServiceTest, StaleRuntimeFilesDoNotBlockAStart)
{
    SC_HANDLE service = Install("TestRun", TestServicePath("run"));
    ASSERT_NE(service, nullptr);
    {
        // The stream is a temporary, so the file is written and closed by the end of the
        // statement, before anything queries the service.
        std::ofstream(m_services.File("TestRun.status")) << "junk that is no status record";
        std::ofstream(m_services.File("TestRun.run")) << "";
        // Binding creates the socket file, and closing the socket does not remove it. What remains
        // is a file with no listener, just as after a crash.
        const int s = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = m_services.File("TestRun.sock");
        // Copies size() + 1 bytes to take the terminating zero along.
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(s);
    }
    // A status file that cannot be understood reads as stopped, and the query itself still
    // succeeds.
    EXPECT_EQ(Query(service).dwCurrentState, SERVICE_STOPPED);
    ASSERT_TRUE(StartService(service, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(Reaches(service, SERVICE_RUNNING));
    SERVICE_STATUS s{};
    // The stop shows that the new run took over the socket path and that controls reach it.
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &s));
    EXPECT_TRUE(Reaches(service, SERVICE_STOPPED));
}

// Creating and deleting services needs write access to the store; reading
// them does not.
TEST_F(BuiltinServiceTest, ChangesNeedWriteAccessToTheStore)
{
    // Must happen before the fork, while the store can still be written; the child only needs an
    // entry to open.
    ASSERT_NE(Install("TestRun", TestServicePath("run")), nullptr);
    // The part of the store's path before the last slash. The permissions are set on this folder,
    // not on the file.
    const std::string folder =
        m_services.Registry().Path().substr(0, m_services.Registry().Path().rfind('/'));
    // Others may read the store, not write it.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    // A second process is needed because giving up a user id cannot be undone for the tests that
    // follow.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code alone, as a failed check recorded in its copy of the
    // test would never reach the parent. It leaves with _exit so that no destructor runs and
    // removes the files the parent still uses. Root ignores permission bits and so has to change
    // its user id; any other user takes write access from itself.
    if (child == 0)
    {
        // As a user who may not write the store's folder.
        bool ok = ::geteuid() == 0 ? ::setuid(65534) == 0 : ::chmod(folder.c_str(), 0500) == 0;
        // Every step is joined with &&, so after a first failure the rest is skipped, and
        // GetLastError is read directly after the open that was refused.
        ok = ok && OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS) == nullptr &&
             GetLastError() == ERROR_ACCESS_DENIED;
        SC_HANDLE reader = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
        ok = ok && reader != nullptr;
        // The same reader handle serves both cases: full access to the service is refused, while
        // querying its status is allowed.
        ok = ok && OpenService(reader, "TestRun", SERVICE_ALL_ACCESS) == nullptr &&
             GetLastError() == ERROR_ACCESS_DENIED;
        ok = ok && OpenService(reader, "TestRun", SERVICE_QUERY_STATUS) != nullptr;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(folder.c_str(), 0700);
    // Checked only after the folder mode has been restored. The child's chmod acts on the shared
    // folder, and a fatal failure before that would leave it read-only for the clean-up. A child
    // ended by a signal has no valid exit code, hence this check comes before the next.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
