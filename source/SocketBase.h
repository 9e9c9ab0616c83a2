#pragma once
// Winsock start-up for an object's lifetime, and the plain TCP client socket
// of the data-source client.
//
// The client socket is blocking until an event is selected; from then on it
// is non-blocking and every network event (connect, read, write, close)
// signals that event. The waits here enumerate the events, which also resets
// the event, and keep the record so the caller can look at what fired.
#include "platform/winsock.h"

#include <cstdint>
#include <string>

class CWinsockInit
{
public:
    // Version 2.0 (major in the low byte).
    static constexpr uint16_t kRequestedVersion = 0x0002;

    CWinsockInit();
    ~CWinsockInit();
    CWinsockInit(const CWinsockInit&) = delete;
    CWinsockInit& operator=(const CWinsockInit&) = delete;

    bool IsStarted() const { return m_started; }
    // The version the start-up negotiated; 0 when it failed.
    uint16_t GetVersion() const { return m_version; }

private:
    bool m_started = false;
    uint16_t m_version = 0;
};

class CClientSocket
{
public:
    // Winsock's WSAHOST_NOT_FOUND, kept as the error of a name that does not
    // resolve.
    static constexpr int kHostNotFound = 11001;

    CClientSocket();
    virtual ~CClientSocket();
    CClientSocket(const CClientSocket&) = delete;
    CClientSocket& operator=(const CClientSocket&) = delete;

    // IPv4 stream socket with SO_REUSEADDR and TCP_NODELAY; an open socket is
    // closed first.
    bool Create();
    // host: dotted IPv4 text, else a name resolved to its first IPv4
    // address. True only when the connection is made at once; on a
    // non-blocking socket a started attempt fails with WSAEWOULDBLOCK in
    // LastError and completes through the connect event.
    bool Connect(const std::string& host, uint32_t port);
    // One send / one receive; the Winsock result as it is (SOCKET_ERROR with
    // the code in LastError).
    int Send(const void* data, int length);
    int Receive(void* buffer, int length);
    bool SetVersion(uint16_t version);
    // Selects every network event on event (null: none) and makes the socket
    // non-blocking.
    bool SelectEvents(plat::Event* event);
    // Takes the fired network events into the record and resets the event.
    bool EnumEvents();
    // Bytes that can be read at once; 0 when the query fails.
    uint32_t GetAvailable();
    // Wait on the event up to ms, then enumerate: true when the write
    // (respectively read) event fired without error. waitResult receives
    // the wait's own result (0 signalled, 258 time-out).
    bool WaitWritable(uint32_t ms);
    bool WaitReadable(uint32_t ms, uint32_t* waitResult = nullptr);
    // Shuts the socket down both ways and closes it; always true.
    bool Close();

    bool IsOpen() const { return m_socket != plat::kInvalidSocket; }
    bool IsBlocking() const { return m_blocking; }
    const plat::NetworkEvents& GetNetworkEvents() const { return m_networkEvents; }
    // The Winsock code of the last failing call made through this object.
    int LastError() const { return m_lastError; }

private:
    bool WaitFor(uint32_t ms, int bit, uint32_t* waitResult);
    bool Fail();

    plat::Socket m_socket = plat::kInvalidSocket;
    uint16_t m_version = 2;
    int32_t m_eventMask = plat::kFdAllEvents;
    plat::Event* m_event = nullptr;
    plat::NetworkEvents m_networkEvents;
    bool m_blocking = true;
    int m_lastError = 0;
};
