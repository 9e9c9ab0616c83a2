#include "platform/service.h"

#include "platform/error_text.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace plat
{
namespace
{

bool NotYet()
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return false;
}

} // namespace

SC_HANDLE OpenSCManager(const char*, const char*, uint32_t)
{
    NotYet();
    return nullptr;
}

SC_HANDLE CreateService(SC_HANDLE, const char*, const char*, uint32_t, uint32_t, uint32_t, uint32_t,
                        const char*, const char*, uint32_t*, const char*, const char*, const char*)
{
    NotYet();
    return nullptr;
}

SC_HANDLE OpenService(SC_HANDLE, const char*, uint32_t)
{
    NotYet();
    return nullptr;
}

bool DeleteService(SC_HANDLE)
{
    return NotYet();
}

bool StartService(SC_HANDLE, uint32_t, const char**)
{
    return NotYet();
}

bool ControlService(SC_HANDLE, uint32_t, SERVICE_STATUS*)
{
    return NotYet();
}

bool QueryServiceStatus(SC_HANDLE, SERVICE_STATUS*)
{
    return NotYet();
}

bool ChangeServiceDescription(SC_HANDLE, const char*)
{
    return NotYet();
}

bool CloseServiceHandle(SC_HANDLE)
{
    return NotYet();
}

bool StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table)
{
    if (table == nullptr || table[0].lpServiceProc == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const char* manager = std::getenv("EMWIN_SERVICE_MANAGER");
    if (manager == nullptr || manager[0] == '\0')
    {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return false;
    }
    return NotYet();
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char*, LPHANDLER_FUNCTION)
{
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return nullptr;
}

bool SetServiceStatus(SERVICE_STATUS_HANDLE, const SERVICE_STATUS*)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

uint32_t GetModuleFileName(char* buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    char path[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    if (static_cast<size_t>(n) >= size)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, path, static_cast<size_t>(n));
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
}

} // namespace plat
