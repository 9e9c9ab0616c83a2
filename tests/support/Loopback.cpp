/*
 * Opens and drives loopback TCP sockets for tests. Listener, PortHold and Client each pair their
 * own WSAStartup with a WSACleanup, so they work without a WinsockScope; MakePair starts nothing
 * itself and relies on the Listener it is given. The waiting calls poll against a time limit, so a
 * silent peer cannot hang a test there.
 */
#include "tests/support/Loopback.h"

#include "tests/support/Eventually.h"

#include <chrono>
#include <poll.h>

namespace testsupport
{

plat::SockAddrIn LoopbackAddress(uint16_t port, uint32_t hostOrderAddress)
{
    plat::SockAddrIn a;
    a.address = plat::HostToNet32(hostOrderAddress);
    a.port = plat::HostToNet16(port);
    return a;
}

WinsockScope::WinsockScope()
{
    plat::WsaData data;
    plat::WSAStartup(0x0202, &data);
}

WinsockScope::~WinsockScope()
{
    plat::WSACleanup();
}

namespace
{
// Starts Winsock (the caller cleans up) and binds a stream socket to an
// ephemeral port on 127.0.0.1.
plat::Socket BindEphemeral(uint16_t& port)
{
    plat::WsaData data;
    plat::WSAStartup(0x0202, &data);
    const plat::Socket s = plat::socket(plat::kAfInet, plat::kSockStream, 0);
    plat::bind(s, LoopbackAddress(0));
    plat::SockAddrIn a;
    // The kernel picks the port during bind, so it can be read back only afterwards.
    plat::getsockname(s, &a);
    port = plat::NetToHost16(a.port);
    return s;
}
} // namespace

Listener::Listener()
{
    m_socket = BindEphemeral(m_port);
    plat::listen(m_socket, 64);
}

Listener::~Listener()
{
    plat::closesocket(m_socket);
    plat::WSACleanup();
}

PortHold::PortHold()
{
    m_socket = BindEphemeral(m_port);
}

PortHold::~PortHold()
{
    plat::closesocket(m_socket);
    plat::WSACleanup();
}

plat::Socket Listener::Accept()
{
    return plat::accept(m_socket, nullptr);
}

Client::Client(uint16_t port, uint32_t from, uint32_t to)
{
    plat::WsaData data;
    plat::WSAStartup(0x0202, &data);
    m_socket = plat::socket(plat::kAfInet, plat::kSockStream, 0);
    // A failed bind or connect does not throw; it shows only in Connected(), and the socket stays
    // open until Close or the destructor.
    if (from != 0 && plat::bind(m_socket, LoopbackAddress(0, from)) != 0)
    {
        return;
    }
    m_connected = plat::connect(m_socket, LoopbackAddress(port, to)) == 0;
}

Client::~Client()
{
    Close();
    plat::WSACleanup();
}

void Client::Close()
{
    // The check lets Close run twice, as it does when the destructor follows Reset.
    if (m_socket != plat::kInvalidSocket)
    {
        plat::closesocket(m_socket);
        m_socket = plat::kInvalidSocket;
    }
}

void Client::Reset()
{
    // Lingering switched on with zero seconds makes closesocket send a reset instead of an orderly
    // close, so it must be set before Close.
    plat::Linger hard{1, 0};
    plat::setsockopt(m_socket, plat::kSolSocket, plat::kSoLinger, &hard, sizeof hard);
    Close();
}

bool Client::Readable(uint32_t timeoutMs)
{
    pollfd p{m_socket, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeoutMs)) == 1;
}

namespace
{
using Clock = std::chrono::steady_clock;
int LeftMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped at 0 because poll takes a negative time-out as no limit and would wait for ever.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}
} // namespace

std::vector<uint8_t> Client::Read(size_t n, uint32_t timeoutMs)
{
    std::vector<uint8_t> got;
    got.reserve(n);
    // Fixed once, so a peer that sends a few bytes at a time cannot stretch the total wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t block[65536];
    while (got.size() < n)
    {
        pollfd p{m_socket, POLLIN, 0};
        if (::poll(&p, 1, LeftMs(deadline)) != 1)
        {
            break;
        }
        // Never asks for more than is still missing, so later bytes stay in the socket for the
        // next Read.
        size_t want = std::min(n - got.size(), sizeof block);
        int r = plat::recv(m_socket, block, static_cast<int>(want), 0);
        if (r <= 0)
        {
            break;
        }
        got.insert(got.end(), block, block + r);
    }
    return got;
}

bool Client::WaitClosed(uint32_t timeoutMs, size_t* bytesBefore)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t block[65536];
    size_t total = 0;
    for (;;)
    {
        pollfd p{m_socket, POLLIN, 0};
        if (::poll(&p, 1, LeftMs(deadline)) != 1)
        {
            return false;
        }
        // Pending bytes must be read away first, since the end of the stream shows up only behind
        // them.
        int r = plat::recv(m_socket, block, sizeof block, 0);
        if (r <= 0)
        {
            if (bytesBefore)
            {
                *bytesBefore = total;
            }
            return true;
        }
        total += static_cast<size_t>(r);
    }
}

ConnectedPair MakePair(Listener& listener)
{
    ConnectedPair p;
    p.client = plat::socket(plat::kAfInet, plat::kSockStream, 0);
    // The listen backlog lets connect finish before accept is called, so one thread can do both in
    // this order; accepting first would block. ConnectedPair has no destructor, so the caller
    // closes both sockets.
    plat::connect(p.client, LoopbackAddress(listener.Port()));
    p.server = listener.Accept();
    return p;
}

uint16_t FreeLoopbackPort()
{
    Listener l;
    return l.Port();
}

std::unique_ptr<Client> ConnectCounted(uint16_t port, const std::function<size_t()>& count,
                                       size_t expected, uint32_t timeoutMs)
{
    std::unique_ptr<Client> client;
    Clock::time_point since{};
    const bool in = Eventually(
        [&]
        {
            // No listener yet, or a connection the server never counted (an
            // old listener between two cycles may take one and reset it):
            // connect afresh.
            if (!client || !client->Connected() || Clock::now() - since > std::chrono::seconds(2))
            {
                // The new connection is made before the assignment destroys the old one, so the
                // server may briefly count both.
                client = std::make_unique<Client>(port);
                since = Clock::now();
                return false;
            }
            return count() == expected;
        },
        timeoutMs);
    return in ? std::move(client) : nullptr;
}

} // namespace testsupport
