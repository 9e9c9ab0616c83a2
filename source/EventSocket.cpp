/*
 * Wraps the Winsock set-up and option calls for one stream socket and keeps a record of the last
 * call that failed. The constructor starts Winsock and fills in the local address; CreateSocket
 * then makes the handle that the option and blocking calls work on, so it has to come before them.
 * Their results pass through CheckError, which feeds GetErrorText and the LogError hook. The
 * logging, read and disconnect hooks do nothing here and leave the reaction to derived classes.
 */
#include "source/EventSocket.h"

#include "source/SocketConnection.h"

#include <new>

CEventSocket::CEventSocket(uint16_t port, std::string_view address)
{
    // A failed start-up shows later as WSANOTINITIALISED on every call.
    plat::WsaData wsaData;
    plat::WSAStartup(0x0202, &wsaData);
    m_localAddress = plat::SockAddrIn{};
    m_localAddress.family = plat::kAfInet;
    m_localAddress.port = plat::HostToNet16(port);
    SetAddress(address);
}

CEventSocket::~CEventSocket()
{
    // Balances the WSAStartup of the constructor; Winsock counts the pairs, so other endpoints in
    // the process keep working.
    plat::WSACleanup();
}

// Changes only the stored address, so a socket that is already bound keeps its port.
void CEventSocket::SetPort(uint16_t port)
{
    m_localAddress.port = plat::HostToNet16(port);
}

void CEventSocket::SetAddress(std::string_view address)
{
    m_localAddress.address = plat::InetAddr(address);
}

int32_t CEventSocket::GetLastErrorCode()
{
    return m_lastError;
}

const char* CEventSocket::ErrorName(int32_t code)
{
    switch (code)
    {
    case 10004:
        return "WSAEINTR";
    case 10014:
        return "WSAEFAULT";
    case 10022:
        return "WSAEINVAL";
    case 10035:
        return "WSAEWOULDBLOCK";
    case 10036:
        return "WSAEINPROGRESS";
    case 10038:
        return "WSAENOTSOCK";
    case 10040:
        return "WSAEMSGSIZE";
    case 10045:
        return "WSAEOPNOTSUPP";
    case 10048:
        return "WSAEADDRINUSE";
    case 10049:
        return "WSAEADDRNOTAVAIL";
    case 10050:
        return "WSAENETDOWN";
    case 10052:
        return "WSAENETRESET";
    case 10053:
        return "WSAECONNABORTED";
    case 10054:
        return "WSAECONNRESET";
    case 10055:
        return "WSAENOBUFS";
    case 10057:
        return "WSAENOTCONN";
    case 10058:
        return "WSAESHUTDOWN";
    case 10060:
        return "WSAETIMEDOUT";
    case 10093:
        return "WSANOTINITIALISED";
    default:
        return "Unknown Error";
    }
}

std::string CEventSocket::GetErrorText()
{
    const int32_t code = GetLastErrorCode();
    if (code == 0)
    {
        return "No Error";
    }
    return "(" + m_lastOperation + "): " + ErrorName(code);
}

bool CEventSocket::SetSocketOption(int32_t option, bool on)
{
    // Winsock takes an on/off option as a four-byte integer, not as a one-byte bool.
    int32_t value = on ? 1 : 0;
    return CheckError("setsockopt", plat::setsockopt(m_socket, plat::kSolSocket, option, &value,
                                                     sizeof value) == 0);
}

bool CEventSocket::SetReceiveBufferSize(int32_t bytes)
{
    return CheckError("setsockopt", plat::setsockopt(m_socket, plat::kSolSocket, plat::kSoRcvBuf,
                                                     &bytes, sizeof bytes) == 0);
}

uint16_t CEventSocket::GetPort()
{
    return plat::NetToHost16(m_localAddress.port);
}

void CEventSocket::LogError(const std::string&) {}

void CEventSocket::LogStatus(const std::string&) {}

void CEventSocket::OnRead(CSocketConnection*) {}

void CEventSocket::OnDisconnect(CSocketConnection*) {}

CSocketConnection* CEventSocket::CreateConnection(plat::Socket s, const plat::SockAddrIn& peer,
                                                  CSocketEventSet* owner, int32_t mask)
{
    return new (std::nothrow) CSocketConnection(s, peer, owner, mask);
}

bool CEventSocket::CheckError(const char* operation, bool success)
{
    if (!success)
    {
        m_lastOperation = operation;
        // Read the code before LogError runs, since an override that makes Winsock calls could
        // replace it. Success leaves the record alone, so GetErrorText still names an earlier
        // failure after later calls succeed.
        m_lastError = plat::WSAGetLastError();
        LogError(GetErrorText());
    }
    return success;
}

bool CEventSocket::SetBlocking(bool blocking)
{
    // FIONBIO has the opposite sense of the parameter: 1 turns blocking off.
    uint32_t nonBlocking = blocking ? 0 : 1;
    return CheckError("ioctlsocket",
                      plat::ioctlsocket(m_socket, plat::kFionbio, &nonBlocking) == 0);
}

bool CEventSocket::CreateSocket()
{
    m_socket = plat::WSASocket(plat::kAfInet, plat::kSockStream, 0, nullptr, 0, 0);
    if (!CheckError("WSASocket", m_socket != plat::kInvalidSocket))
    {
        return false;
    }
    // The option has to be set before a bind to affect it. If this step fails, m_socket still
    // holds the open handle.
    if (!SetSocketOption(plat::kSoReuseAddr, true))
    {
        return false;
    }
    return SetBlocking(false);
}
