/*
 * Turns interleaved I/Q samples into pairs of soft-symbol bytes and reports the demodulator's
 * state. Each input pair passes through DC removal, gain control, and a tuner with decimation;
 * what comes out is resampled, levelled, integrated and given to the symbol timing loop. Two
 * feedback paths close around this: the timing loop sets the resampler's rate, and the carrier
 * detector is handed the carrier loop and the front end after each symbol. ApplyConfig comes
 * before the first buffer, because the sample path reads the values it caches. Signal levels are
 * refreshed once per buffer, for the status to read afterwards.
 */
#include "Ravlin/OqpskSampleProcessor.h"

#include "Ravlin/dsp/FixedPoint.h"

#include <algorithm>
#include <cmath>

namespace
{

// Soft-symbol byte: the value limited to -128..127, offset by 128.
uint8_t SoftByte(int32_t v)
{
    // Clamping comes before the offset so the sum fits a byte: -200 gives 0, 0 gives 128 and 300
    // gives 255.
    return static_cast<uint8_t>(std::clamp(v, -128, 127) + 128);
}

// Low 16 bits, sign-extended.
int32_t S16(int32_t v)
{
    // Values beyond 16 bits wrap instead of saturating: 40000 becomes -25536.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
}

// The comparison is strict, so a difference equal to the tolerance counts as unchanged, and so
// does a NaN on either side.
bool Changed(double a, double b, double tolerance)
{
    return std::fabs(a - b) > tolerance;
}

} // namespace

COqpskSampleProcessor::COqpskSampleProcessor()
{
    m_frontEndAgc.SetReference(kFrontEndReference);
    m_symbolAgc.SetReference(kSymbolReference);
    // The symbol AGC keeps this fixed rate; ApplyConfig sets only the front-end AGC's rate.
    m_symbolAgc.SetRate(0.0001);
    m_timing.SetInvert(true);
    m_timing.EnableA(true);
    m_timing.EnableB(true);
    m_timing.Preset(0);
    m_timing.SetRange(4096);
    // This rate holds until the first resampler output, after which ProcessPair sets the rate anew
    // at every output.
    m_resampler.SetRate(kInitialRate);
    m_carrier.SetMode(0);
    m_carrier.SetUseExternalLock(true);
    m_ebn0.RestartWindow();
    m_integrator.SetDelay(true);
}

COqpskSampleProcessor::~COqpskSampleProcessor() = default;

