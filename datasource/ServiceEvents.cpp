/*
 * Ties socket events and a waitable timer to object lifetime. Constructors cannot return a
 * failure, so they print it and leave the object for its owner to test with Valid(). Select and
 * SetTimer also print their failures, while Enumerate and Cancel only return false.
 */
#include "datasource/ServiceEvents.h"

#include "platform/error_text.h"

#include <cstdio>

CSocketEvent::CSocketEvent() : m_event(plat::WSACreateEvent())
{
    if (m_event == nullptr)
    {
        std::fprintf(stderr,
                     "ERROR - CNonBlockingServer::SocketEvent - WSACreateEvent() returned error "
                     "number %d\n",
                     plat::WSAGetLastError());
    }
}

CSocketEvent::~CSocketEvent()
{
    if (m_event != nullptr)
    {
        plat::WSACloseEvent(m_event);
    }
}

bool CSocketEvent::Select(plat::Socket socket, int32_t mask)
{
    // In Winsock a later select on the same socket replaces its earlier mask instead of adding to
    // it.
    if (m_event == nullptr || plat::WSAEventSelect(socket, m_event, mask) == plat::kSocketError)
    {
        std::fprintf(stderr, "ERROR - CSocketEvent::Select - %d, with call WSAEventSelect()\n",
                     plat::WSAGetLastError());
        return false;
    }
    return true;
}

bool CSocketEvent::Enumerate(plat::Socket socket, plat::NetworkEvents* events)
{
    return m_event != nullptr &&
           plat::WSAEnumNetworkEvents(socket, m_event, events) != plat::kSocketError;
}

void CSocketEvent::Reset()
{
    if (m_event != nullptr)
    {
        // Clears only the event's signal; the socket's recorded network events stay until
        // Enumerate takes them.
        plat::WSAResetEvent(m_event);
    }
}

CTimerEvent::CTimerEvent()
{
    // The member initializer has already tried to create the timer, so only the check remains.
    if (!m_timer.Valid())
    {
        std::fprintf(stderr,
                     "ERROR - CTimerEvent::TimerEvent - CreateWaitableTimer() returned error "
                     "number %u\n",
                     plat::GetLastError());
    }
}

bool CTimerEvent::SetTimer(int64_t dueMs, int32_t periodMs)
{
    if (!m_timer.Set(dueMs, periodMs))
    {
        std::fprintf(stderr,
                     "ERROR - CTimerEvent::SetTimer - SetWaitableTimer() returned error number "
                     "%u\n",
                     plat::GetLastError());
        return false;
    }
    return true;
}

bool CTimerEvent::Cancel()
{
    return m_timer.Cancel();
}
