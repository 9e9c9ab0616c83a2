#pragma once
// The handles of the data source service that wrap a socket event or a
// waitable timer. Each holds one handle from creation and closes it once when
// destroyed; a handle that could not be made leaves the object not Valid and
// its operations failing.
#include "platform/wait.h"
#include "platform/winsock.h"

#include <cstdint>

// A socket's network events, signalled onto one manual-reset event.
class CSocketEvent
{
public:
    // On failure "ERROR - CNonBlockingServer::SocketEvent - WSACreateEvent()
    // returned error number N" goes to standard error.
    CSocketEvent();
    ~CSocketEvent();
    CSocketEvent(const CSocketEvent&) = delete;
    CSocketEvent& operator=(const CSocketEvent&) = delete;

    bool Valid() const { return m_event != nullptr; }
    plat::Event* Handle() const { return m_event; }

    // WSAEventSelect of mask for the socket onto this event; false (with
    // "ERROR - CSocketEvent::Select - N, with call WSAEventSelect()" on
    // standard error) when it failed.
    bool Select(plat::Socket socket, int32_t mask);
    // The recorded events of the socket; the event is reset in the same step.
    bool Enumerate(plat::Socket socket, plat::NetworkEvents* events);
    void Reset();

private:
    plat::Event* m_event = nullptr;
};

// An auto-reset waitable timer.
class CTimerEvent
{
public:
    // On failure "ERROR - CTimerEvent::TimerEvent - CreateWaitableTimer()
    // returned error number N" goes to standard error.
    CTimerEvent();
    CTimerEvent(const CTimerEvent&) = delete;
    CTimerEvent& operator=(const CTimerEvent&) = delete;

    bool Valid() const { return m_timer.Valid(); }
    plat::WaitableTimer* Handle() { return &m_timer; }

    // First expiry after dueMs, then every periodMs. A negative period is
    // refused by the timer; the failure goes to standard error as
    // "ERROR - CTimerEvent::SetTimer - SetWaitableTimer() returned error
    // number N" and a timer already running stays as it was.
    bool SetTimer(int64_t dueMs, int32_t periodMs);
    bool Cancel();

private:
    plat::WaitableTimer m_timer{false};
};
