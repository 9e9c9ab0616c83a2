/*
 * Carries one accepted client with a send buffer and a receive buffer, each under its own lock.
 * Send tries the socket directly while nothing is waiting and otherwise queues behind the older
 * bytes, so the order of the stream is kept. FlushSend moves queued bytes on, both right after a
 * Send and when the owner sees a write event. Receive gathers bytes until a wanted amount is
 * present, and the caller then removes them with Consume or DiscardReceived.
 */
#include "source/SocketConnection.h"

#include "source/SocketEventSet.h"

#include <algorithm>
#include <memory>
#include <new>

// Takes over the socket, which the destructor closes. The owner is only borrowed and must outlive
// the connection; with a null owner no events are registered.
CSocketConnection::CSocketConnection(plat::Socket s, const plat::SockAddrIn& peer,
                                     CSocketEventSet* owner, int32_t mask)
    : m_socket(s), m_owner(owner), m_peer(peer)
{
    // A failed allocation leaves capacity 0: every unsent byte is dropped.
    m_sendBuffer.Allocate(kBufferSize);
    m_receiveBuffer.Allocate(kBufferSize);
    m_sendBuffer.SetOpen(true);
    m_receiveBuffer.SetOpen(true);
    if (m_owner != nullptr)
    {
        m_owner->AddSocketEvents(m_socket, mask);
    }
}

CSocketConnection::~CSocketConnection()
{
    if (m_owner != nullptr)
    {
        // Must precede closesocket: the system may give the same handle value to a new socket, and
        // a late removal would then hit the wrong one.
        m_owner->RemoveSocketEvents(m_socket);
    }
    plat::closesocket(m_socket);
    {
        CLock lock(m_sendBuffer.GetLock());
        m_sendBuffer.Clear();
        m_sendBuffer.SetOpen(false);
    }
    {
        CLock lock(m_receiveBuffer.GetLock());
        m_receiveBuffer.Clear();
        m_receiveBuffer.SetOpen(false);
    }
    m_socket = plat::kInvalidSocket;
}

// Ends traffic in both directions but keeps the handle, which the destructor closes.
void CSocketConnection::Shutdown()
{
    plat::shutdown(m_socket, plat::kSdBoth);
}

void CSocketConnection::BufferOrDrop(const uint8_t* bytes, int32_t n)
{
    if (!m_sendBuffer.Append(bytes, n))
    {
        Count(m_bytesDropped, n);
    }
}

void CSocketConnection::Send(const void* data, int32_t length)
{
    if (data == nullptr || length <= 0)
    {
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (m_sendBuffer.GetLength() > 0)
    {
        // The peer is behind: keep the block whole behind the older bytes,
        // or drop it whole.
        {
            CLock lock(m_sendBuffer.GetLock());
            BufferOrDrop(bytes, length);
        }
        FlushSend();
        return;
    }
    {
        // One hold across the send and the buffering of its remainder, so a
        // flush on the endpoint's thread cannot slip in between.
        CLock lock(m_sendBuffer.GetLock());
        const int n = plat::send(m_socket, bytes, length, 0);
        if (n > 0)
        {
            Count(m_bytesSent, n);
        }
        if (n == length)
        {
            return;
        }
        // If the socket takes 600 of 1000 bytes, the last 400 are buffered. A result of 0 or an
        // error, such as a full socket, buffers the whole block.
        if (n > 0)
        {
            BufferOrDrop(bytes + n, length - n);
        }
        else
        {
            BufferOrDrop(bytes, length);
        }
    }
    // Winsock signals writability again only after a send has failed with would-block, so a
    // partial send alone may bring no event. Trying the rest at once either moves more bytes or
    // meets that failure.
    FlushSend();
}

void CSocketConnection::FlushSend()
{
    // The lock is held from the send to Consume, so the bytes removed are exactly those sent. One
    // attempt is made per call, and what remains waits for the next flush.
    CLockedBufferAccess access(m_sendBuffer);
    if (access.GetLength() <= 0)
    {
        return;
    }
    const int n = plat::send(m_socket, access.GetData(), access.GetLength(), 0);
    if (n > 0)
    {
        Count(m_bytesSent, n);
        m_sendBuffer.Consume(n);
    }
}

// Makes at most one recv, so false can simply mean not yet: bytes that did arrive stay buffered
// and count towards the next call. With 30 bytes present and 100 wanted it asks for up to 70.
bool CSocketConnection::Receive(int32_t wanted)
{
    CLockedBufferAccess access(m_receiveBuffer);
    const int32_t have = access.GetLength();
    // Computed in 64 bits so that an extreme negative wanted cannot overflow.
    const int64_t need = int64_t{wanted} - have;
    if (need <= 0)
    {
        return true;
    }
    // Take from the socket only what the buffer can hold; the rest stays
    // queued in the socket instead of being lost.
    const int32_t room = m_receiveBuffer.Buffer().GetCapacity() - have;
    const int32_t take = static_cast<int32_t>(std::min<int64_t>(need, room));
    if (take <= 0)
    {
        return false;
    }
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<size_t>(take)]);
    if (!block)
    {
        return false;
    }
    const int r = plat::recv(m_socket, block.get(), take, 0);
    if (r == plat::kSocketError)
    {
        return false;
    }
    // A result of 0, the peer's orderly close, adds nothing and falls through to the length test.
    if (r > 0)
    {
        m_receiveBuffer.Append(block.get(), r);
        Count(m_bytesReceived, r);
    }
    return m_receiveBuffer.GetLength() >= wanted;
}

void CSocketConnection::DiscardReceived()
{
    CLock lock(m_receiveBuffer.GetLock());
    m_receiveBuffer.Clear();
}

// Needed after a successful Receive: without it a second Receive(4) would return true at once on
// the same four bytes.
void CSocketConnection::Consume(int32_t count)
{
    m_receiveBuffer.Consume(count);
}

std::string CSocketConnection::GetPeerAddress()
{
    return plat::InetNtoa(m_peer.address);
}
