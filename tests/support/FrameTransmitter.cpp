/*
 * Builds single frames as a sender would and damages them in controlled ways. A header and data
 * field become a transfer frame, which is split over interleaved Reed-Solomon codewords,
 * randomised if asked, and put behind four fixed leading bytes. The other functions supply
 * repeatable random data, symbol errors, bit shifts and inversions for a finished frame. Functions
 * that take a generator advance the caller's, so the order of calls affects the result.
 */
#include "tests/support/FrameTransmitter.h"

#include <algorithm>
#include <stdexcept>

#ifdef EMWIN_HAVE_LIBFEC
#include "tests/support/Libfec.h"
#endif

namespace testtx
{

std::vector<uint8_t> BuildTransferFrame(const AosHeader& h, std::span<const uint8_t> data)
{
    std::vector<uint8_t> tf(kTransferFrameBytes, 0);
    // The spacecraft number straddles two bytes: version 1, spacecraft 7 and channel 5 give 0x41
    // 0xC5.
    tf[0] = static_cast<uint8_t>(((h.version & 3u) << 6) | (h.spacecraft >> 2));
    tf[1] = static_cast<uint8_t>(((h.spacecraft & 3u) << 6) | (h.virtualChannel & 0x3Fu));
    // Only the low 24 bits of the counter are sent.
    tf[2] = static_cast<uint8_t>(h.counter >> 16);
    tf[3] = static_cast<uint8_t>(h.counter >> 8);
    tf[4] = static_cast<uint8_t>(h.counter);
    tf[5] = h.signalling;
    // Two spare bits, then the 14-bit bitstream data pointer.
    tf[6] = static_cast<uint8_t>((h.dataPointer >> 8) & 0x3Fu);
    tf[7] = static_cast<uint8_t>(h.dataPointer);
    // Longer data is cut off, and shorter data leaves zeros behind it.
    std::copy_n(data.begin(), std::min(data.size(), kDataFieldBytes), tf.begin() + 8);
    return tf;
}

std::vector<uint8_t> EncodeCodeBlock(std::span<const uint8_t> transferFrame)
{
    if (transferFrame.size() != kTransferFrameBytes)
        throw std::invalid_argument("a transfer frame is 892 bytes");
#ifdef EMWIN_HAVE_LIBFEC
    // Codeword i takes every kInterleave-th byte starting at i, and its parity goes back in the
    // same pattern, so a burst of errors is shared among the codewords.
    std::vector<uint8_t> block(kInterleave * kSymbolsPerCodeword);
    for (unsigned i = 0; i < kInterleave; ++i)
    {
        unsigned char cw[kSymbolsPerCodeword];
        for (unsigned j = 0; j < kDataSymbols; ++j)
            cw[j] = transferFrame[i + kInterleave * j];
        encode_rs_ccsds(cw, cw + kDataSymbols, 0);
        for (unsigned j = 0; j < kSymbolsPerCodeword; ++j)
            block[i + kInterleave * j] = cw[j];
    }
    return block;
#else
    // Without the library BuildFrame throws too, as it always comes through here.
    throw std::runtime_error("the frame transmitter needs libfec");
#endif
}

void Randomize(std::span<uint8_t> bytes)
{
    // Bit recurrence of h(x) = x^8 + x^7 + x^5 + x^3 + 1 with the first
    // eight sequence bits all ones: s[k+8] = s[k+7] ^ s[k+5] ^ s[k+3] ^ s[k].
    uint8_t s[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // k runs on across bytes, so the sequence restarts only with a new call. The first byte is
    // XORed with 0xFF, and a second call over the same span restores it.
    size_t k = 0;
    for (uint8_t& byte : bytes)
    {
        uint8_t v = 0;
        for (int b = 0; b < 8; ++b, ++k)
        {
            const uint8_t bit = s[k % 8];
            v = static_cast<uint8_t>((v << 1) | bit);
            // s[k+8] replaces s[k] in the ring.
            s[k % 8] = static_cast<uint8_t>(s[(k + 7) % 8] ^ s[(k + 5) % 8] ^ s[(k + 3) % 8] ^ bit);
        }
        byte ^= v;
    }
}

std::vector<uint8_t> BuildFrame(const AosHeader& header, std::span<const uint8_t> data,
                                bool randomize)
{
    std::vector<uint8_t> frame = {0x1A, 0xCF, 0xFC, 0x1D};
    std::vector<uint8_t> block = EncodeCodeBlock(BuildTransferFrame(header, data));
    if (randomize)
        Randomize(block);
    frame.insert(frame.end(), block.begin(), block.end());
    return frame;
}

std::vector<uint8_t> RandomBytes(size_t n, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

std::vector<unsigned> RandomPositions(unsigned count, std::mt19937_64& rng)
{
    std::vector<unsigned> all(kSymbolsPerCodeword);
    for (unsigned i = 0; i < all.size(); ++i)
        all[i] = i;
    // Shuffling the full list and cutting it gives distinct positions; a count above the codeword
    // length gives all of them.
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(std::min<size_t>(count, all.size()));
    return all;
}

void InjectSymbolErrors(std::span<uint8_t> frame, unsigned codeword,
                        std::span<const unsigned> symbols, std::mt19937_64& rng)
{
    // Zero is left out because XOR with it would leave the symbol intact.
    std::uniform_int_distribution<int> value(1, 255);
    for (unsigned j : symbols)
        frame[SymbolIndex(codeword, j)] ^= static_cast<uint8_t>(value(rng));
}

std::vector<uint8_t> DelayBits(std::span<const uint8_t> bytes, unsigned bitOffset, bool fill)
{
    if (bitOffset == 0)
        return {bytes.begin(), bytes.end()};
    const unsigned fillBits = fill ? 0xFFu : 0u;
    // bitOffset must be 1 to 7 here. With offset 4 and zero fill, 0xAB 0xCD becomes 0x0A 0xBC
    // 0xD0, one byte longer than the input.
    std::vector<uint8_t> out(bytes.size() + 1);
    unsigned carry = fillBits;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        out[i] = static_cast<uint8_t>((carry << (8 - bitOffset)) | (bytes[i] >> bitOffset));
        carry = bytes[i];
    }
    out.back() = static_cast<uint8_t>((carry << (8 - bitOffset)) | (fillBits >> bitOffset));
    return out;
}

std::vector<uint8_t> Complement(std::span<const uint8_t> bytes)
{
    std::vector<uint8_t> out(bytes.begin(), bytes.end());
    for (auto& b : out)
        b = static_cast<uint8_t>(~b);
    return out;
}

void FlipBit(std::span<uint8_t> bytes, size_t bit)
{
    // Bit 0 is the top bit of the first byte; bit 10 is mask 0x20 in byte 1.
    bytes[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
}

} // namespace testtx
