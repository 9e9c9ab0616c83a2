#pragma once
// FSK format: hard decisions and the self-synchronising descrambler of the
// broadcast (taps 3 and 20 bits back), then recovery of the asynchronous
// characters (one start bit 0, eight data bits least significant first,
// stop bits 1). Both keep their state from block to block, so bits and
// characters may straddle blocks.
//
// Soft symbols are one byte per transmitted bit; a byte below 128 is a 1.
// Bits are one byte each, 0 or 1 (any non-zero byte reads as 1).
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class CDescrambler
{
public:
    // n soft bytes to n descrambled bits. A null input gives no bits.
    std::vector<uint8_t> Descramble(const uint8_t* soft, size_t n);

private:
    // Bit 0 the newest hard bit, bit k the one k bits earlier (24 bits kept,
    // 0 before the stream began).
    uint32_t m_register = 0;
};

class CAsyncDeframer
{
public:
    explicit CAsyncDeframer(uint32_t stopBits = 1) { Init(stopBits); }

    // Clears the character in progress and starts searching for a start bit.
    void Init(uint32_t stopBits);

    // Characters completed within these n bits go to `chars` (replacing its
    // contents); true when there was at least one. At most n / 8 + 3 are
    // ever produced. When the output cannot be allocated the result is false
    // and `chars` is left untouched.
    //
    // A 0 is taken as a start bit only when the bit where its first stop
    // bit belongs (kLookAhead bits on) holds a 1. While that bit has not
    // arrived, the 0 and the bits after it (fewer than kLookAhead) are held
    // for the next call, so the characters are the same however the stream
    // is cut; a character whose start bit waited comes out with the call
    // that brings that bit.
    bool Deframe(const uint8_t* bits, size_t n, std::vector<uint8_t>& chars);

    static constexpr size_t Capacity(size_t n) { return n / 8 + 3; }
    static constexpr size_t kLookAhead = 9;
    // Bits waiting for their look-ahead.
    size_t HeldBits() const { return m_heldCount; }

private:
    uint32_t m_stopBits = 1;
    std::array<uint8_t, 8> m_dataBits{};
    uint32_t m_bitIndex = 0;
    uint8_t m_searching = 1;
    uint8_t m_collecting = 0;
    uint8_t m_inStopPhase = 0;
    uint32_t m_stopCount = 0;
    std::array<uint8_t, kLookAhead> m_held{}; // 0 or 1, oldest first
    size_t m_heldCount = 0;
};
