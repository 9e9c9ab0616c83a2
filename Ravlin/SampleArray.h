#pragma once
// Owner of one raw sample buffer, used to move buffers in and out of
// _WaveformChannel records without copying them.
#include "Ravlin/WaveformDebugStatus.h"

#include <cstdint>

class CSampleArray
{
public:
    CSampleArray() = default;
    virtual ~CSampleArray();
    CSampleArray(const CSampleArray&) = delete;
    CSampleArray& operator=(const CSampleArray&) = delete;

    // Takes over the record's buffer (frees any buffer held before).
    void Attach(const _WaveformChannel& record);
    // Hands the buffer to the record and forgets it.
    void Detach(_WaveformChannel& record);

    // Makes room for count elements of elementSize bytes, uninitialised. A
    // request of the same byte size keeps the buffer and its contents. False
    // when the memory could not be had; the array is then empty.
    bool Allocate(uint32_t count, uint32_t elementSize);
    // Frees the held buffer and takes data, which must come from Allocate
    // (new uint8_t[]) or Detach.
    void Adopt(uint8_t* data, uint32_t count, uint32_t elementSize);
    // Copies min(count x elementSize, own size in bytes) bytes from source.
    void CopyFrom(const void* source, uint32_t count, uint32_t elementSize);

    uint8_t* Data() const { return m_data; }
    uint32_t Count() const { return m_count; }
    uint32_t ElementSize() const { return m_elementSize; }
    uint64_t Bytes() const { return uint64_t{m_count} * m_elementSize; }

private:
    void Release();

    uint8_t* m_data = nullptr;
    uint32_t m_elementSize = 0;
    uint32_t m_count = 0;
};
