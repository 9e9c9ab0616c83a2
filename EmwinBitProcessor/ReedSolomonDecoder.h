#pragma once
// Reed-Solomon decoder for the interleaved code block of a CCSDS transfer
// frame: RS(255,223) over GF(2^8), 16 correctable symbols per codeword, in
// the dual-basis symbol representation (CCSDS 131.0-B, Reed-Solomon coding).
//
// The class takes general parameters but only 8-bit symbols have tables;
// a decoder built with any other symbol size, or with parameters that do not
// form a code, refuses every codeword (result kNotConfigured).
//
// Arithmetic runs directly on the received representation: addition is XOR
// in any basis and multiplication goes through the log and power tables of
// that basis, so dual-basis bytes need no conversion.
#include <cstddef>
#include <cstdint>
#include <vector>

class CReedSolomonDecoder
{
public:
    // Result codes of DecodeCodeword besides 0 (no error) and the count of
    // corrected symbols.
    static constexpr int32_t kNotConfigured = -1;
    static constexpr int32_t kRootSearchFailed = -3;
    static constexpr int32_t kErrorValueFailed = -4;

    // m bits per symbol, t correctable symbols per codeword, the first
    // consecutive root exponent and the primitive element power (the roots
    // are beta^(firstRoot + s) with beta = alpha^primitivePower), pad symbols
    // left out at the start of each codeword, `depth` codewords interleaved
    // symbol by symbol, `blockOffset` bytes before the code block.
    CReedSolomonDecoder(int m, uint32_t t, uint32_t firstRoot, uint32_t primitivePower,
                        uint32_t pad, uint32_t depth, uint32_t blockOffset, bool dualBasis);
    virtual ~CReedSolomonDecoder() = default;

    // Decodes every codeword of the block at buffer + block offset and
    // corrects the buffer in place; `length` is the buffer's size in bytes.
    // True only when every codeword was error-free. A buffer too short for
    // the block is left untouched and counts every codeword uncorrectable.
    bool DecodeBlock(uint8_t* buffer, size_t length);

    // Symbols corrected and codewords that failed in the last DecodeBlock.
    uint32_t GetCorrectedCount() const { return m_corrected; }
    uint32_t GetUncorrectableCount() const { return m_uncorrectable; }

    // One codeword of the block (index below the depth): 0 when error-free,
    // the number of corrected symbols, or a negative result code. A failed
    // codeword is left exactly as received.
    int32_t DecodeCodeword(uint8_t* buffer, size_t length, uint32_t codeword);

    bool IsConfigured() const { return m_configured; }
    // Bytes the block occupies behind the block offset.
    uint32_t GetCodeBytes() const { return m_codeBytes; }
    // alpha^i in the decoder's representation, and its inverse.
    uint8_t Power(uint32_t i) const;
    uint32_t Log(uint8_t value) const;

protected:
    // Syndromes of the codeword whose symbol 0 is at `symbols` with the
    // interleave stride; false when all are zero.
    bool ComputeSyndromes(const uint8_t* symbols);
    // Error locator into m_lambda; returns its degree L (0 to 2t).
    uint32_t BerlekampMassey();
    // Roots of the locator: fills m_locations; the root count, or -1 when
    // it is not L or exceeds t.
    int32_t ChienSearch(uint32_t degree);
    // Error values for the roots found; false when one cannot be formed.
    bool Forney(uint32_t degree, uint32_t roots);

private:
    uint8_t Mul(uint8_t a, uint8_t b) const;
    uint8_t Div(uint8_t a, uint8_t b) const;

    uint32_t m_n;
    uint32_t m_t;
    uint32_t m_parity;
    uint32_t m_firstRoot;
    uint32_t m_primitivePower;
    uint32_t m_pad;
    uint32_t m_depth;
    uint32_t m_blockOffset;
    uint32_t m_codeBytes;
    uint32_t m_corrected = 0;
    uint32_t m_uncorrectable = 0;
    bool m_configured = false;

    // Shared tables of the chosen representation: power[] holds two periods
    // so that the sum of two reduced exponents indexes it directly; log[0]
    // is not a logarithm and is never used for a product.
    const uint8_t* m_power = nullptr;
    const uint8_t* m_log = nullptr;

    // Exponent of beta^(firstRoot + s) as a power of alpha, reduced mod n.
    std::vector<uint32_t> m_rootExponent;
    std::vector<uint8_t> m_syndromes;  // 2t
    std::vector<uint8_t> m_lambda;     // 2t + 1: the locator can reach degree 2t
    std::vector<uint8_t> m_bmPrevious; // 2t + 1
    std::vector<uint8_t> m_bmScratch;  // 2t + 1
    std::vector<uint8_t> m_evaluator;  // t + 1
    std::vector<uint32_t> m_locations; // t: byte index j within the codeword
    std::vector<uint32_t> m_rootLogs;  // t: log of the root x = beta^i
    std::vector<uint8_t> m_values;     // t
    std::vector<uint32_t> m_chienLog;  // 2t + 1
    std::vector<uint32_t> m_chienStep; // 2t + 1
};
