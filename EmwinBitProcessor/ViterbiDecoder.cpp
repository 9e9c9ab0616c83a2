#include "EmwinBitProcessor/ViterbiDecoder.h"

#include "EmwinBitProcessor/ConvolutionalCodes.h"
#include "EmwinBitProcessor/SpecialFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
constexpr int kFallbackCode = 5;
constexpr size_t kSymbolStoreBytes = 88 * 6; // largest D × n
} // namespace

CViterbiDecoder::CViterbiDecoder(int codeId, uint32_t softWidthCode)
    : m_generators(new uint32_t[kMaxSymbolsPerBit]()),
      m_branchOutput(new uint32_t[1u << kMaxConstraintLength]()),
      m_symbolStore(new uint8_t[kSymbolStoreBytes]())
{
    // An id outside the table keeps "the previous code": start from code 5
    // so that K, n and the generators are always a real code.
    GetCodeDefinition(kFallbackCode, m_generators.get(), &m_K, &m_n);
    m_codeId = kFallbackCode;
    SetCode(codeId);
    BuildMetricTable(softWidthCode);
    Reset();
}

CViterbiDecoder::~CViterbiDecoder() = default;

uint32_t CViterbiDecoder::StoredVectors() const
{
    return DecisionDepth() + std::max(m_K - 1, 8 - std::min(m_K, 8u));
}

void CViterbiDecoder::ResizeDecisionStore()
{
    m_decisionStoreWords = size_t{StoredVectors()} * WordsPerVector();
    m_decisionStore.reset(new uint32_t[m_decisionStoreWords]());
    m_pathMetrics.reset(new int32_t[2 * size_t{States()}]());
}

void CViterbiDecoder::ClearStreamState()
{
    m_carried = 0;
    m_reencoder = 0;
    m_windowErrors = 0;
    m_windowSymbols = 0;
    m_estimateCount = 0;
    m_estimateErrors = 0;
    m_estimateSymbols = 0;
    m_lastEsN0 = 43.0;
    m_smoothedEsN0 = 43.0;
    std::fill_n(m_decisionStore.get(), m_decisionStoreWords, 0u);
    std::fill_n(m_symbolStore.get(), kSymbolStoreBytes, uint8_t{0});
    std::fill_n(m_pathMetrics.get(), size_t{States()}, 0);
}

void CViterbiDecoder::Reset()
{
    ClearStreamState();
    m_startUp = true;
}

void CViterbiDecoder::ResetPaths()
{
    ClearStreamState();
    m_startUp = false;
}

int CViterbiDecoder::SetMonitor(uint32_t windowLength, uint32_t threshold)
{
    m_windowLength = windowLength;
    m_windowThreshold = threshold;
    m_windowErrors = 0;
    m_windowSymbols = 0;
    return 0;
}

void CViterbiDecoder::SetErrorWindow(uint32_t errors)
{
    m_errorWindow = errors;
}

void CViterbiDecoder::GetStatistics(uint32_t* estimateCount, double* lastEsN0,
                                    double* smoothedEsN0) const
{
    *estimateCount = m_estimateCount;
    *lastEsN0 = m_lastEsN0;
    *smoothedEsN0 = m_smoothedEsN0;
}

// ---------------------------------------------------------------------------
// Decoding

namespace
{

// Path metrics wrap at 32 bits on purpose (renormalisation keeps them far
// from the ends); the sums are taken in unsigned arithmetic so that this is
// not undefined behaviour.
inline int32_t WrapAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

constexpr int32_t kRenormHigh = 2146483647; // 2^31 - 1 - 1000000
constexpr int32_t kRenormStep = 2147483647;

inline void Renormalise(int32_t* metrics, uint32_t states)
{
    if (metrics[0] > kRenormHigh)
    {
        for (uint32_t s = 0; s < states; ++s)
            metrics[s] = WrapAdd(metrics[s], -kRenormStep);
    }
    else if (metrics[0] < -kRenormHigh)
    {
        for (uint32_t s = 0; s < states; ++s)
            metrics[s] = WrapAdd(metrics[s], kRenormStep);
    }
}

// Lowest Es/N0 reported, in dB. At an error rate of one half or more the
// inverted error function gives no positive amplitude; the estimate then
// reads this floor instead of minus infinity or NaN, which would stick in
// the smoothed value.
constexpr double kEsN0FloorDb = -60.0;

} // namespace

