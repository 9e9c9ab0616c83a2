#pragma once
// One key below HKEY_LOCAL_MACHINE, opened with full access, with typed reads
// and writes of its values. Every operation returns the registry's status
// unchanged (0 success; see platform/registry.h for the others), so a caller
// can OR the results of a series of calls and test the sum once.
//
// Reads never change their target unless they succeed, and succeed only for a
// value of exactly the target's size (4 bytes for a DWORD or word, 8 for a
// double); the value's registry type is not checked. A string read always
// leaves a NUL-terminated text in the buffer.
#include "platform/registry.h"

#include <cstdint>

class CRegistryKey
{
public:
    static constexpr uint32_t kPathSize = 256; // bytes of the path, NUL included

    CRegistryKey();
    virtual ~CRegistryKey();
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // Keeps at most 255 characters of path (null: empty). Returns 0.
    int32_t SetPath(const char* path);
    const char* GetPath() const { return m_szPath; }
    void SetCreateFlag(bool create) { m_bCreate = create; }

    // Closes any open key, then opens the path; with the create flag set a
    // missing key is created (with the keys above it).
    int32_t Open();
    // Opens or creates path without storing it; the stored path stays.
    int32_t OpenOrCreate(const char* path);
    void Close();
    bool IsOpen() const { return m_hKey != nullptr; }

    int32_t GetDword(const char* name, uint32_t& value);
    // A 4-byte value whose low 16 bits are kept.
    int32_t GetWord(const char* name, uint16_t& value);
    int32_t GetDouble(const char* name, double& value);
    // size: the buffer's size in bytes; on return the bytes stored (NUL
    // included), or on kErrorMoreData the size the value needs.
    int32_t GetString(const char* name, char* buffer, uint32_t& size);

    int32_t SetDword(const char* name, uint32_t value);
    // REG_DWORD holding value modulo 65536; 8-bit fields go through it too.
    int32_t SetWord(const char* name, uint32_t value);
    // REG_BINARY of the double's 8 bytes.
    int32_t SetDouble(const char* name, double value);
    // REG_SZ of the text and its NUL.
    int32_t SetString(const char* name, const char* text);

protected:
    bool m_bCreate;
    plat::RegHandle m_hKey;
    char m_szPath[kPathSize];
};
