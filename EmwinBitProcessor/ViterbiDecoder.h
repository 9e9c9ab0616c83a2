#pragma once
// Soft-decision Viterbi decoder for a fixed table of 52 convolutional codes
// (K = 3..15, rate 1/2..1/6), decoding an unbounded stream block by block
// with a fixed decision delay, plus a re-encoding check that counts channel
// symbol errors, watches for loss of synchronisation and estimates Es/N0.
//
// Soft symbols: one byte per code symbol, a level 0 .. 2^(w+1) - 1 for the
// soft width code w (8-bit symbols: w = 7). Below the middle level is a code
// bit 0: level 0 a clean 0, the top level a clean 1; 128 is the first level
// read as a 1 for 8-bit symbols. The n symbols of one codeword are
// consecutive, the symbol of generator 0 first.
//
// Shift register: bit 0 is the newest information bit, bit K - 1 the
// oldest; generator g taps the bits it has set and its code symbol is the
// parity of g & register. Bits are carried one per byte, 0 or 1.
//
// Not thread-safe: one owner thread calls everything.
#include <cstddef>
#include <cstdint>
#include <memory>

class CViterbiDecoder
{
public:
    static constexpr int kCodeCount = 52;
    static constexpr uint32_t kMaxConstraintLength = 15;
    static constexpr uint32_t kMaxSymbolsPerBit = 6;
    static constexpr uint32_t kMaxSoftWidthCode = 7;

    // codeId 0..51 (another id keeps the previous code, see SetCode; the
    // constructor starts from code 5 in that case); softWidthCode: symbols
    // carry softWidthCode + 1 bits.
    CViterbiDecoder(int codeId, uint32_t softWidthCode);
    ~CViterbiDecoder();
    CViterbiDecoder(const CViterbiDecoder&) = delete;
    CViterbiDecoder& operator=(const CViterbiDecoder&) = delete;

    // --- code table and metrics -------------------------------------------

    // Writes the generators (n words), K and n of code `id`. An id outside
    // 0..51 writes nothing and returns false.
    static bool GetCodeDefinition(int id, uint32_t* generators, uint32_t* constraintLength,
                                  uint32_t* symbolsPerBit);

    // Selects code `id` and rebuilds the branch-output table and the
    // monitor defaults (window length and threshold, not its counters).
    // An unknown id is stored but K, n and the generators stay as they
    // were. Returns the previous id.
    int SetCode(int id);

    // Builds both metric tables for soft width code w (0..7). A larger w is
    // stored but builds nothing. Returns the previous width code.
    uint32_t BuildMetricTable(uint32_t softWidthCode);

    // Branch metrics of the codeword at `symbols` (n soft bytes): writes
    // 2^n values, one per branch output word, larger is better.
    // `inversion` and `order` are optional arrays of n words: position j
    // reads symbols[order[j]] (order[j] < n) and complements the level when
    // inversion[j] != 0.
    void BranchMetric(const uint8_t* symbols, int32_t* metrics, const uint32_t* inversion,
                      const uint32_t* order) const;

    // --- decoding ---------------------------------------------------------

    // Decodes floor(symbolCount / n) codewords of soft bytes as one block,
    // the paths going on from the previous block's (blocks are pieces of
    // one stream, so how it is cut does not change the decisions).
    // `bits` receives the delivered information bits, one byte (0 or 1)
    // each, oldest first; it must hold N + 7 bytes. `deliveredBits` is a
    // multiple of 8. `lossOfSync` is set to 1 when the re-encoding check
    // found more errors in a monitor window than the threshold; the decoder
    // has then restarted its paths. `symbolErrors` counts the soft symbols
    // whose hard decision disagrees with the re-encoded output.
    // `inversion` and `order` as for BranchMetric (either may be null).
    // If working memory cannot be had, returns with nothing written.
    void Decode(const uint8_t* symbols, uint32_t symbolCount, uint8_t* bits,
                uint32_t* deliveredBits, uint8_t* lossOfSync, uint32_t* symbolErrors,
                const uint32_t* inversion, const uint32_t* order);

    // Re-encoder: shifts each of bitCount bits (0 or 1 per byte) into the
    // re-encoder register and writes n code symbols (0 or 1 per byte).
    void Encode(uint8_t* codeSymbols, const uint8_t* bits, uint32_t bitCount,
                const uint32_t* inversion, const uint32_t* order);

    // Compares `codewords` × n received soft bytes with re-encoded symbols
    // (0 or 1) and adds the disagreements to `errors`, driving the monitor
    // window and the Es/N0 estimate. Returns false on loss of
    // synchronisation (the comparison stops there).
    bool CountSymbolErrors(const uint8_t* received, const uint8_t* reencoded, uint32_t codewords,
                           uint32_t& errors);

    // Es/N0 in dB from `errors` hard-decision errors among `symbols`
    // antipodal symbols; updates `smoothed` (replaced on the first estimate
    // or a jump of 1.5 dB or more, else weighted by `factor`).
    static void EstimateEsN0(double& last, double& smoothed, uint32_t errors, uint64_t symbols,
                             bool first, double factor);

