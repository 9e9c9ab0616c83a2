#include "source/LockedBuffer.h"

bool CLockedBuffer::Allocate(int32_t size)
{
    CLock lock(m_lock);
    return m_buffer.Allocate(size);
}

int32_t CLockedBuffer::GetLength()
{
    CLock lock(m_lock);
    return m_buffer.GetLength();
}

void CLockedBuffer::Consume(int32_t n)
{
    if (n == 0)
    {
        return;
    }
    CLock lock(m_lock);
    m_buffer.Consume(n);
}

uint8_t* CLockedBuffer::LockData()
{
    auto held = std::make_unique<CLock>(m_lock);
    // The lock is ours now, so the held pointer may be replaced; the lock
    // it held (if any) is released once.
    m_heldLock = std::move(held);
    return m_buffer.GetData();
}

void CLockedBuffer::Unlock()
{
    std::unique_ptr<CLock> held;
    {
        CLock lock(m_lock);
        held = std::move(m_heldLock);
    }
}

bool CLockedBuffer::Append(const void* bytes, int32_t n)
{
    CLock lock(m_lock);
    return m_open && m_buffer.Append(bytes, n);
}

void CLockedBuffer::SetOpen(bool open)
{
    CLock lock(m_lock);
    m_open = open;
}

bool CLockedBuffer::IsOpen()
{
    CLock lock(m_lock);
    return m_open;
}

void CLockedBuffer::Clear()
{
    CLock lock(m_lock);
    m_buffer.Clear();
}
