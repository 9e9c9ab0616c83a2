#pragma once
// The FSK demodulator's sample chain, without a thread: fed one received
// buffer at a time, it writes one soft-symbol byte per symbol into its sinks.
//
// Per input pair: DC removal, front-end gain control, a steerable mixer, two
// fixed tone oscillators at +-(FEDecimationRatio x FSKDeltaF) that bring the
// upper and the lower tone to zero frequency, the tone filters and
// magnitudes, and the discriminator e = upper - lower magnitude. e is
// resampled to two samples per symbol and the symbol timing loop picks the
// symbols. Beside that, two CIC decimators measure each tone's phase
// rotation at the carrier-step rate; the acquisition monitor uses the
// carrier levels to decide whether a signal is there, and then tracks the
// carrier with the rotation, or else sweeps the mixer.
//
// Outputs: every completed symbol goes to the raw sink; only while the
// monitor reports an acquired signal and the timing loop is locked does it
// also go to the symbol sink. Soft byte: min(max(v, -128), 127) + 128 with v
// the loop's symbol value shifted to the byte scale; 128 and above (v >= 0)
// means the upper tone was the stronger, which the descrambler reads as a 0.
//
// Numbers: samples and sums are 32-bit words that wrap (Ravlin/dsp/
// FixedPoint.h); the DC estimates, the signal level and the monitor's tests
// are doubles. The chain works on the conjugate of the received pair (its Q
// rail is negated by the DC removal), so a tone at +f cycles per sample in
// the chain's view is recorded as I = cos, Q = -sin.
//
// Configuration: ApplyConfig with the whole demodulator record, before the
// first buffer with force set and then before every buffer; like the
// demodulator thread it remembers the record last applied and applies only
// what changed. The thread keeps what is its own: the bit dump, the raw
// output control, the packet sizes and the status fields DR and
// DataSourceState.
//
// The per-sample path allocates nothing, takes no lock and never throws.
#include "Include/EMWINDemodConfig.h"
#include "Include/EMWINDemodStatus.h"
#include "Ravlin/DebugCapture.h"
#include "Ravlin/dsp/Agc.h"
#include "Ravlin/dsp/ArcTable.h"
#include "Ravlin/dsp/CicDecimator.h"
#include "Ravlin/dsp/FilterBankFir.h"
#include "Ravlin/dsp/FskAcqMonitor.h"
#include "Ravlin/dsp/MagnitudeEstimator.h"
#include "Ravlin/dsp/PhaseDetector.h"
#include "Ravlin/dsp/PhaseDiff.h"
#include "Ravlin/dsp/PolyphaseFilterBank.h"
#include "Ravlin/dsp/SinCosTable.h"
#include "Ravlin/dsp/SymbolTimingLoop.h"
#include "Ravlin/dsp/TunerNco.h"

#include <cstddef>
#include <cstdint>

// Receives soft-symbol bytes, one call per symbol, on the chain's thread.
class CSoftSymbolSink
{
public:
    virtual ~CSoftSymbolSink() = default;
    virtual void Put(uint8_t softByte) = 0;
};

class CFskSampleProcessor
{
public:
    // The resampler's start rate: 0.1 x 2^32 rounded, an output about every
    // 5 input pairs until the timing loop steers it.
    static constexpr uint32_t kStartRate = 429496730;
    static constexpr uint32_t kResamplerPhases = 128;
    static constexpr int32_t kResamplerTaps = 35;
    static constexpr int32_t kAgcReference = 8192;
    static constexpr int32_t kTimingRange = 16384;

    // The blocks as the demodulator thread sets them up before its first
    // buffer: tables built and attached, timing loop on rail A with the
    // inverted error, resampler at the start rate, DC estimates 0. No
    // configuration is applied yet.
    CFskSampleProcessor();
    virtual ~CFskSampleProcessor();
    CFskSampleProcessor(const CFskSampleProcessor&) = delete;
    CFskSampleProcessor& operator=(const CFskSampleProcessor&) = delete;

    // Either sink may be null: its bytes are dropped. The sinks must outlive
    // their use by ProcessBuffer.
    void SetSinks(CSoftSymbolSink* symbols, CSoftSymbolSink* raw)
    {
        m_pSymbolSink = symbols;
        m_pRawSink = raw;
    }

    // Applies the FSK demodulator's groups of the record: mixer tuning, tone
    // frequencies, filter sets, AGC rate, carrier decimation, monitor,
    // timing loop and resampler, each on change (or all when force is set).
    // True when the mixer tuning, the tone frequencies, the AGC rate or the
    // carrier decimation ratio was applied.
    //
    // A CTDecimationRatio outside 1..1290 (0 is the registry default) turns
    // the carrier-tracking path off instead of dividing by zero: no carrier
    // steps, so no acquisition and no symbols for the symbol sink; the raw
    // sink still gets every symbol.
    bool ApplyConfig(const _EMWINDemodConfig& config, bool force);

