#pragma once
// Wendrake, the demodulator service host: runs the demodulator library's
// CEMWINDemod as the service "EMWINDemodulator" (or in the foreground with
// -debug), polls its status every 3000 ms and sends each status as one UDP
// datagram (servicehost/StatusDatagram.h) to 127.0.0.1, port 18001 unless
// the environment variable EMWIN_STATUS_PORT names another.
//
// Process-wide state: the running flag (1 from program load; cleared by the
// stop control or a console interrupt, never set again, so a stop is never
// lost), the console flag, and the service status record with its handle.
// The flag is read by the status loop after every pause and written by the
// control handler's or the interrupt handler's thread, hence atomic.
#include "servicehost/StatusDatagram.h"

#include "platform/winsock.h"

#include <cstdint>
#include <string>

namespace wendrake
{

constexpr const char* kServiceName = "EMWINDemodulator";
constexpr const char* kDisplayName = "Emwin Demodulator Service";
constexpr const char* kDescription = "EMWIN Demodulator Service";
constexpr const char* kStatusPortVariable = "EMWIN_STATUS_PORT";
constexpr uint16_t kDefaultStatusPort = 18001;
constexpr uint32_t kPollMs = 3000;
// Wait hint of every stop-pending report; while the demodulator stops, a
// report with the next checkpoint follows every kStopProgressMs.
constexpr uint32_t kStopWaitHintMs = 5000;
constexpr uint32_t kStopProgressMs = 1000;

// The datagram port: EMWIN_STATUS_PORT when it is a decimal number from 1
// to 65535; 18001 when it is unset. Anything else is refused: error says
// why and the result is 18001.
uint16_t StatusPortFromEnvironment(std::string* error);

// The status loop's UDP socket towards 127.0.0.1:port (Winsock started for
// the object's life). A socket that cannot be made is reported on standard
// output ("Cannot create socket (%d)") and every send then fails.
class CStatusSender
{
public:
    explicit CStatusSender(uint16_t port);
    ~CStatusSender();
    CStatusSender(const CStatusSender&) = delete;
    CStatusSender& operator=(const CStatusSender&) = delete;

    // One datagram of all its bytes; a failure is reported on standard
    // output ("Send error (%d)") when report is set.
    bool Send(const Datagram& datagram, bool report = true);
    void Close();

private:
    bool m_winsock = false;
    plat::Socket m_socket = plat::kInvalidSocket;
    plat::SockAddrIn m_destination;
};

bool IsRunning();
// Clears the running flag for good.
void RequestStop();
void SetConsoleMode(bool console);

// Print the console line (console mode only), then send the datagram.
void ReportFSKStatus(const _EMWINDemodStatus& status, CStatusSender& sender);
void ReportOQPSKStatus(const _EMWINDemodStatus& status, CStatusSender& sender);

// Load, configure and start the demodulator, poll while the running flag is
// set, then stop it, send the closing datagram and print "Exiting.".
void RunDemodulator(uint16_t statusPort);

bool InstallService();
bool RemoveService();
void ServiceMain(uint32_t argc, char** argv);
void ServiceControlHandler(uint32_t control);
// Console controls (Ctrl+C, Ctrl+Break, and the termination signal) end the
// foreground run as the stop control ends the service.
bool OnInterrupt(uint32_t ctrlType);

// The program: "-install", "-remove", "-debug", none (the service), or the
// usage text. Always 0.
int WendrakeMain(int argc, char** argv);

} // namespace wendrake
