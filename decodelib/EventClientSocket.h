#pragma once
// A threaded TCP client on the event-select layer: one thread connects
// without blocking, watches the socket and, whenever an attempt fails or the
// server closes the connection, starts a new attempt after a pause.
//
// Attempts: create a socket, connect, wait for the connect event; once
// connected, readable data goes to OnRead and queued sends are flushed when
// the socket can take them. A refused or timed-out connect counts as a
// failed connect, a close by the server as a close; both end the attempt,
// and the next one follows after the retry pause (a second), which a stop
// cuts short. Without that pause a server that accepts and closes at once,
// or a port nobody listens on, would keep this thread spinning. A connect
// that fails at once (the address 0.0.0.0, a host text that named nothing,
// no socket to be had) ends the thread: only a new Connect starts it again.
//
// Threads: the owner calls Connect, Stop and the queries; the client thread
// runs Run and OnRead. The current connection is replaced and deleted only
// by the client thread, under the lock; Send and Receive from other threads
// use it under the lock. IsConnected and the counters are the client
// thread's own state, read atomically, never a look at a socket that the
// client thread may be closing and replacing at that moment.
#include "platform/sync.h"
#include "platform/winsock.h"
#include "source/EventSocket.h"
#include "source/ThreadBase.h"

#include <atomic>
#include <cstdint>
#include <string_view>

class CSocketConnection;

class CEventClientSocket : public CEventSocket, public CThreadBase
{
public:
    static constexpr uint32_t kRetryPauseMs = 1000;
    static constexpr int32_t kClientEvents =
        plat::kFdRead | plat::kFdWrite | plat::kFdConnect | plat::kFdClose; // 0x33

    // Nothing connects before Connect; the thread is created suspended.
    CEventClientSocket();
    ~CEventClientSocket() override;

    // Ends a running attempt and starts the thread afresh on host (a dotted
    // IPv4 address, else a name resolved to its first IPv4 address) and
    // port. A host that gives no address leaves 255.255.255.255, on which
    // the connect fails at once.
    virtual void Connect(std::string_view host, uint16_t port);
    virtual void StopThread();
    // Hooks on the client thread; empty here.
    virtual void OnConnect(CSocketConnection* connection);
    virtual void OnConnectFailed();
    // True from a completed connect until the attempt ends. Any thread.
    virtual bool IsConnected();
    // Since the thread's start. Any thread.
    virtual uint32_t GetFailedConnectCount();
    virtual uint32_t GetCloseCount();
    virtual void Stop();
    // Under the lock, through the current connection; false or nothing
    // without one.
    virtual bool Receive(int32_t wanted);
    virtual void Send(const void* data, int32_t length);

    void OnThreadStart() override {}
    uint32_t Run() override;
    void Wake() override { SetStopEvent(); }

    // The pause between attempts (tests shorten it).
    void SetRetryPause(uint32_t ms) { m_retryPauseMs.store(ms); }
    // The address Connect settled on (network byte order).
    const plat::SockAddrIn& GetRemoteAddress() const { return m_remoteAddress; }

protected:
    // Bytes waiting on the socket; 0 when the query fails.
    static uint32_t Available(plat::Socket s);

private:
    // Creates the socket and the connection and starts the connect; false
    // when the thread must end.
    bool BeginAttempt();
    // Handles the socket's events until the attempt ends or a stop.
    void WatchAttempt();
    void EndAttempt();
    // Hands on what the server sent before it closed.
    void DrainBeforeClose();
    void CloseUnownedSocket();

    plat::SockAddrIn m_remoteAddress;
    plat::CriticalSection m_lock;
    CSocketConnection* m_pConnection = nullptr; // replaced only on the client thread, under m_lock
    std::atomic<uint32_t> m_failedConnects{0};
    std::atomic<uint32_t> m_closes{0};
    std::atomic<bool> m_connected{false};
    std::atomic<uint32_t> m_retryPauseMs{kRetryPauseMs};
};
