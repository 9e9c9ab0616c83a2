/*
 * Makes test symbols from bytes in three steps, each taking the previous one's output: FrameAsync,
 * FskScramble, then FskSoft.
 */
#include "tests/support/FskTransmitter.h"

namespace testtx
{

std::vector<uint8_t> FrameAsync(std::span<const uint8_t> bytes, unsigned stopBits,
                                unsigned idleBits)
{
    std::vector<uint8_t> bits(idleBits, 1);
    for (uint8_t c : bytes)
    {
        bits.push_back(0);
        for (unsigned b = 0; b < 8; ++b)
            bits.push_back(static_cast<uint8_t>((c >> b) & 1));
        bits.insert(bits.end(), stopBits, 1);
    }
    return bits;
}

std::vector<uint8_t> FskScramble(std::span<const uint8_t> bits)
{
    std::vector<uint8_t> line(bits.size());
    for (size_t i = 0; i < bits.size(); ++i)
    {
        const uint8_t back3 = i >= 3 ? line[i - 3] : 0;
        const uint8_t back20 = i >= 20 ? line[i - 20] : 0;
        // Feeds back line bits already written, so the loop must run forwards. Data bits 0 0 0 0
        // give line bits 1 1 1 0: the fourth is 1 ^ 0 ^ line[0].
        line[i] = static_cast<uint8_t>(1 ^ (bits[i] & 1) ^ back3 ^ back20);
    }
    return line;
}

std::vector<uint8_t> FskSoft(std::span<const uint8_t> lineBits)
{
    std::vector<uint8_t> soft(lineBits.size());
    for (size_t i = 0; i < lineBits.size(); ++i)
        soft[i] = (lineBits[i] & 1) ? 0 : 255;
    return soft;
}

} // namespace testtx