void CViterbiDecoder::AcsGeneral(const uint8_t* symbols, uint32_t codewords, uint32_t* decisions,
                                 int32_t* metrics, int32_t* next, const uint32_t* inversion,
                                 const uint32_t* order)
{
    const uint32_t S = States();
    const uint32_t half = S / 2;
    const uint32_t W = WordsPerVector();
    const uint32_t complement = (1u << m_n) - 1;
    int32_t bm[1u << kMaxSymbolsPerBit];

    for (uint32_t t = 0; t < codewords; ++t)
    {
        Renormalise(metrics, S);
        BranchMetric(symbols + size_t{t} * m_n, bm, inversion, order);
        uint32_t* vector = decisions + size_t{t} * W;
        std::fill_n(vector, W, 0u);
        for (uint32_t s = 0; s < S; s += 2)
        {
            const uint32_t a = s >> 1;
            const uint32_t b = a + half;
            // B(s + 1) and B(s + 2^(K-1)) are both the complement of B(s).
            const uint32_t x = m_branchOutput[s];
            const uint32_t y = x ^ complement;
            const int32_t fromA0 = WrapAdd(metrics[a], bm[x]);
            const int32_t fromB0 = WrapAdd(metrics[b], bm[y]);
            const int32_t fromA1 = WrapAdd(metrics[a], bm[y]);
            const int32_t fromB1 = WrapAdd(metrics[b], bm[x]);
            const bool d0 = fromB0 > fromA0; // ties go to the predecessor with oldest bit 0
            const bool d1 = fromB1 > fromA1;
            next[s] = d0 ? fromB0 : fromA0;
            next[s + 1] = d1 ? fromB1 : fromA1;
            vector[s >> 5] |= (uint32_t{d0} << (s & 31)) | (uint32_t{d1} << ((s + 1) & 31));
        }
        std::swap(metrics, next);
    }
}

