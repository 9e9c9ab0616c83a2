/*
 * Carries one client at a time over TCP. Open prepares the listening socket, Accept stores a
 * client in m_clientSocket, and Read, Peek and Write use that client until Close or a fatal error
 * drops it. kInvalidSocket there means no client, and all three then return -1 at once. Write has
 * a second gate, m_canWrite: it clears the flag when a message is blocked before its first byte,
 * and nothing here sets it again, so the owner must.
 */
#include "datasource/NonBlockServer.h"

#include "source/LogFacility.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>

using namespace plat;

namespace
{

constexpr int kSoMaxConn = 0x7FFFFFFF; // SOMAXCONN: the system's largest backlog

// The port text as a decimal number; false for anything that is not one
// from 0 to 65535.
bool ParsePort(const char* text, uint16_t* port)
{
    if (text == nullptr || *text == '\0')
    {
        return false;
    }
    const char* end = text + std::strlen(text);
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(text, end, value);
    // from_chars stops at the first non-digit, so "80x" leaves ptr short of end and is refused.
    // "-1" fails because the type is unsigned, and "70000" parses but exceeds the range.
    if (ec != std::errc() || ptr != end || value > 65535)
    {
        return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

} // namespace

CNonBlockServer::CNonBlockServer(CLogFacility* log) : CTCP_IP_Base(log) {}

CNonBlockServer::~CNonBlockServer()
{
    Close();
}

void CNonBlockServer::Log(const char* text)
{
    if (m_log != nullptr)
    {
        // The text goes through "%s" so that a percent sign in it is not taken as a format.
        m_log->Log(10, "%s", text);
    }
}

int CNonBlockServer::Open(const char* port)
{
    if (m_listenSocket != kInvalidSocket)
    {
        // Left from an Open that failed half-way; not leaked.
        closesocket(m_listenSocket);
    }
    m_listenSocket = socket(kAfInet, kSockStream, kIpProtoTcp);
    if (m_listenSocket == kInvalidSocket)
    {
        std::fputs("ERROR - CNonBlockServer::Open - TCP/IP Server: Invalid Socket\n", stderr);
        Log("ERROR - CNonBlockServer::Open - Invalid Socket");
        Log("ERROR - CNonBlockServer::Open - Failed to create socket");
        return -1;
    }
    const int one = 1;
    // Not fatal: without the option small messages may be delayed, but the server still works.
    if (setsockopt(m_listenSocket, kIpProtoTcp, kTcpNoDelay, &one, sizeof one) == kSocketError)
    {
        std::fputs("ERROR - Failed to set no delay\n", stderr);
    }

    SockAddrIn address;
    address.address = kInaddrAny;
    uint16_t portNumber = 0;
    int result = kSocketError;
    if (ParsePort(port, &portNumber))
    {
        // The address holds the port in network byte order: 4660 (0x1234) is stored as the bytes
        // 12 34.
        address.port = HostToNet16(portNumber);
        result = bind(m_listenSocket, address);
    }
    else
    {
        // A port from the registry that is no port at all binds nowhere.
        WSASetLastError(kWsaEInval);
    }
    // A failed bind and an unusable port text both arrive here, which is why the latter sets an
    // error number by hand.
    if (result == kSocketError)
    {
        std::fprintf(stderr, "ERROR - CNonBlockServer::Open - %d, Failed to bind\n",
                     WSAGetLastError());
        Log("ERROR - CNonBlockServer::Open - Failed to bind");
        return -1;
    }
    // Set before listening, so that Accept can never stall the service loop when no connection is
    // waiting.
    uint32_t nonBlocking = 1;
    if (ioctlsocket(m_listenSocket, kFionbio, &nonBlocking) == kSocketError)
    {
        std::fprintf(stderr,
                     "ERROR - CNonBlockServer::Open - %dseting socket to FIONBIO with "
                     "ioctlsocket()\n",
                     WSAGetLastError());
        Log("ERROR - CNonBlockServer::Open - Failed to set non-blocking socket");
        return -1;
    }
    if (listen(m_listenSocket, kSoMaxConn) == kSocketError)
    {
        std::fprintf(stderr, "ERROR - CNonBlockServer::Open - %dreceived, Listen failed\n",
                     WSAGetLastError());
        Log("ERROR - CNonBlockServer::Open - Listen failed");
        return -1;
    }
    return m_listenSocket;
}

int CNonBlockServer::Close()
{
    if (m_clientSocket != kInvalidSocket)
    {
        shutdown(m_clientSocket, kSdBoth);
        if (closesocket(m_clientSocket) == kSocketError)
        {
            std::fprintf(stderr, "ERROR - CNonBlockServer::Close - %d, Failed to close client\n",
                         WSAGetLastError());
            Log("ERROR - CNonBlockServer::Close - Failed to close client");
        }
        // Cleared even when the close failed, so a second Close, or the destructor after it, does
        // not touch the same number again.
        m_clientSocket = kInvalidSocket;
    }
    if (m_listenSocket != kInvalidSocket)
    {
        shutdown(m_listenSocket, kSdBoth);
        if (closesocket(m_listenSocket) == kSocketError)
        {
            std::fprintf(stderr, "ERROR - CNonBlockServer::Close - %d, Failed to close server\n",
                         WSAGetLastError());
            Log("ERROR - CNonBlockServer::Close - Failed to close server");
        }
        m_listenSocket = kInvalidSocket;
    }
    return 1;
}

int CNonBlockServer::Accept()
{
    m_clientSocket = accept(m_listenSocket, nullptr);
    // With a non-blocking listener this is also the result when no connection is pending.
    if (m_clientSocket == kInvalidSocket)
    {
        std::fprintf(stderr, "ERROR - CNonBlockServer::Accept - %d with call accept()\n",
                     WSAGetLastError());
        Log("ERROR - CNonBlockServer::Accept - failed");
        return -1;
    }
    const int sendBuffer = kSendBufferBytes;
    // A large buffer lets most of a message be taken without waiting. The result is ignored
    // because the default size works too, with more blocking.
    setsockopt(m_clientSocket, kSolSocket, kSoSndBuf, &sendBuffer, sizeof sendBuffer);
    return m_clientSocket;
}

int CNonBlockServer::Receive(void* buffer, int size, int flags, const char* errorText,
                             const char* logText)
{
    if (m_clientSocket == kInvalidSocket || buffer == nullptr || size < 0)
    {
        return -1;
    }
    // Clears the whole buffer, so 40 bytes received into 100 leave 60 zeros behind them. A read
    // that fills the buffer leaves no terminating zero.
    std::memset(buffer, 0, static_cast<size_t>(size));
    int got = recv(m_clientSocket, buffer, size, flags);
    if (got < 0)
    {
        // Saved before the output and log calls, which may change the last error.
        const int code = WSAGetLastError();
        std::fprintf(stderr, "ERROR - %s%d for recv()\n", errorText, code);
        Log(logText);
        // Only these two errors end the client. Any other, would-block included, returns -1 and
        // keeps the socket for a later try.
        if (code == kWsaENotSock || code == kWsaEConnReset)
        {
            closesocket(m_clientSocket);
            m_clientSocket = kInvalidSocket;
        }
        return -1;
    }
    // For a non-zero size, 0 means the client has ended its sending side; the socket stays open
    // until the owner closes it.
    return got;
}

int CNonBlockServer::Read(void* buffer, int size)
{
    return Receive(buffer, size, 0, "CTCP_IP_Base::Read - Returned error msg::",
                   "ERROR - CTCP_IP_Base::Read - for recv()");
}

int CNonBlockServer::Peek(void* buffer, int size)
{
    // The peek flag leaves the bytes queued, so the next Read returns them again.
    return Receive(buffer, size, kMsgPeek, "CTCP_IP_Base::Peek - Returned error msg::",
                   "ERROR - CTCP_IP_Base::Peek - for recv()");
}

void CNonBlockServer::ReportSendError(int code)
{
    std::fprintf(stderr, "ERROR - CTCP_IP_Base::Write - Return error msg::%d for send()\n", code);
    Log("ERROR - CTCP_IP_Base::Write - for send()");
}

int CNonBlockServer::Write(const void* data, int length)
{
    if (!m_canWrite || m_clientSocket == kInvalidSocket || data == nullptr || length < 0)
    {
        return -1;
    }
    using Clock = std::chrono::steady_clock;
    const auto* bytes = static_cast<const char*>(data);
    int sent = 0;
    // The zero value means no wait has begun. A steady clock keeps the limit unaffected by changes
    // to the system time.
    Clock::time_point deadline{};
    do
    {
        int n = length == 0 ? 0 : send(m_clientSocket, bytes + sent, length - sent, 0);
        // In a do-while, continue jumps to the test at the bottom. If 600 of 1000 bytes went out,
        // sent is 600 and the next send offers the other 400; a length of 0 leaves with 0 and
        // never calls send.
        if (n > 0 || length == 0)
        {
            sent += n;
            continue;
        }
        // A stream send that takes nothing without an error is a full buffer.
        int code = n == 0 ? kWsaEWouldBlock : WSAGetLastError();
        if (sent == 0)
        {
            // Nothing went out: the client's stream is intact.
            ReportSendError(code);
            if (code == kWsaEWouldBlock)
            {
                std::puts("Just set write flag to false");
                m_canWrite = false;
            }
            else if (code == kWsaENotSock)
            {
                // The number no longer names a socket, so there is nothing to close.
                std::puts("Just set socket to invalid");
                m_clientSocket = kInvalidSocket;
            }
            return -1;
        }
        if (code == kWsaEWouldBlock)
        {
            // Set only at the first block, so the limit covers the whole remainder: with 1000 ms,
            // a second block 700 ms later has 300 ms left.
            if (deadline == Clock::time_point{})
            {
                deadline = Clock::now() + std::chrono::milliseconds(m_writeTimeoutMs);
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The cast drops fractions, so less than one millisecond left counts as timed out.
            if (left.count() > 0)
            {
                int ready = SelectWritable(m_clientSocket, static_cast<uint32_t>(left.count()));
                if (ready == 1)
                {
                    continue;
                }
                code = ready == 0 ? kWsaETimedOut : WSAGetLastError();
            }
            else
            {
                code = kWsaETimedOut;
            }
        }
        // Part of the message is out and the rest cannot follow: the client
        // would read the next message's bytes as this one's, so the
        // connection ends here.
        ReportSendError(code);
        std::puts("Just set socket to invalid");
        shutdown(m_clientSocket, kSdBoth);
        closesocket(m_clientSocket);
        m_clientSocket = kInvalidSocket;
        return -1;
    } while (sent < length);
    return sent;
}