// Compares the new record with the one last applied and passes on mostly what differs. Returns
// true when the tuner, the front-end decimation or the carrier decimation ratio was applied or
// changed.
bool COqpskSampleProcessor::ApplyConfig(const _EMWINDemodConfig& config, bool force)
{
    // Kept apart from force because the verify interval and the timing loop's lock window and
    // threshold follow only the first application or a change; a forced re-application leaves them
    // alone.
    const bool first = !m_applied;
    force = force || first;
    const _EMWINOqpskDemodConfig& o = config.OqpskDemod;
    const _EMWINOqpskDemodConfig& po = m_config.OqpskDemod;
    const _EMWINSymbolTrackConfig& t = config.SymbolTrack;
    const _EMWINSymbolTrackConfig& pt = m_config.SymbolTrack;
    bool retuned = false;

    m_frontEndAgc.SetRate(o.FEAGCGain);

    // Switching carrier tracking off returns the tuner to its configured frequency. Switching it
    // on does not retune, so tracking starts from the present frequency.
    if (force || Changed(o.FETunerFrequency, po.FETunerFrequency, 1e-8) ||
        (po.OQPSKEnableCT != 0 && po.OQPSKEnableCT != o.OQPSKEnableCT))
    {
        // A sample rate of 0 gives a non-finite frequency, which the
        // oscillator takes as 0.
        m_frontEnd.SetFrequency(o.FETunerFrequency / o.FESampleRate);
        // Read back from the front end, not recomputed, so the carrier loop starts from the value
        // the oscillator really took, including the 0 for a non-finite one.
        m_carrier.SetFrequency(m_frontEnd.GetFrequency());
        retuned = true;
    }
    if (force || o.FEDecimationRatio != po.FEDecimationRatio)
    {
        m_frontEnd.SetDecimation(o.FEDecimationRatio);
        retuned = true;
    }
    if (force || o.CTDecimationRatio != po.CTDecimationRatio)
    {
        retuned = true;
    }

    m_signal.SetSideLobeRatio(o.FESideLobeRatio);
    m_signal.SetThreshold(o.FESignalPresentThreshold);

    if (force || o.OQPSKMinFreq != po.OQPSKMinFreq)
    {
        // Divided by the sample rate to give cycles per sample, the unit the tuner frequency has
        // above.
        m_carrier.SetMinFrequency(o.OQPSKMinFreq / o.FESampleRate);
    }
    if (force || o.OQPSKMaxFreq != po.OQPSKMaxFreq)
    {
        m_carrier.SetMaxFrequency(o.OQPSKMaxFreq / o.FESampleRate);
    }
    if (force || o.OQPSKSweepRate != po.OQPSKSweepRate)
    {
        m_carrier.SetSweepStep(fx::TruncToInt(o.OQPSKSweepRate));
    }
    if (force || o.CTLPFSelection != po.CTLPFSelection)
    {
        m_detector.SelectLowPassBank(o.CTLPFSelection);
    }
    m_detector.SetLowPassEnable(o.CTLPFEnable != 0);
    m_detector.SetSteerFrontEnd(o.OQPSKEnableCT != 0);

    if (force || o.OQPSKTrkGainLead != po.OQPSKTrkGainLead ||
        o.OQPSKTrkGainLag != po.OQPSKTrkGainLag)
    {
        m_carrier.SetTrkGains(static_cast<int32_t>(o.OQPSKTrkGainLead),
                              static_cast<int32_t>(o.OQPSKTrkGainLag));
    }
    if (force || o.OQPSKAcqGainLead != po.OQPSKAcqGainLead ||
        o.OQPSKAcqGainLag != po.OQPSKAcqGainLag)
    {
        m_carrier.SetAcqGains(static_cast<int32_t>(o.OQPSKAcqGainLead),
                              static_cast<int32_t>(o.OQPSKAcqGainLag));
    }
    if (force || o.CTErrorIntegrationLimit != po.CTErrorIntegrationLimit)
    {
        // One setting feeds two users: the loop's lock window and the detector's integration limit
        // change together.
        m_carrier.SetLockWindow(static_cast<int32_t>(o.CTErrorIntegrationLimit));
        m_detector.SetIntegrationLimit(o.CTErrorIntegrationLimit);
    }
    if (force || o.CTErrorAccumulatorLimit != po.CTErrorAccumulatorLimit)
    {
        m_carrier.SetLockThreshold(static_cast<int32_t>(o.CTErrorAccumulatorLimit));
    }
    if (force || o.FalseLockWindow != po.FalseLockWindow || o.MaxFalseCounts != po.MaxFalseCounts ||
        o.SearchHoldOff != po.SearchHoldOff)
    {
        m_carrier.ConfigureFalseLock(static_cast<int32_t>(o.FalseLockWindow),
                                     static_cast<int32_t>(o.MaxFalseCounts),
                                     static_cast<int32_t>(o.SearchHoldOff));
    }
    if (first || o.VerifyInterval != po.VerifyInterval)
    {
        m_carrier.SetVerifyInterval(static_cast<int32_t>(o.VerifyInterval));
    }

    CClampedAccumulator& sweep = m_timing.Sweep();
    if (force || t.SymbolRateMax != pt.SymbolRateMax)
    {
        sweep.SetMax(static_cast<int32_t>(t.SymbolRateMax));
    }
    if (force || t.SymbolRateMin != pt.SymbolRateMin)
    {
        sweep.SetMin(static_cast<int32_t>(t.SymbolRateMin));
    }
    // Writing the nominal rate discards whatever value the sweep had reached, so it happens only
    // on a change or when forced.
    if (force || t.SymbolRateNominal != pt.SymbolRateNominal)
    {
        sweep.SetValue(static_cast<int32_t>(t.SymbolRateNominal));
    }
    if (force || t.SymbolRateSweep != pt.SymbolRateSweep)
    {
        sweep.SetStep(static_cast<int32_t>(t.SymbolRateSweep));
    }
    if (force || t.LPFEnable != pt.LPFEnable)
    {
        m_timing.SetFilterEnable(t.LPFEnable != 0);
    }
    if (force || t.STFilterBank != pt.STFilterBank)
    {
        m_timing.SelectFilterBank(static_cast<int>(t.STFilterBank));
    }
    if (force || t.AcqGainLead != pt.AcqGainLead || t.AcqGainLag != pt.AcqGainLag)
    {
        m_timing.SetAcqGains(static_cast<int32_t>(t.AcqGainLead),
                             static_cast<int32_t>(t.AcqGainLag), 0);
    }
    if (force || t.TrkGainLead != pt.TrkGainLead || t.TrkGainLag != pt.TrkGainLag)
    {
        m_timing.SetTrkGains(static_cast<int32_t>(t.TrkGainLead),
                             static_cast<int32_t>(t.TrkGainLag), 0);
    }
    if (first || t.ErrorIntegrationTime != pt.ErrorIntegrationTime)
    {
        m_timing.SetLockWindow(static_cast<int32_t>(t.ErrorIntegrationTime));
    }
    if (first || t.ErrorThreshold != pt.ErrorThreshold)
    {
        m_timing.SetLockThreshold(static_cast<int32_t>(t.ErrorThreshold));
    }

    // The sign of the transition width picks the filter shape: 0.35 designs a root raised cosine,
    // -0.35 a maximally flat filter.
    if (force || Changed(t.ResamplerCutoff, pt.ResamplerCutoff, 1e-6) ||
        Changed(t.ResamplerTransitionWidth, pt.ResamplerTransitionWidth, 1e-6))
    {
        // A refused design keeps the previous sets.
        m_resampler.Design(
            t.ResamplerCutoff, t.ResamplerTransitionWidth, kResamplerPhases, kResamplerTaps,
            t.ResamplerTransitionWidth >= 0.0 ? CPolyphaseFilterBank::kRootRaisedCosine
                                              : CPolyphaseFilterBank::kMaximallyFlat);
    }

    // The second bandwidth is twice the cutoff scaled by the sample rate: 1000000 and a cutoff of
    // 0.25 give 500000.
    m_estimator.SetBandwidths(static_cast<double>(o.NoiseBandwidth),
                              2.0 * o.FESampleRate * t.ResamplerCutoff);

    // Must stay below all the comparisons: po and pt refer into m_config, so after this copy they
    // read the new values and no change would be seen.
    m_config = config;
    m_applied = true;
    m_testPoint = config.DemodService.TestPoint;
    m_sampleRate = o.FESampleRate;
    m_enableSymbolTracking = t.EnableST != 0;
    m_nominalRate = t.SymbolRateNominal;
    m_autoThreshold = o.EnableAutoThreshold != 0;
    m_integrationLimit = o.CTErrorIntegrationLimit;
    m_accumulatorLimit = o.CTErrorAccumulatorLimit;
    m_sweepRate = o.OQPSKSweepRate;
    return retuned;
}

