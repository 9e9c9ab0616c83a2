#pragma once
// Loopback TCP helpers for tests of the socket layer: listeners on
// 127.0.0.1 at an ephemeral port, blocking clients (optionally bound to
// another 127.x address) and reads with a deadline.
#include "platform/winsock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport
{

constexpr uint32_t kLoopback = 0x7F000001u; // host byte order

plat::SockAddrIn LoopbackAddress(uint16_t port, uint32_t hostOrderAddress = kLoopback);

// Keeps Winsock started for its lifetime.
class WinsockScope
{
public:
    WinsockScope();
    ~WinsockScope();
    WinsockScope(const WinsockScope&) = delete;
    WinsockScope& operator=(const WinsockScope&) = delete;
};

// A listening socket on 127.0.0.1, closed at destruction.
class Listener
{
public:
    Listener();
    ~Listener();
    uint16_t Port() const { return m_port; }
    plat::Socket Accept();

private:
    plat::Socket m_socket = plat::kInvalidSocket;
    uint16_t m_port = 0;
};

// A port on 127.0.0.1 kept from everyone else: a socket bound to it but not
// listening. The kernel hands no bound port out again (to a bind to port 0
// or a connect), yet a server may still bind and listen on it, since the
// layer gives every stream socket SO_REUSEADDR; and a connect to it is
// refused while no server listens. Closed at destruction.
class PortHold
{
public:
    PortHold();
    ~PortHold();
    PortHold(const PortHold&) = delete;
    PortHold& operator=(const PortHold&) = delete;
    uint16_t Port() const { return m_port; }

private:
    plat::Socket m_socket = plat::kInvalidSocket;
    uint16_t m_port = 0;
};

// A blocking client connection, closed at destruction.
class Client
{
public:
    // from: the local address to bind first (0 for none), host byte order.
    explicit Client(uint16_t port, uint32_t from = 0, uint32_t to = kLoopback);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return m_connected; }
    plat::Socket Handle() const { return m_socket; }
    // Reads until n bytes have arrived, the peer closed, or timeoutMs
    // passed; returns what arrived.
    std::vector<uint8_t> Read(size_t n, uint32_t timeoutMs = 5000);
    // Waits until the peer has closed (recv returns 0 or an error); false on
    // time-out. bytesBefore: bytes that arrived first.
    bool WaitClosed(uint32_t timeoutMs = 5000, size_t* bytesBefore = nullptr);
    // Whether bytes arrive within timeoutMs (without reading them).
    bool Readable(uint32_t timeoutMs);
    // Resets the connection (RST) and forgets the socket.
    void Reset();
    void Close();

private:
    plat::Socket m_socket = plat::kInvalidSocket;
    bool m_connected = false;
};

// A loopback port nobody listened on a moment ago (the kernel's pick,
// released at once; another process may take it before it is used).
uint16_t FreeLoopbackPort();

// Connects to a server on 127.0.0.1:port until the server's client count
// (`count`) is `expected` with the new client in, so that the client
// receives whatever is sent from then on; connects again while the server
// does not listen yet. Connections that are going away (a probe that has
// just closed) may take a moment to leave the count, hence the expected
// total rather than one more than now. Null when it did not get there
// within timeoutMs.
std::unique_ptr<Client> ConnectCounted(uint16_t port, const std::function<size_t()>& count,
                                       size_t expected, uint32_t timeoutMs = 10000);

// A socket pair: the accepted end and a blocking client end.
struct ConnectedPair
{
    plat::Socket server = plat::kInvalidSocket;
    plat::Socket client = plat::kInvalidSocket;
};
ConnectedPair MakePair(Listener& listener);

} // namespace testsupport
