/*
 * Builds wave files in memory, byte by byte, and writes them in one go. WritePcm16 turns samples
 * into a data chunk, FormatBody supplies the format chunk, Build wraps both in the RIFF header and
 * WriteBytes stores the result.
 */
#include "tests/support/TestWav.h"

#include <cstdio>

namespace testwav
{

namespace
{

void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
    {
        // Lowest byte first, whatever the host's byte order: 0x11223344 is stored as 44 33 22 11.
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    }
}

void Put16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}

} // namespace

std::vector<uint8_t> FormatBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    std::vector<uint8_t> b;
    // Bytes per frame: 2 channels of 16 bits give 4, and at 48000 frames a second the byte rate
    // below is 192000.
    uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    Put16(b, tag);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, rate * align);
    Put16(b, align);
    Put16(b, bits);
    return b;
}

std::vector<uint8_t> Build(const std::vector<Chunk>& chunks)
{
    std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
    for (const Chunk& c : chunks)
    {
        body.insert(body.end(), c.id.begin(), c.id.end());
        // A size set by the test goes into the header unchecked while the whole body is still
        // written, so the two can disagree on purpose.
        Put32(body, c.declaredSize != 0xFFFFFFFFu ? c.declaredSize
                                                  : static_cast<uint32_t>(c.body.size()));
        body.insert(body.end(), c.body.begin(), c.body.end());
        // Chunks start at even offsets. The pad byte is not part of the chunk's own size, but it
        // does count in the RIFF size below.
        if (c.body.size() % 2 != 0)
        {
            body.push_back(0);
        }
    }
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
    Put32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
    {
        return false;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; it also reports
    // errors that appear only when buffered bytes are flushed.
    return std::fclose(f) == 0 && ok;
}

std::vector<int16_t> NoiseSamples(size_t count, uint32_t seed)
{
    std::vector<int16_t> samples(count);
    uint32_t x = seed;
    for (int16_t& v : samples)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = static_cast<int16_t>(x);
    }
    return samples;
}

bool WritePcm16(const std::string& path, uint16_t channels, uint32_t rate,
                const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> data;
    for (int16_t s : samples)
    {
        Put16(data, static_cast<uint16_t>(s));
    }
    return WriteBytes(path, Build({{"fmt ", FormatBody(1, channels, rate, 16)}, {"data", data}}));
}

} // namespace testwav