// Keeps the low 16 bits of each value, so callers scale down wide quantities first if their size
// matters.
void COqpskSampleProcessor::Capture(int32_t c0, int32_t c1, int32_t c2, int32_t c3, int32_t c4,
                                    int32_t c5)
{
    const int16_t v[6] = {static_cast<int16_t>(S16(c0)), static_cast<int16_t>(S16(c1)),
                          static_cast<int16_t>(S16(c2)), static_cast<int16_t>(S16(c3)),
                          static_cast<int16_t>(S16(c4)), static_cast<int16_t>(S16(c5))};
    m_capture.Store(v);
}

void COqpskSampleProcessor::Process(const int16_t* values, size_t n)
{
    m_capture.Reset();
    if (values == nullptr)
    {
        return;
    }
    // The k + 1 bound drops an unpaired last value: with n = 5, two pairs are processed and the
    // fifth value is ignored.
    for (size_t k = 0; k + 1 < n; k += 2)
    {
        ProcessPair(values[k], values[k + 1]);
    }
    UpdateLevels(n >= 2);
}

void COqpskSampleProcessor::ProcessBytes(const uint8_t* body, size_t length)
{
    m_capture.Reset();
    if (body == nullptr)
    {
        return;
    }
    const size_t n = length / 2;
    for (size_t k = 0; k + 1 < n; k += 2)
    {
        // k counts 16-bit values, so the pair at k = 2 starts at byte 4. Bytes are combined low
        // first, whatever the host's byte order.
        const uint8_t* p = body + 2 * k;
        const int16_t xI = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
        const int16_t xQ = static_cast<int16_t>(static_cast<uint16_t>(p[2] | (p[3] << 8)));
        ProcessPair(xI, xQ);
    }
    UpdateLevels(n >= 2);
}

