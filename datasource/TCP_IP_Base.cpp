/*
 * Pairs one Windows Sockets start-up with one cleanup, skipped when start-up failed.
 */
#include "datasource/TCP_IP_Base.h"

CTCP_IP_Base::CTCP_IP_Base(CLogFacility* log) : m_log(log)
{
    plat::WsaData data;
    m_startedUp = plat::WSAStartup(0x0001, &data) == 0;
}

CTCP_IP_Base::~CTCP_IP_Base()
{
    if (m_startedUp)
    {
        plat::WSACleanup();
    }
}
