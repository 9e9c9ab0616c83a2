#pragma once
// The threaded TCP output server: listens on one port on its own thread,
// accepts clients up to a per-peer and a total limit, and hands every block
// given to Broadcast to every client, unchanged and without a header. Client
// data is never read. Broadcast never waits for a client: a slow client's
// connection buffers up to 256 KiB and then loses whole blocks, for that
// client only.
//
// Threads: the server's own thread runs the loop and is the only one that
// changes the map (always under the lock); the owner's producer thread calls
// Broadcast, which walks the map under the lock. Lock order: the map lock,
// then a connection's buffer lock.
#include "platform/sync.h"
#include "source/EventSocket.h"
#include "source/ThreadBase.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

class CServerSocket : public CEventSocket, public CThreadBase
{
public:
    // maxPerPeer: most connections from one IPv4 address; maxConnections:
    // most in all; 0 means no limit. Nothing listens before Start.
    CServerSocket(uint16_t port, std::string_view bindAddress, int32_t maxPerPeer,
                  uint32_t maxConnections);
    ~CServerSocket() override;

    // Ends a running loop (closing every client) and starts a fresh one.
    virtual void Start();
    virtual void RestartThread();
    virtual void StopThread();
    virtual size_t GetConnectionCount();
    // The index-th client's dotted address in map order; "" past the end.
    virtual std::string GetConnectionAddress(size_t index);
    virtual void SendTo(const void* data, int32_t length, size_t index);
    virtual void Broadcast(const void* data, int32_t length);
    virtual void OnAccept(CSocketConnection* connection);
    // Ends the loop; every client and the listening socket are closed.
    virtual void Stop();

    void OnThreadStart() override {}
    uint32_t Run() override;
    void Wake() override { SetStopEvent(); }

    // True when the loop has ended by itself (a bind or listen that
    // failed: the port is taken) rather than through Stop. Owner's thread.
    bool LoopEnded() const;

    // Bytes dropped for the index-th client (0 past the end), for
    // diagnostics.
    uint32_t GetConnectionBytesDropped(size_t index);

private:
    // false when the listening cycle must end.
    bool HandleAccept();
    void DeleteConnection(plat::Socket s);
    void DeleteAllConnections();
    void CloseListening(bool added);
    CSocketConnection* At(size_t index); // caller holds m_lock

    std::map<plat::Socket, CSocketConnection*> m_connections;
    plat::CriticalSection m_lock;
    int32_t m_maxPerPeer;
    uint32_t m_maxConnections;
};