namespace
{

// The K = 7 loop written out for one code: two codewords per pass with the
// metric arrays used in turn, branch words fixed at compile time, and the
// renormalisation check once per pass. Decisions are those of the general
// loop.
template <int Id> struct K7Loop
{
    static constexpr const convcodes::CodeDefinition& kCode = convcodes::kCodes[Id];
    static constexpr uint32_t kN = kCode.n;
    static constexpr uint32_t kComplement = (1u << kN) - 1;
    static_assert(kCode.K == 7);

    struct Words
    {
        uint8_t x[32];
    };
    static constexpr Words MakeWords()
    {
        Words w{};
        for (uint32_t i = 0; i < 32; ++i)
            w.x[i] = static_cast<uint8_t>(convcodes::BranchWord(kCode, 2 * i));
        return w;
    }
    static constexpr Words kWords = MakeWords();

    // One codeword: old metrics -> new metrics, two decision words.
    static inline void Step(const int32_t* bm, const int32_t* oldM, int32_t* newM, uint32_t* vec)
    {
        uint32_t w0 = 0, w1 = 0;
        for (uint32_t i = 0; i < 32; ++i)
        {
            const int32_t a = oldM[i];
            const int32_t b = oldM[i + 32];
            const int32_t bx = bm[kWords.x[i]];
            const int32_t by = bm[kWords.x[i] ^ kComplement];
            const int32_t fromA0 = WrapAdd(a, bx);
            const int32_t fromB0 = WrapAdd(b, by);
            const int32_t fromA1 = WrapAdd(a, by);
            const int32_t fromB1 = WrapAdd(b, bx);
            const uint32_t d0 = fromB0 > fromA0;
            const uint32_t d1 = fromB1 > fromA1;
            newM[2 * i] = d0 ? fromB0 : fromA0;
            newM[2 * i + 1] = d1 ? fromB1 : fromA1;
            const uint32_t bits = d0 | (d1 << 1);
            if (i < 16)
                w0 |= bits << (2 * i);
            else
                w1 |= bits << (2 * i - 32);
        }
        vec[0] = w0;
        vec[1] = w1;
    }

    // `Stepper::Step` does one codeword; the vector loop of code 5 brings
    // its own and shares the rest.
    template <typename Stepper = K7Loop>
    static void Run(const CViterbiDecoder& dec, const uint8_t* symbols, uint32_t codewords,
                    uint32_t* decisions, int32_t* m, int32_t* other, const uint32_t* inversion,
                    const uint32_t* order)
    {
        alignas(16) int32_t bm[1u << kN];
        const Reader r = MakeReader(dec, inversion, order);
        uint32_t t = 0;
        for (; t + 1 < codewords; t += 2)
        {
            Renormalise(m, 64);
            BranchMetrics(dec, r, symbols + size_t{t} * kN, bm, inversion, order);
            Stepper::Step(bm, m, other, decisions + size_t{t} * 2);
            BranchMetrics(dec, r, symbols + size_t{t + 1} * kN, bm, inversion, order);
            Stepper::Step(bm, other, m, decisions + size_t{t + 1} * 2);
        }
        if (t < codewords)
        {
            Renormalise(m, 64);
            BranchMetrics(dec, r, symbols + size_t{t} * kN, bm, inversion, order);
            Stepper::Step(bm, m, other, decisions + size_t{t} * 2);
        }
    }

    // Branch metrics with the symbol order and inversion resolved once per
    // block: position j reads symbol pos[j], complemented when flip[j] is
    // 255 (8-bit symbols only; other widths take the general routine).
    struct Reader
    {
        uint32_t pos[kN];
        uint8_t flip[kN];
        bool general;
    };
    static Reader MakeReader(const CViterbiDecoder& dec, const uint32_t* inversion,
                             const uint32_t* order)
    {
        Reader r{};
        r.general = dec.SoftWidthCode() != 7;
        for (uint32_t j = 0; j < kN; ++j)
        {
            r.pos[j] = order ? order[j] : j;
            r.flip[j] = (inversion && inversion[j] != 0) ? 0xFF : 0;
            if (r.pos[j] >= kN)
                r.general = true;
        }
        return r;
    }

    static inline void BranchMetrics(const CViterbiDecoder& dec, const Reader& r,
                                     const uint8_t* sym, int32_t* bm, const uint32_t* inversion,
                                     const uint32_t* order)
    {
        if (r.general)
        {
            dec.BranchMetric(sym, bm, inversion, order);
            return;
        }
        const int32_t* M0 = dec.MetricTable0();
        const int32_t* M1 = dec.MetricTable1();
        const uint8_t v0 = sym[r.pos[0]] ^ r.flip[0];
        const uint8_t v1 = sym[r.pos[1]] ^ r.flip[1];
        const int32_t a0 = M0[v0], a1 = M1[v0];
        const int32_t b0 = M0[v1], b1 = M1[v1];
        if constexpr (kN == 2)
        {
            bm[0] = a0 + b0;
            bm[1] = a0 + b1;
            bm[2] = a1 + b0;
            bm[3] = a1 + b1;
        }
        else
        {
            const uint8_t v2 = sym[r.pos[2]] ^ r.flip[2];
            const int32_t c0 = M0[v2], c1 = M1[v2];
            bm[0] = a0 + b0 + c0;
            bm[1] = a0 + b0 + c1;
            bm[2] = a0 + b1 + c0;
            bm[3] = a0 + b1 + c1;
            bm[4] = a1 + b0 + c0;
            bm[5] = a1 + b0 + c1;
            bm[6] = a1 + b1 + c0;
            bm[7] = a1 + b1 + c1;
        }
    }
};

#if defined(__SSE2__)
// Code 5 four butterflies at a time. The lanes compute exactly the scalar
// loop's wrapping sums, strict compares and selections, so decisions and
// metrics are the same bits; only the order of work differs. The branch
// words are compile-time shuffles of the four branch metrics.
struct Code5Sse2
{
    using Scalar = K7Loop<5>;

    template <int G> static constexpr int ShuffleX()
    {
        constexpr auto& x = Scalar::kWords.x;
        return x[4 * G] | (x[4 * G + 1] << 2) | (x[4 * G + 2] << 4) | (x[4 * G + 3] << 6);
    }

