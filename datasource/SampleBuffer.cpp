/*
 * Builds the new block in a local pointer before touching the members, so a refused request leaves
 * the old one usable.
 */
#include "datasource/SampleBuffer.h"

#include <new>

bool CSampleBuffer::Allocate(uint32_t count, uint32_t elementSize)
{
    // In 32 bits, 65536 x 65536 would wrap to 0.
    const uint64_t bytes = uint64_t{count} * elementSize;
    if (bytes == ByteSize())
    {
        return true;
    }
    if (bytes > UINT32_MAX)
    {
        return false;
    }
    std::unique_ptr<uint8_t[]> block(bytes > 0 ? new (std::nothrow) uint8_t[bytes]() : nullptr);
    if (bytes > 0 && !block)
    {
        return false;
    }
    m_data = std::move(block);
    m_count = count;
    m_elementSize = elementSize;
    return true;
}
