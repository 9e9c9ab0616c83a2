/*
 * Multiplexes a stop event and the watched sockets into one blocking wait. Adding a socket appends
 * to two parallel lists, a wait turns the signalled index back into a socket, and removal shrinks
 * both lists together. The lists have no lock, so adding, removing and WaitEvent belong on one
 * thread; the stop calls use only the fixed handle.
 */
#include "source/SocketEventSet.h"

CSocketEventSet::CSocketEventSet() : m_stopEvent(plat::WSACreateEvent())
{
    // All a wait can watch, once: the arrays never move while the set lives.
    m_events.reserve(plat::kWsaMaximumWaitEvents);
    m_sockets.reserve(plat::kWsaMaximumWaitEvents - 1);
    m_events.push_back(m_stopEvent);
}

CSocketEventSet::~CSocketEventSet()
{
    if (m_stopEvent != nullptr)
    {
        plat::WSASetEvent(m_stopEvent);
    }
    for (plat::Event* e : m_events)
    {
        if (e != nullptr)
        {
            plat::WSACloseEvent(e);
        }
    }
}

plat::Socket CSocketEventSet::WaitEvent(plat::NetworkEvents* networkEvents)
{
    const uint32_t n = static_cast<uint32_t>(m_events.size());
    if (networkEvents == nullptr || m_stopEvent == nullptr)
    {
        return 0;
    }
    const uint32_t r =
        plat::WSAWaitForMultipleEvents(n, m_events.data(), false, plat::kInfinite, false);
    // With 3 events, results 1 and 2 are sockets; 0 is the stop event, and the failure code lies
    // far above the range.
    if (r == plat::kWsaWaitEvent0 || r >= plat::kWsaWaitEvent0 + n)
    {
        return 0;
    }
    const uint32_t i = r - plat::kWsaWaitEvent0;
    // Also resets the event; otherwise the next wait would return at once for the same activity.
    if (plat::WSAEnumNetworkEvents(m_sockets[i - 1], m_events[i], networkEvents) != 0)
    {
        return 0;
    }
    return m_sockets[i - 1];
}

void CSocketEventSet::SetStopEvent()
{
    plat::WSASetEvent(m_stopEvent);
}

void CSocketEventSet::ResetStopEvent()
{
    plat::WSAResetEvent(m_stopEvent);
}

bool CSocketEventSet::WaitStopEvent(uint32_t timeoutMs)
{
    if (m_stopEvent == nullptr)
    {
        return false;
    }
    return plat::WSAWaitForMultipleEvents(1, &m_stopEvent, false, timeoutMs, false) ==
           plat::kWsaWaitEvent0;
}

int32_t CSocketEventSet::AddSocketEvents(plat::Socket s, int32_t mask)
{
    // Checked before the event is created, so a refusal leaves nothing to close.
    if (IsFull())
    {
        plat::WSASetLastError(plat::kWsaENoBufs);
        return plat::kSocketError;
    }
    plat::Event* e = plat::WSACreateEvent();
    if (e == nullptr)
    {
        return plat::kSocketError;
    }
    m_events.push_back(e);
    m_sockets.push_back(s);
    return plat::WSAEventSelect(s, e, mask);
}

bool CSocketEventSet::RemoveSocketEvents(plat::Socket s)
{
    for (size_t i = 0; i < m_sockets.size(); ++i)
    {
        if (m_sockets[i] == s)
        {
            plat::WSACloseEvent(m_events[i + 1]);
            // Removing m_sockets[1] erases m_events[2]; later pairs move down together and stay
            // matched.
            m_events.erase(m_events.begin() + static_cast<std::ptrdiff_t>(i + 1));
            m_sockets.erase(m_sockets.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}
