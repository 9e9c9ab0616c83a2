#pragma once
// Test signal for the FSK receiver: continuous-phase FSK of a line-bit
// stream (FskTransmitter.h makes one from bytes), complex I/Q sampled like a
// sound card, with a carrier offset, a transmitter clock error and white
// Gaussian noise at a chosen Eb/N0.
//
// Tones: line bit 0 at centre + deltaF (the upper tone), line bit 1 at
// centre - deltaF, so that the receiver's soft byte (below 128 a 1) reads
// the bit back. Frequencies are in the receiver's view: its chain works on
// the conjugate of the recorded pair, so a tone at +f is recorded as
// I = cos, Q = -sin. The phase runs on across symbols (no jumps).
//
// Noise: Eb/N0 with one bit per symbol, Eb = A^2 x samples per symbol for
// the complex amplitude A, N0 = the complex noise variance per sample.
// Samples are rounded and limited to the 16-bit range. Everything follows
// from the seed, the same on every machine (own Gaussian generator).
#include "Include/EMWINDemodConfig.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace testtx
{

struct FskSignalSpec
{
    double sampleRate = 12000.0;      // pairs per second
    double symbolRate = 1200.0;       // nominal, symbols per second
    double deltaF = 600.0;            // Hz: tones at centre +- deltaF
    double centreHz = 0.0;            // nominal carrier (FEInitialTuneFreq)
    double carrierOffsetHz = 0.0;     // added to every tone
    double symbolRateOffsetPpm = 0.0; // transmitter clock error
    double amplitude = 0.5;           // peak of the clean signal, full scale 1
    std::optional<double> ebn0Db;     // no noise when unset
    uint64_t seed = 1;                // noise
};

// Interleaved I/Q of `pairs` pairs. When the bits run out the last bit's tone
// goes on; the number of symbols that fit is FskSymbolsIn.
std::vector<int16_t> FskModulate(std::span<const uint8_t> lineBits, const FskSignalSpec& spec,
                                 size_t pairs);

// Whole symbols (at the offset rate) that fit in `pairs` pairs.
size_t FskSymbolsIn(size_t pairs, const FskSignalSpec& spec);

// Complex noise of standard deviation sigma per rail, added in place and
// limited to the 16-bit range.
void AddNoise(std::span<int16_t> iq, double sigma, uint64_t seed);

// A recording of random bytes (or of `data`, taken again from its start when
// it runs out, when that is not empty) as 8N1 characters, scrambled: as many
// whole characters as fit in `seconds`, the bytes (what a receiver should
// decode), the line bits sent and the I/Q samples.
struct FskRecording
{
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> lineBits;
    std::vector<int16_t> iq;
};
FskRecording MakeFskRecording(const FskSignalSpec& spec, double seconds, uint64_t payloadSeed,
                              std::span<const uint8_t> data = {});
// How many characters MakeFskRecording sends in `seconds`.
size_t FskCharactersFor(const FskSignalSpec& spec, double seconds);

// Rounds and limits a value to the 16-bit sample range.
int16_t ToSample(double v);

// The signal a demodulator configuration expects: FESampleRate, FSKDeltaF,
// FEInitialTuneFreq, and the symbol rate of SymbolRateNominal (rate word
// x sample rate / 2^32, to the nearest millibaud).
FskSignalSpec FskSpecFor(const _EMWINDemodConfig& config);

// How much of a sent byte stream a decoded one holds.
struct CharacterMatch
{
    // Decoded characters that equal the sent character they stand for, the
    // alignment found anew in every run of 16 (so lost or false characters
    // cost only their own).
    size_t recovered = 0;
    // The longest stretch of decoded characters, starting at `skipped`, that
    // equals one contiguous stretch of the sent ones, and where it starts
    // in the sent stream.
    size_t run = 0;
    size_t skipped = 0;
    size_t sentAt = 0;
};
// `maxSkip`: how many leading decoded characters may be passed over before
// the run (false characters while the receiver finds the start bits).
CharacterMatch MatchCharacters(std::span<const uint8_t> sent, std::span<const uint8_t> decoded,
                               size_t maxSkip = 10);

// Hard decisions of soft bytes (below 128 a 1) against the line bits sent,
// in runs of 64 symbols, each aligned anew within +-3 symbols of the last
// run (so a symbol slip costs only its own run).
struct LineErrors
{
    size_t bits = 0;
    size_t errors = 0;
    size_t slips = 0; // runs whose alignment moved
};
LineErrors CountLineErrors(std::span<const uint8_t> lineBits, std::span<const uint8_t> soft);

} // namespace testtx
