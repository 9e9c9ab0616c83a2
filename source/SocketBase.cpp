/*
 * Holds Winsock open for an object's lifetime and wraps one TCP client socket. The usual order is
 * Create, optionally SelectEvents, then Connect, the waits, and Send or Receive. Failing Winsock
 * calls store their code in m_lastError, while the waits leave the events they took in
 * m_networkEvents for the caller to inspect.
 */
#include "source/SocketBase.h"

#include "source/LogFacility.h"

CWinsockInit::CWinsockInit()
{
    plat::WsaData data;
    if (plat::WSAStartup(kRequestedVersion, &data) == 0)
    {
        m_started = true;
        m_version = data.version;
    }
}

CWinsockInit::~CWinsockInit()
{
    // WSACleanup must balance a successful WSAStartup; calling it after a failed one would upset
    // the count other users in the process rely on.
    if (m_started)
    {
        plat::WSACleanup();
    }
}

CClientSocket::CClientSocket() = default;

CClientSocket::~CClientSocket()
{
    Close();
}

// Call this directly after the failing call, before another Winsock call on the thread can replace
// the code.
bool CClientSocket::Fail()
{
    m_lastError = plat::WSAGetLastError();
    return false;
}

// If an option cannot be set, the result is false but the socket stays open until the next Create,
// Close or the destructor. An event selected earlier belonged to the old socket, so SelectEvents
// must be called again for the new one.
bool CClientSocket::Create()
{
    Close();
    m_blocking = true;
    m_socket = plat::socket(plat::kAfInet, plat::kSockStream, plat::kIpProtoTcp);
    if (m_socket == plat::kInvalidSocket)
    {
        return Fail();
    }
    const int on = 1;
    if (plat::setsockopt(m_socket, plat::kSolSocket, plat::kSoReuseAddr, &on, sizeof on) != 0)
    {
        return Fail();
    }
    // Requests are a few bytes each and wait for their reply; Nagle would
    // hold every second one back for an acknowledgement.
    if (plat::setsockopt(m_socket, plat::kIpProtoTcp, plat::kTcpNoDelay, &on, sizeof on) != 0)
    {
        return Fail();
    }
    return true;
}

bool CClientSocket::Connect(const std::string& host, uint32_t port)
{
    if (m_socket == plat::kInvalidSocket)
    {
        m_lastError = plat::kWsaENotSock;
        return false;
    }
    // A port beyond 16 bits would silently connect somewhere else.
    if (port == 0 || port > 0xFFFF)
    {
        // Without the range check the 16-bit cast below would turn port 65616 into 80.
        m_lastError = plat::kWsaEAddrNotAvail;
        return false;
    }
    uint32_t address = plat::InetAddr(host);
    // Text that is not a dotted address yields kInaddrNone and is then looked up as a name.
    if (address == plat::kInaddrNone && !plat::ResolveHostIPv4(host, &address))
    {
        m_lastError = kHostNotFound;
        return false;
    }
    plat::SockAddrIn to;
    to.port = plat::HostToNet16(static_cast<uint16_t>(port));
    to.address = address;
    if (plat::connect(m_socket, to) != 0)
    {
        return Fail();
    }
    return true;
}

// May send fewer bytes than asked; the caller has to send the rest.
int CClientSocket::Send(const void* data, int length)
{
    int result = plat::send(m_socket, data, length, 0);
    if (result == plat::kSocketError)
    {
        m_lastError = plat::WSAGetLastError();
    }
    return result;
}

// A result of 0 for a nonzero length means the peer has closed its side, and it leaves m_lastError
// unchanged.
int CClientSocket::Receive(void* buffer, int length)
{
    int result = plat::recv(m_socket, buffer, length, 0);
    if (result == plat::kSocketError)
    {
        m_lastError = plat::WSAGetLastError();
    }
    return result;
}

bool CClientSocket::SetVersion(uint16_t version)
{
    if (version == 0)
    {
        return false;
    }
    m_version = version;
    return true;
}

bool CClientSocket::SelectEvents(plat::Event* event)
{
    // The pointer is borrowed, so the event must outlive its use by this socket.
    m_event = event;
    m_blocking = event == nullptr;
    if (plat::WSAEventSelect(m_socket, event, event == nullptr ? 0 : m_eventMask) != 0)
    {
        return Fail();
    }
    return true;
}

bool CClientSocket::EnumEvents()
{
    // Cleared first, so a failed query leaves an empty record instead of the events of an earlier
    // call.
    m_networkEvents = plat::NetworkEvents{};
    if (plat::WSAEnumNetworkEvents(m_socket, m_event, &m_networkEvents) != 0)
    {
        return Fail();
    }
    return true;
}

uint32_t CClientSocket::GetAvailable()
{
    uint32_t available = 0;
    if (plat::ioctlsocket(m_socket, plat::kFionread, &available) != 0)
    {
        // The returned 0 looks the same as an empty socket; only the stored error code tells them
        // apart.
        Fail();
        return 0;
    }
    return available;
}

// One wait takes all fired events, not just the wanted one. If a read event signals during
// WaitWritable, the result is false although the wait itself succeeded, and the read shows only in
// the record until the next enumeration overwrites it.
bool CClientSocket::WaitFor(uint32_t ms, int bit, uint32_t* waitResult)
{
    if (m_event == nullptr)
    {
        if (waitResult != nullptr)
        {
            *waitResult = plat::kWaitFailed;
        }
        return false;
    }
    uint32_t result = plat::WaitForSingleObject(*m_event, ms);
    if (waitResult != nullptr)
    {
        *waitResult = result;
    }
    if (result != plat::kWaitObject0 || !EnumEvents())
    {
        return false;
    }
    // The bit number serves twice: Winsock's write bit 1 tests mask 2 and then errorCode[1].
    return (m_networkEvents.networkEvents & (1 << bit)) != 0 && m_networkEvents.errorCode[bit] == 0;
}

bool CClientSocket::WaitWritable(uint32_t ms)
{
    return WaitFor(ms, plat::kFdWriteBit, nullptr);
}

bool CClientSocket::WaitReadable(uint32_t ms, uint32_t* waitResult)
{
    return WaitFor(ms, plat::kFdReadBit, waitResult);
}

// Can be called repeatedly, since the handle is reset after closing; Create and the destructor
// depend on that.
bool CClientSocket::Close()
{
    if (m_socket != plat::kInvalidSocket)
    {
        tarvel_log.Log(10, "C:\\Projects\\EMWIN\\source\\SocketBase : closing socket\n");
        plat::shutdown(m_socket, plat::kSdBoth);
        plat::closesocket(m_socket);
        m_socket = plat::kInvalidSocket;
    }
    m_networkEvents = plat::NetworkEvents{};
    return true;
}
