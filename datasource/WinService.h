#pragma once
// A reusable Windows-service skeleton on the service manager stand-in
// (platform/service.h): status reports with checkpoints, error entries in the
// event log, installation and removal, and a console debug mode in which
// every status report and event-log entry is skipped.
//
// One object per process; the derived class names the service and owns the
// handles its work waits on. The work itself and the control handlers come
// from the handler table the entry point hands over.
#include "datasource/DataSourceDispatch.h"
#include "platform/service.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class CWinService
{
public:
    static constexpr size_t kErrorTextSize = 256;

    CWinService();
    virtual ~CWinService();
    CWinService(const CWinService&) = delete;
    CWinService& operator=(const CWinService&) = delete;

    // In debug mode nothing is reported and the result is true. Otherwise
    // the controls accepted are none while start-pending, else stop; the
    // checkpoint is 0 for running and stopped, else the next of the
    // process-wide counter (the first is 1). A failed report is entered in
    // the event log ("SetServiceStatus").
    bool ReportStatus(uint32_t state, uint32_t win32ExitCode, uint32_t waitHintMs);
    // In debug mode nothing. Otherwise keeps the thread's last error as the
    // last-error member and writes one error event under the service name:
    // "<service name> error: <last error>", then text.
    void AddToMessageLog(const char* text);
    // The system's text for the thread's last error as "<text> (0x<code>)",
    // or "" when there is none or it would not fit in 256 characters.
    const char* GetLastErrorText();
    // The same rule for a given message and code.
    static std::string FormatErrorText(const std::string& message, uint32_t code);

    // Registers the service (own process, the program's full path, the
    // LocalSystem account) and starts it, telling the progress on standard
    // output; every failure is told there with the system's text. True when
    // the service was registered.
    bool Install(uint32_t startType);
    bool Install(uint32_t startType, const char* dependencies);
    // Stops the service (waiting while it is stop-pending) and deletes it;
    // true when it was deleted.
    bool Remove();
    // Runs the work in the foreground until a console control stops it.
    void DebugRun(uint32_t argc, char** argv);

    // The service's main as the dispatcher calls it.
    void ServiceMain(uint32_t argc, char** argv);
    // A control from the service manager: stop reports stop-pending and
    // signals the stop event; any other reports the current state again.
    void OnControl(uint32_t control);
    // Ctrl+C and Ctrl+Break stop the service; other events are not taken.
    bool OnConsoleControl(uint32_t ctrlType);

    virtual bool CreateEvents();
    virtual void ReleaseEvents();
    void SignalStop();

    void SetHandlers(const CDataSourceDispatchDef* handlers) { m_handlers = handlers; }
    void SetDebug(bool debug) { m_debug = debug; }
    bool IsDebug() const { return m_debug; }
    const std::string& ServiceName() const { return m_serviceName; }
    const std::string& DisplayName() const { return m_displayName; }
    // The Win32 exit code the service stops with.
    uint32_t LastError() const { return m_lastError; }
    void SetLastErrorCode(uint32_t code) { m_lastError = code; }
    plat::Event* StopEvent() const { return m_stopEvent; }

protected:
    // The control handlers run on other threads than the work: the stop
    // event is set, made and freed under a lock, and a status report is
    // made whole under another.
    std::mutex m_stopLock;
    std::mutex m_statusLock;
    plat::Event* m_stopEvent = nullptr;
    plat::SERVICE_STATUS m_status{};
    plat::SERVICE_STATUS_HANDLE m_statusHandle = nullptr;
    std::atomic<uint32_t> m_lastError{0};
    std::string m_displayName = "Simple Service";
    std::string m_serviceName = "SimpleService";
    bool m_debug = false;
    char m_errorText[kErrorTextSize] = {};
    const CDataSourceDispatchDef* m_handlers = nullptr;
};