    template <int G> static inline uint32_t Group(__m128i bm, const int32_t* oldM, int32_t* newM)
    {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(oldM + 4 * G));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(oldM + 32 + 4 * G));
        // Named constants: without optimisation the intrinsic is a macro
        // whose immediate must already be a constant, not a call.
        constexpr int kX = ShuffleX<G>();
        constexpr int kY = kX ^ 0xFF; // x ^ 3 in every lane
        const __m128i bx = _mm_shuffle_epi32(bm, kX);
        const __m128i by = _mm_shuffle_epi32(bm, kY);
        const __m128i fromA0 = _mm_add_epi32(a, bx);
        const __m128i fromB0 = _mm_add_epi32(b, by);
        const __m128i fromA1 = _mm_add_epi32(a, by);
        const __m128i fromB1 = _mm_add_epi32(b, bx);
        const __m128i d0 = _mm_cmpgt_epi32(fromB0, fromA0);
        const __m128i d1 = _mm_cmpgt_epi32(fromB1, fromA1);
        const __m128i n0 = _mm_or_si128(_mm_and_si128(d0, fromB0), _mm_andnot_si128(d0, fromA0));
        const __m128i n1 = _mm_or_si128(_mm_and_si128(d1, fromB1), _mm_andnot_si128(d1, fromA1));
        // Lanes hold states 2i (n0) and 2i + 1 (n1): interleave into order.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(newM + 8 * G), _mm_unpacklo_epi32(n0, n1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(newM + 8 * G + 4), _mm_unpackhi_epi32(n0, n1));
        const uint32_t lo =
            static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_unpacklo_epi32(d0, d1))));
        const uint32_t hi =
            static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_unpackhi_epi32(d0, d1))));
        return lo | (hi << 4); // decisions of states 8G .. 8G + 7
    }

    static inline void Step(const int32_t* bm4, const int32_t* oldM, int32_t* newM, uint32_t* vec)
    {
        const __m128i bm = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bm4));
        vec[0] = Group<0>(bm, oldM, newM) | (Group<1>(bm, oldM, newM) << 8) |
                 (Group<2>(bm, oldM, newM) << 16) | (Group<3>(bm, oldM, newM) << 24);
        vec[1] = Group<4>(bm, oldM, newM) | (Group<5>(bm, oldM, newM) << 8) |
                 (Group<6>(bm, oldM, newM) << 16) | (Group<7>(bm, oldM, newM) << 24);
    }

    static void Run(const CViterbiDecoder& dec, const uint8_t* symbols, uint32_t codewords,
                    uint32_t* decisions, int32_t* m, int32_t* other, const uint32_t* inversion,
                    const uint32_t* order)
    {
        Scalar::Run<Code5Sse2>(dec, symbols, codewords, decisions, m, other, inversion, order);
    }
};
using Code5Loop = Code5Sse2;
#else
using Code5Loop = K7Loop<5>;
#endif

} // namespace

bool CViterbiDecoder::AcsSpecialised(const uint8_t* symbols, uint32_t codewords,
                                     uint32_t* decisions, int32_t* metrics, int32_t* next,
                                     const uint32_t* inversion, const uint32_t* order)
{
    if (!m_useSpecialised)
        return false;
    // Only while the code's parameters really are the table's (an unknown id
    // given to SetCode keeps the previous K, n and generators).
    switch (m_codeId)
    {
    case 5:
        Code5Loop::Run(*this, symbols, codewords, decisions, metrics, next, inversion, order);
        return true;
    case 18:
        K7Loop<18>::Run(*this, symbols, codewords, decisions, metrics, next, inversion, order);
        return true;
    case 19:
        K7Loop<19>::Run(*this, symbols, codewords, decisions, metrics, next, inversion, order);
        return true;
    default:
        return false;
    }
}

