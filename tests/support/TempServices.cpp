/*
 * Sets up the service manager through environment variables and, at destruction, kills the
 * processes of the services it still lists. The destructor's body runs before any member is
 * destroyed, so the database and the runtime folder are still in place while it asks.
 */
#include "tests/support/TempServices.h"

#include "platform/service.h"

#include <csignal>
#include <vector>

namespace testsupport
{

TempServices::TempServices()
    : m_backend("EMWIN_SERVICE_BACKEND", "builtin"),
      m_runtimeVariable("EMWIN_RUNTIME_DIR", m_runtime.Path())
{
}

TempServices::~TempServices()
{
    plat::SC_HANDLE manager = plat::OpenSCManager(nullptr, nullptr, plat::GENERIC_READ);
    if (manager == nullptr)
    {
        return;
    }
    std::vector<std::string> names;
    plat::EnumServices(manager, &names);
    for (const std::string& name : names)
    {
        plat::SC_HANDLE service = plat::OpenService(manager, name.c_str(), plat::GENERIC_READ);
        plat::SERVICE_STATUS_PROCESS status{};
        // Process id 0 must be skipped: kill would send the signal to the test's own process
        // group.
        if (service != nullptr && plat::QueryServiceStatusEx(service, &status) &&
            status.dwProcessId != 0)
        {
            ::kill(static_cast<pid_t>(status.dwProcessId), SIGKILL);
        }
        if (service != nullptr)
        {
            plat::CloseServiceHandle(service);
        }
    }
    plat::CloseServiceHandle(manager);
}

} // namespace testsupport
