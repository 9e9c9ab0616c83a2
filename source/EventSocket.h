#pragma once
// Base of the event-select endpoints (the threaded server and the
// reconnecting client): owns the endpoint's socket handle, the Winsock
// start-up, the local IPv4 address and the record of the last failed
// operation with its Winsock error name.
//
// Socket errors are never raised: every checked call goes through
// CheckError, which keeps the operation's name and the Winsock code and
// hands the error text to LogError.
#include "source/SocketEventSet.h"

#include <cstdint>
#include <string>
#include <string_view>

class CSocketConnection;

class CEventSocket : public CSocketEventSet
{
public:
    CEventSocket(uint16_t port, std::string_view address);
    ~CEventSocket() override;

    virtual void SetPort(uint16_t port);
    // Dotted IPv4 text; the empty text is every interface. Anything else (a
    // host name included) gives 255.255.255.255, on which a bind fails.
    virtual void SetAddress(std::string_view address);
    virtual int32_t GetLastErrorCode();
    // "No Error" for code 0, else "(" + operation + "): " + the error name.
    virtual std::string GetErrorText();
    virtual bool SetSocketOption(int32_t option, bool on);
    virtual bool SetReceiveBufferSize(int32_t bytes);
    virtual uint16_t GetPort();
    virtual void LogError(const std::string& text);
    virtual void LogStatus(const std::string& text);
    virtual void OnRead(CSocketConnection* connection);
    virtual void OnDisconnect(CSocketConnection* connection);
    // A new connection on the socket, registered with owner; null when
    // memory is exhausted.
    virtual CSocketConnection* CreateConnection(plat::Socket s, const plat::SockAddrIn& peer,
                                                CSocketEventSet* owner, int32_t mask);

    // Returns success; on failure keeps the name and WSAGetLastError first.
    bool CheckError(const char* operation, bool success);
    bool SetBlocking(bool blocking);
    // Stream socket, SO_REUSEADDR on, non-blocking; stops at the first
    // failing step, leaving the socket as that step left it.
    bool CreateSocket();

    // The Winsock name of a code, "Unknown Error" for codes without one.
    static const char* ErrorName(int32_t code);

protected:
    plat::Socket m_socket = plat::kInvalidSocket;
    std::string m_lastOperation;
    int32_t m_lastError = 0;
    plat::SockAddrIn m_localAddress;
};
