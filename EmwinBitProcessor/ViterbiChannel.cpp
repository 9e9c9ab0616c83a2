#include "EmwinBitProcessor/ViterbiChannel.h"

#include <cstring>
#include <new>

namespace
{
constexpr int kCode = 5;                // K = 7, rate 1/2, generators 155 and 117 octal
constexpr uint32_t kSoftWidth = 7;      // 8-bit soft symbols
constexpr uint32_t kErrorWindow = 4000; // symbol errors per Es/N0 estimate
} // namespace

CViterbiChannel::CViterbiChannel() : CViterbiDecoder(kCode, kSoftWidth)
{
    // The decoder's constructor has already reset the stream.
    SetErrorWindow(kErrorWindow);
    m_diffDecoder.SetMode(CDiffDecoder::kNrzM);
}

bool CViterbiChannel::DecodeBuffer(const uint8_t* symbols, uint32_t symbolCount,
                                   std::unique_ptr<uint8_t[]>& bytes, uint32_t& byteCount)
{
    bytes.reset();
    byteCount = 0;
    // Nothing to drop a symbol from and nothing to decode: a pending slip
    // waits for a packet that has symbols.
    if (symbols == nullptr || symbolCount == 0)
        return true;

    constexpr uint32_t n = kSymbolsPerCodeword;
    if (m_slipCounter == n)
        m_slipCounter = 0;
    uint32_t drop = 0;
    if (!m_inStep)
    {
        drop = 1;
        ++m_slips;
        m_inStep = true;
        m_inversion[0] ^= 1u;
    }

    // The symbols to decode: the held-back ones first, one fewer when the
    // slip drops a symbol (held back or the packet's first). Counted in
    // 64 bits, since held-back symbols plus a packet may pass 2^32.
    const uint8_t* input = nullptr;
    size_t total = 0;
    std::unique_ptr<uint8_t[]> assembled;
    if (m_heldBackCount > 0)
    {
        const size_t kept = m_heldBackCount - drop;
        total = kept + symbolCount;
        m_heldBackCount = 0;
        assembled.reset(new (std::nothrow) uint8_t[total]);
        if (!assembled)
            return false;
        std::memcpy(assembled.get(), m_heldBack + drop, kept);
        std::memcpy(assembled.get() + kept, symbols, symbolCount);
        input = assembled.get();
    }
    else
    {
        input = symbols + drop;
        total = symbolCount - drop;
    }
    if (total == 0)
        return true;

    // Both buffers are had before decoding, so running out of memory loses
    // the symbols but leaves the decoder and the line decoder in step.
    const size_t codewords = total / n;
    std::unique_ptr<uint8_t[]> bits(new (std::nothrow) uint8_t[codewords + 8]);
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[(codewords + 7) / 8 + 1]);
    if (!bits || !out)
        return false;

    size_t used = 0;      // symbols decoded
    size_t delivered = 0; // bits delivered, at most codewords + 7
    for (;;)
    {
        const size_t remaining = (total - used) / n;
        if (remaining < (IsStartingUp() ? kStartUpCodewords : kMinCodewords))
            break;
        size_t take = remaining;
        if (take > kMaxBlockCodewords)
            take = remaining - kMaxBlockCodewords >= kStartUpCodewords
                       ? kMaxBlockCodewords
                       : remaining - kStartUpCodewords;
        uint32_t blockBits = 0;
        uint32_t blockErrors = 0;
        uint8_t lossOfSync = 0;
        // A block writes its bits and carried bits (up to take + 7) from the
        // current end, which stays inside codewords + 8 bytes.
        Decode(input + used, static_cast<uint32_t>(take * n), bits.get() + delivered, &blockBits,
               &lossOfSync, &blockErrors, m_inversion, m_order);
        m_decodedBits += blockBits;
        m_symbolErrors += blockErrors;
        delivered += blockBits;
        used += take * n;
    }

    // Fewer than a block's worth, or the odd symbol after one.
    m_heldBackCount = static_cast<uint32_t>(total - used);
    std::memcpy(m_heldBack, input + used, m_heldBackCount);

    // The decoder delivers multiples of 8 bits, so every byte completes
    // within its packet.
    uint32_t count = 0;
    for (size_t i = 0; i < delivered; ++i)
        if (m_packer.AddBit(m_diffDecoder.Decode(bits[i])))
            out[count++] = m_packer.Byte();
    if (count > 0)
    {
        bytes = std::move(out);
        byteCount = count;
    }
    return true;
}

uint32_t CViterbiChannel::SlipBit()
{
    ResetPaths();
    m_inStep = false;
    return ++m_slipCounter;
}

void CViterbiChannel::ResetStatistics()
{
    m_symbolErrorsBaseline = m_symbolErrors;
    m_slipsBaseline = m_slips;
    m_decodedBitsBaseline = m_decodedBits;
}

double CViterbiChannel::GetEsN0() const
{
    uint32_t count = 0;
    double last = 0.0;
    double smoothed = 0.0;
    GetStatistics(&count, &last, &smoothed);
    return smoothed;
}
