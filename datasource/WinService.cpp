/*
 * Runs the handler table's work as a Windows service or, through DebugRun, in the foreground, and
 * registers or deletes the service. ServiceMain registers the control handler, reports
 * start-pending and calls ServiceStart; once that returns it reports stopped. OnControl and
 * OnConsoleControl turn a stop request into SignalStop, which sets the event made by CreateEvents
 * and does nothing before that event exists. The status record is shared between threads under
 * m_statusLock, the stop event under m_stopLock. AddToMessageLog saves the thread's error code,
 * which becomes the exit code of the final report unless it is changed in between.
 */
#include "datasource/WinService.h"

#include "platform/error_text.h"
#include "platform/eventlog.h"
#include "platform/thread.h"

#include <cstdio>
#include <cstring>

using namespace plat;

namespace
{

// Process-wide, as the checkpoints of one service process count on across
// its reports; the first one sent is 1.
std::atomic<uint32_t> g_checkPoint{1};

constexpr uint32_t kModulePathSize = 512;
constexpr uint32_t kProgressPollMs = 1000;

using ScHandle = plat::ServiceHandle;

// Polls the service's state once a second while it is pending; the state
// it settled in (0 when it could not be queried at all).
uint32_t WaitWhile(SC_HANDLE service, uint32_t pending)
{
    SERVICE_STATUS status{};
    Sleep(kProgressPollMs);
    while (QueryServiceStatus(service, &status))
    {
        if (status.dwCurrentState != pending)
        {
            return status.dwCurrentState;
        }
        std::printf(".");
        std::fflush(stdout);
        Sleep(kProgressPollMs);
    }
    return status.dwCurrentState;
}

} // namespace

CWinService::CWinService() = default;

// Overrides in a derived class can no longer run here, so this frees the stop event alone.
CWinService::~CWinService()
{
    CWinService::ReleaseEvents();
}

bool CWinService::ReportStatus(uint32_t state, uint32_t win32ExitCode, uint32_t waitHintMs)
{
    if (m_debug)
    {
        return true;
    }
    bool reported = false;
    {
        // Held from the first field to the send, so that two threads can neither mix their fields
        // nor send checkpoints out of order.
        std::lock_guard<std::mutex> hold(m_statusLock);
        m_status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
        m_status.dwCurrentState = state;
        m_status.dwWin32ExitCode = win32ExitCode;
        m_status.dwWaitHint = waitHintMs;
        // Start-pending, running, stop-pending sends checkpoints 1, 0, 2: a state that sends 0
        // leaves the counter where it was.
        m_status.dwCheckPoint =
            state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : g_checkPoint++;
        reported = SetServiceStatus(m_statusHandle, &m_status);
    }
    if (!reported)
    {
        AddToMessageLog("SetServiceStatus");
    }
    return reported;
}

void CWinService::AddToMessageLog(const char* text)
{
    if (m_debug)
    {
        return;
    }
    // Read before any other system call, which could replace the thread's error code.
    m_lastError = GetLastError();
    HEventSource source = RegisterEventSource(nullptr, m_serviceName.c_str());
    if (source == nullptr)
    {
        return;
    }
    char line[kErrorTextSize + 32];
    std::snprintf(line, sizeof line, "%s error: %d", m_serviceName.c_str(),
                  static_cast<int>(m_lastError.load()));
    const char* strings[2] = {line, text != nullptr ? text : ""};
    ReportEvent(source, kEventLogErrorType, 1, 1, nullptr, 2, 0, strings, nullptr);
    DeregisterEventSource(source);
}

std::string CWinService::FormatErrorText(const std::string& message, uint32_t code)
{
    // "<message> (0x<code>)" must fit, with its terminator, in the error
    // text; 14 is what the suffix and terminator may take.
    if (message.empty() || message.size() + 14 > kErrorTextSize)
    {
        return "";
    }
    char text[kErrorTextSize];
    std::snprintf(text, sizeof text, "%s (0x%x)", message.c_str(), code);
    return text;
}

const char* CWinService::GetLastErrorText()
{
    // Taken first, since looking up the system's text may itself change the last error. The result
    // points into m_errorText and holds only until the next call.
    const uint32_t code = GetLastError();
    const std::string text = FormatErrorText(FormatSystemError(code), code);
    std::snprintf(m_errorText, sizeof m_errorText, "%s", text.c_str());
    return m_errorText;
}

bool CWinService::Install(uint32_t startType)
{
    return Install(startType, "");
}

