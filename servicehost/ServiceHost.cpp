#include "servicehost/ServiceHost.h"

#include "Ravlin/EMWINDemod.h"
#include "platform/clock.h"
#include "platform/error_text.h"
#include "platform/service.h"
#include "platform/thread.h"
#include "platform/wait.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

using namespace plat;

namespace wendrake
{

namespace
{

// The running flag: 1 at program load, cleared by a stop and never set
// again. Lock-free, so the console handler may touch it from any thread.
std::atomic<int32_t> g_running{1};
static_assert(std::atomic<int32_t>::is_always_lock_free);

std::atomic<bool> g_console{false};

// The service status record and everything that reports it. The control
// handler runs on the dispatcher's thread, the loop and its stop on the
// service's, the checkpoint ticks on a thread of their own: one lock keeps
// the reports whole and in order.
std::mutex g_statusLock;
SERVICE_STATUS g_status{};
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
bool g_stopped = false; // STOPPED reported or about to be: no more pending reports
std::unique_ptr<Thread> g_stopProgress;
Event g_stopProgressWake{true, false};

// Module paths are taken whole up to the system's path limit.
constexpr uint32_t kModulePathSize = 4096;

void ReportLocked()
{
    if (g_statusHandle != nullptr)
    {
        SetServiceStatus(g_statusHandle, &g_status);
    }
}

// While the service stops (the loop's last pause, the demodulator's threads
// ending, the closing datagram), a stop-pending report with the next
// checkpoint every second shows the manager that the stop is progressing:
// the demodulator's stop may take longer than any one wait hint.
uint32_t StopProgressBody()
{
    for (;;)
    {
        WaitForSingleObject(g_stopProgressWake, kStopProgressMs);
        std::lock_guard<std::mutex> hold(g_statusLock);
        if (g_stopped)
        {
            return 0;
        }
        g_status.dwCurrentState = SERVICE_STOP_PENDING;
        g_status.dwWaitHint = kStopWaitHintMs;
        ++g_status.dwCheckPoint;
        ReportLocked();
    }
}

// The console line goes out before the datagram, as the operator watching
// the console expects the two in step.
void PrintConsoleLine(const _EMWINDemodStatus& status, bool fsk)
{
    if (!g_console.load())
    {
        return;
    }
    std::tm local{};
    if (!LocalTime(CalendarSeconds(), &local))
    {
        std::memset(&local, 0, sizeof local);
    }
    const std::string line = fsk ? FskConsoleLine(status, local) : OqpskConsoleLine(status, local);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

using ScHandle = plat::ServiceHandle;

unsigned LastError()
{
    return static_cast<unsigned>(GetLastError());
}

} // namespace

uint16_t StatusPortFromEnvironment(std::string* error)
{
    const char* value = std::getenv(kStatusPortVariable);
    if (value == nullptr)
    {
        return kDefaultStatusPort;
    }
    const std::string_view text(value);
    unsigned port = 0;
    const auto [end, result] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (result == std::errc() && end == text.data() + text.size() && !text.empty() && port >= 1 &&
        port <= 65535)
    {
        return static_cast<uint16_t>(port);
    }
    if (error != nullptr)
    {
        *error = std::string(kStatusPortVariable) + "=\"" + std::string(text.substr(0, 64)) +
                 "\" is not a port number from 1 to 65535; the status goes to port " +
                 std::to_string(kDefaultStatusPort);
    }
    return kDefaultStatusPort;
}

CStatusSender::CStatusSender(uint16_t port)
{
    WsaData data;
    m_winsock = WSAStartup(0x0202, &data) == 0;
    m_socket = socket(kAfInet, kSockDgram, kIpProtoUdp);
    if (m_socket == kInvalidSocket)
    {
        std::printf("Cannot create socket (%d)\n", WSAGetLastError());
        std::fflush(stdout);
    }
    m_destination.address = InetAddr("127.0.0.1");
    m_destination.port = HostToNet16(port);
}

CStatusSender::~CStatusSender()
{
    Close();
}

bool CStatusSender::Send(const Datagram& datagram, bool report)
{
    if (datagram.length == 0)
    {
        return false;
    }
    const int sent = sendto(m_socket, datagram.bytes, static_cast<int>(datagram.length), 0,
                            m_destination);
    if (sent == static_cast<int>(datagram.length))
    {
        return true;
    }
    if (report)
    {
        std::printf("Send error (%d)\n", WSAGetLastError());
        std::fflush(stdout);
    }
    return false;
}

void CStatusSender::Close()
{
    if (m_socket != kInvalidSocket)
    {
        closesocket(m_socket);
        m_socket = kInvalidSocket;
    }
    if (m_winsock)
    {
        WSACleanup();
        m_winsock = false;
    }
}

bool IsRunning()
{
    return g_running.load() != 0;
}

void RequestStop()
{
    g_running.store(0);
}

void SetConsoleMode(bool console)
{
    g_console.store(console);
}

void ReportFSKStatus(const _EMWINDemodStatus& status, CStatusSender& sender)
{
    PrintConsoleLine(status, true);
    sender.Send(FormatFskDatagram(status));
}

void ReportOQPSKStatus(const _EMWINDemodStatus& status, CStatusSender& sender)
{
    PrintConsoleLine(status, false);
    sender.Send(FormatOqpskDatagram(status));
}

void RunDemodulator(uint16_t statusPort)
{
    // On this frame, so the demodulator is destroyed however the function
    // is left.
    CEMWINDemod demod;
    _EMWINDemodConfig config;
    std::memset(&config, 0, sizeof config);
    demod.LoadConfigFromRegistry(&config);
    const uint32_t format = config.BitProcessor.Format;
    demod.Configure(&config);
    demod.Start();

    CStatusSender sender(statusPort);
    _EMWINDemodStatus status;
    while (IsRunning())
    {
        demod.GetStatus(&status);
        if (format == FSK)
        {
            ReportFSKStatus(status, sender);
        }
        else if (format == OQPSK)
        {
            ReportOQPSKStatus(status, sender);
        }
        Sleep(kPollMs);
    }
    demod.Stop();
    sender.Send(FormatClosingDatagram(format), false);
    sender.Close();
    std::printf("Exiting.\n");
    std::fflush(stdout);
}

bool InstallService()
{
    char module[kModulePathSize];
    if (GetModuleFileName(module, sizeof module) == 0)
    {
        std::printf("Cannot install service (%u)\n", LastError());
        return false;
    }
    // Quoted, so that a path with a blank can never be read as a shorter
    // program followed by arguments.
    const std::string path = std::string("\"") + module + "\"";
    ScHandle manager(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
    {
        std::printf("Cannot open service manager (%u)\n", LastError());
        return false;
    }
    {
        ScHandle service(CreateService(manager.Get(), kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                       SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr,
                                       nullptr, nullptr, nullptr));
        if (!service)
        {
            std::printf("Cannot create service (%u)\n", LastError());
            return false;
        }
    }
    ScHandle service(OpenService(manager.Get(), kServiceName, SERVICE_CHANGE_CONFIG));
    if (!service)
    {
        std::printf("OpenService failed (%u)\n", LastError());
        return false;
    }
    if (!ChangeServiceDescription(service.Get(), kDescription))
    {
        std::printf("ChangeServiceConfig failed\n");
    }
    return true;
}

bool RemoveService()
{
    ScHandle manager(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
    {
        std::printf("Cannot open service manager (%u)\n", LastError());
        return false;
    }
    ScHandle service(OpenService(manager.Get(), kServiceName, SERVICE_ALL_ACCESS));
    if (!service)
    {
        std::printf("Cannot open service (%u)\n", LastError());
        return false;
    }
    SERVICE_STATUS status{};
    if (!ControlService(service.Get(), SERVICE_CONTROL_STOP, &status))
    {
        std::printf("Unable to stop the service (%u)\n", LastError());
    }
    if (!DeleteService(service.Get()))
    {
        std::printf("Cannot delete service (%u)\n", LastError());
        return false;
    }
    return true;
}

void ServiceMain(uint32_t /*argc*/, char** /*argv*/)
{
    {
        std::lock_guard<std::mutex> hold(g_statusLock);
        g_status.dwServiceType = SERVICE_WIN32;
        g_status.dwCurrentState = SERVICE_START_PENDING;
        g_status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
        g_status.dwWin32ExitCode = 0;
        g_status.dwServiceSpecificExitCode = 0;
        g_status.dwCheckPoint = 0;
        g_status.dwWaitHint = 500;
        // A control may come as soon as the handler is registered; its
        // report waits for the handle.
        g_statusHandle = RegisterServiceCtrlHandler(kServiceName, ServiceControlHandler);
        if (g_statusHandle == nullptr)
        {
            return;
        }
        g_status.dwCurrentState = SERVICE_RUNNING;
        g_status.dwCheckPoint = 0;
        g_status.dwWaitHint = 0;
        ReportLocked();
    }
    // The running flag is 1 from program load and only a stop clears it: a
    // stop that arrives right after the running report is never undone.
    std::string error;
    const uint16_t port = StatusPortFromEnvironment(&error);
    if (!error.empty())
    {
        std::printf("%s\n", error.c_str());
    }
    RunDemodulator(port);

    std::unique_ptr<Thread> progress;
    {
        std::lock_guard<std::mutex> hold(g_statusLock);
        g_stopped = true;
        progress = std::move(g_stopProgress);
    }
    g_stopProgressWake.Set();
    progress.reset(); // waits for the ticks to end
    std::lock_guard<std::mutex> hold(g_statusLock);
    g_status.dwCurrentState = SERVICE_STOPPED;
    g_status.dwWin32ExitCode = 0;
    g_status.dwCheckPoint = 0;
    g_status.dwWaitHint = 0;
    ReportLocked();
}

void ServiceControlHandler(uint32_t control)
{
    switch (control)
    {
    case SERVICE_CONTROL_STOP:
    {
        std::lock_guard<std::mutex> hold(g_statusLock);
        if (g_stopped)
        {
            break;
        }
        g_status.dwCurrentState = SERVICE_STOP_PENDING;
        g_status.dwWaitHint = kStopWaitHintMs;
        ++g_status.dwCheckPoint;
        ReportLocked();
        RequestStop();
        if (g_stopProgress == nullptr)
        {
            g_stopProgress = std::make_unique<Thread>(StopProgressBody);
            g_stopProgress->Resume();
        }
        break;
    }
    case SERVICE_CONTROL_PAUSE:
    {
        std::lock_guard<std::mutex> hold(g_statusLock);
        g_status.dwCurrentState = SERVICE_PAUSED;
        break;
    }
    case SERVICE_CONTROL_CONTINUE:
    {
        std::lock_guard<std::mutex> hold(g_statusLock);
        g_status.dwCurrentState = SERVICE_RUNNING;
        break;
    }
    default:
        break;
    }
}

bool OnInterrupt(uint32_t ctrlType)
{
    if (ctrlType == CTRL_C_EVENT || ctrlType == CTRL_BREAK_EVENT || ctrlType == CTRL_CLOSE_EVENT)
    {
        RequestStop();
        return true;
    }
    return false;
}

int WendrakeMain(int argc, char** argv)
{
    // Lines reach a log collector (a pipe, the journal) as they are written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2)
    {
        // Started from a console instead of by the service manager the
        // dispatcher fails; the program then ends quietly.
        char name[64];
        std::snprintf(name, sizeof name, "%s", kServiceName);
        const SERVICE_TABLE_ENTRY table[] = {{name, ServiceMain}, {nullptr, nullptr}};
        StartServiceCtrlDispatcher(table);
        return 0;
    }
    const std::string_view command(argv[1]);
    if (command == "-install")
    {
        std::printf(InstallService() ? "\n\nService Installed Sucessfully\n"
                                     : "\n\nError Installing Service\n");
    }
    else if (command == "-remove")
    {
        std::printf(RemoveService() ? "\n\nService UnInstalled Sucessfully\n"
                                    : "\n\nError UnInstalling Service\n");
    }
    else if (command == "-debug")
    {
        SetConsoleCtrlHandler(OnInterrupt, true);
        SetConsoleMode(true);
        std::string error;
        const uint16_t port = StatusPortFromEnvironment(&error);
        if (!error.empty())
        {
            std::printf("%s\n", error.c_str());
        }
        RunDemodulator(port);
    }
    else
    {
        std::printf("\n\nUnknown Switch Usage\n\n\t\t\tFor Install use Wendrake -install\n\n"
                    "\t\t\tFor UnInstall use Wendrake -remove\n\n"
                    "\t\t\tFor Debug use Wendrake -debug\n");
    }
    std::fflush(stdout);
    return 0;
}

} // namespace wendrake
