/*
 * Stores and fetches typed values under one registry key through a handle the object owns. SetPath
 * and the create flag only prepare for Open; either Open or OpenOrCreate has to succeed before
 * values can be read or written. Numeric reads share ReadExact, which checks the size, while
 * GetString deals with variable lengths itself. Both read into temporary storage and copy to the
 * caller only on success. The destructor closes the handle.
 */
#include "source/RegistryKey.h"

#include <cstring>
#include <vector>

namespace
{

// Reads a value of exactly size bytes into target; anything else fails and
// leaves target as it was.
int32_t ReadExact(plat::RegHandle key, const char* name, void* target, uint32_t size)
{
    // Eight bytes fit the largest type read here, a double; a larger target would need a larger
    // array, as size is passed on as its capacity.
    uint8_t temp[8] = {};
    uint32_t got = size;
    const int32_t status = plat::RegQueryValue(key, name, nullptr, temp, &got);
    if (status != plat::kErrorSuccess)
    {
        return status;
    }
    if (got != size)
    {
        return plat::kErrorInvalidData;
    }
    std::memcpy(target, temp, size);
    return plat::kErrorSuccess;
}

} // namespace

CRegistryKey::CRegistryKey() : m_bCreate(false), m_hKey(nullptr), m_szPath{} {}

CRegistryKey::~CRegistryKey()
{
    Close();
}

int32_t CRegistryKey::SetPath(const char* path)
{
    std::memset(m_szPath, 0, sizeof m_szPath);
    if (path != nullptr)
    {
        // Copying at most 255 characters over the zeroed array keeps the last byte 0, so the path
        // is terminated even when it is cut.
        std::strncpy(m_szPath, path, kPathSize - 1);
    }
    return plat::kErrorSuccess;
}

int32_t CRegistryKey::Open()
{
    Close();
    int32_t status = plat::RegOpenKey(m_szPath, &m_hKey);
    // With the flag set, any failed open leads here, not only a missing key, and the status of the
    // create replaces that of the open.
    if (status != plat::kErrorSuccess && m_bCreate)
    {
        status = plat::RegCreateKey(m_szPath, &m_hKey);
    }
    if (status != plat::kErrorSuccess)
    {
        m_hKey = nullptr;
    }
    return status;
}

int32_t CRegistryKey::OpenOrCreate(const char* path)
{
    Close();
    const int32_t status = plat::RegCreateKey(path != nullptr ? path : "", &m_hKey);
    if (status != plat::kErrorSuccess)
    {
        m_hKey = nullptr;
    }
    return status;
}

void CRegistryKey::Close()
{
    if (m_hKey != nullptr)
    {
        plat::RegCloseKey(m_hKey);
        m_hKey = nullptr;
    }
}

int32_t CRegistryKey::GetDword(const char* name, uint32_t& value)
{
    return ReadExact(m_hKey, name, &value, sizeof value);
}

int32_t CRegistryKey::GetWord(const char* name, uint16_t& value)
{
    // A failed read keeps the caller's value, so a field keeps its default
    // like every other kind of field does.
    uint32_t temp = 0;
    const int32_t status = ReadExact(m_hKey, name, &temp, sizeof temp);
    if (status == plat::kErrorSuccess)
    {
        value = static_cast<uint16_t>(temp);
    }
    return status;
}

int32_t CRegistryKey::GetDouble(const char* name, double& value)
{
    return ReadExact(m_hKey, name, &value, sizeof value);
}

int32_t CRegistryKey::GetString(const char* name, char* buffer, uint32_t& size)
{
    if (buffer == nullptr || size == 0)
    {
        return plat::kErrorInvalidParameter;
    }
    // Read beside the buffer: on failure, or for a value of another type that
    // holds no NUL and fills the whole buffer, the buffer stays as it was.
    std::vector<char> temp(size);
    uint32_t got = size;
    const int32_t status = plat::RegQueryValue(m_hKey, name, nullptr, temp.data(), &got);
    if (status != plat::kErrorSuccess)
    {
        if (status == plat::kErrorMoreData)
        {
            size = got;
        }
        return status;
    }
    // A stored string may lack its NUL. With a 4-byte buffer, 3 such bytes get one added and size
    // becomes 4; 4 such bytes leave no room, so size becomes 5 and the caller has to retry with
    // that much. A value of no bytes comes back as a single NUL.
    if (std::memchr(temp.data(), 0, got) == nullptr)
    {
        if (got == size)
        {
            size = got + 1;
            return plat::kErrorMoreData;
        }
        temp[got++] = '\0';
    }
    std::memcpy(buffer, temp.data(), got);
    size = got;
    return plat::kErrorSuccess;
}

int32_t CRegistryKey::SetDword(const char* name, uint32_t value)
{
    return plat::RegSetValue(m_hKey, name, plat::kRegDword, &value, sizeof value);
}

int32_t CRegistryKey::SetWord(const char* name, uint32_t value)
{
    // 0x12345 is stored as 0x2345, the same low 16 bits that GetWord keeps.
    return SetDword(name, value & 0xFFFFu);
}

int32_t CRegistryKey::SetDouble(const char* name, double value)
{
    return plat::RegSetValue(m_hKey, name, plat::kRegBinary, &value, sizeof value);
}

int32_t CRegistryKey::SetString(const char* name, const char* text)
{
    if (text == nullptr)
    {
        // Null is stored as the empty text, which still writes one byte, the NUL.
        text = "";
    }
    return plat::RegSetValue(m_hKey, name, plat::kRegSz, text,
                             static_cast<uint32_t>(std::strlen(text) + 1));
}