void COqpskSampleProcessor::UpdateLevels(bool pairs)
{
    // The detector keeps only the last levels given, and the status reads
    // them once per buffer: the levels of the gains after the last pair and
    // the last resampler output, set here instead of a division per sample.
    if (pairs)
    {
        m_signal.SetWidebandLevel(CSignalPresentDetector::Level(m_frontEndAgc.GetGain()));
    }
    // A short buffer may yield no resampler output; the in-band level then stays as it was.
    if (m_symbolAgcRan)
    {
        m_signal.SetInBandLevel(CSignalPresentDetector::Level(m_symbolAgc.GetGain()));
        m_symbolAgcRan = false;
    }
}

// Each stage runs only when the one before it delivers: the resampler on decimated pairs, the
// timing loop on resampled ones, SymbolSample on completed symbols. The Eb/N0 step at the end runs
// for every input pair.
void COqpskSampleProcessor::ProcessPair(int32_t xI, int32_t xQ)
{
    ++m_pairs;
    // DC removal; the chain works on the conjugate, so Q is negated here.
    m_dcI = xI * 1e-5 + m_dcI * 0.99999;
    // The weight of 1e-5 makes the estimate settle over about 100000 pairs: a constant input of
    // 100 brings it from 0 to about 63 in that time.
    m_dcQ = xQ * 1e-5 + m_dcQ * 0.99999;
    int32_t i = xI - S16(fx::TruncToInt(m_dcI));
    int32_t q = S16(fx::TruncToInt(m_dcQ)) - xQ;

    m_frontEndAgc.Update(i, q);

    if (m_frontEnd.Process(i, q))
    {
        const int32_t id = m_frontEnd.GetOutputA();
        const int32_t qd = m_frontEnd.GetOutputB();
        if (Captures(kTestPointDecimated))
        {
            // The frequency is scaled by the sample rate and then cut to 16 bits, so 70000 is
            // captured as 4464.
            Capture(id, qd, xI, fx::TruncToInt(m_frontEnd.GetFrequency() * m_sampleRate), xQ, 0);
        }
        if (m_resampler.ResamplePair(id, qd))
        {
            int32_t i2 = m_resampler.GetOutputA();
            int32_t q2 = m_resampler.GetOutputB();
            m_symbolAgc.Update(i2, q2);
            m_symbolAgcRan = true;
            m_integrator.Integrate(i2, q2); // every output is a dump
            const int32_t hI = m_integrator.GetHalfI();
            const int32_t hQ = m_integrator.GetHalfQ();
            if (m_timing.Update(hI, hQ))
            {
                SymbolSample(m_timing.GetSymbolA(), m_timing.GetSymbolB());
            }
            // Set after the timing update, so the correction acts from the next resampler input
            // on, whether or not a symbol was completed.
            m_resampler.SetRate(OqpskRateWord(m_timing, m_enableSymbolTracking, m_nominalRate));
            if (Captures(kTestPointTiming))
            {
                Capture(i2, q2, hI, hQ, m_timing.GetFilteredError(),
                        fx::Div(m_timing.GetOutput(), 10));
            }
            else if (Captures(kTestPointIntegrator))
            {
                Capture(i2, q2, hI, hQ, m_integrator.GetFullI(), m_integrator.GetFullQ());
            }
        }
    }

    if (m_ebn0.Step(m_symbolAgc.GetGain(), m_estimator))
    {
        ApplyAutoThreshold(m_carrier, m_ebn0.GetValue(), m_autoThreshold, m_integrationLimit,
                           m_accumulatorLimit, m_sweepRate);
    }
}

