/*
 * Keeps a TCP client connected from its own thread, trying again after a pause whenever a
 * connection fails or closes. Connect stops a running thread, sets the remote address and starts
 * Run, which repeats BeginAttempt, WatchAttempt and EndAttempt until a stop is requested. Socket
 * events become calls to OnConnect, OnRead and their like on that thread. While it runs, only that
 * thread replaces m_pConnection, doing so under m_lock; Send and Receive take the same lock, so
 * the connection cannot be deleted while they use it.
 */
#include "decodelib/EventClientSocket.h"

#include "source/SocketConnection.h"

CEventClientSocket::CEventClientSocket() : CEventSocket(0, "0.0.0.0")
{
    m_remoteAddress = plat::SockAddrIn{};
    m_remoteAddress.family = plat::kAfInet;
}

CEventClientSocket::~CEventClientSocket()
{
    // The thread uses the connection, so it ends before the connection is deleted. A derived class
    // whose handlers use its own members has to stop it earlier, as those members are gone by now.
    CThreadBase::Stop();
    plat::CriticalSectionLock hold(m_lock);
    delete m_pConnection;
    m_pConnection = nullptr;
}

void CEventClientSocket::Connect(std::string_view host, uint16_t port)
{
    // Run reads m_remoteAddress without a lock, so it must not be running while the address
    // changes.
    StopThread();
    uint32_t address = plat::InetAddr(host);
    // Numeric text is converted directly; anything else is looked up as a host name.
    if (address == plat::kInaddrNone)
    {
        uint32_t resolved = 0;
        if (plat::ResolveHostIPv4(host, &resolved))
        {
            address = resolved;
        }
    }
    m_remoteAddress.address = address;
    m_remoteAddress.port = plat::HostToNet16(port);
    Recreate();
    Resume();
}

// Connect uses this instead of Stop, because an override of Stop may free more: CDemodClient's
// deletes the bit processor it is about to feed.
void CEventClientSocket::StopThread()
{
    CThreadBase::Stop();
}

void CEventClientSocket::Stop()
{
    CThreadBase::Stop();
}

void CEventClientSocket::OnConnect(CSocketConnection*) {}

void CEventClientSocket::OnConnectFailed() {}

bool CEventClientSocket::IsConnected()
{
    return m_connected.load();
}

uint32_t CEventClientSocket::GetFailedConnectCount()
{
    return m_failedConnects.load();
}

uint32_t CEventClientSocket::GetCloseCount()
{
    return m_closes.load();
}

bool CEventClientSocket::Receive(int32_t wanted)
{
    plat::CriticalSectionLock hold(m_lock);
    return m_pConnection != nullptr && m_pConnection->Receive(wanted);
}

// Without a connection the data is dropped and the caller is not told.
void CEventClientSocket::Send(const void* data, int32_t length)
{
    plat::CriticalSectionLock hold(m_lock);
    if (m_pConnection != nullptr)
    {
        m_pConnection->Send(data, length);
    }
}

uint32_t CEventClientSocket::Available(plat::Socket s)
{
    uint32_t available = 0;
    if (plat::ioctlsocket(s, plat::kFionread, &available) != 0)
    {
        return 0;
    }
    return available;
}

uint32_t CEventClientSocket::Run()
{
    m_failedConnects.store(0);
    m_closes.store(0);
    m_connected.store(false);
    if (StopRequested() || !Valid())
    {
        return 0;
    }
    ResetStopEvent();
    for (bool first = true; !StopRequested(); first = false)
    {
        // The first attempt starts at once; each later one waits out the pause, which a stop cuts
        // short.
        if (!first && WaitStopEvent(m_retryPauseMs.load()))
        {
            // Only a stop sets the event; anything else would cut every
            // later pause short as well.
            if (!StopRequested())
            {
                ResetStopEvent();
            }
            continue;
        }
        // A failure to set up the attempt ends the thread. A connect that fails later arrives as
        // an event in WatchAttempt and is tried again.
        if (!BeginAttempt())
        {
            break;
        }
        WatchAttempt();
        EndAttempt();
    }
    return 0;
}

