#pragma once
// Stand-in for the part of the Windows registry the system uses: keys below
// HKEY_LOCAL_MACHINE opened with full access (RegOpenKeyEx, RegCreateKeyEx,
// RegCloseKey) and values of any type read and written by size
// (RegQueryValueEx, RegSetValueEx).
//
// Where it lives: one text file in the style of a registry export,
//
//     REGEDIT4
//
//     [HKEY_LOCAL_MACHINE\SOFTWARE\Tarvel Systems\EMWIN\1.1.002\Bit Processor]
//     "Format"=dword:00000001
//     "Server Host IP"="0.0.0.0"
//     "ResamplerCutoff"=hex:00,00,00,00,00,00,d0,3f
//
// at the path in the environment variable EMWIN_REGISTRY, or
// /var/lib/emwin/registry.reg when that is unset or empty. The file and its
// folder are created by the first write. A missing file is an empty store.
//
// Sharing: the services and the applet are separate processes. A handle
// remembers only its key's path, so every read sees the file as it is now.
// Every write is a read-modify-write of the whole file under an exclusive
// flock on "<file>.lock", written to "<file>.tmp", flushed and renamed over
// the file: a reader never sees a torn file and two writers never lose each
// other's values. Readers take no lock.
//
// A file that cannot be parsed fails every call (kErrorBadDb) with a text
// naming the file and the line, printed once to standard error and kept for
// RegLastErrorText; it is never rewritten, so nothing in it is lost.
//
// Differences from Windows: only HKEY_LOCAL_MACHINE, deletion and
// enumeration of whole keys only (for the service database), no security, no
// notifications. Names compare case-insensitively
// in ASCII and keep the case they were first written with. Empty path
// components ("\FSK Symbol Track", "A\\B") are skipped. A failed read leaves
// the caller's buffer unchanged (Windows leaves it undefined), and a REG_SZ
// read always yields a NUL-terminated string (the NUL is added when the stored
// data lacks it). A key path is at most 255 characters (as much as the key
// wrapper can name) and the file at most 1 MiB; beyond that a file counts as
// one that cannot be parsed, and a write that would make the file larger is
// refused (kErrorAccessDenied) with the file left as it was.
#include <cstdint>
#include <string>
#include <vector>

namespace plat
{

using RegStatus = int32_t; // LSTATUS

constexpr RegStatus kErrorSuccess = 0;           // ERROR_SUCCESS
constexpr RegStatus kErrorFileNotFound = 2;      // ERROR_FILE_NOT_FOUND: no such key or value
constexpr RegStatus kErrorAccessDenied = 5;      // ERROR_ACCESS_DENIED: the store cannot be written
constexpr RegStatus kErrorInvalidHandle = 6;     // ERROR_INVALID_HANDLE: key not open
constexpr RegStatus kErrorInvalidData = 13;      // ERROR_INVALID_DATA
constexpr RegStatus kErrorInvalidParameter = 87; // ERROR_INVALID_PARAMETER
constexpr RegStatus kErrorMoreData = 234;        // ERROR_MORE_DATA: value larger than the buffer
constexpr RegStatus kErrorBadDb = 1009;          // ERROR_BADDB: the file cannot be parsed
constexpr RegStatus kErrorKeyDeleted = 1018;     // ERROR_KEY_DELETED: key gone from the file

constexpr uint32_t kRegSz = 1;     // REG_SZ
constexpr uint32_t kRegBinary = 3; // REG_BINARY
constexpr uint32_t kRegDword = 4;  // REG_DWORD

struct RegKey;
using RegHandle = RegKey*; // HKEY; null is never a valid key

// The file behind the store: EMWIN_REGISTRY, or the default path.
std::string RegistryFilePath();

// RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, key). An empty
// path is HKEY_LOCAL_MACHINE itself. kErrorFileNotFound when the key does not
// exist; *key is set only on success.
RegStatus RegOpenKey(const char* path, RegHandle* key);

// RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, ..., KEY_ALL_ACCESS, key): opens the
// key, creating it and any missing key above it. Key names with control
// characters and paths over 255 characters are refused (kErrorInvalidParameter).
RegStatus RegCreateKey(const char* path, RegHandle* key);

// RegCloseKey. kErrorInvalidHandle for a handle that is not open.
RegStatus RegCloseKey(RegHandle key);

// RegQueryValueEx(key, name, 0, type, data, size). name null or "" is the
// key's default value. *size is the buffer size in bytes on entry and the
// value's size on return (on kErrorMoreData: the size needed). data null
// asks for the size only. type may be null.
RegStatus RegQueryValue(RegHandle key, const char* name, uint32_t* type, void* data,
                        uint32_t* size);

// RegSetValueEx(key, name, 0, type, data, size): stores the bytes as given
// (for REG_SZ the caller includes the NUL). Value names with line breaks are
// refused (kErrorInvalidParameter).
RegStatus RegSetValue(RegHandle key, const char* name, uint32_t type, const void* data,
                      uint32_t size);

// RegDeleteTree(HKEY_LOCAL_MACHINE, path): removes the key with its values
// and every key below it. kErrorFileNotFound when there is no such key;
// HKEY_LOCAL_MACHINE itself cannot be removed (kErrorInvalidParameter).
RegStatus RegDeleteTree(const char* path);

// RegEnumKeyEx over the key at path: the names of its direct subkeys as first
// written, in case-insensitive order. kErrorFileNotFound when there is no
// such key.
RegStatus RegEnumSubKeys(const char* path, std::vector<std::string>* names);

// The text of the last failure on this thread that had one (a parse error,
// a file that cannot be read or written); empty when there was none.
std::string RegLastErrorText();

} // namespace plat
