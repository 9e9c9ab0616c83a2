#pragma once
// The data source service's TCP endpoint: one non-blocking listening socket
// on every local address and at most one accepted, non-blocking client. It
// has no thread and no event handling of its own; the service loop selects
// the sockets' network events and calls Accept, Read and Write.
//
// Every failure goes to standard error as a line beginning "ERROR - ", with
// the Winsock error number, and to the log without it. A message given to
// Write goes out whole or not at all as far as the client can tell: once
// part of it is sent, the rest is waited for (at most the write time-out),
// and a connection that cannot take the rest is closed, since its stream
// could no longer be split into messages.
#include "datasource/TCP_IP_Base.h"

#include <cstdint>

class CNonBlockServer : public CTCP_IP_Base
{
public:
    static constexpr int kSendBufferBytes = 262144;
    static constexpr uint32_t kDefaultWriteTimeoutMs = 1000;

    explicit CNonBlockServer(CLogFacility* log);
    ~CNonBlockServer() override;

    int Open(const char* port) override;
    // Closes both sockets; 1 always. The can-write flag stays as it is.
    int Close() override;
    // The new client socket, or -1.
    int Accept();
    int Read(void* buffer, int size) override;
    int Peek(void* buffer, int size) override;
    int Write(const void* data, int length) override;

    // False after a send would have blocked; the owner sets it again on the
    // client's write event.
    bool CanWrite() const { return m_canWrite; }
    void SetCanWrite(bool canWrite) { m_canWrite = canWrite; }
    // How long Write waits for the client to take the rest of a message
    // that has begun to go out.
    void SetWriteTimeout(uint32_t ms) { m_writeTimeoutMs = ms; }

private:
    int Receive(void* buffer, int size, int flags, const char* errorText, const char* logText);
    void ReportSendError(int code);
    void Log(const char* text);

    bool m_canWrite = true;
    uint32_t m_writeTimeoutMs = kDefaultWriteTimeoutMs;
};