// Only for a socket no connection object has taken over; deleting a connection closes its socket,
// and a second close could hit a reused handle.
void CEventClientSocket::CloseUnownedSocket()
{
    if (m_socket != plat::kInvalidSocket)
    {
        plat::closesocket(m_socket);
        m_socket = plat::kInvalidSocket;
    }
}

bool CEventClientSocket::BeginAttempt()
{
    if (!CreateSocket())
    {
        // A socket made before a later step failed would stay open for good.
        CloseUnownedSocket();
        return false;
    }
    plat::CriticalSectionLock hold(m_lock);
    delete m_pConnection;
    // Made before connect is called, so that its events are already being watched when the connect
    // completes.
    m_pConnection = CreateConnection(m_socket, m_remoteAddress, this, kClientEvents);
    if (m_pConnection == nullptr)
    {
        CloseUnownedSocket();
        return false;
    }
    // A connect that completes at once records its connect event like a
    // later one, so it is taken up by the wait as well.
    if (plat::connect(m_socket, m_remoteAddress) != 0 &&
        plat::WSAGetLastError() != plat::kWsaEWouldBlock)
    {
        CheckError("connect", false);
        delete m_pConnection; // closes the socket
        m_pConnection = nullptr;
        m_socket = plat::kInvalidSocket;
        return false;
    }
    LogStatus("Socket Waiting...\n");
    return true;
}

// Returns on a failed connect, a close or a stop. One wake may carry several events: connect comes
// first, so OnConnect precedes the first OnRead, and close ends the attempt before read and write
// are looked at.
void CEventClientSocket::WatchAttempt()
{
    while (!StopRequested())
    {
        plat::NetworkEvents events;
        const plat::Socket s = WaitEvent(&events);
        // No socket event: the wait was woken otherwise, so the loop tests for a stop again.
        if (s == 0)
        {
            ResetStopEvent();
            continue;
        }
        const int32_t fired = events.networkEvents;
        if (fired & plat::kFdConnect)
        {
            if (events.errorCode[plat::kFdConnectBit] == 0)
            {
                m_connected.store(true);
                LogStatus("Socket Connected\n");
                OnConnect(m_pConnection);
            }
            else
            {
                LogStatus("Socket Failed Connect\n");
                OnConnectFailed();
                m_failedConnects.fetch_add(1);
                return;
            }
        }
        if (fired & plat::kFdClose)
        {
            DrainBeforeClose();
            LogStatus("Socket Closed\n");
            m_closes.fetch_add(1);
            if (m_pConnection != nullptr)
            {
                m_pConnection->Shutdown();
            }
            return;
        }
        if ((fired & plat::kFdRead) && m_pConnection != nullptr)
        {
            OnRead(m_pConnection);
        }
        if (fired & plat::kFdWrite)
        {
            if (m_pConnection == nullptr)
            {
                return;
            }
            m_pConnection->FlushSend();
        }
    }
}

void CEventClientSocket::DrainBeforeClose()
{
    // The close is recorded while unread bytes may still be queued: they
    // are the last the server sent, and are handed on like any other.
    if (m_pConnection == nullptr)
    {
        return;
    }
    // With 10000 bytes waiting and an OnRead that takes up to 4096, left goes 10000, 5904, 1808,
    // 0. It must shrink each time, or the loop would never end.
    for (uint32_t left = Available(m_socket); left > 0;)
    {
        OnRead(m_pConnection);
        const uint32_t now = Available(m_socket);
        if (now >= left)
        {
            break; // OnRead takes nothing: leave it
        }
        left = now;
    }
}

void CEventClientSocket::EndAttempt()
{
    m_connected.store(false);
    if (m_pConnection != nullptr)
    {
        // Called before the lock is taken and while the connection still exists; a failed connect
        // and a stop lead here too, not just a close.
        OnDisconnect(m_pConnection);
    }
    plat::CriticalSectionLock hold(m_lock);
    delete m_pConnection; // unregisters and closes the socket
    m_pConnection = nullptr;
    m_socket = plat::kInvalidSocket;
}
