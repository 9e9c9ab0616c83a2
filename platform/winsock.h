#pragma once
// Stand-in for the Windows Sockets 2 subset this system uses: IPv4 TCP and
// UDP sockets, non-blocking mode, the event-select model (WSAEventSelect,
// WSAEnumNetworkEvents, WSAWaitForMultipleEvents), Winsock error codes and
// the address helpers.
//
// Real POSIX sockets underneath. A socket handle is the descriptor; only
// sockets made by this layer are known to it (anything else fails with
// WSAENOTSOCK), and descriptor 0 is never handed out, because the wait loops
// take 0 as "stop or failure".
//
// Event selection: a process-wide reactor thread watches every associated
// socket with epoll (edge-triggered) and, when a network event is recorded,
// sets the associated plat::Event. Events are recorded the Winsock way, once
// and then only after the re-enabling call, never level-triggered:
//   FD_ACCEPT  once; re-enabled by accept (recorded again at once while more
//              connections are pending);
//   FD_READ    once; re-enabled only by recv (recorded again at once while
//              data remains): more data arriving, or room to write, records
//              nothing new until then;
//   FD_WRITE   when a connect completes, on association of a connected
//              socket (so after accept), and after a send failed with
//              WSAEWOULDBLOCK or took only part of its bytes (where Winsock
//              would have refused the rest) once space has freed;
//   FD_CONNECT once per connect, with its error code; a non-blocking connect
//              that fails at once (refused, unreachable, timed out) returns
//              WSAEWOULDBLOCK and reports the failure here, as Winsock does;
//   FD_CLOSE   once, when the peer has closed (code 0) or reset the
//              connection (WSAECONNRESET/WSAECONNABORTED), also while unread
//              data is queued; a local shutdown records nothing.
// FD_OOB and the higher bits up to 0x3FF are accepted in a mask and never
// recorded.
//
// Differences from Windows: SO_REUSEADDR has the Linux meaning (rebinding
// over connections in TIME_WAIT; it never lets two sockets listen on one
// port) and is switched on for every stream socket at creation, since a
// Windows listener rebinds over TIME_WAIT without it. An accepted socket
// takes the listener's non-blocking mode but not its event association.
// connect to 0.0.0.0, 255.255.255.255 or port 0 and bind to 255.255.255.255
// fail with WSAEADDRNOTAVAIL, as on Windows.
// WSAWaitForMultipleEvents supports neither wait-all nor alertable waits.
#include "platform/wait.h"

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat
{

using Socket = int;                   // SOCKET
constexpr Socket kInvalidSocket = -1; // INVALID_SOCKET
constexpr int kSocketError = -1;      // SOCKET_ERROR

// Winsock error codes (WSAGetLastError values).
constexpr int kWsaEIntr = 10004;
constexpr int kWsaEAcces = 10013;
constexpr int kWsaEFault = 10014;
constexpr int kWsaEInval = 10022;
constexpr int kWsaEMFile = 10024;
constexpr int kWsaEWouldBlock = 10035;
constexpr int kWsaEInProgress = 10036;
constexpr int kWsaEAlready = 10037;
constexpr int kWsaENotSock = 10038;
constexpr int kWsaEDestAddrReq = 10039;
constexpr int kWsaEMsgSize = 10040;
constexpr int kWsaENoProtoOpt = 10042;
constexpr int kWsaEProtoNoSupport = 10043;
constexpr int kWsaEOpNotSupp = 10045;
constexpr int kWsaEAfNoSupport = 10047;
constexpr int kWsaEAddrInUse = 10048;
constexpr int kWsaEAddrNotAvail = 10049;
constexpr int kWsaENetDown = 10050;
constexpr int kWsaENetUnreach = 10051;
constexpr int kWsaENetReset = 10052;
constexpr int kWsaEConnAborted = 10053;
constexpr int kWsaEConnReset = 10054;
constexpr int kWsaENoBufs = 10055;
constexpr int kWsaEIsConn = 10056;
constexpr int kWsaENotConn = 10057;
constexpr int kWsaEShutdown = 10058;
constexpr int kWsaETimedOut = 10060;
constexpr int kWsaEConnRefused = 10061;
constexpr int kWsaEHostUnreach = 10065;
constexpr int kWsaVerNotSupported = 10092;
constexpr int kWsaNotInitialised = 10093;
constexpr int kWsaInvalidParameter = 87; // WSA_INVALID_PARAMETER

// Address families, types, protocols (Winsock values).
constexpr int kAfInet = 2;      // AF_INET
constexpr int kSockStream = 1;  // SOCK_STREAM
constexpr int kSockDgram = 2;   // SOCK_DGRAM
constexpr int kIpProtoTcp = 6;  // IPPROTO_TCP
constexpr int kIpProtoUdp = 17; // IPPROTO_UDP

// Options.
constexpr int kSolSocket = 0xFFFF;   // SOL_SOCKET
constexpr int kSoReuseAddr = 0x0004; // SO_REUSEADDR
constexpr int kSoKeepAlive = 0x0008; // SO_KEEPALIVE
constexpr int kSoBroadcast = 0x0020; // SO_BROADCAST
constexpr int kSoLinger = 0x0080;    // SO_LINGER (value: Linger)
constexpr int kSoSndBuf = 0x1001;    // SO_SNDBUF
constexpr int kSoRcvBuf = 0x1002;    // SO_RCVBUF
constexpr int kSoError = 0x1007;     // SO_ERROR (read only; Winsock code)
constexpr int kTcpNoDelay = 0x0001;  // TCP_NODELAY at kIpProtoTcp

struct Linger // struct linger of Winsock
{
    uint16_t onOff;
    uint16_t seconds;
};

// ioctlsocket commands.
constexpr uint32_t kFionbio = 0x8004667Eu;  // FIONBIO
constexpr uint32_t kFionread = 0x4004667Fu; // FIONREAD

// send/recv flags.
constexpr int kMsgOob = 0x1;  // MSG_OOB
constexpr int kMsgPeek = 0x2; // MSG_PEEK

// shutdown directions.
constexpr int kSdReceive = 0; // SD_RECEIVE
constexpr int kSdSend = 1;    // SD_SEND
constexpr int kSdBoth = 2;    // SD_BOTH

// IPv4 addresses in network byte order.
constexpr uint32_t kInaddrAny = 0x00000000u;  // INADDR_ANY
constexpr uint32_t kInaddrNone = 0xFFFFFFFFu; // INADDR_NONE

// sockaddr_in: 16 bytes, port and address in network byte order.
struct SockAddrIn
{
    int16_t family = kAfInet;
    uint16_t port = 0;
    uint32_t address = 0;
    uint8_t zero[8] = {};
};
static_assert(sizeof(SockAddrIn) == 16);

constexpr uint16_t HostToNet16(uint16_t v)
{
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}
constexpr uint16_t NetToHost16(uint16_t v)
{
    return HostToNet16(v);
}
constexpr uint32_t HostToNet32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
constexpr uint32_t NetToHost32(uint32_t v)
{
    return HostToNet32(v);
}
static_assert(std::endian::native == std::endian::little,
              "byte order helpers assume little endian");

// WSADATA, reduced to what callers read.
struct WsaData
{
    uint16_t version = 0;     // the version granted (low byte major)
    uint16_t highVersion = 0; // the highest version supported
    char description[64] = {};
};

// Start-up is counted as on Windows: sockets can be created only while the
// count is above 0 (else WSANOTINITIALISED). Versions 1.0 to 2.2 are
// granted (the lower of requested and 2.2); a major version of 0 fails with
// WSAVERNOTSUPPORTED. Returns 0 or the error code.
int WSAStartup(uint16_t version, WsaData* data);
int WSACleanup();

// The calling thread's last Winsock error.
int WSAGetLastError();
void WSASetLastError(int code);
// The Winsock code for an errno value (10022 for values with no counterpart).
int WsaErrorFromErrno(int err);

Socket WSASocket(int af, int type, int protocol, const void* protocolInfo, uint32_t group,
                 uint32_t flags);
Socket socket(int af, int type, int protocol);
int closesocket(Socket s);
int bind(Socket s, const SockAddrIn& address);
int listen(Socket s, int backlog);
// peer may be null.
Socket accept(Socket s, SockAddrIn* peer);
int connect(Socket s, const SockAddrIn& address);
// Never raises SIGPIPE; a send after the local shutdown fails with
// WSAESHUTDOWN, one to a reset peer with WSAECONNRESET.
int send(Socket s, const void* data, int length, int flags);
int recv(Socket s, void* buffer, int length, int flags);
int sendto(Socket s, const void* data, int length, int flags, const SockAddrIn& to);
int recvfrom(Socket s, void* buffer, int length, int flags, SockAddrIn* from);
int shutdown(Socket s, int how);
int ioctlsocket(Socket s, uint32_t command, uint32_t* argument);
int setsockopt(Socket s, int level, int option, const void* value, int length);
int getsockopt(Socket s, int level, int option, void* value, int* length);
int getsockname(Socket s, SockAddrIn* address);
int getpeername(Socket s, SockAddrIn* address);
// select with s as the only member of the write set: 1 when the socket is
// connected and can take data, 0 after the time-out, kSocketError.
int SelectWritable(Socket s, uint32_t timeoutMs);

// Network events (lNetworkEvents bits) and their error-code slots.
constexpr int32_t kFdRead = 0x01;
constexpr int32_t kFdWrite = 0x02;
constexpr int32_t kFdOob = 0x04;
constexpr int32_t kFdAccept = 0x08;
constexpr int32_t kFdConnect = 0x10;
constexpr int32_t kFdClose = 0x20;
constexpr int32_t kFdAllEvents = 0x3FF;
constexpr int kFdReadBit = 0;
constexpr int kFdWriteBit = 1;
constexpr int kFdOobBit = 2;
constexpr int kFdAcceptBit = 3;
constexpr int kFdConnectBit = 4;
constexpr int kFdCloseBit = 5;
constexpr int kFdMaxEvents = 10;

struct NetworkEvents // WSANETWORKEVENTS
{
    int32_t networkEvents = 0;
    int32_t errorCode[kFdMaxEvents] = {};
};

// A manual-reset event, clear; null when none can be made.
Event* WSACreateEvent();
bool WSACloseEvent(Event* event);
bool WSASetEvent(Event* event);
bool WSAResetEvent(Event* event);

// Associates the socket with the event (manual- or auto-reset) for the
// events of mask, replacing an earlier association and clearing its record,
// and makes the socket non-blocking. Conditions that already hold are
// recorded at once. A mask of 0 cancels the association. The event may be
// destroyed while associated: the association keeps the event's descriptor
// open, and a later signal goes nowhere.
int WSAEventSelect(Socket s, Event* event, int32_t mask);
// Hands out the recorded events and clears the record and (when given) the
// event in one step.
int WSAEnumNetworkEvents(Socket s, Event* eventToReset, NetworkEvents* events);

constexpr uint32_t kWsaWaitEvent0 = kWaitObject0;
constexpr uint32_t kWsaWaitTimeout = kWaitTimeout;
constexpr uint32_t kWsaWaitFailed = kWaitFailed;
constexpr uint32_t kWsaMaximumWaitEvents = kMaximumWaitObjects;
// WaitForMultipleObjects over events; more than 64 events, a null event,
// wait-all or an alertable wait fail (kWsaWaitFailed, WSA_INVALID_PARAMETER).
uint32_t WSAWaitForMultipleEvents(uint32_t count, Event* const* events, bool waitAll,
                                  uint32_t timeoutMs, bool alertable);

// inet_addr: dotted IPv4 text (as inet_aton reads it) to an address in
// network byte order. The empty text is INADDR_ANY (every interface);
// anything that is not an address, a host name included, gives INADDR_NONE.
uint32_t InetAddr(std::string_view text);
// gethostbyname's first IPv4 address (network byte order); false when the
// name does not resolve.
bool ResolveHostIPv4(std::string_view name, uint32_t* address);
// inet_ntoa into the caller's own string.
std::string InetNtoa(uint32_t address);

// Test seam: faults injected into the next calls, by socket (kAnySocket for
// every socket). Each counts down and then disarms itself.
namespace socket_faults
{
constexpr Socket kAnySocket = -2;
// The next count sends on s take at most maxBytes.
void LimitSends(Socket s, int maxBytes, int count);
// The next count sends on s fail with code, sending nothing. A would-block
// code re-enables FD_WRITE as a real one does.
void FailSends(Socket s, int code, int count);
// The next count accepts on the listening socket s fail with code. A code
// other than WSAEWOULDBLOCK takes the pending connection, if any, and resets
// it, as a peer that vanished before the accept would.
void FailAccepts(Socket s, int code, int count);
// The next count setsockopt calls fail with code.
void FailSetsockopts(int code, int count);
void Clear();
// Whether the descriptor is in non-blocking mode (false for unknown ones).
bool IsNonBlocking(Socket s);
} // namespace socket_faults

} // namespace plat
