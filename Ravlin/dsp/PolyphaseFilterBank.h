#pragma once

#include "Ravlin/dsp/FixedPoint.h"

#include <cstdint>
#include <memory>
#include <type_traits>

// In-place FFT of n complex values stored as interleaved (real, imaginary)
// doubles. False, with the data unchanged, when n is not a power of two. A
// forward transform divides by n, an inverse one is not scaled.
bool ComplexFft(double* data, int32_t n, bool inverse);

// Polyphase interpolation filter bank of the resamplers. P sets of T integer
// taps (scaled by 2048; outputs are shifted right by 11), designed by
// frequency sampling: set p interpolates at a fractional delay of
// (p + 0.5) / P - 0.5 samples around the centre tap. Tap j weighs the input
// sample j steps old.
//
// Resampling: every input advances the phase accumulator by 2^17 in effect
// and every output takes the phase step W back (W / 2^17 inputs per output);
// the rate offset D = 2^17 - W is kept between -1310710 (11 inputs per
// output) and 0.
class CPolyphaseFilterBank
{
public:
    static constexpr uint32_t kMaxTaps = 64;      // ring size per rail
    static constexpr uint32_t kMaxPhases = 65536; // far beyond the 32 and 128 in use

    // The vector instructions the two-rail filter may use: none, 4 lanes
    // (SSE4.1) or 8 lanes (AVX2), chosen at run time.
    enum class VectorUnit : uint8_t
    {
        kNone,
        kNarrow,
        kWide,
    };

    enum Response : uint32_t
    {
        kRaisedCosine = 0,
        kRootRaisedCosine = 1,
        kMaximallyFlat = 2,
    };

    // Designs 32 phases of 9 taps: raised cosine, cutoff 0.35, roll-off 0.5.
    CPolyphaseFilterBank();
    virtual ~CPolyphaseFilterBank();
    CPolyphaseFilterBank(const CPolyphaseFilterBank&) = delete;
    CPolyphaseFilterBank& operator=(const CPolyphaseFilterBank&) = delete;

    // cutoff in cycles per input sample, roll-off a fraction of it. Refused
    // (false; the previous sets, ring and phase stay) for taps outside 1..64
    // (the rings hold 64), phases outside 1..65536, an unknown response, a
    // roll-off of 0 for the cosine responses or a cutoff of 0 for the
    // maximally flat one (both divide by zero), a response value that is not
    // finite, or memory running out. An accepted design resets the ring.
    bool Design(double cutoff, double rollOff, uint32_t phases, int32_t taps, uint32_t type);

    // Clears the ring and outputs, restarts the ring position and phase.
    void Reset();

    // rate: the resampler rate word, 2^32 x output rate / (2 x input rate)
    // for two outputs per symbol; below 65536 it is ignored. The phase step
    // may come out 0 (rate 65536..131071): anything dividing by it must
    // check.
    void SetRate(uint32_t rate)
    {
        // The step depends on rate >> 16 alone; the loops set the rate at
        // every output, mostly to the same step.
        if (rate >= 65536 && (rate >> 16) != m_rateHigh)
        {
            ChangeRate(rate >> 16);
        }
    }

    // Resampler steps for one input, with the row chosen by the phase:
    // one rail (history A) or a pair (histories A and B). True when an output
    // was made. Tap counts other than 5, 9, 13, 17 and 35 leave the outputs
    // unchanged.
    bool ResampleA(int32_t x);
    bool ResamplePair(int32_t a, int32_t b);

    // The row an output uses at phase phi (-65536 .. 65535 whenever an
    // output is made): (P - 1) x (phi + 2^16) / 2^17 in unsigned arithmetic,
    // so 0 .. P - 2; the last designed row is never used.
    static uint32_t RowForPhase(int32_t phi, uint32_t phases)
    {
        return ((phases - 1) * (static_cast<uint32_t>(phi) + 65536u)) >> 17;
    }

