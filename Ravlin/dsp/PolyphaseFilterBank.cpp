/*
 * Designs the tap sets of a fractional-delay filter bank and runs the resampler steps that use
 * them. For every phase, Design samples the chosen response on 1024 bins, tilts it by that set's
 * delay, transforms it with ComplexFft and keeps the rounded taps around time 0. At run time
 * ResampleA or ResamplePair pushes the input before Step, in which NextRow decides from the phase
 * accumulator whether an output is due and which set it uses. ChangeRate sets how far an output
 * moves that accumulator. The vector and scalar pair filters give identical results.
 */
#include "Ravlin/dsp/PolyphaseFilterBank.h"

#include <cmath>
#include <new>
#include <utility>
#include <vector>

namespace
{

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// Tied to kBins, as is the 1/1024 factor in the maximally flat response: change them together.
constexpr double kBinWidth = 0.006135923151542565; // 2 pi / 1024, radians per sample
// Must stay a power of two, for ComplexFft and for the index mask in Design.
constexpr int kBins = 1024;

} // namespace

// Radix-2 decimation in time: the values are put into bit-reversed order, then each pass joins
// blocks of h points into blocks of 2h.
bool ComplexFft(double* data, int32_t n, bool inverse)
{
    if (data == nullptr || n < 1)
    {
        return false;
    }
    // The logarithm is only a rounded guess; the exact test is the shift below. For n = 1000 it
    // gives m = 10, and 1024 != 1000 refuses it. The limit of 30 keeps the shift inside int32_t.
    const int m = static_cast<int>(std::log(static_cast<double>(n)) / std::log(2.0) + 0.5);
    if (m > 30 || (int32_t{1} << m) != n)
    {
        return false;
    }
    const size_t count = static_cast<size_t>(n);
    if (count > 2)
    {
        // j is i with its bits mirrored, counted by carrying from the top bit downwards: 0, 4, 2,
        // 6, 1, 5, 3, 7 for 8 points. Swapping only when i < j exchanges each pair once; a second
        // swap would undo the first.
        for (size_t i = 0, j = 0; i < count; ++i)
        {
            if (i < j)
            {
                std::swap(data[2 * i], data[2 * j]);
                std::swap(data[2 * i + 1], data[2 * j + 1]);
            }
            size_t bit = count >> 1;
            while (bit != 0 && (j & bit) != 0)
            {
                j ^= bit;
                bit >>= 1;
            }
            j |= bit;
        }
    }
    // Twiddles by the recurrence u = u x w, as the designs were computed,
    // rather than a cos/sin per butterfly: the taps depend on the rounding.
    for (size_t h = 1; h < count; h <<= 1)
    {
        const double wr = std::cos(kPi / static_cast<double>(h));
        const double sn = std::sin(kPi / static_cast<double>(h));
        const double wi = inverse ? sn : -sn;
        double ur = 1.0;
        double ui = 0.0;
        for (size_t q = 0; q < h; ++q)
        {
            for (size_t i = q; i < count; i += 2 * h)
            {
                double* a = &data[2 * i];
                double* b = &data[2 * (i + h)];
                const double tr = ur * b[0] - ui * b[1];
                const double ti = ur * b[1] + ui * b[0];
                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] = a[0] + tr;
                a[1] = a[1] + ti;
            }
            // The old ur is still needed for ui, so the new real part waits in nr.
            const double nr = ur * wr - ui * wi;
            ui = ur * wi + ui * wr;
            ur = nr;
        }
    }
    if (!inverse)
    {
        for (size_t i = 0; i < 2 * count; ++i)
        {
            data[i] /= n;
        }
    }
    return true;
}

namespace
{
// Declared ahead because the constructor needs it, while its definition depends on the processor
// family further down.
CPolyphaseFilterBank::VectorUnit DetectVectorUnit();
} // namespace

CPolyphaseFilterBank::CPolyphaseFilterBank() : m_vector(DetectVectorUnit())
{
    // If memory runs out here, m_pCurrent stays null and NextRow refuses outputs until a later
    // Design succeeds.
    Design(0.35, 0.5, 32, 9, kRaisedCosine);
}

CPolyphaseFilterBank::~CPolyphaseFilterBank() = default;