    // One buffer body: 16-bit little-endian samples, I and Q interleaved;
    // bytes / 4 pairs are processed, a trailing part-pair is ignored. Resets
    // the working capture first.
    void ProcessBuffer(const uint8_t* body, size_t bytes);
    // The same from samples already in memory (pairs = count / 2).
    void ProcessSamples(const int16_t* samples, size_t count);

    // The status fields the chain owns: CF, TS, SignalPresent, LO, HI, Lobe,
    // SS, SR and SL. DR and DataSourceState are left as they are.
    void FillStatus(_EMWINFskStatus& status) const;

    // A symbol value on the byte scale as its soft byte: clamped to
    // -128..127, plus 128.
    static uint8_t SoftByte(int32_t v)
    {
        const int32_t c = v < -128 ? -128 : v > 127 ? 127 : v;
        return static_cast<uint8_t>(c + 128);
    }

    // The test-point capture of the last buffer (TestPoint 0 to 5).
    CDebugCapture& WorkingCapture() { return m_capture; }

    const CFskAcqMonitor& Monitor() const { return m_monitor; }
    const CSymbolTimingLoop& TimingLoop() const { return m_timing; }
    const CPolyphaseFilterBank& Resampler() const { return m_resampler; }
    const CTunerNco& Mixer() const { return m_mixer; }
    const CTunerNco& UpperToneOscillator() const { return m_upperTone; }
    const CTunerNco& LowerToneOscillator() const { return m_lowerTone; }
    const CAgc& Agc() const { return m_agc; }
    const CCicDecimator& UpperDecimator() const { return m_upperCic; }
    const CCicDecimator& LowerDecimator() const { return m_lowerCic; }
    const CPhaseDiff& UpperPhaseDiff() const { return m_upperDiff; }
    const CPhaseDiff& LowerPhaseDiff() const { return m_lowerDiff; }
    double GetMeanI() const { return m_meanI; }
    double GetMeanQ() const { return m_meanQ; }
    // The DC-corrected pair of the last input (after the Q negation).
    int32_t GetLastI() const { return m_lastI; }
    int32_t GetLastQ() const { return m_lastQ; }
    double GetSignalLevel() const { return m_signalLevel; }
    bool IsCarrierPathOn() const { return m_carrierPathOn; }
    // Counters since construction, for tests and benchmarks.
    uint64_t PairsProcessed() const { return m_pairs; }
    uint64_t CarrierSteps() const { return m_carrierSteps; }
    uint64_t SymbolsOut() const { return m_symbolsOut; }
    uint64_t RawSymbolsOut() const { return m_rawSymbolsOut; }

private:
    void ProcessPair(int32_t xI, int32_t xQ);
    void CarrierStep();
    void SymbolStep(int32_t x);
    void Capture(uint32_t testPoint, int32_t v0, int32_t v1, int32_t v2, int32_t v3, int32_t v4,
                 int32_t v5);

    CDebugCapture m_capture{CDebugCapture::kChannels, CDebugCapture::kSamples};
    // Tables before the blocks that borrow them.
    CArcTable m_arcTable;
    CSinCosTable m_oscillatorTable;
    CAgc m_agc;
    CTunerNco m_mixer;
    CTunerNco m_upperTone;
    CTunerNco m_lowerTone;
    CFilterBankFir m_upperToneFilter;
    CFilterBankFir m_lowerToneFilter;
    CMagnitudeEstimator m_upperMagnitude;
    CMagnitudeEstimator m_lowerMagnitude;
    CCicDecimator m_upperCic;
    CCicDecimator m_lowerCic;
    CFilterBankFir m_upperCarrierFilter;
    CFilterBankFir m_lowerCarrierFilter;
    CPhaseDetector m_upperDetector;
    CPhaseDetector m_lowerDetector;
    CPhaseDiff m_upperDiff;
    CPhaseDiff m_lowerDiff;
    CFskAcqMonitor m_monitor;
    CPolyphaseFilterBank m_resampler;
    CSymbolTimingLoop m_timing;

    double m_meanI = 0.0;
    double m_meanQ = 0.0;
    int32_t m_lastI = 0;
    int32_t m_lastQ = 0;
    double m_signalLevel = 0.0;
    bool m_carrierPathOn = false;

    // The record last applied; m_applied is false until the first one.
    _EMWINDemodConfig m_config{};
    bool m_applied = false;

    CSoftSymbolSink* m_pSymbolSink = nullptr;
    CSoftSymbolSink* m_pRawSink = nullptr;
    uint64_t m_pairs = 0;
    uint64_t m_carrierSteps = 0;
    uint64_t m_symbolsOut = 0;
    uint64_t m_rawSymbolsOut = 0;
};