void COqpskSampleProcessor::SymbolSample(int32_t yI, int32_t yQ)
{
    // The shift brings the loop's symbol values to the byte scale. With a shift of 4, 800 becomes
    // 50 and byte 178, while 4000 becomes 250, is clamped to 127 and gives byte 255.
    const uint32_t k = m_timing.GetSoftShift();
    const int32_t s1 = std::clamp(fx::Sar(yI, k), -128, 127);
    const int32_t s2 = std::clamp(fx::Sar(yQ, k), -128, 127);
    if (Captures(kTestPointSymbol) || Captures(kTestPointSymbolAlias))
    {
        Capture(yI, yQ, kSymbolReference, s1, s2, 0);
    }
    ++m_symbols;
    const uint8_t b1 = SoftByte(s1);
    const uint8_t b2 = SoftByte(s2);
    // Both sinks get every symbol, with no test for lock here; a null sink is skipped.
    if (m_pSymbolSink != nullptr)
    {
        m_pSymbolSink->PutSymbolPair(b1, b2);
    }
    if (m_pRawSink != nullptr)
    {
        m_pRawSink->PutSymbolPair(b1, b2);
    }

    // Takes the symbol at full resolution but its quadrant from the clamped values, as clamping
    // keeps the sign. It runs after the sinks, so its corrections reach later samples only.
    m_detector.Update(yI, yQ, COqpskCarrierDetector::Quadrant(s1, s2), m_integrator.GetSignChange(),
                      m_carrier, m_frontEnd);
    if (Captures(kTestPointCarrierAngles))
    {
        const int32_t a = m_detector.GetReferenceSum();
        const int32_t b = m_detector.GetDecisionSum();
        // The shift by 10 divides the sums by 1024 to suit the 16-bit capture: 1024000 is stored
        // as 1000.
        Capture(0, m_detector.GetCarrierAngle(), fx::Sar(a, 10), fx::Sar(b, 10),
                fx::Sar(fx::Sub(a, b), 10), m_detector.GetCarrierAtan2());
    }
    else if (Captures(kTestPointCarrierLoop))
    {
        const int32_t angle = m_detector.GetCarrierAngle();
        Capture(m_detector.GetCarrierX(), m_detector.GetCarrierY(), angle,
                static_cast<int32_t>(m_carrier.GetLockSum() >> 10), m_carrier.PhaseError(angle),
                fx::Div(m_carrier.GetOutput(), 10));
    }
}

// 2^32 over the phase step is 65536 times the symbol rate per input sample. A step of 524288 gives
// 8192; at a sample rate of 1000000 the product shifted right by 16 is 125000.
int64_t COqpskSampleProcessor::SymbolRateHz() const
{
    const uint32_t w = m_resampler.GetPhaseStep();
    if (w == 0)
    {
        return 0;
    }
    return static_cast<int64_t>(((uint64_t{1} << 32) / w) * m_sampleRate) >> 16;
}

COqpskSampleProcessor::DumpFrames COqpskSampleProcessor::GetDumpFrames() const
{
    DumpFrames d{};
    d.tunerHz = static_cast<int64_t>(std::trunc(m_frontEnd.GetFrequency() * m_sampleRate));
    d.symbolRateHz = SymbolRateHz();
    // A full 32-bit word is one cycle per sample. A sweep value of 16777216 leaves 256 after the
    // shift, which at a sample rate of 1000000 gives 3906.25, truncated to 3906.
    d.sweepHz = static_cast<int64_t>(
        std::trunc(static_cast<double>(int64_t{m_carrier.GetSweepValue() >> 16} * m_sampleRate) *
                   (1.0 / 65536.0)));
    d.integrator = m_carrier.GetIntegrator() >> 16;
    return d;
}

void COqpskSampleProcessor::FillStatus(_EMWINOqpskStatus& status) const
{
    status.CF = m_frontEnd.GetFrequency();
    status.TS = m_carrier.GetState();
    status.SS = m_timing.IsLocked() ? 3 : 0;
    status.SignalPresent = m_signal.IsSignalPresent() ? 1 : 0;
    status.Lobe = m_signal.IsSideLobe() ? 1 : 0;
    const uint32_t w = m_resampler.GetPhaseStep();
    // Scaled by 1/32768, so this is twice the symbol rate per input sample: a step of 524288 reads
    // as 0.25.
    status.SR = w == 0 ? 0.0 : static_cast<double>((uint64_t{1} << 32) / w) * (1.0 / 32768.0);
    const uint32_t g = m_frontEndAgc.GetGain() >> 16;
    // Inverse of the front-end gain, so a strong input reads high: g = 256 gives 100 and g = 512
    // gives 50. A gain whose upper 16 bits are 0 reads as 0 instead of dividing by zero.
    status.SL = g == 0 ? 0.0 : 100.0 * 256.0 / g;
    status.EBN0 = m_ebn0.GetValue();
}
