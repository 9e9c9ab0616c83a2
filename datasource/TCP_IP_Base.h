#pragma once
// The abstract TCP endpoint of the data source service. Constructing one
// starts Windows Sockets 1.0; destroying it ends that start-up once.
#include "platform/winsock.h"

class CLogFacility;

class CTCP_IP_Base
{
public:
    explicit CTCP_IP_Base(CLogFacility* log);
    virtual ~CTCP_IP_Base();
    CTCP_IP_Base(const CTCP_IP_Base&) = delete;
    CTCP_IP_Base& operator=(const CTCP_IP_Base&) = delete;

    // port: decimal text. The listening socket, or -1.
    virtual int Open(const char* port) = 0;
    virtual int Close() = 0;
    // Bytes received (0 when the peer closed), or -1.
    virtual int Read(void* buffer, int size) = 0;
    virtual int Peek(void* buffer, int size) = 0;
    // Bytes sent, or -1.
    virtual int Write(const void* data, int length) = 0;

    plat::Socket GetClientSocket() const { return m_clientSocket; }
    plat::Socket GetListenSocket() const { return m_listenSocket; }

protected:
    CLogFacility* m_log; // may be null; receives error lines at level 10
    plat::Socket m_clientSocket = plat::kInvalidSocket;
    plat::Socket m_listenSocket = plat::kInvalidSocket;

private:
    bool m_startedUp = false;
};
