/*
 * Implements the Windows service calls on top of a service backend, plus the service program's own
 * side and the lookup of the running program's path. OpenSCManager picks the backend and returns a
 * handle; CreateService and OpenService derive service handles that keep the same backend. The
 * calls on those handles copy the handle's fields, check the rights granted at opening and pass
 * the work to the backend, whose nonzero result becomes the last error. In a service process,
 * StartServiceCtrlDispatcher opens a channel to the manager, runs one service main on a new thread
 * and delivers controls on the calling thread until STOPPED is reported. Both threads share
 * g_dispatcher, and a handler has to be registered after the dispatcher starts and before controls
 * can be admitted.
 */
#include "platform/service.h"

#include "platform/console_control.h"
#include "platform/error_text.h"
#include "platform/service_internal.h"
#include "platform/thread.h"
#include "platform/wait.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat
{

// What an SC_HANDLE points to, for managers and services alike; isManager tells them apart, and
// name stays empty for a manager. The backend is borrowed, so it has to outlive the handle.
struct ServiceManagerHandle
{
    bool isManager = false;
    uint32_t access = 0;
    std::string name; // the service's, as created
    internal::ServiceBackend* backend = nullptr;
};

// Empty because only the address of its one instance matters.
struct ServiceStatusHandleImpl
{
};

namespace
{

// ---------------------------------------------------------------- backends

// systemd when it manages the machine, as sd_booted() decides; the variable
// EMWIN_SERVICE_BACKEND ("builtin" or "systemd") overrides that, for tests
// and for containers that carry systemd's folders without running it.
internal::ServiceBackend& ChooseBackend()
{
    // Only the two exact spellings count; any other value falls through to the detection below.
    const char* forced = std::getenv("EMWIN_SERVICE_BACKEND");
    if (forced != nullptr && std::strcmp(forced, "systemd") == 0)
    {
        return internal::SystemdBackend();
    }
    if (forced != nullptr && std::strcmp(forced, "builtin") == 0)
    {
        return internal::BuiltinBackend();
    }
    struct stat st
    {
    };
    // lstat does not follow links, so a symbolic link at this path does not count as systemd
    // running.
    if (::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode))
    {
        return internal::SystemdBackend();
    }
    return internal::BuiltinBackend();
}

// ---------------------------------------------------------------- handles

std::mutex g_handleLock;
// The open handles, guarded by g_handleLock. A pointer is looked up here before it is
// dereferenced, so a closed or made-up handle gives an error instead of a bad read.
std::set<ServiceManagerHandle*> g_handles;

// Moves the fields to the heap and registers the pointer. The caller owns the result until
// CloseServiceHandle removes and deletes it.
SC_HANDLE NewHandle(ServiceManagerHandle value)
{
    auto* handle = new ServiceManagerHandle(std::move(value));
    std::lock_guard<std::mutex> hold(g_handleLock);
    g_handles.insert(handle);
    return handle;
}

// A copy of the handle's fields when it is open and of the wanted kind.
bool Resolve(SC_HANDLE handle, bool manager, ServiceManagerHandle* out)
{
    std::lock_guard<std::mutex> hold(g_handleLock);
    // The order matters: the handle must be found in the set before isManager is read through it.
    // Copying under the same lock lets callers go on to slow backend calls without it, even if
    // another thread closes the handle meanwhile.
    if (handle == nullptr || g_handles.count(handle) == 0 || handle->isManager != manager)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    *out = *handle;
    return true;
}

// Returns false in every case, so a caller can set the error and leave in one statement.
bool Fail(uint32_t code)
{
    SetLastError(code);
    return false;
}

// Turns a backend result into the Windows convention. Zero is success and leaves the last error as
// it was.
bool Done(uint32_t code)
{
    if (code != 0)
    {
        SetLastError(code);
        return false;
    }
    return true;
}

// GENERIC_READ as Windows maps it for the manager and for a service.
uint32_t MapGeneric(uint32_t access, bool manager)
{
    // Only GENERIC_READ is translated; other bits pass through. For a manager it becomes 0x0014,
    // for a service 0x008D (0x01, 0x04, 0x08 and 0x80).
    if ((access & GENERIC_READ) != 0)
    {
        access &= ~GENERIC_READ;
        access |= manager ? SC_MANAGER_ENUMERATE_SERVICE | 0x0010 /* QUERY_LOCK_STATUS */
                          : SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE;
    }
    return access;
}

// Holds the right on the handle, or leaves ERROR_ACCESS_DENIED.
bool Has(const ServiceManagerHandle& handle, uint32_t right)
{
    // Comparing with right, not with zero, demands every bit of a combined right.
    if ((handle.access & right) != right)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// The backend's reason goes to stderr, since the caller gets no more than ERROR_ACCESS_DENIED.
bool MayChange(internal::ServiceBackend& backend)
{
    std::string why;
    if (!backend.MayChangeDatabase(&why))
    {
        internal::ReportServiceProblem(why);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

bool HasControlCharacter(const std::string& text)
{
    // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would be negative
    // and count as control characters.
    for (unsigned char c : text)
    {
        if (c < 0x20 || c == 0x7f)
        {
            return true;
        }
    }
    return false;
}

// A double-NUL-terminated list, as CreateService takes dependencies; at most
// 64 names of at most 256 characters, so a missing terminator cannot run far.
bool ParseMultiString(const char* list, std::vector<std::string>* out)
{
    out->clear();
    if (list == nullptr)
    {
        return true;
    }
    const char* p = list;
    while (*p != '\0')
    {
        // The limit of 257 is one more than allowed, so a name of 256 gives 256 and passes, while
        // a longer one gives 257 and fails without being read further.
        const size_t n = ::strnlen(p, 257);
        if (n > 256 || out->size() == 64)
        {
            return false;
        }
        out->emplace_back(p, n);
        // Steps over the name and its NUL. For "a\0b\0\0" the names are read at offsets 0 and 2,
        // and the empty string at offset 4 ends the loop.
        p += n + 1;
    }
    return true;
}

} // namespace

namespace internal
{

// Accepts 1 to 200 ASCII letters, digits, '_', '.' and '-', with neither '.' nor '-' in front. So
// a name cannot hold a slash or a space, be "." or "..", or look like a command-line option.
// Dependencies and the name a service process finds in its environment pass through the same
// check.
bool IsValidServiceName(const std::string& name)
{
    if (name.empty() || name.size() > 200 || name[0] == '.' || name[0] == '-')
    {
        return false;
    }
    for (char c : name)
    {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
        if (!ok)
        {
            return false;
        }
    }
    return true;
}

// Drops a message only when it equals the one printed just before: A, A, B, A prints A, B, A. The
// lock covers both the comparison and the output.
void ReportServiceProblem(const std::string& text)
{
    static std::mutex printLock;
    static std::string lastPrinted;
    std::lock_guard<std::mutex> hold(printLock);
    if (text != lastPrinted)
    {
        lastPrinted = text;
        std::fprintf(stderr, "emwin services: %s\n", text.c_str());
    }
}

} // namespace internal

// ---------------------------------------------------------------- manager calls

SC_HANDLE OpenSCManager(const char* machine, const char* database, uint32_t access)
{
    // An empty machine name counts as the local one; any other name fails, even this host's own.
    if ((machine != nullptr && machine[0] != '\0'))
    {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    if (database != nullptr && database[0] != '\0' && std::strcmp(database, "ServicesActive") != 0)
    {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // The choice is made on each call and then stays with the handle, so a later change of the
    // environment affects only managers opened afterwards.
    internal::ServiceBackend& backend = ChooseBackend();
    access = MapGeneric(access, true);
    // Asking for the create right already requires permission to change the database.
    // SC_MANAGER_ALL_ACCESS contains that bit, so it is checked here as well.
    if ((access & SC_MANAGER_CREATE_SERVICE) != 0 && !MayChange(backend))
    {
        return nullptr;
    }
    ServiceManagerHandle handle;
    handle.isManager = true;
    handle.access = access;
    handle.backend = &backend;
    return NewHandle(std::move(handle));
}

// Validates all the arguments before the backend is touched, so a rejected call leaves the
// database unchanged. On success the new handle carries the rights asked for in access, with no
// further check against the service.
SC_HANDLE CreateService(SC_HANDLE manager, const char* serviceName, const char* displayName,
                        uint32_t access, uint32_t serviceType, uint32_t startType,
                        uint32_t errorControl, const char* binaryPath, const char* loadOrderGroup,
                        uint32_t* tagId, const char* dependencies, const char* account,
                        const char* password)
{
    ServiceManagerHandle m;
    if (!Resolve(manager, true, &m) || !Has(m, SC_MANAGER_CREATE_SERVICE))
    {
        return nullptr;
    }
    internal::ServiceDefinition d;
    d.name = serviceName != nullptr ? serviceName : "";
    if (!internal::IsValidServiceName(d.name))
    {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    d.displayName = (displayName != nullptr && displayName[0] != '\0') ? displayName : d.name;
    d.binaryPath = binaryPath != nullptr ? binaryPath : "";
    // A quoted path is the same path: the quotes only keep Windows from
    // splitting it at spaces, which is never done here.
    if (d.binaryPath.size() >= 2 && d.binaryPath.front() == '"' && d.binaryPath.back() == '"')
    {
        // Only one outer pair is removed: a quoted "/opt/a b" is 10 characters long, and the 8
        // from index 1 remain.
        d.binaryPath = d.binaryPath.substr(1, d.binaryPath.size() - 2);
    }
    // Despite the name, shared-process types pass too: 0x10, 0x20 and 0x30 are accepted. Zero
    // fails for having no type bit, and 0x110 for having a foreign one.
    const bool ownProcess = (serviceType & ~SERVICE_WIN32) == 0 && (serviceType & SERVICE_WIN32) != 0;
    // Start types 2 to 4 are accepted, and the path must be absolute. Load-order groups and tags
    // are refused rather than ignored. ParseMultiString stands last because it fills
    // d.dependencies, which is worth doing only once the other checks have passed.
    if (!ownProcess || startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED ||
        errorControl > 3 || d.binaryPath.empty() || d.binaryPath[0] != '/' ||
        d.binaryPath.size() > PATH_MAX || HasControlCharacter(d.binaryPath) ||
        d.displayName.size() > 256 || HasControlCharacter(d.displayName) ||
        (loadOrderGroup != nullptr && loadOrderGroup[0] != '\0') || tagId != nullptr ||
        !ParseMultiString(dependencies, &d.dependencies))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    for (const std::string& dependency : d.dependencies)
    {
        if (!internal::IsValidServiceName(dependency))
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    // Services run as the system's own account; another account would need
    // its password kept, which this manager never does.
    const std::string who = account != nullptr ? account : "";
    // The account comparison is exact, including case. Null, empty and both LocalSystem spellings
    // are stored as the same account below.
    if ((!who.empty() && who != "LocalSystem" && who != ".\\LocalSystem") ||
        (password != nullptr && password[0] != '\0'))
    {
        SetLastError(ERROR_INVALID_SERVICE_ACCOUNT);
        return nullptr;
    }
    d.account = "LocalSystem";
    d.serviceType = serviceType;
    d.startType = startType;
    d.errorControl = errorControl;
    // The permission is asked again here, because it may have changed since the manager was
    // opened.
    if (!MayChange(*m.backend) || !Done(m.backend->Create(d)))
    {
        return nullptr;
    }
    ServiceManagerHandle handle;
    handle.access = MapGeneric(access, false);
    handle.name = d.name;
    handle.backend = m.backend;
    return NewHandle(std::move(handle));
}

SC_HANDLE OpenService(SC_HANDLE manager, const char* serviceName, uint32_t access)
{
    ServiceManagerHandle m;
    if (!Resolve(manager, true, &m))
    {
        return nullptr;
    }
    const std::string name = serviceName != nullptr ? serviceName : "";
    if (!internal::IsValidServiceName(name))
    {
        // No such name can have been created.
        SetLastError(name.empty() ? ERROR_INVALID_NAME : ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    ServiceConfig config;
    // The lookup comes before the permission check, so a missing service is reported as missing
    // and not as access denied.
    if (!Done(m.backend->Lookup(name, &config)))
    {
        return nullptr;
    }
    access = MapGeneric(access, false);
    if ((access & (DELETE_ACCESS | SERVICE_CHANGE_CONFIG)) != 0 && !MayChange(*m.backend))
    {
        return nullptr;
    }
    ServiceManagerHandle handle;
    handle.access = access;
    // Keeps the spelling from the database, not the caller's, so later backend calls use the name
    // as created.
    handle.name = config.name;
    handle.backend = m.backend;
    return NewHandle(std::move(handle));
}

// Each step runs only if the one before succeeded, and the failing step sets the error. The handle
// itself stays open and still needs CloseServiceHandle.
bool DeleteService(SC_HANDLE service)
{
    ServiceManagerHandle s;
    return Resolve(service, false, &s) && Has(s, DELETE_ACCESS) && Done(s.backend->Delete(s.name));
}

bool StartService(SC_HANDLE service, uint32_t argc, const char** /*argv*/)
{
    ServiceManagerHandle s;
    if (!Resolve(service, false, &s) || !Has(s, SERVICE_START))
    {
        return false;
    }
    if (argc != 0)
    {
        // Neither backend can hand a service main start arguments.
        internal::ReportServiceProblem("services are started without arguments here");
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return Done(s.backend->Start(s.name));
}

// Maps the control to the right it needs, checks that right on the handle and lets the backend
// deliver it. Whether the service accepts the control in its current state is not decided here.
bool ControlService(SC_HANDLE service, uint32_t control, SERVICE_STATUS* status)
{
    ServiceManagerHandle s;
    if (status == nullptr)
    {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (!Resolve(service, false, &s))
    {
        return false;
    }
    uint32_t right = 0;
    switch (control)
    {
    case SERVICE_CONTROL_STOP:
        right = SERVICE_STOP;
        break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
        right = SERVICE_PAUSE_CONTINUE;
        break;
    case SERVICE_CONTROL_INTERROGATE:
        right = SERVICE_INTERROGATE;
        break;
    case SERVICE_CONTROL_SHUTDOWN:
        // Only the system sends the shutdown control.
        return Fail(ERROR_INVALID_SERVICE_CONTROL);
    default:
        // User-defined controls are 128 to 255: 200 needs the right 0x0100, while 6 or 127 is an
        // invalid parameter.
        if (control < 128 || control > 255)
        {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        right = 0x0100; // SERVICE_USER_DEFINED_CONTROL
        break;
    }
    if (!Has(s, right))
    {
        return false;
    }
    SERVICE_STATUS_PROCESS full{};
    const uint32_t result = s.backend->Control(s.name, control, &full);
    // SERVICE_STATUS has the same first seven fields as the longer struct, so copying 28 of the 36
    // bytes fills it. The copy happens on failure too: the caller then sees whatever status the
    // backend filled in, or zeros.
    std::memcpy(status, &full, sizeof *status);
    return Done(result);
}

bool QueryServiceStatusEx(SC_HANDLE service, SERVICE_STATUS_PROCESS* status)
{
    ServiceManagerHandle s;
    if (status == nullptr)
    {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (!Resolve(service, false, &s) || !Has(s, SERVICE_QUERY_STATUS))
    {
        return false;
    }
    // Queried into a local first, so the caller's struct is left untouched when the backend fails.
    SERVICE_STATUS_PROCESS full{};
    if (!Done(s.backend->Query(s.name, &full)))
    {
        return false;
    }
    *status = full;
    return true;
}

bool QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status)
{
    if (status == nullptr)
    {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    SERVICE_STATUS_PROCESS full{};
    // The handle and the SERVICE_QUERY_STATUS right are checked inside this call.
    if (!QueryServiceStatusEx(service, &full))
    {
        return false;
    }
    std::memcpy(status, &full, sizeof *status);
    return true;
}

bool QueryServiceConfig(SC_HANDLE service, ServiceConfig* config)
{
    ServiceManagerHandle s;
    if (config == nullptr)
    {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return Resolve(service, false, &s) && Has(s, SERVICE_QUERY_CONFIG) &&
           Done(s.backend->Lookup(s.name, config));
}

bool ChangeServiceDescription(SC_HANDLE service, const char* description)
{
    ServiceManagerHandle s;
    if (!Resolve(service, false, &s) || !Has(s, SERVICE_CHANGE_CONFIG))
    {
        return false;
    }
    // A null description is passed on as an empty text. The limit of 1024 below counts bytes, and
    // the control character check rules out line breaks.
    const std::string text = description != nullptr ? description : "";
    if (text.size() > 1024 || HasControlCharacter(text))
    {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return Done(s.backend->SetDescription(s.name, text));
}

bool EnumServices(SC_HANDLE manager, std::vector<std::string>* names)
{
    ServiceManagerHandle m;
    if (names == nullptr)
    {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return Resolve(manager, true, &m) && Has(m, SC_MANAGER_ENUMERATE_SERVICE) &&
           Done(m.backend->Enumerate(names));
}

bool CloseServiceHandle(SC_HANDLE handle)
{
    {
        std::lock_guard<std::mutex> hold(g_handleLock);
        // The erase is both the test and the claim: when two threads close the same handle, one
        // gets 1 and goes on to delete it, and the other gets an error.
        if (handle == nullptr || g_handles.erase(handle) == 0)
        {
            return Fail(ERROR_INVALID_HANDLE);
        }
    }
    // Needs no lock: the handle is out of the set, and Resolve reads handles only while holding
    // the lock.
    delete handle;
    return true;
}

// ---------------------------------------------------------------- the service's side

namespace
{

// A stopped service's dispatcher waits this long for its service main to
// return before it returns anyway (the process then ends under it, as on
// Windows).
constexpr uint32_t kServiceMainGraceMs = 5000;

// Used as a token: RegisterServiceCtrlHandler hands out its address, and SetServiceStatus accepts
// no other.
ServiceStatusHandleImpl g_statusHandle; // the one status handle of the process

// State shared by the dispatcher's thread, the service main and the termination sink. The fields
// set up for a run are reset at its start, before the service main's thread is resumed.
struct Dispatcher
{
    std::mutex lock;
    bool running = false; // StartServiceCtrlDispatcher is in its loop
    std::string name;
    LPHANDLER_FUNCTION handler = nullptr; // guarded by lock
    SERVICE_STATUS status{};              // the last report; guarded by lock
    // False until the first accepted report of the run; guarded by lock.
    bool reported = false;
    // Borrowed from the unique_ptr in StartServiceCtrlDispatcher, and cleared under lock before
    // that pointer goes.
    internal::ServiceChannel* channel = nullptr;
    Event wake{false, false}; // a stop reported, a termination, new controls accepted
    // Atomic because the termination sink sets it without taking lock.
    std::atomic<bool> terminationPending{false};
};

Dispatcher g_dispatcher;

// The flag is set before the event, so a dispatcher woken by the event finds it.
void OnTermination()
{
    g_dispatcher.terminationPending.store(true);
    g_dispatcher.wake.Set();
}

// Accepts states 1 to 7 and accepted-control bits within the low 16.
bool ValidStatus(const SERVICE_STATUS& s)
{
    return s.dwCurrentState >= SERVICE_STOPPED && s.dwCurrentState <= SERVICE_PAUSED &&
           (s.dwControlsAccepted & ~0xFFFFu) == 0;
}

// Whether the service's state lets a control through, as Windows decides it:
// 0, or the code ControlService fails with.
uint32_t Admit(uint32_t control, const SERVICE_STATUS& s, bool registered)
{
    // Tested first, so a stopped service gives ERROR_SERVICE_NOT_ACTIVE even when no handler is
    // registered.
    if (s.dwCurrentState == SERVICE_STOPPED)
    {
        return ERROR_SERVICE_NOT_ACTIVE;
    }
    // Start and stop pending refuse every control, whatever the accepted bits say. Continue and
    // pause pending are let through to the checks below.
    if (!registered || s.dwCurrentState == SERVICE_START_PENDING ||
        s.dwCurrentState == SERVICE_STOP_PENDING)
    {
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    switch (control)
    {
    case SERVICE_CONTROL_STOP:
        return (s.dwControlsAccepted & SERVICE_ACCEPT_STOP) != 0 ? 0
                                                                  : ERROR_INVALID_SERVICE_CONTROL;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
        return (s.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE) != 0
                   ? 0
                   : ERROR_INVALID_SERVICE_CONTROL;
    case SERVICE_CONTROL_SHUTDOWN:
        return (s.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN) != 0 ? 0
                                                                      : ERROR_INVALID_SERVICE_CONTROL;
    default:
        // Interrogate and the user-defined controls need no accepted bit.
        return 0;
    }
}

// Calls the handler with control when the state admits it; the handler runs
// on the dispatcher's thread, as on Windows, and reports on its own.
uint32_t Deliver(uint32_t control, SERVICE_STATUS* after)
{
    LPHANDLER_FUNCTION handler = nullptr;
    uint32_t result = 0;
    {
        std::lock_guard<std::mutex> hold(g_dispatcher.lock);
        result = Admit(control, g_dispatcher.status, g_dispatcher.handler != nullptr);
        handler = g_dispatcher.handler;
    }
    if (result == 0)
    {
        // Called without the lock, because a handler normally calls SetServiceStatus, which takes
        // the same non-recursive mutex and would deadlock. The handler cannot be null here, since
        // Admit gives 0 only when one is registered.
        handler(control);
    }
    // Locked again to read the status after the handler ran, so the caller sees what the handler
    // reported. For a refused control this is simply the current status.
    std::lock_guard<std::mutex> hold(g_dispatcher.lock);
    *after = g_dispatcher.status;
    return result;
}

// A termination (SIGTERM: systemd's stop, a shutdown, kill) becomes the stop
// control as soon as the service accepts it, or the shutdown control when
// that is all it takes; until then it waits.
void DeliverPendingTermination()
{
    if (!g_dispatcher.terminationPending.load())
    {
        return;
    }
    uint32_t control = 0;
    {
        std::lock_guard<std::mutex> hold(g_dispatcher.lock);
        // Stop is preferred: accepted bits of 0x5 give stop, 0x4 alone gives shutdown, and 0x2
        // gives neither, which leaves the termination pending.
        if (Admit(SERVICE_CONTROL_STOP, g_dispatcher.status, g_dispatcher.handler != nullptr) ==
            0)
        {
            control = SERVICE_CONTROL_STOP;
        }
        else if (Admit(SERVICE_CONTROL_SHUTDOWN, g_dispatcher.status,
                       g_dispatcher.handler != nullptr) == 0)
        {
            control = SERVICE_CONTROL_SHUTDOWN;
        }
    }
    if (control != 0)
    {
        // Cleared before the delivery, so a further termination that arrives while the handler
        // runs sets it again and is not lost.
        g_dispatcher.terminationPending.store(false);
        SERVICE_STATUS ignored{};
        Deliver(control, &ignored);
    }
}

bool Stopped()
{
    std::lock_guard<std::mutex> hold(g_dispatcher.lock);
    return g_dispatcher.reported && g_dispatcher.status.dwCurrentState == SERVICE_STOPPED;
}

} // namespace

// Blocks for the whole life of the service. It checks the environment set by the manager, opens
// the channel, starts the service main and then loops over wake events and controls until STOPPED
// is reported. Because the environment variables are removed once the channel is open, a later
// call in the same process fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
bool StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table)
{
    if (table == nullptr || table[0].lpServiceProc == nullptr)
    {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const char* managerVar = std::getenv(internal::kEnvManager);
    const char* nameVar = std::getenv(internal::kEnvName);
    const std::string manager = managerVar != nullptr ? managerVar : "";
    const std::string name = nameVar != nullptr ? nameVar : "";
    if ((manager != "builtin" && manager != "systemd") || !internal::IsValidServiceName(name))
    {
        return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    }
    {
        std::lock_guard<std::mutex> hold(g_dispatcher.lock);
        if (g_dispatcher.running)
        {
            return Fail(ERROR_SERVICE_ALREADY_RUNNING);
        }
    }
    uint32_t error = 0;
    std::unique_ptr<internal::ServiceChannel> channel =
        manager == "systemd" ? internal::OpenSystemdChannel(name, &error)
                             : internal::OpenBuiltinChannel(name, &error);
    if (!channel)
    {
        return Fail(error != 0 ? error : ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    }
    // What tells this process it is a service must not make its children
    // think they are one.
    ::unsetenv(internal::kEnvManager);
    ::unsetenv(internal::kEnvName);
    ::unsetenv(internal::kEnvNotifyFd);

    // An own-process service runs its one entry whatever the name: the
    // first, or the one named like the service.
    const SERVICE_TABLE_ENTRY* entry = &table[0];
    // The names are compared without regard to case, and the last match wins. Only the chosen
    // entry runs; the others are never started.
    for (const SERVICE_TABLE_ENTRY* e = table; e->lpServiceProc != nullptr; ++e)
    {
        if (e->lpServiceName != nullptr && ::strcasecmp(e->lpServiceName, name.c_str()) == 0)
        {
            entry = e;
        }
    }
    {
        std::lock_guard<std::mutex> hold(g_dispatcher.lock);
        // Has to be set before the thread starts, because RegisterServiceCtrlHandler fails while
        // it is false.
        g_dispatcher.running = true;
        g_dispatcher.name = name;
        g_dispatcher.handler = nullptr;
        // With this first state Admit refuses every control, so an early termination stays pending
        // until the service reports that it is up.
        g_dispatcher.status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0,
                                             0, 0, 0, 0};
        g_dispatcher.reported = false;
        g_dispatcher.channel = channel.get();
    }
    g_dispatcher.terminationPending.store(false);
    // The sink is installed after the flag is cleared and before SIGTERM is caught, so the first
    // signal caught already has a receiver and is not wiped out.
    internal::SetTerminationSink(OnTermination);
    internal::CatchSignal(SIGTERM);

    // Shared with the thread, which may outlive this call (see below).
    auto argv0 = std::make_shared<std::string>(entry->lpServiceName != nullptr
                                                   ? entry->lpServiceName
                                                   : name);
    LPSERVICE_MAIN_FUNCTION proc = entry->lpServiceProc;
    // Held by a raw pointer because the object is left alone when its thread does not end in time.
    // The lambda copies the function pointer and the shared name, so it does not depend on this
    // call's locals.
    auto* mainThread = new Thread(
        [proc, argv0]
        {
            // The service main gets one argument, the table entry's name or else the service's,
            // followed by the usual null.
            char* argv[] = {argv0->data(), nullptr};
            proc(1, argv);
            return 0u;
        });
    bool ok = mainThread->Valid() && mainThread->Resume();
    if (!ok)
    {
        // No service main will run to report anything, so the stop goes straight to the channel.
        // The loop below is skipped and the call returns false.
        channel->Report(SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0,
                                       ERROR_SERVICE_NO_THREAD, 0, 0, 0});
        SetLastError(ERROR_SERVICE_NO_THREAD);
    }
    while (ok && !Stopped())
    {
        pollfd fds[2] = {{g_dispatcher.wake.PollFd(), POLLIN, 0},
                         {channel->ControlFd(), POLLIN, 0}};
        // A channel without a control descriptor leaves the wake event as the only thing to wait
        // on.
        const nfds_t count = channel->ControlFd() >= 0 ? 2 : 1;
        // There is no timeout, so whatever should end or move the loop has to set wake or send a
        // control. SetServiceStatus does so when STOPPED is reported.
        if (::poll(fds, count, -1) < 0)
        {
            continue; // EINTR
        }
        if ((fds[0].revents & POLLIN) != 0)
        {
            // Taken before the state is examined, so an event set in the meantime starts another
            // round.
            g_dispatcher.wake.TryAcquire();
            DeliverPendingTermination();
        }
        uint32_t control = 0;
        if (count == 2 && (fds[1].revents & POLLIN) != 0 && channel->TakeControl(&control))
        {
            SERVICE_STATUS after{};
            const uint32_t result = Deliver(control, &after);
            // Refused controls are answered as well, with the error code and the current status.
            channel->Reply(result, after);
            // A stop handler may have made a termination deliverable.
            DeliverPendingTermination();
        }
    }
    internal::SetTerminationSink(nullptr);
    // The last report is STOPPED: the service main normally returns right
    // after it. One that does not is left to the end of the process.
    if (mainThread->Wait(kServiceMainGraceMs) == kWaitObject0 || !mainThread->Valid())
    {
        delete mainThread;
    }
    channel->Finish();
    {
        // Done before the channel is destroyed on return. A service main that is still running
        // then gets ERROR_INVALID_HANDLE from SetServiceStatus instead of reaching a dead channel.
        std::lock_guard<std::mutex> hold(g_dispatcher.lock);
        g_dispatcher.running = false;
        g_dispatcher.channel = nullptr;
        g_dispatcher.handler = nullptr;
    }
    return ok;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* /*serviceName*/,
                                                 LPHANDLER_FUNCTION handler)
{
    // An own-process service has one service: the name is not checked, as
    // on Windows.
    std::lock_guard<std::mutex> hold(g_dispatcher.lock);
    // There is no handle to give out before the dispatcher runs or after it has ended.
    if (!g_dispatcher.running)
    {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return nullptr;
    }
    if (handler == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A second registration replaces the handler; the handle returned stays the same.
    g_dispatcher.handler = handler;
    return &g_statusHandle;
}

// May be called from the service main or from inside a handler, as Deliver does not hold the lock
// during the handler.
bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status)
{
    if (handle != &g_statusHandle)
    {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (status == nullptr || !ValidStatus(*status))
    {
        return Fail(ERROR_INVALID_DATA);
    }
    std::lock_guard<std::mutex> hold(g_dispatcher.lock);
    if (!g_dispatcher.running || g_dispatcher.channel == nullptr)
    {
        return Fail(ERROR_INVALID_HANDLE);
    }
    const uint32_t acceptedBefore = g_dispatcher.status.dwControlsAccepted;
    // The lock also keeps reports in order: the one the manager reads last
    // is the one made last.
    if (!g_dispatcher.channel->Report(*status))
    {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // Stored only after the channel took the report, so a failed one leaves the previous status in
    // force.
    g_dispatcher.status = *status;
    g_dispatcher.reported = true;
    // Wakes the dispatcher for the two changes it waits on: STOPPED ends its loop, and new
    // accepted bits, say from 0 to 0x1, may let a pending termination through.
    if (status->dwCurrentState == SERVICE_STOPPED ||
        status->dwControlsAccepted != acceptedBefore)
    {
        g_dispatcher.wake.Set();
    }
    return true;
}

// ---------------------------------------------------------------- module path

uint32_t GetModuleFileName(char* buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    char path[PATH_MAX + 1];
    // readlink adds no terminator; the length it returns is what the copy below relies on.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    // Equality fails too, because the terminator needs a byte: a path of 10 characters needs a
    // size of at least 11. The buffer is not written on failure, so no truncated path is returned.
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