void CViterbiDecoder::Decode(const uint8_t* symbols, uint32_t symbolCount, uint8_t* bits,
                             uint32_t* deliveredBits, uint8_t* lossOfSync, uint32_t* symbolErrors,
                             const uint32_t* inversion, const uint32_t* order)
{
    const uint32_t n = m_n;
    const uint32_t K = m_K;
    const uint32_t D = DecisionDepth();
    const uint32_t W = WordsPerVector();
    const uint32_t P = StoredVectors();
    const uint32_t S = States();
    const uint32_t N = symbolCount / n;
    if (N == 0)
    {
        // Less than one codeword: nothing to decide, and a start-up must wait
        // for real symbols.
        *deliveredBits = 0;
        *lossOfSync = 0;
        *symbolErrors = 0;
        return;
    }

    // Decision memory: the stored vectors of the previous block (zero at
    // start-up), then one vector per codeword of this block.
    const size_t vectors = size_t{P} + N;
    std::unique_ptr<uint32_t[]> memory(new (std::nothrow) uint32_t[vectors * W]);
    if (!memory)
        return;
    std::copy_n(m_decisionStore.get(), size_t{P} * W, memory.get());
    uint32_t* blockVectors = memory.get() + size_t{P} * W;

    // The path metrics go on from where the previous block left them, so a
    // block boundary is invisible to the decisions; only a new stream (and
    // ResetPaths, which zeroes them) starts from 0. Restarting them in every
    // block cost 1 to 1.5 dB with the channel's 48-codeword blocks.
    int32_t* metrics = m_pathMetrics.get();
    int32_t* scratch = metrics + S;
    if (m_startUp)
        std::fill_n(metrics, S, 0);
    if (!AcsSpecialised(symbols, N, blockVectors, metrics, scratch, inversion, order))
        AcsGeneral(symbols, N, blockVectors, metrics, scratch, inversion, order);
    // Both loops use the two arrays in turn, one codeword each: after an odd
    // count the newest metrics are in the second.
    if (N % 2 != 0)
        std::copy_n(scratch, S, metrics);

    std::copy_n(memory.get() + (vectors - P) * W, size_t{P} * W, m_decisionStore.get());

    // How many bits this block decides and delivers.
    const uint32_t carriedIn = m_carried;
    const uint32_t fresh = m_startUp ? (N > D ? N - D : 0) : N;
    const uint32_t total = fresh + carriedIn;
    const uint32_t delivered = total & ~7u;
    m_carried = total - delivered;

    // Traceback from state 0 through the newest vector; the first D - K + 1
    // steps only settle the path. StoredVectors() keeps enough history that
    // D - K + 1 + total steps never leave the memory.
    std::fill_n(bits, total, uint8_t{0});
    uint32_t state = 0;
    const uint32_t settle = D - K + 1;
    const uint32_t* vec = memory.get() + (vectors - 1) * W;
    for (uint32_t step = 0; step < settle + total; ++step, vec -= W)
    {
        const uint32_t bit = (vec[state >> 5] >> (state & 31)) & 1u;
        if (step >= settle)
        {
            const uint32_t number = total - 1 - (step - settle);
            if (number < delivered)
                bits[number] = static_cast<uint8_t>(bit);
        }
        state = (state | (bit << (K - 1))) >> 1;
    }

    *deliveredBits = delivered;
    *lossOfSync = 0;
    *symbolErrors = 0;

    std::unique_ptr<uint8_t[]> reencoded(new (std::nothrow) uint8_t[size_t{delivered} * n + 1]);
    if (!reencoded)
        return;
    Encode(reencoded.get(), bits, delivered, inversion, order);

    // Each delivered bit is checked against its own codeword's symbols: the
    // first K - 1 of a stream and the carried-in bits have none held.
    bool inSync = true;
    uint8_t* symbolStore = m_symbolStore.get();
    if (m_startUp)
    {
        if (delivered > K - 1)
            inSync =
                CountSymbolErrors(symbols + size_t{K - 1} * n, reencoded.get() + size_t{K - 1} * n,
                                  delivered - (K - 1), *symbolErrors);
    }
    else if (delivered > carriedIn)
    {
        const uint32_t fromStore = std::min(D, delivered - carriedIn);
        const uint32_t fromBlock = delivered - carriedIn - fromStore;
        const bool storeOk = CountSymbolErrors(symbolStore, reencoded.get() + size_t{carriedIn} * n,
                                               fromStore, *symbolErrors);
        const bool blockOk = CountSymbolErrors(symbols, reencoded.get() + size_t{carriedIn + D} * n,
                                               fromBlock, *symbolErrors);
        inSync = storeOk && blockOk;
    }

    if (!inSync)
    {
        *lossOfSync = 1;
        ResetPaths();
        return;
    }

    // Keep the received symbols of the last D codewords.
    const size_t keep = size_t{D} * n;
    const size_t blockBytes = size_t{N} * n;
    if (blockBytes >= keep)
    {
        std::memcpy(symbolStore, symbols + blockBytes - keep, keep);
    }
    else
    {
        std::memmove(symbolStore, symbolStore + blockBytes, keep - blockBytes);
        std::memcpy(symbolStore + keep - blockBytes, symbols, blockBytes);
    }
    m_startUp = false;
}