bool CPolyphaseFilterBank::Design(double cutoff, double rollOff, uint32_t phases, int32_t taps,
                                  uint32_t type)
{
    if (taps < 1 || static_cast<uint32_t>(taps) > kMaxTaps || phases < 1 || phases > kMaxPhases ||
        type > kMaximallyFlat || !std::isfinite(cutoff) || !std::isfinite(rollOff))
    {
        return false;
    }
    // A roll-off of 0 (cosine responses) or a cutoff of 0 (maximally flat)
    // divides by zero in the response; NaN taps would follow.
    if ((type != kMaximallyFlat && rollOff == 0.0) || (type == kMaximallyFlat && cutoff == 0.0))
    {
        return false;
    }
    const uint32_t t = static_cast<uint32_t>(taps);
    // The new sets are built in locals, so a failure at any later point leaves the design in force
    // untouched.
    std::unique_ptr<int32_t[]> sets(new (std::nothrow) int32_t[static_cast<size_t>(phases) * t]);
    std::vector<double> work;
    try
    {
        work.resize(2 * kBins);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    if (!sets)
    {
        return false;
    }

    const double wc = kTwoPi * cutoff;
    // The cosine responses are 1 below e1, fall through one half at wc and reach 0 at e2. With
    // cutoff 0.35 and roll-off 0.5 the edges are 0.175 and 0.525 cycles per sample, so the slope
    // is cut off at 0.5 by the empty middle bin.
    const double e1 = (1.0 - rollOff) * wc;
    const double e2 = (1.0 + rollOff) * wc;
    const int32_t centre = (taps - 1) >> 1;
    for (uint32_t p = 0; p < phases; ++p)
    {
        // With 32 phases d runs from -0.484375 to +0.484375 in steps of 1/32.
        const double d = (p + 0.5) / phases - 0.5;
        // A delay of d samples is a phase falling linearly with frequency, by d bin widths per
        // bin.
        const double slope = d * -kBinWidth;
        double angle = 0.0;
        for (int k = 0; k < kBins / 2; ++k)
        {
            const double w = k * kBinWidth;
            double h = 0.0;
            if (type == kMaximallyFlat)
            {
                // Magnitude 1 / sqrt(1 + (f / cutoff)^12), about 0.707 at the cutoff; the roll-off
                // is not used.
                h = std::sqrt(1.0 / (1.0 + std::pow(k * 0.0009765625 / cutoff, 12)));
            }
            else
            {
                if (w < e1)
                {
                    h = 1.0;
                }
                else if (w <= e2)
                {
                    h = (std::cos(kPi / (2.0 * rollOff * wc) * (w - e1)) + 1.0) * 0.5;
                }
                if (type == kRootRaisedCosine)
                {
                    h = std::sqrt(h);
                }
            }
            // Catches, for example, a cosine response with cutoff 0: at bin 0 it multiplies
            // infinity by 0, which is NaN.
            if (!std::isfinite(h))
            {
                return false;
            }
            // Divided by the bin count here because the inverse transform does not scale.
            work[2 * k] = std::cos(angle) * h / kBins;
            work[2 * k + 1] = std::sin(angle) * h / kBins;
            angle += slope;
        }
        // Bin 512 empty, the upper half conjugate to the lower, so the
        // impulse response is real.
        work[kBins] = 0.0;
        work[kBins + 1] = 0.0;
        for (int k = kBins / 2 + 1; k < kBins; ++k)
        {
            work[2 * k] = work[2 * (kBins - k)];
            work[2 * k + 1] = -work[2 * (kBins - k) + 1];
        }
        ComplexFft(work.data(), kBins, true);
        int32_t* set = &sets[static_cast<size_t>(p) * t];
        for (int32_t j = 0; j < taps; ++j)
        {
            // Negative times sit at the end of the transform: with 9 taps the centre is 4, so j =
            // 0 reads bin 1020 and j = 4 reads bin 0.
            const int32_t n = (j - centre) & (kBins - 1);
            const double v = 2048.0 * work[2 * n];
            if (!std::isfinite(v))
            {
                return false;
            }
            set[j] = fx::RoundToInt(v);
        }
    }

    m_sets = std::move(sets);
    m_taps = t;
    m_phases = phases;
    // The old array has just been freed, so the row pointer must move to the new one.
    m_pCurrent = m_sets.get();
    m_ringLength = t;
    // Needs the new m_ringLength, which sets both the start position and how much history is
    // cleared.
    Reset();
    return true;
}

void CPolyphaseFilterBank::Reset()
{
    // Starts at the top slot because the position moves backwards. The rate step and offset are
    // kept.
    m_ringPosition = m_ringLength - 1;
    for (uint32_t i = 0; i < 2 * m_ringLength; ++i)
    {
        m_historyA[i] = 0;
        m_historyB[i] = 0;
    }
    m_outA = 0;
    m_outB = 0;
    m_phaseAccumulator = 0;
}

void CPolyphaseFilterBank::ChangeRate(uint32_t rateHigh)
{
    m_rateHigh = rateHigh;
    // 64 bits are needed: rateHigh = 1 gives 2^32, which becomes 0 in m_phaseStep.
    const int64_t step = (int64_t{1} << 32) / static_cast<int64_t>(rateHigh);
    m_phaseStep = static_cast<uint32_t>(step);
    int64_t offset = 131072 - static_cast<int64_t>(m_phaseStep);
    // NextRow allows at most one output per input, and a positive offset would let the phase climb
    // past 65535. Only the offset is limited; m_phaseStep keeps the unlimited value.
    if (offset > 0)
    {
        offset = 0;
    }
    if (offset < -1310710)
    {
        offset = -1310710;
    }
    m_rateOffset = static_cast<int32_t>(offset);
}

bool CPolyphaseFilterBank::NextRow()
{
    if (m_pCurrent == nullptr)
    {
        return false; // no design was ever accepted
    }
    // Too early for an output: this input only advances the phase. With an offset of -131072,
    // phase 0 gives an output and drops to -131072, the next input brings it back to 0 without
    // one, and so every second input yields an output.
    if (m_phaseAccumulator < -65536)
    {
        m_phaseAccumulator += 131072;
        return false;
    }
    // phi lies in -65536 .. 65535 here, which the offset limits guarantee.
    uint32_t row = RowForPhase(m_phaseAccumulator, m_phases);
    if (row >= m_phases)
    {
        row = m_phases - 1;
    }
    m_pCurrent = &m_sets[static_cast<size_t>(row) * m_taps];
    return true;
}

bool CPolyphaseFilterBank::ResampleA(int32_t x)
{
    // Rail B gets no sample here although the ring position it shares moves on, and its output
    // stays as it was.
    Push(m_historyA, x);
    return Step([this](auto taps) { FilterA<decltype(taps)::value>(); });
}

bool CPolyphaseFilterBank::ResamplePair(int32_t a, int32_t b)
{
    // Both rails are written before Step, which filters from the current slot and then moves it.
    Push(m_historyA, a);
    Push(m_historyB, b);
    return Step(
        [this](auto taps)
        {
            constexpr uint32_t n = decltype(taps)::value;
            // Only the 35-tap instantiation contains the vector path; other counts use the scalar
            // filter.
            if constexpr (n == 35)
            {
                if (m_vector != VectorUnit::kNone)
                {
                    FilterPairVector();
                    return;
                }
            }
            FilterPairT<n>();
        });
}

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace
{

// Compiled for SSE4.1 whatever the build flags, so it may run only after DetectVectorUnit has
// found that support.
__attribute__((target("sse4.1"))) void ConvolvePair(const int32_t* h, const int32_t* a,
                                                    const int32_t* b, uint32_t taps, int32_t& outA,
                                                    int32_t& outB)
{
    __m128i sa = _mm_setzero_si128();
    __m128i sb = _mm_setzero_si128();
    uint32_t j = 0;
    for (; j + 4 <= taps; j += 4)
    {
        // Unaligned loads, since the ring start moves by one sample per input.
        const __m128i hv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + j));
        const __m128i av = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j));
        const __m128i bv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j));
        // The low 32 bits of each product are kept, matching the scalar filter's unsigned
        // multiplication.
        sa = _mm_add_epi32(sa, _mm_mullo_epi32(hv, av));
        sb = _mm_add_epi32(sb, _mm_mullo_epi32(hv, bv));
    }
    alignas(16) uint32_t la[4];
    alignas(16) uint32_t lb[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(la), sa);
    _mm_store_si128(reinterpret_cast<__m128i*>(lb), sb);
    uint32_t ya = la[0] + la[1] + la[2] + la[3];
    uint32_t yb = lb[0] + lb[1] + lb[2] + lb[3];
    // The taps left over from the groups of four: 3 of 35.
    for (; j < taps; ++j)
    {
        ya += static_cast<uint32_t>(h[j]) * static_cast<uint32_t>(a[j]);
        yb += static_cast<uint32_t>(h[j]) * static_cast<uint32_t>(b[j]);
    }
    outA = static_cast<int32_t>(ya);
    outB = static_cast<int32_t>(yb);
}

