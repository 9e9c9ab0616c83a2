/*
 * Runs a TCP server loop on its own thread and shares its clients with the owner's thread through
 * a locked map. Run builds the listener, then waits for one socket's events at a time and accepts,
 * deletes, reads or flushes accordingly. Broadcast and SendTo come from outside and push data into
 * the connections, whose unsent remainder the loop flushes on write events. A broken cycle closes
 * everything and builds a new listener, while a failed set-up ends the thread, which LoopEnded
 * then reports.
 */
#include "source/ServerSocket.h"

#include "platform/debug_output.h"
#include "platform/thread.h"
#include "source/SocketConnection.h"

namespace
{

constexpr int32_t kClientEvents = plat::kFdRead | plat::kFdWrite | plat::kFdClose;
constexpr const char* kExitMessage = "Exiting CServerSocket thread loop\n";

// Accept failures that concern only the connection that was pending (it
// vanished before the accept) or nothing at all; they leave the listener
// and every client as they are.
bool TransientAcceptError(int code)
{
    return code == plat::kWsaEWouldBlock || code == plat::kWsaEConnAborted ||
           code == plat::kWsaEConnReset;
}

} // namespace

CServerSocket::CServerSocket(uint16_t port, std::string_view bindAddress, int32_t maxPerPeer,
                             uint32_t maxConnections)
    : CEventSocket(port, bindAddress), m_maxPerPeer(maxPerPeer), m_maxConnections(maxConnections)
{
}

// The thread must be stopped first, because the loop uses the map and the connections that are
// deleted next.
CServerSocket::~CServerSocket()
{
    CThreadBase::Stop();
    DeleteAllConnections();
}

void CServerSocket::Start()
{
    RestartThread();
    Resume();
}

// Leaves the new thread without a Resume, which Start adds.
void CServerSocket::RestartThread()
{
    CThreadBase::Stop();
    Recreate();
}

void CServerSocket::StopThread()
{
    CThreadBase::Stop();
}

void CServerSocket::Stop()
{
    CThreadBase::Stop();
}

// A server without a thread object counts as not ended, so one that was never started is not
// mistaken for a failed one.
bool CServerSocket::LoopEnded() const
{
    const plat::Thread* thread = GetThread();
    return thread != nullptr && thread->Ended();
}

size_t CServerSocket::GetConnectionCount()
{
    plat::CriticalSectionLock lock(m_lock);
    return m_connections.size();
}

// Walks the map from its beginning, so an index is only a position in socket order. It can mean
// another client as soon as the lock is released and a connection comes or goes.
CSocketConnection* CServerSocket::At(size_t index)
{
    if (index >= m_connections.size())
    {
        return nullptr;
    }
    auto it = m_connections.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(index));
    return it->second;
}

std::string CServerSocket::GetConnectionAddress(size_t index)
{
    plat::CriticalSectionLock lock(m_lock);
    CSocketConnection* c = At(index);
    return c != nullptr ? c->GetPeerAddress() : std::string();
}

uint32_t CServerSocket::GetConnectionBytesDropped(size_t index)
{
    plat::CriticalSectionLock lock(m_lock);
    CSocketConnection* c = At(index);
    return c != nullptr ? c->GetBytesDropped() : 0;
}

void CServerSocket::SendTo(const void* data, int32_t length, size_t index)
{
    plat::CriticalSectionLock lock(m_lock);
    if (CSocketConnection* c = At(index))
    {
        c->Send(data, length);
    }
}

// The map lock is held for the whole walk, so the loop cannot delete a connection while its Send
// is running.
void CServerSocket::Broadcast(const void* data, int32_t length)
{
    plat::CriticalSectionLock lock(m_lock);
    for (auto& entry : m_connections)
    {
        entry.second->Send(data, length);
    }
}

void CServerSocket::OnAccept(CSocketConnection*) {}

// The lookup needs no lock because it runs on the loop's thread, the one that changes the map.
// OnDisconnect gets the connection while it is still alive and before the lock is taken. Deletion
// and erasure share one hold, so a Broadcast never meets a dangling pointer.
void CServerSocket::DeleteConnection(plat::Socket s)
{
    auto it = m_connections.find(s);
    if (it == m_connections.end())
    {
        return;
    }
    OnDisconnect(it->second);
    plat::CriticalSectionLock lock(m_lock);
    delete it->second;
    m_connections.erase(it);
}

// Unlike DeleteConnection, this does not call OnDisconnect for the clients it removes.
void CServerSocket::DeleteAllConnections()
{
    plat::CriticalSectionLock lock(m_lock);
    for (auto& entry : m_connections)
    {
        delete entry.second;
    }
    m_connections.clear();
}