    // Monitor window in code symbols and the error count above which a
    // window means loss of synchronisation. Clears the window. Returns 0.
    int SetMonitor(uint32_t windowLength, uint32_t threshold);
    // Symbol errors per Es/N0 estimate.
    void SetErrorWindow(uint32_t errors);

    // New stream: the next block is a start-up block.
    void Reset();
    // Restart the paths but keep the bit timing: the next block delivers
    // all its bits, the first D - K + 1 of them zero.
    void ResetPaths();

    void GetStatistics(uint32_t* estimateCount, double* lastEsN0, double* smoothedEsN0) const;

    // --- read-only views --------------------------------------------------
    int CodeId() const { return m_codeId; }
    uint32_t ConstraintLength() const { return m_K; }
    uint32_t SymbolsPerBit() const { return m_n; }
    uint32_t SoftWidthCode() const { return m_softWidth; }
    const uint32_t* Generators() const { return m_generators.get(); }
    uint32_t BranchOutput(uint32_t reg) const { return m_branchOutput[reg & 0x7FFF]; }
    const int32_t* MetricTable0() const { return m_metric0; }
    const int32_t* MetricTable1() const { return m_metric1; }
    uint32_t WindowLength() const { return m_windowLength; }
    uint32_t WindowThreshold() const { return m_windowThreshold; }
    uint32_t ErrorWindow() const { return m_errorWindow; }
    bool IsStartingUp() const { return m_startUp; }
    uint32_t CarriedBits() const { return m_carried; }
    // Decision depth D in codewords.
    uint32_t DecisionDepth() const { return DecisionDepthFor(m_K); }
    static uint32_t DecisionDepthFor(uint32_t constraintLength)
    {
        return 8 * ((5 * constraintLength + 7) / 8) + 8;
    }

    // The unrolled loops of codes 5, 18 and 19 can be switched off so that
    // tests can hold them against the general loop.
    void UseSpecialisedLoops(bool on) { m_useSpecialised = on; }

private:
    uint32_t States() const { return 1u << (m_K - 1); }
    uint32_t WordsPerVector() const { return m_K > 6 ? 1u << (m_K - 6) : 1u; }
    // Decision vectors kept between blocks: D + K - 1 covers the traceback
    // for K >= 5; K = 3 and 4 need a few more when up to 7 bits are carried.
    uint32_t StoredVectors() const;
    void ResizeDecisionStore();
    void ClearStreamState();

    // Add-compare-select over a block: one decision vector of W words per
    // codeword into `decisions`; `metrics` (S values, the start) and `next`
    // are the two metric arrays.
    void AcsGeneral(const uint8_t* symbols, uint32_t codewords, uint32_t* decisions,
                    int32_t* metrics, int32_t* next, const uint32_t* inversion,
                    const uint32_t* order);
    bool AcsSpecialised(const uint8_t* symbols, uint32_t codewords, uint32_t* decisions,
                        int32_t* metrics, int32_t* next, const uint32_t* inversion,
                        const uint32_t* order);

    // Code table and metrics.
    int m_codeId = 0;
    std::unique_ptr<uint32_t[]> m_generators; // 6 words, first n used
    uint32_t m_K = 7;
    uint32_t m_n = 2;
    uint32_t m_softWidth = 7;
    int32_t m_metric0[256] = {};                // metric of code bit 0 by level
    int32_t m_metric1[256] = {};                // metric of code bit 1 by level
    std::unique_ptr<uint32_t[]> m_branchOutput; // 2^15 words: n-bit output per register
    uint32_t m_windowLength = 30000;            // code symbols
    uint32_t m_windowThreshold = 3600;          // code symbols

    // Stream state.
    bool m_startUp = true;
    std::unique_ptr<uint32_t[]> m_decisionStore; // StoredVectors() × W words
    size_t m_decisionStoreWords = 0;
    std::unique_ptr<uint8_t[]> m_symbolStore; // last D codewords' soft bytes
    // 2 × S: the path metrics the next block starts from (larger is better,
    // renormalised near the 32-bit ends), then the loops' second array.
    std::unique_ptr<int32_t[]> m_pathMetrics;
    uint32_t m_carried = 0; // bits, 0..7
    uint32_t m_reencoder = 0;
    uint32_t m_windowErrors = 0;
    uint32_t m_windowSymbols = 0;
    uint32_t m_estimateCount = 0;
    uint32_t m_estimateErrors = 0;
    // 64 bits: on a strong signal the error window may take more than 2^32
    // symbols (days of stream) to fill, and a wrapped count would make the
    // next estimate nonsense.
    uint64_t m_estimateSymbols = 0;
    uint32_t m_errorWindow = 100;
    double m_lastEsN0 = 43.0;     // dB
    double m_smoothedEsN0 = 43.0; // dB
    bool m_useSpecialised = true;
};