// The same with 8 lanes. Sums modulo 2^32 do not depend on their order, so
// every lane count gives the same outputs.
__attribute__((target("avx2"))) void ConvolvePairWide(const int32_t* h, const int32_t* a,
                                                      const int32_t* b, uint32_t taps,
                                                      int32_t& outA, int32_t& outB)
{
    __m256i sa = _mm256_setzero_si256();
    __m256i sb = _mm256_setzero_si256();
    uint32_t j = 0;
    for (; j + 8 <= taps; j += 8)
    {
        const __m256i hv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + j));
        const __m256i av = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j));
        const __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j));
        sa = _mm256_add_epi32(sa, _mm256_mullo_epi32(hv, av));
        sb = _mm256_add_epi32(sb, _mm256_mullo_epi32(hv, bv));
    }
    // Lane i of the A sums beside lane i of the B sums, then fold.
    __m128i s = _mm_hadd_epi32(
        _mm_add_epi32(_mm256_castsi256_si128(sa), _mm256_extracti128_si256(sa, 1)),
        _mm_add_epi32(_mm256_castsi256_si128(sb), _mm256_extracti128_si256(sb, 1)));
    // The first fold left two partial sums of A, then two of B; this one puts the whole A sum in
    // lane 0 and B in lane 1.
    s = _mm_hadd_epi32(s, s);
    uint32_t ya = static_cast<uint32_t>(_mm_cvtsi128_si32(s));
    uint32_t yb = static_cast<uint32_t>(_mm_extract_epi32(s, 1));
    for (; j < taps; ++j)
    {
        ya += static_cast<uint32_t>(h[j]) * static_cast<uint32_t>(a[j]);
        yb += static_cast<uint32_t>(h[j]) * static_cast<uint32_t>(b[j]);
    }
    outA = static_cast<int32_t>(ya);
    outB = static_cast<int32_t>(yb);
}

