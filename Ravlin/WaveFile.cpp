#include "Ravlin/WaveFile.h"

#include <algorithm>
#include <bit>

// The format block goes to the file as it lies in memory.
static_assert(std::endian::native == std::endian::little);

namespace
{

// RIFF size = 4 ("WAVE") + 24 ("fmt " chunk) + 8 ("data" header) + data,
// plus a pad byte for odd data; it must fit 32 bits.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36 - 1;

} // namespace

CWaveFile::CWaveFile()
{
    m_format.wFormatTag = plat::kWaveFormatPcm;
    m_format.nChannels = 1;
    m_format.nSamplesPerSec = 44100;
    m_format.nAvgBytesPerSec = 88200;
    m_format.nBlockAlign = 2;
    m_format.wBitsPerSample = 16;
}

CWaveFile::~CWaveFile()
{
    if (m_file)
        Close();
}

bool CWaveFile::SetSampleRate(uint32_t rate)
{
    if (m_file || m_format.wFormatTag != plat::kWaveFormatPcm)
        return false;
    const uint64_t perSecond =
        (uint64_t{m_format.wBitsPerSample} * m_format.nChannels * rate) >> 3;
    if (perSecond > 0xFFFFFFFFull)
        return false;
    m_format.nSamplesPerSec = rate;
    m_format.nAvgBytesPerSec = static_cast<uint32_t>(perSecond);
    return true;
}

uint32_t CWaveFile::Open(const char* name, uint32_t mode)
{
    if (mode != kModeWrite && mode != kModeRead)
        return m_file ? 0 : 1;
    // Opening over a held file would leak its handle and truncate the file
    // under it; finish that file first.
    if (m_file)
        Close();
    const uint32_t flags = mode == kModeWrite
                               ? plat::kMmioCreate | plat::kMmioWrite | plat::kMmioAllocBuf
                               : plat::kMmioRead | plat::kMmioAllocBuf;
    m_file = plat::MmioOpen(name, flags);
    m_headerWritten = 0;
    m_headerFailed = false;
    m_dataBytes = 0;
    m_riff = {};
    m_chunk = {};
    return m_file ? 0 : 1;
}

void CWaveFile::WriteHeader()
{
    m_riff = {};
    m_riff.fccType = plat::MakeFourCC('W', 'A', 'V', 'E');
    if (plat::MmioCreateChunk(m_file, &m_riff, plat::kMmioCreateRiff) != 0)
        return;
    m_chunk = {};
    m_chunk.ckid = plat::MakeFourCC('f', 'm', 't', ' ');
    m_chunk.cksize = sizeof(m_format);
    if (plat::MmioCreateChunk(m_file, &m_chunk, 0) != 0)
        return;
    if (plat::MmioWrite(m_file, &m_format, sizeof(m_format)) != sizeof(m_format))
        return;
    if (plat::MmioAscend(m_file, &m_chunk, 0) != 0)
        return;
    m_chunk = {};
    m_chunk.ckid = plat::MakeFourCC('d', 'a', 't', 'a');
    if (plat::MmioCreateChunk(m_file, &m_chunk, 0) != 0)
        return;
    m_headerWritten = 1;
}

void CWaveFile::Write(const void* data, uint32_t bytes)
{
    if (!m_file || m_headerFailed)
        return;
    if (!m_headerWritten)
    {
        WriteHeader();
        // Samples written without a header would land at the start of the
        // file and leave no valid WAV file; drop them instead.
        if (!m_headerWritten)
        {
            m_headerFailed = true;
            return;
        }
    }
    if (!data || bytes == 0 || m_dataBytes + bytes > kMaxDataBytes)
        return;
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t left = bytes;
    while (left > 0)
    {
        const int32_t part = static_cast<int32_t>(std::min<uint32_t>(left, 1u << 30));
        const int32_t done = plat::MmioWrite(m_file, p, part);
        if (done <= 0)
            return;
        m_dataBytes += static_cast<uint32_t>(done);
        p += done;
        left -= static_cast<uint32_t>(done);
    }
}

uint32_t CWaveFile::Close()
{
    uint32_t result = 0;
    if (m_file)
    {
        if (m_headerWritten)
        {
            const uint32_t data = plat::MmioAscend(m_file, &m_chunk, 0);
            result = plat::MmioAscend(m_file, &m_riff, 0);
            if (result == 0)
                result = data;
        }
        else if (m_headerFailed)
        {
            result = plat::kMmioErrCannotWrite;
        }
        const uint32_t closed = plat::MmioClose(m_file, 0);
        if (result == 0)
            result = closed;
    }
    m_file = nullptr;
    m_headerWritten = 0;
    m_headerFailed = false;
    m_dataBytes = 0;
    return result;
}
