/*
 * Keeps bytes in a vector and reads or writes bit fields of up to 32 bits in them. GetField and
 * SetField both pass their range through MakeField, so they refuse the same fields, and CBitField
 * does the shifting and masking. Growing, shrinking or clearing the vector can move or free its
 * storage, so pointers from GetData and GetPointer hold only until the next such call.
 */
#include "EmwinBitProcessor/BitBuffer.h"

#include "EmwinBitProcessor/BitField.h"

#include <optional>

namespace
{

// The field [offset, offset + count) when it is 1 to 32 bits wide and lies
// wholly within `length` bytes; the end is checked before it is formed, so
// no bit number wraps past 2^32.
std::optional<CBitField> MakeField(uint32_t offset, uint32_t count, size_t length)
{
    // Zero is tested first because count - 1 would wrap. Offset 4294967295 with count 1 passes
    // this line and is left to Fits.
    if (count == 0 || count > 32 || offset > UINT32_MAX - (count - 1))
        return std::nullopt;
    const CBitField field(offset, offset + count - 1);
    if (!field.Fits(length))
        return std::nullopt;
    return field;
}

} // namespace

CBitBuffer::CBitBuffer(const uint8_t* bytes, uint32_t length)
{
    if (bytes != nullptr)
        m_bytes.assign(bytes, bytes + length);
}

uint8_t* CBitBuffer::GetData()
{
    return m_bytes.empty() ? nullptr : m_bytes.data();
}

const uint8_t* CBitBuffer::GetData() const
{
    return m_bytes.empty() ? nullptr : m_bytes.data();
}

uint32_t CBitBuffer::GetLength() const
{
    return static_cast<uint32_t>(m_bytes.size());
}

uint32_t CBitBuffer::Clear()
{
    // Swapping with an empty temporary gives up the capacity too, which vector::clear would keep.
    std::vector<uint8_t>().swap(m_bytes);
    return 0;
}

uint32_t CBitBuffer::Append(const uint8_t* bytes, uint32_t n)
{
    if (bytes != nullptr && n != 0)
        m_bytes.insert(m_bytes.end(), bytes, bytes + n);
    return GetLength();
}

uint32_t CBitBuffer::Assign(const CBitBuffer& other)
{
    // With both the same buffer, Clear below would empty the source before it is copied.
    if (&other == this)
        return GetLength();
    Clear();
    m_bytes = other.m_bytes;
    return GetLength();
}

void CBitBuffer::Resize(uint32_t n)
{
    if (n == 0)
        Clear();
    else
        m_bytes.resize(n, 0);
}

uint32_t CBitBuffer::GetField(uint32_t offset, uint32_t count) const
{
    const std::optional<CBitField> field = MakeField(offset, count, m_bytes.size());
    return field ? field->Read(m_bytes.data()) : 0;
}

bool CBitBuffer::SetField(uint64_t value, uint32_t offset, uint32_t count)
{
    const std::optional<CBitField> field = MakeField(offset, count, m_bytes.size());
    if (!field)
        return false;
    field->Write(value, m_bytes.data());
    return true;
}

uint8_t* CBitBuffer::GetPointer(uint32_t offset)
{
    // An offset equal to the length passes and gives the one-past-the-end pointer, which must not
    // be dereferenced.
    if (offset > m_bytes.size() || m_bytes.empty())
        return nullptr;
    return m_bytes.data() + offset;
}
