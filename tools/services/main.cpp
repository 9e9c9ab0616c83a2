// emwin-services: the service manager's own command, for boot scripts,
// container entry points and operators.
//
//   emwin-services start-auto    start every automatic service that is stopped
//   emwin-services list          one line per service: name, state, start type, display name
//   emwin-services status NAME   the service's status and configuration
//   emwin-services start NAME    start it and wait until it runs (or fails to)
//   emwin-services stop NAME     stop it and wait until it has stopped
//
// Exit status 0 on success, 1 when a service call failed, 2 for a wrong
// command line.
#include "platform/error_text.h"
#include "platform/service.h"
#include "platform/thread.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace plat;

namespace
{

// Indexed by the state's number, so the order must follow the SERVICE_ constants from stopped at 1
// to paused at 7. The assertion below checks the count, not the order.
constexpr const char* kStateNames[] = {"unknown",        "stopped", "start-pending",
                                       "stop-pending",   "running", "continue-pending",
                                       "pause-pending",  "paused"};
static_assert(sizeof kStateNames / sizeof kStateNames[0] == SERVICE_PAUSED + 1,
              "one name per service state");

const char* StateName(uint32_t state)
{
    return state <= SERVICE_PAUSED ? kStateNames[state] : "unknown";
}

const char* StartTypeName(uint32_t type)
{
    switch (type)
    {
    case SERVICE_AUTO_START:
        return "auto";
    case SERVICE_DEMAND_START:
        return "demand";
    case SERVICE_DISABLED:
        return "disabled";
    default:
        return "unknown";
    }
}

// Reads the error code before doing anything else, because formatting or printing could replace
// it. Call it directly after the failing call. It returns 1, the exit status for a failed service
// call, so callers can return its result.
int Failed(const std::string& what)
{
    const uint32_t code = GetLastError();
    std::fprintf(stderr, "emwin-services: %s: %s (%u)\n", what.c_str(),
                 FormatSystemError(code).c_str(), code);
    return 1;
}

using Handle = plat::ServiceHandle;

// Waits while the service is in state, as long as its checkpoint moves
// within its wait hint (at least 1 s, at most 60 s a step).
SERVICE_STATUS_PROCESS WaitWhile(SC_HANDLE service, uint32_t state)
{
    SERVICE_STATUS_PROCESS s{};
    QueryServiceStatusEx(service, &s);
    uint32_t checkpoint = s.dwCheckPoint;
    uint32_t waited = 0;
    while (s.dwCurrentState == state)
    {
        // The hint is read anew on each round: 0 becomes 1000 ms and 120000 becomes 60000.
        const uint32_t allowed = s.dwWaitHint < 1000 ? 1000 : (s.dwWaitHint > 60000 ? 60000 : s.dwWaitHint);
        Sleep(100);
        waited += 100;
        if (!QueryServiceStatusEx(service, &s))
        {
            break;
        }
        // A moving checkpoint is a sign of progress and restarts the clock, so a slow service may
        // take any total time. One that stands still gets its allowance plus one second: with a
        // hint of 0 the wait ends at 2100 ms, the first 100 ms step above 2000.
        if (s.dwCheckPoint != checkpoint)
        {
            checkpoint = s.dwCheckPoint;
            waited = 0;
        }
        else if (waited > allowed + 1000)
        {
            break;
        }
    }
    // The caller has to look at the state, which is still the pending one if the wait was given
    // up.
    return s;
}

int List(SC_HANDLE manager)
{
    std::vector<std::string> names;
    if (!EnumServices(manager, &names))
    {
        return Failed("list");
    }
    for (const std::string& name : names)
    {
        Handle service(OpenService(manager, name.c_str(), GENERIC_READ));
        SERVICE_STATUS_PROCESS s{};
        ServiceConfig c;
        // A service that cannot be opened or queried, for instance because it was removed after
        // the names were read, is left out without a message, and the exit status stays 0.
        if (service.Get() == nullptr || !QueryServiceStatusEx(service.Get(), &s) ||
            !QueryServiceConfig(service.Get(), &c))
        {
            continue;
        }
        std::printf("%-24s %-16s %-8s %s\n", name.c_str(), StateName(s.dwCurrentState),
                    StartTypeName(c.startType), c.displayName.c_str());
    }
    return 0;
}

int Status(SC_HANDLE manager, const char* name)
{
    Handle service(OpenService(manager, name, GENERIC_READ));
    SERVICE_STATUS_PROCESS s{};
    ServiceConfig c;
    // The tests stop at the first failure, so the error code that Failed reads belongs to the call
    // that went wrong.
    if (service.Get() == nullptr || !QueryServiceStatusEx(service.Get(), &s) ||
        !QueryServiceConfig(service.Get(), &c))
    {
        return Failed(std::string("status ") + name);
    }
    std::printf("%s (%s)\n", c.name.c_str(), c.displayName.c_str());
    if (!c.description.empty())
    {
        std::printf("  description:    %s\n", c.description.c_str());
    }
    std::printf("  program:        %s\n", c.binaryPath.c_str());
    std::printf("  start type:     %s\n", StartTypeName(c.startType));
    std::printf("  state:          %s\n", StateName(s.dwCurrentState));
    // A process number of 0 means that no process is running for the service.
    if (s.dwProcessId != 0)
    {
        std::printf("  process:        %u\n", s.dwProcessId);
    }
    std::printf("  controls:       0x%x\n", s.dwControlsAccepted);
    std::printf("  exit code:      %u (%s)\n", s.dwWin32ExitCode,
                FormatSystemError(s.dwWin32ExitCode).c_str());
    std::printf("  service exit:   %u\n", s.dwServiceSpecificExitCode);
    std::printf("  checkpoint:     %u, wait hint %u ms\n", s.dwCheckPoint, s.dwWaitHint);
    return 0;
}

int Start(SC_HANDLE manager, const char* name)
{
    Handle service(OpenService(manager, name, SERVICE_START | SERVICE_QUERY_STATUS));
    if (service.Get() == nullptr || !StartService(service.Get(), 0, nullptr))
    {
        return Failed(std::string("start ") + name);
    }
    // StartService can return while the service is still starting, so the result is decided after
    // the wait. A service that starts and stops again at once prints "stopped" and gives exit
    // status 1, as does one still pending when the wait is given up.
    const SERVICE_STATUS_PROCESS s = WaitWhile(service.Get(), SERVICE_START_PENDING);
    std::printf("%s: %s\n", name, StateName(s.dwCurrentState));
    return s.dwCurrentState == SERVICE_RUNNING ? 0 : 1;
}

int Stop(SC_HANDLE manager, const char* name)
{
    Handle service(OpenService(manager, name, SERVICE_STOP | SERVICE_QUERY_STATUS));
    SERVICE_STATUS after{};
    // The status returned in after is not used; WaitWhile asks again, since the service may still
    // be stopping at this point.
    if (service.Get() == nullptr || !ControlService(service.Get(), SERVICE_CONTROL_STOP, &after))
    {
        return Failed(std::string("stop ") + name);
    }
    const SERVICE_STATUS_PROCESS s = WaitWhile(service.Get(), SERVICE_STOP_PENDING);
    std::printf("%s: %s\n", name, StateName(s.dwCurrentState));
    return s.dwCurrentState == SERVICE_STOPPED ? 0 : 1;
}

// Dependencies first, each service once.
int StartAuto(SC_HANDLE manager)
{
    std::vector<std::string> names;
    if (!EnumServices(manager, &names))
    {
        return Failed("start-auto");
    }
    int result = 0;
    std::set<std::string> visited;
    std::vector<std::string> order;
    // Walks depth first and adds a name after its dependencies: if A needs B and B needs C, the
    // order is C, B, A. The name is marked before its dependencies are visited, so a circular
    // dependency ends instead of recursing forever. The lambda cannot name itself and therefore
    // receives itself as self.
    auto visit = [&](auto& self, const std::string& name) -> void
    {
        if (!visited.insert(name).second)
        {
            return;
        }
        Handle service(OpenService(manager, name.c_str(), GENERIC_READ));
        ServiceConfig c;
        if (service.Get() != nullptr && QueryServiceConfig(service.Get(), &c))
        {
            for (const std::string& d : c.dependencies)
            {
                self(self, d);
            }
        }
        // Reached even if the service could not be opened, so that a missing dependency is
        // reported by the start loop below.
        order.push_back(name);
    };
    for (const std::string& name : names)
    {
        Handle service(OpenService(manager, name.c_str(), GENERIC_READ));
        ServiceConfig c;
        // The start type matters only for the services the walk begins with. Their dependencies
        // are started too, whatever their own start type.
        if (service.Get() != nullptr && QueryServiceConfig(service.Get(), &c) &&
            c.startType == SERVICE_AUTO_START)
        {
            visit(visit, name);
        }
    }
    for (const std::string& name : order)
    {
        Handle service(OpenService(manager, name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
        SERVICE_STATUS_PROCESS s{};
        if (service.Get() == nullptr || !QueryServiceStatusEx(service.Get(), &s))
        {
            // One failure does not keep the remaining services from being started, but it makes
            // the final exit status 1.
            result = Failed("start-auto " + name);
            continue;
        }
        // Running services and those in a pending state are left alone, so the command can be
        // repeated without harm.
        if (s.dwCurrentState != SERVICE_STOPPED)
        {
            continue;
        }
        if (!StartService(service.Get(), 0, nullptr))
        {
            result = Failed("start-auto " + name);
            continue;
        }
        // Says that the start request was accepted. Unlike Start, this loop does not wait for the
        // service to run.
        std::printf("started %s\n", name.c_str());
    }
    return result;
}

int Usage()
{
    std::fputs("usage: emwin-services start-auto | list | status NAME | start NAME | stop NAME\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        return Usage();
    }
    const std::string command = argv[1];
    const bool named = command == "status" || command == "start" || command == "stop";
    // The number of arguments must match exactly, so extra words are refused before the service
    // manager is contacted.
    if ((named && argc != 3) || (!named && argc != 2) ||
        (!named && command != "list" && command != "start-auto"))
    {
        return Usage();
    }
    // The handle stays open until main returns, so it outlives the commands below, which borrow
    // it.
    Handle manager(OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
    if (manager.Get() == nullptr)
    {
        return Failed("cannot open the service manager");
    }
    if (command == "list")
    {
        return List(manager.Get());
    }
    if (command == "start-auto")
    {
        return StartAuto(manager.Get());
    }
    if (command == "status")
    {
        return Status(manager.Get(), argv[2]);
    }
    if (command == "start")
    {
        return Start(manager.Get(), argv[2]);
    }
    // Stop is the one command left, because the check above let no other through. A new command
    // needs an entry in that check and a branch before this line, or it would be refused or would
    // stop a service.
    return Stop(manager.Get(), argv[2]);
}
