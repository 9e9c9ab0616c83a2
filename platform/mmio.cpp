/*
 * Writes RIFF-style chunk files over a C stream. MmioCreateChunk writes a header with a
 * provisional size, MmioWrite adds the data, and MmioAscend measures the data and corrects the
 * size in the header. The caller's MmChunkInfo carries the data offset and the dirty flag between
 * those calls. Nested chunks must be ascended from the inside out, so that the outer size covers
 * the inner data and padding.
 */
#include "platform/mmio.h"

#include <cerrno>
#include <cstdio>
#include <new>

namespace plat
{

struct MmioFile
{
    std::FILE* stream = nullptr;
    bool writable = false;
};

namespace
{

// The largest value that fits the 32-bit size field; offsets are held to the same limit.
constexpr int64_t kMaxChunkSize = 0xFFFFFFFFll;

// Writes the low byte first whatever the machine's byte order: 0x01020304 becomes 04 03 02 01.
bool WriteLe32(std::FILE* f, uint32_t v)
{
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    return std::fwrite(b, 1, 4, f) == 4;
}

uint32_t OpenError(int err)
{
    switch (err)
    {
    case ENOENT:
    case ENOTDIR:
        return kMmioErrFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return kMmioErrAccessDenied;
    case ENOMEM:
        return kMmioErrOutOfMemory;
    default:
        return kMmioErrCannotOpen;
    }
}

} // namespace

HMmio MmioOpen(const char* name, uint32_t flags, uint32_t* error)
{
    auto fail = [error](uint32_t code) -> HMmio
    {
        if (error)
            *error = code;
        return nullptr;
    };
    if (!name || !*name)
        return fail(kMmioErrInvalidParam);
    // The low two bits hold the access mode; both set together is no valid mode.
    const uint32_t access = flags & 3u;
    if (access == 3u)
        return fail(kMmioErrInvalidParam);
    const bool create = (flags & kMmioCreate) != 0;
    // The "r" modes need an existing file and the "w" modes create or empty it. Without the create
    // flag, write access uses "r+b", which keeps the contents.
    const char* mode = nullptr;
    if (create)
        mode = access == kMmioReadWrite ? "w+b" : "wb";
    else
        mode = access == kMmioRead ? "rb" : "r+b";

    std::FILE* f = std::fopen(name, mode);
    if (!f)
        return fail(OpenError(errno));
    auto* h = new (std::nothrow) MmioFile;
    if (!h)
    {
        std::fclose(f);
        return fail(kMmioErrOutOfMemory);
    }
    h->stream = f;
    // Creating for "read" still truncates the file, as on Windows; only
    // write or read-write access makes it writable.
    h->writable = access != kMmioRead;
    if (error)
        *error = 0;
    return h;
}

int32_t MmioWrite(HMmio h, const void* data, int32_t bytes)
{
    if (!h || !h->writable || bytes < 0 || (!data && bytes > 0))
        return -1;
    if (bytes == 0)
        return 0;
    // The stream buffers, so a full count here does not prove the bytes reached the file; a late
    // error can show up in MmioClose.
    const size_t n = std::fwrite(data, 1, static_cast<size_t>(bytes), h->stream);
    if (n != static_cast<size_t>(bytes))
        return -1;
    return bytes;
}

int64_t MmioSeek(HMmio h, int64_t offset, int origin)
{
    if (!h)
        return -1;
    const int whence = origin == kSeekSet ? SEEK_SET : origin == kSeekCur ? SEEK_CUR
                       : origin == kSeekEnd                                 ? SEEK_END
                                                                           : -1;
    if (whence < 0)
        return -1;
    if (std::fseek(h->stream, static_cast<long>(offset), whence) != 0)
        return -1;
    return std::ftell(h->stream);
}

uint32_t MmioCreateChunk(HMmio h, MmChunkInfo* chunk, uint32_t flags)
{
    if (!h || !chunk)
        return kMmioErrInvalidParam;
    if (!h->writable)
        return kMmioErrCannotWrite;
    const long start = std::ftell(h->stream);
    if (start < 0)
        return kMmioErrCannotSeek;
    const bool form = (flags & (kMmioCreateRiff | kMmioCreateList)) != 0;
    if (flags & kMmioCreateRiff)
        chunk->ckid = MakeFourCC('R', 'I', 'F', 'F');
    else if (flags & kMmioCreateList)
        chunk->ckid = MakeFourCC('L', 'I', 'S', 'T');
    // The data starts after the 4-byte id and 4-byte size. For a chunk at 12 the size field is at
    // 16 and the data offset is 20; a RIFF or LIST form type sits at 20 and so counts towards the
    // size.
    const int64_t dataOffset = static_cast<int64_t>(start) + 8;
    if (dataOffset > kMaxChunkSize)
        return kMmioErrCannotWrite;
    if (!WriteLe32(h->stream, chunk->ckid) || !WriteLe32(h->stream, chunk->cksize))
        return kMmioErrCannotWrite;
    if (form && !WriteLe32(h->stream, chunk->fccType))
        return kMmioErrCannotWrite;
    chunk->dwDataOffset = static_cast<uint32_t>(dataOffset);
    chunk->dwFlags = kMmioDirty;
    return 0;
}

uint32_t MmioAscend(HMmio h, MmChunkInfo* chunk, uint32_t /*flags*/)
{
    if (!h || !chunk)
        return kMmioErrInvalidParam;
    if (chunk->dwFlags & kMmioDirty)
    {
        // The current position is taken as the end of the chunk, so the caller must stand at the
        // end of its data here.
        const long end = std::ftell(h->stream);
        if (end < 0)
            return kMmioErrCannotSeek;
        const int64_t size = static_cast<int64_t>(end) - chunk->dwDataOffset;
        if (size < 0 || size > kMaxChunkSize)
            return kMmioErrCannotWrite;
        if (static_cast<uint32_t>(size) != chunk->cksize)
        {
            // The size field lies just before the data. With data offset 20 and end 25, the size 5
            // is written at 16.
            if (std::fseek(h->stream, static_cast<long>(chunk->dwDataOffset) - 4, SEEK_SET) != 0)
                return kMmioErrCannotSeek;
            if (!WriteLe32(h->stream, static_cast<uint32_t>(size)))
                return kMmioErrCannotWrite;
            // Back to the end of the data, since the pad byte and the next chunk are written at
            // the current position.
            if (std::fseek(h->stream, end, SEEK_SET) != 0)
                return kMmioErrCannotSeek;
            chunk->cksize = static_cast<uint32_t>(size);
        }
        // Chunks start on even offsets. The pad byte is not counted in cksize: 5 bytes at 20 leave
        // the next chunk at 26.
        if (size & 1)
        {
            const uint8_t pad = 0;
            if (std::fwrite(&pad, 1, 1, h->stream) != 1)
                return kMmioErrCannotWrite;
        }
        chunk->dwFlags &= ~kMmioDirty;
        return 0;
    }
    // A chunk that is not dirty is only skipped, pad byte included: 20 + 5 + 1 = 26.
    const int64_t past = static_cast<int64_t>(chunk->dwDataOffset) + chunk->cksize + (chunk->cksize & 1);
    if (std::fseek(h->stream, static_cast<long>(past), SEEK_SET) != 0)
        return kMmioErrCannotSeek;
    return 0;
}

uint32_t MmioClose(HMmio h, uint32_t /*flags*/)
{
    if (!h)
        return kMmioErrInvalidParam;
    // Flushing separately tells lost data from a failed close. Both steps run and the handle is
    // freed whatever they return, so it must not be used again.
    const bool flushed = std::fflush(h->stream) == 0;
    const bool closed = std::fclose(h->stream) == 0;
    delete h;
    if (!flushed)
        return kMmioErrCannotWrite;
    return closed ? 0 : kMmioErrCannotClose;
}

} // namespace plat
