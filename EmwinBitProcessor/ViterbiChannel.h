#pragma once
// The Viterbi decoder as the OQPSK bit processor drives it: packets of soft
// symbols of any length in, a continuous stream of NRZ-M-decoded bytes out.
//
// Input: one soft byte per code symbol, in-phase and quadrature alternating,
// each pair one codeword of code 5 (K = 7, rate 1/2). A byte below 128 is a
// code bit 0: 0 a clean 0, 255 a clean 1. Output: bytes, the first decoded
// bit in the most significant bit.
//
// Symbols that do not yet make a decodable block are held back for the
// next packet. A bit slip (SlipBit) moves the pairing on by one symbol and,
// after an odd number of slips, reads the first symbol of every pair
// inverted: with NRZ-M on top this resolves every quarter-turn carrier
// phase ambiguity of OQPSK.
//
// Totals wrap at 2^32; the statistics are totals less the baselines taken
// by ResetStatistics. Not thread-safe: one owner thread calls everything.
#include "EmwinBitProcessor/BitPacker.h"
#include "EmwinBitProcessor/DiffDecoder.h"
#include "EmwinBitProcessor/ViterbiDecoder.h"

#include <cstdint>
#include <memory>

class CViterbiChannel : public CViterbiDecoder
{
public:
    static constexpr uint32_t kSymbolsPerCodeword = 2;
    // Smallest blocks that meet the decoder's needs for code 5 (decision
    // depth 48 codewords; a start-up block must also deliver K - 1 bits).
    static constexpr uint32_t kStartUpCodewords = 56;
    static constexpr uint32_t kMinCodewords = 48;
    // Never more is held back than a start-up block less one symbol.
    static constexpr uint32_t kMaxHeldBack = kStartUpCodewords * kSymbolsPerCodeword - 1;
    // Longest block handed to the decoder at once, in codewords. Twice the
    // largest packet a demodulator makes, so real packets decode as one
    // block; longer input is split, which bounds the decoder's working
    // memory (8 bytes per codeword).
    static constexpr uint32_t kMaxBlockCodewords = 1u << 20;

    CViterbiChannel();
    ~CViterbiChannel() = default;

    // Decodes `symbolCount` soft bytes after those held back. `bytes`
    // receives `byteCount` decoded bytes (null when there are none). An
    // empty packet changes nothing, not even a pending slip. Returns false
    // only when memory ran out: the packet and the held-back symbols are
    // then lost and nothing is output.
    bool DecodeBuffer(const uint8_t* symbols, uint32_t symbolCount,
                      std::unique_ptr<uint8_t[]>& bytes, uint32_t& byteCount);

    // Restarts the decoder's paths and makes the next packet drop one
    // symbol. Returns the slip count, which the next packet sets back to 0
    // once it has reached 2 (so slips with a packet between read 1, 2, 1, 2).
    uint32_t SlipBit();

    void ResetStatistics();

    // The decoder's smoothed Es/N0 in dB; 43.0 until the first estimate and
    // after every restart. ResetStatistics leaves it alone.
    double GetEsN0() const;

    // Since the last ResetStatistics: code symbols whose hard decision
    // disagrees with the re-encoded output; slips applied; bits delivered by
    // the decoder (before differential decoding).
    uint32_t SymbolErrors() const { return m_symbolErrors - m_symbolErrorsBaseline; }
    uint32_t Slips() const { return m_slips - m_slipsBaseline; }
    uint32_t DecodedBits() const { return m_decodedBits - m_decodedBitsBaseline; }
    // Bits delivered since construction (wrapping), for marks that must not
    // move when the statistics restart.
    uint32_t DecodedBitsTotal() const { return m_decodedBits; }

    uint32_t HeldBackCount() const { return m_heldBackCount; }
    bool SlipPending() const { return !m_inStep; }
    bool FirstSymbolInverted() const { return m_inversion[0] != 0; }

private:
    CBitPacker m_packer;
    CDiffDecoder m_diffDecoder;
    uint32_t m_symbolErrors = 0;
    uint32_t m_slips = 0;
    uint32_t m_decodedBits = 0;
    uint32_t m_symbolErrorsBaseline = 0;
    uint32_t m_slipsBaseline = 0;
    uint32_t m_decodedBitsBaseline = 0;
    uint32_t m_heldBackCount = 0;
    uint8_t m_heldBack[kMaxHeldBack] = {};
    bool m_inStep = true;
    uint32_t m_slipCounter = 0;
    uint32_t m_order[kSymbolsPerCodeword] = {0, 1};
    uint32_t m_inversion[kSymbolsPerCodeword] = {0, 0}; // first symbol's flag toggles per slip
};
