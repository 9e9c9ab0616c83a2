#pragma once
// A CByteBuffer with its own recursive lock, an open flag (appends are made
// only while it is set) and a lock that LockData leaves held for a reader.
#include "platform/sync.h"
#include "source/ByteBuffer.h"

#include <cstdint>
#include <memory>

// Holds a recursive lock from creation to destruction.
class CLock
{
public:
    explicit CLock(plat::CriticalSection& lock) : m_lock(lock) { m_lock.Enter(); }
    ~CLock() { m_lock.Leave(); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

private:
    plat::CriticalSection& m_lock;
};

class CLockedBuffer
{
public:
    CLockedBuffer() = default;
    virtual ~CLockedBuffer() = default;
    CLockedBuffer(const CLockedBuffer&) = delete;
    CLockedBuffer& operator=(const CLockedBuffer&) = delete;

    bool Allocate(int32_t size);
    int32_t GetLength();
    void Consume(int32_t n);
    // Takes the lock and leaves it held (releasing one held before) until
    // Unlock; returns the first unread byte.
    uint8_t* LockData();
    void Unlock();

    // Appends all n bytes while open; false when closed or when they do not
    // fit.
    bool Append(const void* bytes, int32_t n);
    void SetOpen(bool open);
    bool IsOpen();
    void Clear();

    // For callers that hold the lock across a socket call.
    plat::CriticalSection& GetLock() { return m_lock; }
    // The bytes themselves; the caller holds the lock.
    CByteBuffer& Buffer() { return m_buffer; }

private:
    plat::CriticalSection m_lock;
    CByteBuffer m_buffer;
    bool m_open = false;
    std::unique_ptr<CLock> m_heldLock;
};

// On the stack: locks the buffer for its lifetime and keeps the first
// unread byte and the length taken under that lock.
class CLockedBufferAccess
{
public:
    explicit CLockedBufferAccess(CLockedBuffer& buffer)
        : m_buffer(buffer), m_data(buffer.LockData()), m_length(buffer.GetLength())
    {
    }
    virtual ~CLockedBufferAccess() { m_buffer.Unlock(); }
    CLockedBufferAccess(const CLockedBufferAccess&) = delete;
    CLockedBufferAccess& operator=(const CLockedBufferAccess&) = delete;

    uint8_t* GetData() const { return m_data; }
    int32_t GetLength() const { return m_length; }

private:
    CLockedBuffer& m_buffer;
    uint8_t* m_data;
    int32_t m_length;
};
