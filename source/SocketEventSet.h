#pragma once
// The set of events one endpoint thread waits on: the stop event at index 0,
// then one event per watched socket, in step with the socket list.
#include "platform/winsock.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CSocketEventSet
{
public:
    CSocketEventSet();
    virtual ~CSocketEventSet();
    CSocketEventSet(const CSocketEventSet&) = delete;
    CSocketEventSet& operator=(const CSocketEventSet&) = delete;

    // Waits without a time-out for any event of the set. Returns the socket
    // whose event fired, its network events in networkEvents; 0 for the stop
    // event and for every failure (the stop event stays set).
    virtual plat::Socket WaitEvent(plat::NetworkEvents* networkEvents);
    virtual void SetStopEvent(); // any thread
    virtual void ResetStopEvent();
    // Waits up to timeoutMs for the stop event alone (a pause that a stop
    // cuts short); true when it is set.
    bool WaitStopEvent(uint32_t timeoutMs);
    // Watches the socket with a new event for the events of mask (which
    // also makes it non-blocking); the WSAEventSelect result, 0 on success.
    // A set that already holds the 64 events one wait can watch refuses
    // (SOCKET_ERROR, WSAENOBUFS), so that the wait keeps working.
    virtual int32_t AddSocketEvents(plat::Socket s, int32_t mask);
    // Drops the first entry of the socket and closes its event; false when
    // the socket is not in the set.
    virtual bool RemoveSocketEvents(plat::Socket s);

    size_t GetEventCount() const { return m_events.size(); }
    size_t GetSocketCount() const { return m_sockets.size(); }
    bool IsFull() const { return m_events.size() >= plat::kWsaMaximumWaitEvents; }
    // False when the stop event could not be made: every wait would fail at
    // once, so a loop must not start.
    bool Valid() const { return m_stopEvent != nullptr; }

private:
    // Other threads reach the stop event (SetStopEvent) while the owner's
    // thread adds sockets, so they read this copy, fixed at construction,
    // never the vector that the owner changes.
    plat::Event* const m_stopEvent;
    std::vector<plat::Event*> m_events; // [0] stop event; [i+1] belongs to m_sockets[i]
    std::vector<plat::Socket> m_sockets;
};
