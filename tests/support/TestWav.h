#pragma once
// Writes small RIFF WAVE files for tests of the wave input.
#include <cstdint>
#include <string>
#include <vector>

namespace testwav
{

// 16-bit PCM, samples interleaved frame by frame. Returns false on an I/O error.
bool WritePcm16(const std::string& path, uint16_t channels, uint32_t rate,
                const std::vector<int16_t>& samples);

// `count` samples of xorshift noise from `seed` (not 0): every value is
// likely, so a recording of them shows any byte that goes astray.
std::vector<int16_t> NoiseSamples(size_t count, uint32_t seed);

// The bytes of a WAV file made of the given chunks after "RIFF", size, "WAVE".
struct Chunk
{
    std::string id; // four characters
    std::vector<uint8_t> body;
    uint32_t declaredSize = 0xFFFFFFFFu; // the body's size unless set
};
std::vector<uint8_t> Build(const std::vector<Chunk>& chunks);
std::vector<uint8_t> FormatBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits);
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace testwav
