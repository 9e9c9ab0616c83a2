/*
 * Holds a fixed block with two offsets, so consuming from the front only advances one of them, and
 * bytes are moved only when an append finds the tail too short.
 */
#include "source/ByteBuffer.h"

#include "platform/debug_output.h"

#include <cstring>
#include <new>

bool CByteBuffer::Allocate(int32_t size)
{
    Free();
    if (size < 0)
    {
        return false;
    }
    m_data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!m_data)
    {
        return false;
    }
    m_capacity = size;
    return true;
}

void CByteBuffer::Free()
{
    m_data.reset();
    m_capacity = m_read = m_write = 0;
}

bool CByteBuffer::Append(const void* bytes, int32_t n)
{
    if (n < 0 || (bytes == nullptr && n > 0))
    {
        return false;
    }
    if (n == 0)
    {
        return true;
    }
    // 64-bit sums: n may be close to the 32-bit limit.
    if (int64_t{m_write} + n <= m_capacity)
    {
        std::memcpy(m_data.get() + m_write, bytes, static_cast<size_t>(n));
        m_write += n;
        return true;
    }
    // The tail is too short, so reclaim the consumed front. With capacity 10, read 6, write 9 and
    // n 4, 13 exceeds 10 but 3 + 4 fits: the 3 unread bytes go to offset 0 and write ends at 7.
    // Pointers from GetData are stale afterwards.
    const int32_t length = GetLength();
    if (int64_t{length} + n > m_capacity)
    {
        return false;
    }
    std::memmove(m_data.get(), m_data.get() + m_read, static_cast<size_t>(length));
    m_read = 0;
    m_write = length;
    plat::OutputDebugString("Move in Place...\n");
    std::memcpy(m_data.get() + m_write, bytes, static_cast<size_t>(n));
    m_write += n;
    return true;
}

void CByteBuffer::Consume(int32_t n)
{
    if (n < 0)
    {
        return;
    }
    if (n >= GetLength())
    {
        m_read = m_write = 0;
    }
    else
    {
        m_read += n;
    }
}
