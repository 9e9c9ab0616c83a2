// A service program for the applet's tests whose start and stop each stay
// pending for 1200 ms: long enough for the status display's 500 ms timer to
// see the pending state before the settled one. Built with STUCK_STARTING
// it never gets past starting, reporting progress every 300 ms so that the
// manager lets it be. It ends by itself after two minutes, so a test that
// dies leaves nothing running for long.
#include "platform/service.h"
#include "platform/thread.h"
#include "platform/wait.h"

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace plat;

namespace
{

constexpr uint32_t kPendingMs = 1200;

Event g_stop(false, false);
SERVICE_STATUS_HANDLE g_handle = nullptr;

uint32_t g_checkPoint = 0;

void Report(uint32_t state)
{
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwCheckPoint =
        state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? ++g_checkPoint : 0;
    status.dwWaitHint = 5000;
    SetServiceStatus(g_handle, &status);
}

void Handler(uint32_t control)
{
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN)
    {
        Report(SERVICE_STOP_PENDING);
        g_stop.Set();
    }
}

void ServiceMain(uint32_t argc, char** argv)
{
    g_handle = RegisterServiceCtrlHandler(argc > 0 ? argv[0] : "", Handler);
    if (g_handle == nullptr)
    {
        return;
    }
    Report(SERVICE_START_PENDING);
#ifdef STUCK_STARTING
    for (;;)
    {
        Sleep(300);
        Report(SERVICE_START_PENDING);
    }
#endif
    Sleep(kPendingMs);
    Report(SERVICE_RUNNING);
    WaitForSingleObject(g_stop, kInfinite);
    Sleep(kPendingMs);
    Report(SERVICE_STOPPED);
}

} // namespace

int main()
{
    std::thread(
        []
        {
            std::this_thread::sleep_for(std::chrono::minutes(2));
            std::_Exit(9);
        })
        .detach();
    char name[] = "SlowService";
    SERVICE_TABLE_ENTRY table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcher(table) ? 0 : 3;
}
