#pragma once
// The OQPSK demodulator's sample chain, without a thread: fed one buffer of
// interleaved 16-bit I/Q values at a time, it hands two soft-symbol bytes
// per symbol period (in-phase first, offset 128) to a symbol sink and then
// to a raw sink. The demodulator thread owns one, applies the configuration
// before each buffer, and after it reads the status fields, the dump values
// and the test-point capture; tests and benchmarks drive it directly.
//
// Per input pair, in order:
//   DC removal (time constant 100000 pairs; the Q rail is negated, so the
//   chain works on the conjugate of the received pair)
//   -> front-end AGC (magnitude 10000)
//   -> tuner mixer (rotates by minus the oscillator phase, halves the
//      amplitude) -> CIC decimation (ratio FEDecimationRatio)
//   -> two-rail polyphase resampler (32 rows of 35 taps, two outputs per
//      symbol, rate word from the symbol timing loop)
//   -> symbol AGC (magnitude 5500) -> half-symbol integrator (I one half
//      symbol late, which lines up the offset rails)
//   -> symbol timing loop at every half symbol; at each symbol sample the
//      soft bytes (half values >> 5, limited to -128..127, + 128) and the
//      carrier detection, which steers the tuner;
//   and every 50th pair the symbol AGC's gain into the Eb/N0 average.
//
// Number formats are those of Ravlin/dsp (FixedPoint.h): 32-bit wrapping
// integers, gains Q16.16, phases 2^32 per cycle. The hot path allocates
// nothing, takes no lock and never throws; a sink may throw (the thread's
// sink catches its own hand-over failures).

#include "Include/EMWINDemodConfig.h"
#include "Include/EMWINDemodStatus.h"
#include "Ravlin/DebugCapture.h"
#include "Ravlin/dsp/Agc.h"
#include "Ravlin/dsp/CarrierLoop.h"
#include "Ravlin/dsp/EbN0Estimator.h"
#include "Ravlin/dsp/FrontEnd.h"
#include "Ravlin/dsp/IntegrateDump.h"
#include "Ravlin/dsp/OqpskTracking.h"
#include "Ravlin/dsp/PolyphaseFilterBank.h"
#include "Ravlin/dsp/SignalPresentDetector.h"
#include "Ravlin/dsp/SymbolTimingLoop.h"

#include <cstddef>
#include <cstdint>

// Receives every symbol period's two soft bytes, whether or not the loops
// are locked or a signal is present.
class COqpskSymbolSink
{
public:
    virtual ~COqpskSymbolSink() = default;
    virtual void PutSymbolPair(uint8_t inPhase, uint8_t quadrature) = 0;
};

class COqpskSampleProcessor
{
public:
    // Test points (the TestPoint setting): which values each capture stores.
    enum TestPoint : uint32_t
    {
        kTestPointDecimated = 0, // each decimated pair: Id, Qd, xI, tuner Hz, xQ, 0
        kTestPointSymbol = 1,    // each symbol: hI, hQ, 5500, s1, s2, 0 (also 7)
        kTestPointCarrierLoop = 2,
        kTestPointTiming = 3,
        kTestPointIntegrator = 4,
        kTestPointCarrierAngles = 6,
        kTestPointSymbolAlias = 7,
    };
    static constexpr uint32_t kResamplerPhases = 32;
    static constexpr int32_t kResamplerTaps = 35;
    static constexpr uint32_t kInitialRate = 429496730; // until the first dump
    static constexpr int32_t kFrontEndReference = 10000;
    static constexpr int32_t kSymbolReference = 5500;

    // The blocks as the demodulator's start-up leaves them; nothing is
    // configured until the first ApplyConfig.
    COqpskSampleProcessor();
    virtual ~COqpskSampleProcessor();
    COqpskSampleProcessor(const COqpskSampleProcessor&) = delete;
    COqpskSampleProcessor& operator=(const COqpskSampleProcessor&) = delete;

    // Either sink may be null (its bytes are dropped). Borrowed.
    void SetSinks(COqpskSymbolSink* symbolSink, COqpskSymbolSink* rawSink)
    {
        m_pSymbolSink = symbolSink;
        m_pRawSink = rawSink;
    }

    // Applies the OQPSK, symbol-track and test-point settings of a whole
    // configuration. The first call applies everything; later calls apply
    // what changed since the previous call, and with force also what the
    // demodulator re-applies on a forced pass (all but VerifyInterval and the
    // timing loop's lock window and threshold, which follow changes only).
    // The front-end AGC rate, the signal-present settings and the Eb/N0
    // bandwidths are set every time. Returns true when the tuner frequency,
    // FEDecimationRatio or CTDecimationRatio was applied.
    bool ApplyConfig(const _EMWINDemodConfig& config, bool force);

