#pragma once
// A byte buffer with big-endian bit-field access (bit 0 is the most
// significant bit of byte 0), the base of the transfer frame.
#include <cstddef>
#include <cstdint>
#include <vector>

class CBitBuffer
{
public:
    CBitBuffer() = default;
    CBitBuffer(const uint8_t* bytes, uint32_t length);
    virtual ~CBitBuffer() = default;

    CBitBuffer(const CBitBuffer&) = delete;
    CBitBuffer& operator=(const CBitBuffer&) = delete;

    // Null when the buffer is empty.
    virtual uint8_t* GetData();
    virtual const uint8_t* GetData() const;
    // Length in bytes.
    virtual uint32_t GetLength() const;
    // Frees the bytes; returns 0.
    virtual uint32_t Clear();
    // Appends n bytes (a null pointer appends nothing); returns the new length.
    virtual uint32_t Append(const uint8_t* bytes, uint32_t n);
    // A copy of the other buffer's bytes; returns the new length.
    virtual uint32_t Assign(const CBitBuffer& other);
    // Keeps the first n bytes, or appends zero bytes up to n.
    virtual void Resize(uint32_t n);
    // The `count`-bit field starting at bit `offset`, big-endian. A field of
    // 0 or more than 32 bits, or one that does not lie wholly within the
    // buffer, reads 0.
    virtual uint32_t GetField(uint32_t offset, uint32_t count) const;
    // Writes the low `count` bits of `value` at bit `offset`, leaving the
    // other bits of the touched bytes unchanged. Refuses (false, nothing
    // written) the fields GetField reads as 0.
    virtual bool SetField(uint64_t value, uint32_t offset, uint32_t count);
    // Pointer to byte `offset`; null when offset lies beyond the end.
    virtual uint8_t* GetPointer(uint32_t offset);

private:
    std::vector<uint8_t> m_bytes;
};
