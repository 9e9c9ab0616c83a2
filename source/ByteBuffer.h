#pragma once
// A fixed-size byte buffer read from the front and appended at the back.
// Invariant: 0 <= read position <= write position <= capacity; the unread
// bytes are [read position, write position). It never grows: an append that
// does not fit even after moving the unread bytes to the front fails.
#include <cstdint>
#include <memory>

class CByteBuffer
{
public:
    CByteBuffer() = default;
    virtual ~CByteBuffer() = default;
    CByteBuffer(const CByteBuffer&) = delete;
    CByteBuffer& operator=(const CByteBuffer&) = delete;

    // Replaces the storage with size bytes, both positions 0. On failure
    // (or a negative size) capacity 0, no storage, false.
    bool Allocate(int32_t size);
    void Free();
    // All n bytes or none. A compaction writes "Move in Place...\n" to the
    // debugger output.
    bool Append(const void* bytes, int32_t n);
    // n >= length empties the buffer and starts it again at offset 0.
    void Consume(int32_t n);
    void Clear() { m_read = m_write = 0; }

    int32_t GetLength() const { return m_write - m_read; }
    uint8_t* GetData() { return m_data.get() + m_read; } // first unread byte
    int32_t GetCapacity() const { return m_capacity; }
    int32_t GetReadPosition() const { return m_read; }
    int32_t GetWritePosition() const { return m_write; }

private:
    std::unique_ptr<uint8_t[]> m_data;
    int32_t m_capacity = 0;
    int32_t m_read = 0;
    int32_t m_write = 0;
};