    // One buffer of n interleaved values (I, Q, I, Q, ...); a trailing
    // single value is not used. The test-point capture restarts at each
    // buffer.
    void Process(const int16_t* values, size_t n);
    // The same on a data message body: length bytes of little-endian 16-bit
    // values, at any alignment.
    void ProcessBytes(const uint8_t* body, size_t length);

    // The status fields the chain owns: CF, TS, SS, SignalPresent, Lobe, SR,
    // SL and EBN0 (DR and DataSourceState belong to the thread).
    void FillStatus(_EMWINOqpskStatus& status) const;
    // Symbol rate in Hz from the resampler's phase step: (2^32 / W) x
    // sample rate >> 16, in 64 bits; 0 while the step is 0.
    int64_t SymbolRateHz() const;
    // The two dump frames: "BitDump.wav" gets the tuner frequency and the
    // symbol rate in Hz, "CTDump.wav" the sweep frequency in Hz and the
    // carrier integrator >> 16. Computed in 64 bits; the file takes the low
    // 16 bits.
    struct DumpFrames
    {
        int64_t tunerHz, symbolRateHz;
        int64_t sweepHz, integrator;
    };
    DumpFrames GetDumpFrames() const;

    // The capture of the buffer just processed (test point of the
    // configuration). The thread copies it out and resets it.
    CDebugCapture& WorkingCapture() { return m_capture; }
    const CDebugCapture& WorkingCapture() const { return m_capture; }

    // Read-only views of the blocks, for status, tests and tools.
    const CAgc& FrontEndAgc() const { return m_frontEndAgc; }
    const CFrontEnd& FrontEnd() const { return m_frontEnd; }
    const CPolyphaseFilterBank& Resampler() const { return m_resampler; }
    const CAgc& SymbolAgc() const { return m_symbolAgc; }
    const CIntegrateDump& Integrator() const { return m_integrator; }
    const CSymbolTimingLoop& TimingLoop() const { return m_timing; }
    const CCarrierLoop& CarrierLoop() const { return m_carrier; }
    const COqpskCarrierDetector& CarrierDetector() const { return m_detector; }
    const CSignalPresentDetector& SignalDetector() const { return m_signal; }
    const CEbN0Estimator& Estimator() const { return m_estimator; }
    const CEbN0Average& EbN0() const { return m_ebn0; }
    double GetDcI() const { return m_dcI; }
    double GetDcQ() const { return m_dcQ; }
    bool IsTimingLocked() const { return m_timing.IsLocked(); }
    bool IsCarrierLocked() const { return m_carrier.GetState() == CCarrierLoop::kLocked; }
    // Symbol periods handed to the sinks since construction.
    uint64_t SymbolCount() const { return m_symbols; }
    uint64_t PairCount() const { return m_pairs; }

private:
    void ProcessPair(int32_t xI, int32_t xQ);
    void SymbolSample(int32_t yI, int32_t yQ);
    void UpdateLevels(bool pairs);
    void Capture(int32_t c0, int32_t c1, int32_t c2, int32_t c3, int32_t c4, int32_t c5);
    bool Captures(uint32_t point) const { return m_testPoint == point; }

    // Blocks in the order the samples meet them.
    CAgc m_frontEndAgc;
    CFrontEnd m_frontEnd;
    CPolyphaseFilterBank m_resampler;
    CAgc m_symbolAgc;
    CIntegrateDump m_integrator;
    CSymbolTimingLoop m_timing;
    CCarrierLoop m_carrier;
    COqpskCarrierDetector m_detector;
    CSignalPresentDetector m_signal;
    CEbN0Estimator m_estimator;
    CEbN0Average m_ebn0;
    CDebugCapture m_capture;

    bool m_symbolAgcRan = false; // a resampler output since the levels were set
    double m_dcI = 0.0;
    double m_dcQ = 0.0;
    COqpskSymbolSink* m_pSymbolSink = nullptr;
    COqpskSymbolSink* m_pRawSink = nullptr;

    // The configuration last applied, and what the per-pair path reads of it.
    _EMWINDemodConfig m_config{};
    bool m_applied = false;
    uint32_t m_testPoint = 0;
    uint32_t m_sampleRate = 0;
    bool m_enableSymbolTracking = true;
    uint32_t m_nominalRate = 0;
    bool m_autoThreshold = false;
    uint32_t m_integrationLimit = 0;
    uint32_t m_accumulatorLimit = 0;
    double m_sweepRate = 0.0;

    uint64_t m_symbols = 0;
    uint64_t m_pairs = 0;
};
