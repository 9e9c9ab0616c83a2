#pragma once
// Test transmitter, signal half for the OQPSK format: what a sound card
// behind the receiver's down-converter records, built on the frame and
// coding halves (FrameTransmitter.h, CodingTransmitter.h).
//
//   frames (AOS, RS(255,223), randomised, marker) -> NRZ-M -> K = 7 code
//   -> code bit pairs (generator 0 on I, generator 1 on Q; 1 = +, 0 = -)
//   -> root-raised-cosine pulses, Q half a symbol behind I
//   -> carrier offset and phase -> AWGN -> 16-bit I/Q pairs
//
// I/Q convention of the samples (and of the WAV files made from them): the
// pair is stored as (I, -Q), the conjugate of the complex baseband I + jQ,
// because the demodulator negates its Q input. So the file's own spectrum
// is mirrored: a carrier offset of +f Hz is at -f Hz in the file and at
// +f Hz where the demodulator works. Left channel I, right channel Q.
//
// Eb/N0 is per bit into the rate-1/2 convolutional decoder (as in
// CodingTransmitter.h), so Es/N0 per OQPSK symbol equals Eb/N0: the
// Reed-Solomon code and the marker are not charged to Eb.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace testtx
{

// Frames on virtual channel 0 with consecutive counters and seeded random
// data fields (all data valid), or data fields cut in order from `data`
// (taken again from its start when it runs out) when that is not empty.
struct OqpskPayload
{
    std::vector<uint8_t> frames;   // 1024-byte frames back to back
    std::vector<uint8_t> expected; // their data fields (884 bytes each), in order
    std::vector<uint8_t> codeBits; // two per symbol: generator 0 (I), generator 1 (Q)
    size_t frameCount = 0;
};
OqpskPayload MakeOqpskPayload(size_t frames, uint64_t seed, uint32_t firstCounter = 0,
                              std::span<const uint8_t> data = {});

struct OqpskSignalSettings
{
    uint32_t sampleRate = 48000;      // Hz
    double symbolRate = 17970.0;      // symbols/s before the offset
    double symbolRateOffsetPpm = 0.0; // transmitter clock error
    double carrierOffsetHz = 0.0;     // as the demodulator sees it
    double carrierPhaseDegrees = 0.0; // at the first sample
    double amplitude = 0.5;           // peak of either clean rail, full scale 1.0
    std::optional<double> ebN0Db;     // white noise at this Eb/N0; none when unset
    double rollOff = 0.5;             // of the root-raised-cosine pulse
    uint64_t noiseSeed = 1;
    // false: the noise alone, at the level it would have beside the signal.
    bool signalOn = true;
};

// Pairs of the recording: `pairs` interleaved (I, -Q) values, the symbols
// running from the first sample; when the code bits run out the rest is
// silence (plus noise). Values beyond full scale are clipped.
std::vector<int16_t> ModulateOqpsk(std::span<const uint8_t> codeBits,
                                   const OqpskSignalSettings& settings, size_t pairs);

// A whole recording of `seconds`: enough frames to fill it, modulated.
// Seed 0 of the payload is taken from the noise seed; `data`, when not
// empty, gives the data fields instead (as MakeOqpskPayload).
struct OqpskRecording
{
    OqpskPayload payload;
    std::vector<int16_t> samples; // interleaved, as above
    // Frames whose symbols lie wholly inside the recording; the expected
    // stream of a receiver that decoded every one of them.
    size_t completeFrames = 0;
};
OqpskRecording MakeOqpskRecording(const OqpskSignalSettings& settings, double seconds,
                                  uint64_t payloadSeed = 0, std::span<const uint8_t> data = {});

// How many frames MakeOqpskRecording sends in `seconds` (its payload's
// frameCount).
size_t OqpskFramesFor(const OqpskSignalSettings& settings, double seconds);

// The code bits as an ideal receiver delivers them at the same Eb/N0:
// matched filter, exact timing and carrier, soft bytes from the noisy
// symbols (CodingTransmitter's ToSoftNoisy with rate 1/2); clean without
// an Eb/N0.
std::vector<uint8_t> IdealOqpskSoftSymbols(std::span<const uint8_t> codeBits,
                                           std::optional<double> ebN0Db, uint64_t seed);

} // namespace testtx
