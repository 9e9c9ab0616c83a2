#pragma once
// A noisy-channel trial of the OQPSK decoding path, for the tests and the
// benchmark that hold the receiver's Viterbi channel against libfec.
//
//   data frames (FrameTransmitter) -> NRZ-M, code 5, AWGN at Eb/N0
//   (CodingTransmitter) -> soft symbols
//   -> CViterbiChannel fed in packets of a chosen size, or libfec's
//      viterbi27 over the whole stream followed by NRZ-M decoding
//   -> judged at the frames' known places: bit errors against what was
//      sent, and frames whose four RS(255,223) codewords libfec's
//      decode_rs_ccsds corrects back to the sent transfer frame.
//
// The frames sit back to back from byte 0 and are followed by padding, so
// every decoder has delivered all of them when the symbols end. libfec is
// needed to build the frames and to judge them (EMWIN_HAVE_LIBFEC).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace testtx
{

struct ViterbiTrial
{
    std::vector<uint8_t> sent;                        // frames then padding, bytes
    std::vector<std::vector<uint8_t>> transferFrames; // 892 bytes each, as encoded
    std::vector<uint8_t> soft;                        // the symbols every decoder gets
    size_t FrameCount() const { return transferFrames.size(); }
};

// `frames` random data frames through AWGN at `ebN0dB`; the data and the
// noise both follow from `seed`. An infinite Eb/N0 gives clean symbols.
ViterbiTrial MakeViterbiTrial(size_t frames, double ebN0dB, uint64_t seed);

struct TrialScore
{
    size_t bitErrors = 0; // over the frames' bytes
    size_t bits = 0;
    size_t frames = 0;      // recovered by Reed-Solomon and equal to those sent
    size_t falseFrames = 0; // accepted by Reed-Solomon but not those sent
};

// Judges decoded bytes, byte i standing for sent byte i; bytes missing at
// the end count as wrong.
TrialScore JudgeTrial(const ViterbiTrial& trial, std::span<const uint8_t> decoded);

struct BlockScore
{
    size_t frames = 0;      // blocks that are a sent frame's data field, in order
    size_t falseBlocks = 0; // blocks that are not
};

// The bit processor's output blocks (data fields, 884 bytes) judged against
// the frames sent.
BlockScore JudgeBlocks(const ViterbiTrial& trial, std::span<const std::vector<uint8_t>> blocks);
// The same for a data client's stream, cut into 884-byte blocks (a shorter
// rest counts as a false block).
BlockScore JudgeStream(const ViterbiTrial& trial, std::span<const uint8_t> stream);

// The receiver's channel over the symbols, with the monitor the bit
// processor sets, `packet` symbols per call (the last call shorter).
std::vector<uint8_t> DecodeWithChannel(std::span<const uint8_t> soft, size_t packet);

// libfec's viterbi27 over the whole stream from state 0, then NRZ-M decoded
// from level 1 as the receiver does.
std::vector<uint8_t> DecodeWithLibfec(std::span<const uint8_t> soft);

} // namespace testtx
