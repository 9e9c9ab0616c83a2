#pragma once
// Stand-in for the Windows service control manager (the Advapi32 service
// calls), the console control handler and the module path.
//
// Failing calls return false or a null handle and leave the Windows error
// code in plat::GetLastError (plat::SetLastError), for example 1060 when the
// service does not exist; plat::FormatSystemError knows the texts of the
// codes below. Two backends sit behind these calls, chosen at run time:
// systemd when it manages the machine, else a built-in service database in
// the registry store (ARCHITECTURE.md).
#include <cstdint>
#include <string>
#include <vector>

namespace plat
{

// Service types.
constexpr uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr uint32_t SERVICE_WIN32_SHARE_PROCESS = 0x20;
constexpr uint32_t SERVICE_WIN32 = 0x30;

// Start types.
constexpr uint32_t SERVICE_AUTO_START = 2;
constexpr uint32_t SERVICE_DEMAND_START = 3;
constexpr uint32_t SERVICE_DISABLED = 4;

// Error control.
constexpr uint32_t SERVICE_ERROR_IGNORE = 0;
constexpr uint32_t SERVICE_ERROR_NORMAL = 1;

// Current states.
constexpr uint32_t SERVICE_STOPPED = 1;
constexpr uint32_t SERVICE_START_PENDING = 2;
constexpr uint32_t SERVICE_STOP_PENDING = 3;
constexpr uint32_t SERVICE_RUNNING = 4;
constexpr uint32_t SERVICE_CONTINUE_PENDING = 5;
constexpr uint32_t SERVICE_PAUSE_PENDING = 6;
constexpr uint32_t SERVICE_PAUSED = 7;

// Controls.
constexpr uint32_t SERVICE_CONTROL_STOP = 1;
constexpr uint32_t SERVICE_CONTROL_PAUSE = 2;
constexpr uint32_t SERVICE_CONTROL_CONTINUE = 3;
constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;
constexpr uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

// Controls accepted.
constexpr uint32_t SERVICE_ACCEPT_STOP = 0x1;
constexpr uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
constexpr uint32_t SERVICE_ACCEPT_SHUTDOWN = 0x4;

// Access rights.
constexpr uint32_t SC_MANAGER_CONNECT = 0x0001;
constexpr uint32_t SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr uint32_t SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr uint32_t SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr uint32_t SERVICE_QUERY_CONFIG = 0x0001;
constexpr uint32_t SERVICE_CHANGE_CONFIG = 0x0002;
constexpr uint32_t SERVICE_QUERY_STATUS = 0x0004;
constexpr uint32_t SERVICE_START = 0x0010;
constexpr uint32_t SERVICE_STOP = 0x0020;
constexpr uint32_t SERVICE_PAUSE_CONTINUE = 0x0040;
constexpr uint32_t SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr uint32_t SERVICE_INTERROGATE = 0x0080;
constexpr uint32_t SERVICE_ALL_ACCESS = 0xF01FF;
constexpr uint32_t DELETE_ACCESS = 0x00010000; // DELETE
constexpr uint32_t GENERIC_READ = 0x80000000;

// Error codes the callers check.
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_INVALID_DATA = 13;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t ERROR_INVALID_NAME = 123;
constexpr uint32_t ERROR_BAD_EXE_FORMAT = 193;
constexpr uint32_t ERROR_BADDB = 1009;
constexpr uint32_t ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr uint32_t ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr uint32_t ERROR_SERVICE_NO_THREAD = 1054;
constexpr uint32_t ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr uint32_t ERROR_INVALID_SERVICE_ACCOUNT = 1057;
constexpr uint32_t ERROR_SERVICE_DISABLED = 1058;
constexpr uint32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr uint32_t ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr uint32_t ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr uint32_t ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr uint32_t ERROR_SERVICE_SPECIFIC_ERROR = 1066;
constexpr uint32_t ERROR_PROCESS_ABORTED = 1067;
constexpr uint32_t ERROR_SERVICE_START_HANG = 1070;
constexpr uint32_t ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr uint32_t ERROR_SERVICE_EXISTS = 1073;
constexpr uint32_t ERROR_SERVICE_NEVER_STARTED = 1077;
constexpr uint32_t RPC_S_SERVER_UNAVAILABLE = 1722;

struct SERVICE_STATUS
{
    uint32_t dwServiceType;
    uint32_t dwCurrentState;
    uint32_t dwControlsAccepted;
    uint32_t dwWin32ExitCode;
    uint32_t dwServiceSpecificExitCode;
    uint32_t dwCheckPoint;
    uint32_t dwWaitHint;
};

// QueryServiceStatusEx with SC_STATUS_PROCESS_INFO: the status and the
// service's process id (0 while it runs no process).
struct SERVICE_STATUS_PROCESS
{
    uint32_t dwServiceType;
    uint32_t dwCurrentState;
    uint32_t dwControlsAccepted;
    uint32_t dwWin32ExitCode;
    uint32_t dwServiceSpecificExitCode;
    uint32_t dwCheckPoint;
    uint32_t dwWaitHint;
    uint32_t dwProcessId;
    uint32_t dwServiceFlags;
};

// What QueryServiceConfig and QueryServiceConfig2 (description) give, as
// owned texts instead of pointers into a caller's buffer.
struct ServiceConfig
{
    std::string name; // as it was created (names compare case-insensitively)
    std::string displayName;
    std::string binaryPath;
    std::string description;
    std::string account;
    std::vector<std::string> dependencies;
    uint32_t serviceType = 0;
    uint32_t startType = 0;
    uint32_t errorControl = 0;
};

struct ServiceManagerHandle;
struct ServiceStatusHandleImpl;
using SC_HANDLE = ServiceManagerHandle*;
using SERVICE_STATUS_HANDLE = ServiceStatusHandleImpl*;

// machine and database must be null (the local machine, the active database).
SC_HANDLE OpenSCManager(const char* machine, const char* database, uint32_t access);
SC_HANDLE CreateService(SC_HANDLE manager, const char* serviceName, const char* displayName,
                        uint32_t access, uint32_t serviceType, uint32_t startType,
                        uint32_t errorControl, const char* binaryPath, const char* loadOrderGroup,
                        uint32_t* tagId, const char* dependencies, const char* account,
                        const char* password);
SC_HANDLE OpenService(SC_HANDLE manager, const char* serviceName, uint32_t access);
bool DeleteService(SC_HANDLE service);
bool StartService(SC_HANDLE service, uint32_t argc, const char** argv);
bool ControlService(SC_HANDLE service, uint32_t control, SERVICE_STATUS* status);
bool QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
// ChangeServiceConfig2 with SERVICE_CONFIG_DESCRIPTION.
bool ChangeServiceDescription(SC_HANDLE service, const char* description);
bool CloseServiceHandle(SC_HANDLE handle);

// Owns one manager or service handle and closes it when it goes; a null
// handle (a failed open) is left alone.
class ServiceHandle
{
public:
    explicit ServiceHandle(SC_HANDLE handle) : m_handle(handle) {}
    ~ServiceHandle()
    {
        if (m_handle != nullptr)
        {
            CloseServiceHandle(m_handle);
        }
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    SC_HANDLE m_handle;
};
bool QueryServiceStatusEx(SC_HANDLE service, SERVICE_STATUS_PROCESS* status);
// Needs SERVICE_QUERY_CONFIG on the service.
bool QueryServiceConfig(SC_HANDLE service, ServiceConfig* config);
// EnumServicesStatus, names only: every installed service, in name order.
// Needs SC_MANAGER_ENUMERATE_SERVICE on the manager.
bool EnumServices(SC_HANDLE manager, std::vector<std::string>* names);

// The service program's side.
using LPSERVICE_MAIN_FUNCTION = void (*)(uint32_t argc, char** argv);
using LPHANDLER_FUNCTION = void (*)(uint32_t control);
struct SERVICE_TABLE_ENTRY
{
    const char* lpServiceName;
    LPSERVICE_MAIN_FUNCTION lpServiceProc;
};

// Runs each service main of the table (closed by an entry with null
// members) on a thread of its own and delivers controls to the registered
// handlers on the calling thread until every service has reported
// SERVICE_STOPPED. Fails with 1063 when the program was not started as a
// service (from a console).
bool StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* serviceName,
                                                 LPHANDLER_FUNCTION handler);
bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);

// Console control (SetConsoleCtrlHandler): Ctrl+C (SIGINT) and Ctrl+Break
// (SIGQUIT) call the handler on an ordinary thread, never in a signal
// handler; SIGTERM arrives as CTRL_CLOSE_EVENT.
constexpr uint32_t CTRL_C_EVENT = 0;
constexpr uint32_t CTRL_BREAK_EVENT = 1;
constexpr uint32_t CTRL_CLOSE_EVENT = 2;
using PHANDLER_ROUTINE = bool (*)(uint32_t ctrlType);
bool SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, bool add);

// GetModuleFileName(NULL, ...): the running program's full path, terminated.
// Returns its length, or 0 (with the error set) when it does not fit.
uint32_t GetModuleFileName(char* buffer, uint32_t size);

} // namespace plat
