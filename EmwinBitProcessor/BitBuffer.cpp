#include "EmwinBitProcessor/BitBuffer.h"

#include "EmwinBitProcessor/BitField.h"

namespace
{

// The field [offset, offset + count) as a CBitField, or false when the
// arithmetic would leave 32 bits (count 0 never forms a field).
bool MakeField(uint32_t offset, uint32_t count, uint32_t& last)
{
    if (count == 0 || count > 32 || offset > UINT32_MAX - (count - 1))
        return false;
    last = offset + count - 1;
    return true;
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
    uint32_t last = 0;
    if (!MakeField(offset, count, last))
        return 0;
    const CBitField field(offset, last);
    if (!field.Fits(m_bytes.size()))
        return 0;
    return field.Read(m_bytes.data());
}

bool CBitBuffer::SetField(uint64_t value, uint32_t offset, uint32_t count)
{
    uint32_t last = 0;
    if (!MakeField(offset, count, last))
        return false;
    const CBitField field(offset, last);
    if (!field.Fits(m_bytes.size()))
        return false;
    field.Write(value, m_bytes.data());
    return true;
}

uint8_t* CBitBuffer::GetPointer(uint32_t offset)
{
    if (offset > m_bytes.size() || m_bytes.empty())
        return nullptr;
    return m_bytes.data() + offset;
}