CPolyphaseFilterBank::VectorUnit DetectVectorUnit()
{
    // The widest unit is asked for first, as processors with AVX2 also have SSE4.1.
    if (__builtin_cpu_supports("avx2"))
    {
        return CPolyphaseFilterBank::VectorUnit::kWide;
    }
    if (__builtin_cpu_supports("sse4.1"))
    {
        return CPolyphaseFilterBank::VectorUnit::kNarrow;
    }
    return CPolyphaseFilterBank::VectorUnit::kNone;
}

} // namespace

void CPolyphaseFilterBank::FilterPairVector()
{
    int32_t ya = 0;
    int32_t yb = 0;
    if (m_vector == VectorUnit::kWide)
    {
        ConvolvePairWide(m_pCurrent, m_historyA + m_ringPosition, m_historyB + m_ringPosition,
                         m_taps, ya, yb);
    }
    else
    {
        // ResamplePair calls this only with a vector unit present, so what remains is kNarrow.
        ConvolvePair(m_pCurrent, m_historyA + m_ringPosition, m_historyB + m_ringPosition, m_taps,
                     ya, yb);
    }
    // Shifted only after the whole sum, as in Convolve; shifting partial sums would change the
    // rounding.
    m_outA = fx::Sar(ya, kOutputShift);
    m_outB = fx::Sar(yb, kOutputShift);
}
#else
namespace
{
CPolyphaseFilterBank::VectorUnit DetectVectorUnit()
{
    return CPolyphaseFilterBank::VectorUnit::kNone;
}
} // namespace

// ResamplePair names this function on every processor, so it needs a body even where kNone keeps
// it from being called.
void CPolyphaseFilterBank::FilterPairVector()
{
    FilterPairT<35>();
}
#endif
