#pragma once
// Stand-in for the Windows multimedia file I/O calls that write RIFF files
// (mmioOpen, mmioWrite, mmioSeek, mmioCreateChunk, mmioAscend, mmioClose).
//
// A handle is a buffered C stream over an ordinary file. Supported: create
// (truncating) for writing or reading and writing, open an existing file for
// reading or writing, write at the current position, create "RIFF"/"LIST"
// and plain chunks, ascend out of a chunk that was created (its size is
// patched, an odd chunk is padded to even). Differences from Windows: no
// reading API, no descending, no memory files, no custom I/O procedures, no
// MMIOINFO; kMmioAllocBuf is accepted (every handle is buffered); a failed
// open gives a null handle and an optional error code.
// A chunk never grows beyond the 32-bit size field: ascending out of one
// that would fails with kMmioErrCannotWrite and leaves the size unpatched.
#include "platform/wave_format.h"

#include <cstdint>

namespace plat
{

// mmioOpen flags (values as on Windows).
constexpr uint32_t kMmioRead = 0x00000000;      // MMIO_READ
constexpr uint32_t kMmioWrite = 0x00000001;     // MMIO_WRITE
constexpr uint32_t kMmioReadWrite = 0x00000002; // MMIO_READWRITE
constexpr uint32_t kMmioCreate = 0x00001000;    // MMIO_CREATE
constexpr uint32_t kMmioAllocBuf = 0x00010000;  // MMIO_ALLOCBUF

// mmioCreateChunk flags.
constexpr uint32_t kMmioCreateRiff = 0x0020; // MMIO_CREATERIFF
constexpr uint32_t kMmioCreateList = 0x0040; // MMIO_CREATELIST

// MMCKINFO.dwFlags: set on a chunk created here whose size is not final.
constexpr uint32_t kMmioDirty = 0x10000000; // MMIO_DIRTY

// Result codes (0 is success).
constexpr uint32_t kMmioErrFileNotFound = 257; // MMIOERR_FILENOTFOUND
constexpr uint32_t kMmioErrOutOfMemory = 258;  // MMIOERR_OUTOFMEMORY
constexpr uint32_t kMmioErrCannotOpen = 259;   // MMIOERR_CANNOTOPEN
constexpr uint32_t kMmioErrCannotClose = 260;  // MMIOERR_CANNOTCLOSE
constexpr uint32_t kMmioErrCannotWrite = 262;  // MMIOERR_CANNOTWRITE
constexpr uint32_t kMmioErrCannotSeek = 263;   // MMIOERR_CANNOTSEEK
constexpr uint32_t kMmioErrAccessDenied = 268; // MMIOERR_ACCESSDENIED
constexpr uint32_t kMmioErrInvalidParam = 11;  // MMSYSERR_INVALPARAM

// mmioSeek origins.
constexpr int kSeekSet = 0;
constexpr int kSeekCur = 1;
constexpr int kSeekEnd = 2;

using FourCC = uint32_t;

// mmioFOURCC: the first character is the lowest byte, as stored in the file.
constexpr FourCC MakeFourCC(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// MMCKINFO.
struct MmChunkInfo
{
    FourCC ckid = 0;          // chunk id
    uint32_t cksize = 0;      // bytes of data (form type included for RIFF/LIST)
    FourCC fccType = 0;       // form or list type of a RIFF/LIST chunk
    uint32_t dwDataOffset = 0; // file offset of the chunk's data
    uint32_t dwFlags = 0;
};

// The 16-byte PCM format block of a "fmt " chunk (PCMWAVEFORMAT),
// little-endian in the file.
struct PcmWaveFormat
{
    uint16_t wFormatTag = 0; // 1 = PCM
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
};
static_assert(sizeof(PcmWaveFormat) == 16);

struct MmioFile;
using HMmio = MmioFile*;

// Opens name with the flags above. Returns null on failure; *error (when
// given) receives the reason.
HMmio MmioOpen(const char* name, uint32_t flags, uint32_t* error = nullptr);

// Writes bytes at the current position. Returns the count written or -1.
int32_t MmioWrite(HMmio h, const void* data, int32_t bytes);

// Moves the position; returns the new offset or -1.
int64_t MmioSeek(HMmio h, int64_t offset, int origin);

// Writes a chunk header at the current position (with kMmioCreateRiff or
// kMmioCreateList the form type follows it) and leaves the position at the
// start of the chunk's data. Fills dwDataOffset and marks the chunk dirty.
uint32_t MmioCreateChunk(HMmio h, MmChunkInfo* chunk, uint32_t flags);

// Leaves a chunk: for a dirty chunk the size is taken from the current
// position, written into its header when it changed, and an odd size is
// padded with one zero byte; the position ends just past the chunk.
uint32_t MmioAscend(HMmio h, MmChunkInfo* chunk, uint32_t flags);

// Flushes and closes; the handle is gone whatever the result.
uint32_t MmioClose(HMmio h, uint32_t flags);

} // namespace plat