void CViterbiDecoder::Encode(uint8_t* codeSymbols, const uint8_t* bits, uint32_t bitCount,
                             const uint32_t* inversion, const uint32_t* order)
{
    const uint32_t n = m_n;
    const uint32_t* g = m_generators.get();
    for (uint32_t i = 0; i < bitCount; ++i)
    {
        m_reencoder = (m_reencoder << 1) | (bits[i] & 1u);
        for (uint32_t j = 0; j < n; ++j)
        {
            const uint32_t k = order ? order[j] : j;
            uint32_t symbol = static_cast<uint32_t>(__builtin_parity(g[k] & m_reencoder));
            if (inversion && inversion[k] != 0)
                symbol ^= 1u;
            *codeSymbols++ = static_cast<uint8_t>(symbol);
        }
    }
}

bool CViterbiDecoder::CountSymbolErrors(const uint8_t* received, const uint8_t* reencoded,
                                        uint32_t codewords, uint32_t& errors)
{
    const size_t count = size_t{codewords} * m_n;
    const bool judged = m_softWidth <= kMaxSoftWidthCode;
    const int32_t top = judged ? static_cast<int32_t>((2u << m_softWidth) - 1) : 0;
    const int32_t halfway = (top + 1) / 2;
    for (size_t i = 0; i < count; ++i)
    {
        const int32_t distance = std::abs(int32_t{reencoded[i]} * top - int32_t{received[i]});
        if (judged && distance >= halfway)
        {
            ++m_windowErrors;
            ++m_estimateErrors;
            ++errors;
        }

        if (++m_windowSymbols == m_windowLength)
        {
            const uint32_t windowErrors = m_windowErrors;
            m_windowSymbols = 0;
            m_windowErrors = 0;
            if (windowErrors > m_windowThreshold)
            {
                m_lastEsN0 = 0.0;
                m_smoothedEsN0 = 0.0;
                m_estimateCount = 0;
                m_estimateErrors = 0;
                m_estimateSymbols = 0;
                return false;
            }
        }

        ++m_estimateSymbols;
        if (m_estimateErrors >= m_errorWindow)
        {
            EstimateEsN0(m_lastEsN0, m_smoothedEsN0, m_estimateErrors, m_estimateSymbols,
                         m_estimateCount == 0, 0.2);
            ++m_estimateCount;
            m_estimateErrors = 0;
            m_estimateSymbols = 0;
        }
    }
    return true;
}

void CViterbiDecoder::EstimateEsN0(double& last, double& smoothed, uint32_t errors,
                                   uint64_t symbols, bool first, double factor)
{
    // Inverts the hard-decision error rate of antipodal symbols,
    // E/N = erfc(sqrt(Es/N0)) / 2, in floating point throughout.
    double x = 1.0;
    if (errors > symbols)
        x = -0.999999999999;
    else if (symbols != 0)
        x = 1.0 - 2.0 * static_cast<double>(errors) / static_cast<double>(symbols);
    const double y = InverseErf(x);
    last = y > 0.0 ? std::max(20.0 * std::log10(y), kEsN0FloorDb) : kEsN0FloorDb;

    if (first || std::fabs(last - smoothed) >= 1.5)
        smoothed = last;
    else
        smoothed = (1.0 - factor) * smoothed + factor * last;
}
