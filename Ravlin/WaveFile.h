#pragma once
// Writer of 16-bit PCM WAV files (the debug dump files): a RIFF "WAVE" form
// with a 16-byte "fmt " chunk and a "data" chunk whose sizes are filled in
// when the file is closed.
#include "platform/mmio.h"

#include <cstdint>

class CWaveFile
{
public:
    static constexpr uint32_t kModeWrite = 0; // create or truncate
    static constexpr uint32_t kModeRead = 1;

    CWaveFile();
    virtual ~CWaveFile();
    CWaveFile(const CWaveFile&) = delete;
    CWaveFile& operator=(const CWaveFile&) = delete;

    void SetFormat(const plat::PcmWaveFormat& format) { m_format = format; }
    void GetFormat(plat::PcmWaveFormat& format) const { format = m_format; }

    // Only while no file is open and the format is PCM; average bytes per
    // second follow from bits, channels and rate.
    bool SetSampleRate(uint32_t rate);

    // 0 on success, 1 when no file handle was obtained. A file already open
    // is closed first (its sizes are completed). Other modes change nothing
    // and report whether a file is held.
    uint32_t Open(const char* name, uint32_t mode);

    // RIFF, "fmt " and the start of the "data" chunk; sets the header flag
    // once the "data" chunk exists.
    void WriteHeader();

    // Appends sample bytes to the "data" chunk, writing the header first.
    // Skipped without a file, after a header that could not be written, and
    // for bytes that would take the file past the 4 GiB the RIFF sizes can
    // describe.
    void Write(const void* data, uint32_t bytes);

    // Completes the chunk sizes and closes. 0 on success (also when nothing
    // was written), otherwise the failing multimedia result.
    uint32_t Close();

    bool IsOpen() const { return m_file != nullptr; }
    bool HeaderWritten() const { return m_headerWritten != 0; }

private:
    plat::PcmWaveFormat m_format;
    plat::MmChunkInfo m_riff;
    plat::MmChunkInfo m_chunk;
    plat::HMmio m_file = nullptr;
    uint8_t m_headerWritten = 0;
    bool m_headerFailed = false;
    uint64_t m_dataBytes = 0;
};
