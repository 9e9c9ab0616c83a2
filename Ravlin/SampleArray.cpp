/*
 * Holds one heap buffer and passes its ownership through channel records by pointer, so samples
 * move without copying. Taking a different buffer frees the old one, while Detach gives it up
 * unfreed. Only CopyFrom moves bytes, within the held size.
 */
#include "Ravlin/SampleArray.h"

#include <algorithm>
#include <cstring>
#include <new>

CSampleArray::~CSampleArray() { Release(); }

void CSampleArray::Release()
{
    delete[] m_data;
    m_data = nullptr;
    m_count = 0;
    m_elementSize = 0;
}

void CSampleArray::Attach(const _WaveformChannel& record)
{
    Release();
    m_data = reinterpret_cast<uint8_t*>(record.Data);
    m_elementSize = record.ElementSize;
    m_count = record.Capacity;
}

void CSampleArray::Detach(_WaveformChannel& record)
{
    record.Data = reinterpret_cast<int16_t*>(m_data);
    record.ElementSize = m_elementSize;
    record.Capacity = m_count;
    // Forgotten without delete[], because the record now holds the pointer and the destructor
    // would free it.
    m_data = nullptr;
    m_count = 0;
    m_elementSize = 0;
}

bool CSampleArray::Allocate(uint32_t count, uint32_t elementSize)
{
    // Widened first, as 65536 x 65536 would wrap to 0 in 32 bits.
    const uint64_t bytes = uint64_t{count} * elementSize;
    if (bytes == Bytes() && (m_data || bytes == 0))
        return true;
    uint8_t* data = nullptr;
    if (bytes > 0)
    {
        data = new (std::nothrow) uint8_t[bytes];
        if (!data)
        {
            Release();
            return false;
        }
    }
    Release();
    m_data = data;
    m_count = count;
    m_elementSize = elementSize;
    return true;
}

void CSampleArray::Adopt(uint8_t* data, uint32_t count, uint32_t elementSize)
{
    // Releasing here would free the very buffer being adopted.
    if (data == m_data)
    {
        m_count = count;
        m_elementSize = elementSize;
        return;
    }
    Release();
    m_data = data;
    m_count = count;
    m_elementSize = elementSize;
}

void CSampleArray::CopyFrom(const void* source, uint32_t count, uint32_t elementSize)
{
    if (!source || !m_data)
        return;
    const uint64_t bytes = std::min(uint64_t{count} * elementSize, Bytes());
    // memmove tolerates a source overlapping the held buffer.
    std::memmove(m_data, source, bytes);
}