    int32_t GetOutputA() const { return m_outA; }
    int32_t GetOutputB() const { return m_outB; }
    uint32_t GetPhaseStep() const { return m_phaseStep; }
    int32_t GetRateOffset() const { return m_rateOffset; }
    int32_t GetPhaseAccumulator() const { return m_phaseAccumulator; }
    uint32_t GetRingPosition() const { return m_ringPosition; }
    uint32_t GetRingLength() const { return m_ringLength; }
    uint32_t GetTaps() const { return m_taps; }
    uint32_t GetPhases() const { return m_phases; }
    uint32_t GetOutputShift() const { return kOutputShift; }
    // Set p (0..P-1), T taps.
    const int32_t* GetSet(uint32_t p) const { return &m_sets[static_cast<size_t>(p) * m_taps]; }

private:
    // A new step from rate >> 16 (at least 1).
    void ChangeRate(uint32_t rateHigh);
    // Returns whether the phase allows an output now; selects the row.
    bool NextRow();
    // The rest of one resampler step, after the input was pushed: when the
    // phase allows an output, filter(taps) with the tap count as a
    // std::integral_constant (nothing for a count not listed), then the
    // phase moves on; then the ring.
    template <typename Filter> bool Step(Filter&& filter)
    {
        const bool output = NextRow();
        if (output)
        {
            switch (m_taps)
            {
            case 5:
                filter(std::integral_constant<uint32_t, 5>{});
                break;
            case 9:
                filter(std::integral_constant<uint32_t, 9>{});
                break;
            case 13:
                filter(std::integral_constant<uint32_t, 13>{});
                break;
            case 17:
                filter(std::integral_constant<uint32_t, 17>{});
                break;
            case 35:
                filter(std::integral_constant<uint32_t, 35>{});
                break;
            default:
                break;
            }
            m_phaseAccumulator = fx::Add(m_phaseAccumulator, m_rateOffset);
        }
        MoveRing();
        return output;
    }
    void Push(int32_t* history, int32_t x)
    {
        history[m_ringPosition] = x;
        history[m_ringPosition + m_ringLength] = x;
    }
    void MoveRing()
    {
        m_ringPosition = m_ringPosition == 0 ? m_ringLength - 1 : m_ringPosition - 1;
    }

    // Convolution of the current set with the last T samples of a rail:
    // (sum of h[j] x ring[(p + j) mod T]) >> 11, sums wrapping at 32 bits.
    // Every sample is also stored T slots further on, so ring[p .. p + T - 1]
    // is always one run, newest first.
    template <uint32_t T> int32_t Convolve(const int32_t* history) const
    {
        const int32_t* x = history + m_ringPosition;
        const int32_t* h = m_pCurrent;
        uint32_t y = 0;
        for (uint32_t j = 0; j < T; ++j)
        {
            y += static_cast<uint32_t>(h[j]) * static_cast<uint32_t>(x[j]);
        }
        return fx::Sar(static_cast<int32_t>(y), kOutputShift);
    }
    template <uint32_t T> void FilterA() { m_outA = Convolve<T>(m_historyA); }
    template <uint32_t T> void FilterPairT()
    {
        m_outA = Convolve<T>(m_historyA);
        m_outB = Convolve<T>(m_historyB);
    }
    // Both rails at once in 4- or 8-lane 32-bit vector arithmetic (SSE4.1
    // or AVX2, chosen at run time): the same products and wrapping sums,
    // about three times faster for the OQPSK chain's 35 taps.
    void FilterPairVector();

    static constexpr uint32_t kOutputShift = 11; // taps are scaled by 2048
    uint32_t m_ringPosition = 0;                 // slot of the next input; moves backwards
    uint32_t m_ringLength = 1;
    int32_t m_historyA[2 * kMaxTaps] = {};
    int32_t m_historyB[2 * kMaxTaps] = {};
    int32_t m_outA = 0;
    int32_t m_outB = 0;
    uint32_t m_phaseStep = 0x20000; // 2^17: one output per input
    int32_t m_phaseAccumulator = 0; // 2^17 per input, signed
    int32_t m_rateOffset = 0;       // 2^17 - phase step, -1310710..0
    uint32_t m_rateHigh = 0;        // rate >> 16 of the step in force, 0 before any
    uint32_t m_taps = 0;
    uint32_t m_phases = 0;
    VectorUnit m_vector = VectorUnit::kNone; // the vector instructions the processor has
    std::unique_ptr<int32_t[]> m_sets; // P x T, set p at p x T
    const int32_t* m_pCurrent = nullptr;
};