// Pass true once the listener may have been registered for events; it is then removed from the
// event set while its handle is still valid.
void CServerSocket::CloseListening(bool added)
{
    if (added)
    {
        RemoveSocketEvents(m_socket);
    }
    if (m_socket != plat::kInvalidSocket)
    {
        plat::closesocket(m_socket);
        m_socket = plat::kInvalidSocket;
    }
}

// Returns true for a refused client as well, since only a failure of the listener itself should
// end the cycle and drop everybody.
bool CServerSocket::HandleAccept()
{
    plat::SockAddrIn peer;
    const plat::Socket s = plat::accept(m_socket, &peer);
    if (!CheckError("accept", s != plat::kInvalidSocket))
    {
        // One vanished peer must not disconnect every client.
        return TransientAcceptError(GetLastErrorCode());
    }
    LogStatus("Socket Connected");

    // A refused client is shut down and closed at once: it sees a close
    // before any data, and it can no longer hold a place in the limits or
    // in the wait, however long it keeps its end open.
    bool refuse = IsFull(); // the wait could not watch it
    // The newcomer is counted in: with a limit of 2 and two clients connected, 2 + 1 > 2 refuses
    // the third.
    if (!refuse && m_maxConnections > 0 && m_connections.size() + 1 > m_maxConnections)
    {
        refuse = true;
    }
    if (!refuse && m_maxPerPeer > 0)
    {
        const std::string address = plat::InetNtoa(peer.address);
        // Starts at 1 for the newcomer itself. With a per-peer limit of 1, one existing entry from
        // the same address makes 2 and refuses it.
        int32_t fromPeer = 1;
        plat::CriticalSectionLock lock(m_lock);
        for (auto& entry : m_connections)
        {
            if (entry.second->GetPeerAddress() == address)
            {
                ++fromPeer;
            }
        }
        refuse = fromPeer > m_maxPerPeer;
    }
    if (refuse)
    {
        plat::shutdown(s, plat::kSdBoth);
        plat::closesocket(s);
        return true;
    }

    CSocketConnection* connection;
    {
        plat::CriticalSectionLock lock(m_lock);
        connection = CreateConnection(s, peer, this, kClientEvents);
        if (connection == nullptr)
        {
            plat::closesocket(s);
            return true;
        }
        m_connections[s] = connection;
    }
    // Called after the lock is released. The client is already in the map, so a Broadcast may have
    // reached it before this call.
    OnAccept(connection);
    return true;
}

uint32_t CServerSocket::Run()
{
    if (StopRequested())
    {
        return 0;
    }
    ResetStopEvent();
    for (;;)
    {
        // A failure here ends the thread instead of trying again; a restart has to come from the
        // owner. The socket is not yet in the event set, hence the false.
        if (!Valid() || !CreateSocket() ||
            !CheckError("bind", plat::bind(m_socket, m_localAddress) == 0))
        {
            CloseListening(false);
            plat::OutputDebugString(kExitMessage);
            return 0;
        }
        if (!CheckError("AddSocketEvents", AddSocketEvents(m_socket, plat::kFdAccept) == 0))
        {
            CloseListening(true);
            return 0;
        }
        if (!CheckError("listen", plat::listen(m_socket, 1) == 0))
        {
            CloseListening(true);
            plat::OutputDebugString(kExitMessage);
            return 0;
        }
        LogStatus("Socket Waiting...");

        bool cycleEnds = false;
        while (!cycleEnds && !StopRequested())
        {
            plat::NetworkEvents events;
            const plat::Socket s = WaitEvent(&events);
            // Socket 0 stands for a wake-up without a client event. The loop condition then
            // decides whether a stop was requested.
            if (s == 0)
            {
                ResetStopEvent();
                continue;
            }
            const int32_t fired = events.networkEvents;
            // Close is handled first and alone, because the connection is gone afterwards and
            // other bits fired with it have no target.
            if (fired & plat::kFdClose)
            {
                DeleteConnection(s);
                continue;
            }
            if ((fired & plat::kFdAccept) && s == m_socket && !HandleAccept())
            {
                cycleEnds = true;
                break;
            }
            if (fired & plat::kFdRead)
            {
                auto it = m_connections.find(s);
                if (it != m_connections.end())
                {
                    OnRead(it->second);
                }
            }
            // The map is searched again because OnRead ran in between. A write event for an
            // unknown socket ends the cycle, which disconnects every client and rebuilds the
            // listener.
            if (fired & plat::kFdWrite)
            {
                auto it = m_connections.find(s);
                if (it == m_connections.end())
                {
                    cycleEnds = true;
                    break;
                }
                it->second->FlushSend();
            }
        }

        // Reached by a stop request as well as by a broken cycle. Clients go before the listener,
        // and after a short pause the outer loop either exits or binds again.
        LogStatus("Socket Closed");
        DeleteAllConnections();
        CloseListening(true);
        plat::Sleep(30);
        if (StopRequested())
        {
            plat::OutputDebugString(kExitMessage);
            return 0;
        }
    }
}
