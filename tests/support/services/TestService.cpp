// A small service program for the tests of the service stand-in, built once
// per behaviour (TEST_SERVICE_KIND):
//   run      reports start-pending, then running; stops on the stop control
//   pending  reports start-pending once (wait hint 300 ms) and never again
//   crash    reports running, then aborts 300 ms later
//   pause    like run, and also takes pause and continue, each through its
//            pending state
// Without arguments it runs as a service; "-debug" runs it from a console
// until Ctrl+C or Ctrl+Break, which it names on standard output. Whatever
// happens, it ends after two minutes, so a test that dies leaves nothing
// running for long.
#include "platform/service.h"
#include "platform/error_text.h"
#include "platform/thread.h"
#include "platform/wait.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <thread>

using namespace plat;

namespace
{

constexpr const char* kKind = TEST_SERVICE_KIND;

Event g_stop(false, false);
Event g_pauseChange(false, false);
SERVICE_STATUS_HANDLE g_handle = nullptr;
SERVICE_STATUS g_status{};
uint32_t g_checkpoint = 1;
uint32_t g_wanted = SERVICE_RUNNING; // what the last pause or continue asked for

bool IsKind(const char* kind)
{
    return std::strcmp(kKind, kind) == 0;
}

void Report(uint32_t state, uint32_t waitHint, uint32_t exitCode = 0)
{
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwWin32ExitCode = exitCode;
    g_status.dwWaitHint = waitHint;
    const bool steady = state == SERVICE_RUNNING || state == SERVICE_STOPPED ||
                        state == SERVICE_PAUSED;
    g_status.dwCheckPoint = steady ? 0 : g_checkpoint++;
    g_status.dwControlsAccepted = 0;
    if (state != SERVICE_START_PENDING && state != SERVICE_STOPPED)
    {
        g_status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
        if (IsKind("pause"))
        {
            g_status.dwControlsAccepted |= SERVICE_ACCEPT_PAUSE_CONTINUE;
        }
    }
    if (!SetServiceStatus(g_handle, &g_status))
    {
        std::printf("SetServiceStatus failed: %u\n", GetLastError());
        std::fflush(stdout);
    }
}

void Handler(uint32_t control)
{
    switch (control)
    {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        Report(SERVICE_STOP_PENDING, 2000);
        g_stop.Set();
        break;
    case SERVICE_CONTROL_PAUSE:
        g_wanted = SERVICE_PAUSED;
        Report(SERVICE_PAUSE_PENDING, 2000);
        g_pauseChange.Set();
        break;
    case SERVICE_CONTROL_CONTINUE:
        g_wanted = SERVICE_RUNNING;
        Report(SERVICE_CONTINUE_PENDING, 2000);
        g_pauseChange.Set();
        break;
    default:
        Report(g_status.dwCurrentState, 0);
        break;
    }
}

void ServiceMain(uint32_t argc, char** argv)
{
    std::printf("service main: %u argument(s), first \"%s\"\n", argc, argc > 0 ? argv[0] : "");
    std::fflush(stdout);
    g_handle = RegisterServiceCtrlHandler(argc > 0 ? argv[0] : "", Handler);
    if (g_handle == nullptr)
    {
        return;
    }
    Report(SERVICE_START_PENDING, IsKind("pending") ? 300 : 3000);
    if (IsKind("pending"))
    {
        Sleep(kInfinite);
    }
    Report(SERVICE_RUNNING, 0);
    if (IsKind("crash"))
    {
        Sleep(300);
        std::abort();
    }
    Waitable* events[] = {&g_stop, &g_pauseChange};
    while (WaitForMultipleObjects(2, events, kInfinite) == kWaitObject0 + 1)
    {
        // The pending state stays long enough for a test to see it.
        Sleep(200);
        Report(g_wanted, 0);
    }
    Report(SERVICE_STOPPED, 0);
}

bool ConsoleHandler(uint32_t event)
{
    if (event == CTRL_C_EVENT)
    {
        std::printf("Control C Event\n");
    }
    else if (event == CTRL_BREAK_EVENT)
    {
        std::printf("Control Break Event\n");
    }
    else
    {
        return false;
    }
    std::fflush(stdout);
    g_stop.Set();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::thread(
        []
        {
            std::this_thread::sleep_for(std::chrono::minutes(2));
            std::_Exit(9);
        })
        .detach();
    if (argc > 1 && std::strcmp(argv[1], "-debug") == 0)
    {
        SetConsoleCtrlHandler(ConsoleHandler, true);
        std::printf("Debugging test service.\n");
        std::fflush(stdout);
        WaitForSingleObject(g_stop, kInfinite);
        std::printf("Stopping test service.\n");
        return 0;
    }
    char name[] = "TestService";
    SERVICE_TABLE_ENTRY table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcher(table))
    {
        const uint32_t code = GetLastError();
        std::printf("StartServiceCtrlDispatcher failed: %u %s\n", code,
                    FormatSystemError(code).c_str());
        return 3;
    }
    std::printf("dispatcher returned\n");
    return 0;
}
