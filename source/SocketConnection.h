#pragma once
// One connected socket of an event-select endpoint, with a send buffer that
// absorbs what a slow peer cannot take yet (so the producer never waits) and
// a receive buffer. It registers its socket with the owner's event set and,
// when deleted, unregisters and closes it.
//
// Threads: Send runs on the producer's thread, FlushSend on the endpoint's
// thread (write-ready) and at the end of every Send; both hold the send
// buffer's lock across their socket call, so their bytes never interleave.
// Lock order: an owner's map lock before a buffer lock, never the reverse.
#include "platform/winsock.h"
#include "source/LockedBuffer.h"

#include <atomic>
#include <cstdint>
#include <string>

class CSocketEventSet;

class CSocketConnection
{
public:
    static constexpr int32_t kBufferSize = 0x40000; // 262144 bytes per direction

    // Registers the socket with owner for the events of mask; the result is
    // not looked at (an unwatched connection still sends).
    CSocketConnection(plat::Socket s, const plat::SockAddrIn& peer, CSocketEventSet* owner,
                      int32_t mask);
    virtual ~CSocketConnection();
    CSocketConnection(const CSocketConnection&) = delete;
    CSocketConnection& operator=(const CSocketConnection&) = delete;

    // Both directions; the socket stays open until the connection is deleted.
    virtual void Shutdown();
    // Never blocks and reports nothing: the block is sent, or its unsent
    // part buffered behind older bytes, or dropped whole (counted).
    virtual void Send(const void* data, int32_t length);
    // True when at least wanted bytes are in the receive buffer afterwards.
    virtual bool Receive(int32_t wanted);
    virtual uint32_t GetBytesSent() { return m_bytesSent.load(std::memory_order_relaxed); }
    virtual uint32_t GetBytesReceived() { return m_bytesReceived.load(std::memory_order_relaxed); }
    virtual uint32_t GetBytesDropped() { return m_bytesDropped.load(std::memory_order_relaxed); }
    virtual CLockedBuffer& GetReceiveBuffer() { return m_receiveBuffer; }
    virtual void DiscardReceived();
    virtual void Consume(int32_t count);
    virtual plat::Socket GetSocket() { return m_socket; }
    // The peer's IPv4 address as dotted text.
    virtual std::string GetPeerAddress();

    // One send of the buffered bytes.
    void FlushSend();

    CLockedBuffer& GetSendBuffer() { return m_sendBuffer; } // for tests and diagnostics

private:
    void Count(std::atomic<uint32_t>& counter, int32_t n)
    {
        counter.fetch_add(static_cast<uint32_t>(n), std::memory_order_relaxed);
    }
    // Buffers n bytes behind the pending ones or counts them as dropped.
    // Caller holds the send buffer's lock.
    void BufferOrDrop(const uint8_t* bytes, int32_t n);

    plat::Socket m_socket;
    CLockedBuffer m_sendBuffer;
    CLockedBuffer m_receiveBuffer;
    // Written under the send or receive buffer's lock; read without one.
    std::atomic<uint32_t> m_bytesSent{0};
    std::atomic<uint32_t> m_bytesDropped{0};
    std::atomic<uint32_t> m_bytesReceived{0};
    CSocketEventSet* m_owner;
    plat::SockAddrIn m_peer;
};