bool CWinService::Install(uint32_t startType, const char* dependencies)
{
    char module[kModulePathSize];
    if (GetModuleFileName(module, sizeof module) == 0)
    {
        std::printf("Unable to install %s - %s\n", m_displayName.c_str(), GetLastErrorText());
        return false;
    }
    // Quoted, so that a path with a space can never be read as a shorter
    // program followed by arguments.
    const std::string path = std::string("\"") + module + "\"";
    ScHandle manager(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
    {
        std::printf("OpenSCManager failed - %s\n", GetLastErrorText());
        return false;
    }
    ScHandle service(CreateService(manager.Get(), m_serviceName.c_str(), m_displayName.c_str(),
                                   SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, startType,
                                   SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, dependencies,
                                   nullptr, nullptr));
    if (!service)
    {
        std::printf("CreateService failed - %s\n", GetLastErrorText());
        return false;
    }
    std::printf("%s installed.\n", m_displayName.c_str());
    // Registration has succeeded by now, so a start that is refused or fails does not change the
    // result. A refusal prints nothing; only a start that was accepted is followed to its end.
    if (StartService(service.Get(), 0, nullptr))
    {
        std::printf("Starting %s.", m_serviceName.c_str());
        std::fflush(stdout);
        if (WaitWhile(service.Get(), SERVICE_START_PENDING) == SERVICE_RUNNING)
        {
            std::printf("\n%s started.\n", m_displayName.c_str());
        }
        else
        {
            std::printf("\n%s failed to start.\n", m_displayName.c_str());
        }
    }
    return true;
}

bool CWinService::Remove()
{
    ScHandle manager(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
    {
        std::printf("OpenSCManager failed - %s\n", GetLastErrorText());
        return false;
    }
    ScHandle service(OpenService(manager.Get(), m_serviceName.c_str(), SERVICE_ALL_ACCESS));
    if (!service)
    {
        std::printf("OpenService failed - %s\n", GetLastErrorText());
        return false;
    }
    SERVICE_STATUS status{};
    // ControlService fails for a service that is not running, and then there is nothing to wait
    // for. Deletion is tried in either case, even after a stop that did not finish.
    if (ControlService(service.Get(), SERVICE_CONTROL_STOP, &status))
    {
        std::printf("Stopping %s.", m_serviceName.c_str());
        std::fflush(stdout);
        if (WaitWhile(service.Get(), SERVICE_STOP_PENDING) == SERVICE_STOPPED)
        {
            std::printf("\n%s stopped.\n", m_displayName.c_str());
        }
        else
        {
            std::printf("\n%s failed to stop.\n", m_displayName.c_str());
        }
    }
    if (!DeleteService(service.Get()))
    {
        std::printf("DeleteService failed - %s\n", GetLastErrorText());
        return false;
    }
    std::printf("%s removed.\n", m_displayName.c_str());
    return true;
}

// Leaves m_debug alone: the caller sets it with SetDebug if reports are to be skipped. The console
// handler goes in before ServiceStart, because that call keeps this thread until the work ends.
void CWinService::DebugRun(uint32_t argc, char** argv)
{
    std::printf("Debugging %s.\n", m_displayName.c_str());
    std::fflush(stdout);
    if (m_handlers != nullptr && m_handlers->ConsoleCtrlHandler != nullptr)
    {
        SetConsoleCtrlHandler(m_handlers->ConsoleCtrlHandler, true);
    }
    if (m_handlers != nullptr && m_handlers->ServiceStart != nullptr)
    {
        m_handlers->ServiceStart(argc, argv);
    }
}

void CWinService::ServiceMain(uint32_t argc, char** argv)
{
    {
        // A control may come as soon as the handler is registered; its report
        // waits for the handle.
        std::lock_guard<std::mutex> hold(m_statusLock);
        if (m_handlers != nullptr && m_handlers->ServiceCtrlHandler != nullptr)
        {
            m_statusHandle =
                RegisterServiceCtrlHandler(m_serviceName.c_str(), m_handlers->ServiceCtrlHandler);
        }
        // Without a handle no status can be sent, so the work is not started either.
        if (m_statusHandle == nullptr)
        {
            return;
        }
        m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        m_status.dwServiceSpecificExitCode = 0;
    }
    // Outside the block above because ReportStatus takes m_statusLock itself, and a std::mutex
    // must not be locked twice by one thread. m_handlers needs no null test here: the handle was
    // obtained through it.
    if (ReportStatus(SERVICE_START_PENDING, 0, 3000) && m_handlers->ServiceStart != nullptr)
    {
        m_handlers->ServiceStart(argc, argv);
    }
    // Sent even when the start-pending report failed and the work was skipped; the exit code is
    // then the one AddToMessageLog saved.
    ReportStatus(SERVICE_STOPPED, m_lastError, 0);
}

void CWinService::OnControl(uint32_t control)
{
    if (control == SERVICE_CONTROL_STOP)
    {
        // Reported before the signal: once the event is set, the work may end and ServiceMain may
        // report stopped, which a later stop-pending would overwrite.
        ReportStatus(SERVICE_STOP_PENDING, 0, 0);
        SignalStop();
        return;
    }
    uint32_t state = 0;
    {
        // Only copied under the lock, which must be free again when ReportStatus takes it.
        std::lock_guard<std::mutex> hold(m_statusLock);
        state = m_status.dwCurrentState;
    }
    ReportStatus(state, 0, 0);
}

bool CWinService::OnConsoleControl(uint32_t ctrlType)
{
    if (ctrlType == CTRL_C_EVENT)
    {
        std::printf("Control C Event\n");
    }
    else if (ctrlType == CTRL_BREAK_EVENT)
    {
        std::printf("Control Break Event\n");
    }
    else
    {
        // False passes the event on to the next console handler.
        return false;
    }
    std::printf("Stopping %s.\n", m_displayName.c_str());
    std::fflush(stdout);
    SignalStop();
    return true;
}

bool CWinService::CreateEvents()
{
    std::lock_guard<std::mutex> hold(m_stopLock);
    // A repeated call keeps the existing event, so a pointer obtained from StopEvent stays good
    // until ReleaseEvents. An event that could not be made is kept too, and gives false again.
    if (m_stopEvent == nullptr)
    {
        m_stopEvent = new Event(false, false);
    }
    return m_stopEvent->Valid();
}

// May be called repeatedly, as deleting null does nothing. A SignalStop that comes later finds
// null and has no effect.
void CWinService::ReleaseEvents()
{
    std::lock_guard<std::mutex> hold(m_stopLock);
    delete m_stopEvent;
    m_stopEvent = nullptr;
}

void CWinService::SignalStop()
{
    std::lock_guard<std::mutex> hold(m_stopLock);
    if (m_stopEvent != nullptr)
    {
        m_stopEvent->Set();
    }
}
