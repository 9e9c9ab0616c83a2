#include "Ravlin/FskSampleProcessor.h"

#include "Ravlin/dsp/FixedPoint.h"

#include <cmath>

namespace
{

// A DC estimate as the correction it makes: truncated toward zero, low 16
// bits as a signed 16-bit value.
int32_t Trunc16(double mean)
{
    return static_cast<int16_t>(fx::TruncToInt(mean));
}

// max(|i|, |q|) + 3/8 min, as the phase detectors take their magnitude.
int32_t CarrierMagnitude(int32_t i, int32_t q)
{
    const uint32_t a = fx::UAbs(i);
    const uint32_t b = fx::UAbs(q);
    const uint32_t mx = a > b ? a : b;
    const uint32_t mn = a > b ? b : a;
    return static_cast<int32_t>(mx + ((3u * mn) >> 3));
}

bool Moved(double a, double b, double tolerance)
{
    return std::fabs(a - b) > tolerance;
}

} // namespace

CFskSampleProcessor::CFskSampleProcessor()
{
    m_timing.SetInvert(true);
    m_timing.EnableA(true);
    m_timing.EnableB(false);
    m_timing.Preset(0);
    m_timing.SetRange(kTimingRange);
    m_resampler.SetRate(kStartRate);
    m_agc.SetReference(kAgcReference);
    m_oscillatorTable.Build(512, 65536, 0.0);
    m_lowerTone.Attach(&m_oscillatorTable);
    m_upperTone.Attach(&m_oscillatorTable);
    m_mixer.Attach(&m_oscillatorTable);
    m_upperDetector.Attach(&m_arcTable);
    m_lowerDetector.Attach(&m_arcTable);
}

CFskSampleProcessor::~CFskSampleProcessor() = default;

bool CFskSampleProcessor::ApplyConfig(const _EMWINDemodConfig& config, bool force)
{
    // Before the first application nothing was applied, so everything is.
    const bool all = force || !m_applied;
    const bool first = !m_applied;
    const _EMWINFskDemodConfig& was = m_config.FskDemod;
    const _EMWINFskDemodConfig& now = config.FskDemod;
    const _EMWINSymbolTrackConfig& trackWas = m_config.SymbolTrack;
    const _EMWINSymbolTrackConfig& track = config.SymbolTrack;
    const double rate = static_cast<double>(now.FESampleRate);
    bool applied = false;

    // Switching carrier tracking off puts the mixer back on the initial
    // tuning; switching it on starts tracking from where the mixer is.
    if (all || Moved(now.FEInitialTuneFreq, was.FEInitialTuneFreq, 1e-8) ||
        (was.FSKEnableCT != 0 && now.FSKEnableCT != was.FSKEnableCT))
    {
        m_mixer.SetFrequency(now.FEInitialTuneFreq / rate);
        applied = true;
    }
    if (all || now.FEDecimationRatio != was.FEDecimationRatio || now.FSKDeltaF != was.FSKDeltaF)
    {
        const double f = now.FEDecimationRatio * now.FSKDeltaF / rate;
        m_upperTone.SetFrequency(f);
        m_lowerTone.SetFrequency(-f);
        applied = true;
    }
    // An index outside 0..19 changes nothing in the filter.
    if (all || now.FSKHighFilterBank != was.FSKHighFilterBank)
    {
        m_upperToneFilter.SelectBank(static_cast<int>(now.FSKHighFilterBank));
    }
    if (all || now.FSKLowFilterBank != was.FSKLowFilterBank)
    {
        m_lowerToneFilter.SelectBank(static_cast<int>(now.FSKLowFilterBank));
    }
    if (all || now.CTHighFilterBank != was.CTHighFilterBank)
    {
        m_upperCarrierFilter.SelectBank(static_cast<int>(now.CTHighFilterBank));
    }
    if (all || now.CTLowFilterBank != was.CTLowFilterBank)
    {
        m_lowerCarrierFilter.SelectBank(static_cast<int>(now.CTLowFilterBank));
    }
    if (all || Moved(now.FEAGCGain, was.FEAGCGain, 1e-8))
    {
        m_agc.SetRate(now.FEAGCGain);
        applied = true;
    }
    if (all || now.CTDecimationRatio != was.CTDecimationRatio)
    {
        // A ratio the decimators refuse (0, the registry default, or one
        // whose cube overflows) leaves no carrier path rather than the
        // previous ratio: the carrier is then neither tracked nor swept.
        const bool upper = m_upperCic.SetRatio(now.CTDecimationRatio);
        const bool lower = m_lowerCic.SetRatio(now.CTDecimationRatio);
        m_carrierPathOn = upper && lower;
        applied = true;
    }

    m_monitor.SetSideLobeRatio(now.FESideLobeRatio);
    m_monitor.SetToneThreshold(now.CTSignalPresentThreshold);
    m_monitor.SetSignalPresentThreshold(now.FESignalPresentThreshold);
    if (all || now.FSKMinFreq != was.FSKMinFreq)
    {
        m_monitor.SetMinFrequency(now.FSKMinFreq / rate);
    }
    if (all || now.FSKMaxFreq != was.FSKMaxFreq)
    {
        m_monitor.SetMaxFrequency(now.FSKMaxFreq / rate);
    }
    if (all || now.FSKSweepRate != was.FSKSweepRate)
    {
        m_monitor.SetSweepRate(fx::TruncToInt(now.FSKSweepRate));
    }
    if (all || now.FSKTrkGainLead != was.FSKTrkGainLead || now.FSKTrkGainLag != was.FSKTrkGainLag)
    {
        m_monitor.SetTrkGains(static_cast<int32_t>(now.FSKTrkGainLead),
                              static_cast<int32_t>(now.FSKTrkGainLag));
    }
    if (all || now.FSKAcqGainLead != was.FSKAcqGainLead || now.FSKAcqGainLag != was.FSKAcqGainLag)
    {
        m_monitor.SetAcqGains(static_cast<int32_t>(now.FSKAcqGainLead),
                              static_cast<int32_t>(now.FSKAcqGainLag));
    }

    if (all || track.AcqGainLead != trackWas.AcqGainLead || track.AcqGainLag != trackWas.AcqGainLag)
    {
        m_timing.SetAcqGains(static_cast<int32_t>(track.AcqGainLead),
                             static_cast<int32_t>(track.AcqGainLag), 0);
    }
    if (all || track.TrkGainLead != trackWas.TrkGainLead || track.TrkGainLag != trackWas.TrkGainLag)
    {
        m_timing.SetTrkGains(static_cast<int32_t>(track.TrkGainLead),
                             static_cast<int32_t>(track.TrkGainLag), 0);
    }
    // The lock window and threshold follow changes only: a forced
    // re-application keeps what the loop has.
    if (first || track.ErrorIntegrationTime != trackWas.ErrorIntegrationTime)
    {
        m_timing.SetLockWindow(static_cast<int32_t>(track.ErrorIntegrationTime));
    }
    if (first || track.ErrorThreshold != trackWas.ErrorThreshold)
    {
        m_timing.SetLockThreshold(static_cast<int32_t>(track.ErrorThreshold));
    }
    // A refused design keeps the previous sets; the design clears the
    // resampler's ring and phase.
    if (all || Moved(track.ResamplerCutoff, trackWas.ResamplerCutoff, 1e-6) ||
        Moved(track.ResamplerTransitionWidth, trackWas.ResamplerTransitionWidth, 1e-6))
    {
        m_resampler.Design(track.ResamplerCutoff, track.ResamplerTransitionWidth, kResamplerPhases,
                           kResamplerTaps, CPolyphaseFilterBank::kRaisedCosine);
    }

    m_config = config;
    m_applied = true;
    return applied;
}

void CFskSampleProcessor::ProcessBuffer(const uint8_t* body, size_t bytes)
{
    m_capture.Reset();
    if (body == nullptr)
    {
        return;
    }
    const size_t pairs = bytes / 4;
    for (size_t k = 0; k < pairs; ++k)
    {
        const uint8_t* p = body + 4 * k;
        const int16_t i = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
        const int16_t q = static_cast<int16_t>(static_cast<uint16_t>(p[2] | (p[3] << 8)));
        ProcessPair(i, q);
    }
}

void CFskSampleProcessor::ProcessSamples(const int16_t* samples, size_t count)
{
    m_capture.Reset();
    if (samples == nullptr)
    {
        return;
    }
    for (size_t k = 0; k + 1 < count; k += 2)
    {
        ProcessPair(samples[k], samples[k + 1]);
    }
}

void CFskSampleProcessor::Capture(uint32_t testPoint, int32_t v0, int32_t v1, int32_t v2,
                                  int32_t v3, int32_t v4, int32_t v5)
{
    if (m_config.DemodService.TestPoint != testPoint)
    {
        return;
    }
    // Each value as its low 16 bits; a full capture ignores the rest.
    const int16_t values[CDebugCapture::kChannels] = {
        static_cast<int16_t>(v0), static_cast<int16_t>(v1), static_cast<int16_t>(v2),
        static_cast<int16_t>(v3), static_cast<int16_t>(v4), static_cast<int16_t>(v5)};
    m_capture.Store(values);
}

void CFskSampleProcessor::ProcessPair(int32_t xI, int32_t xQ)
{
    ++m_pairs;
    const _EMWINFskDemodConfig& fsk = m_config.FskDemod;

    // DC removal; the Q rail comes out negated, so the chain works on the
    // conjugate of the received pair.
    m_meanI = xI * 0.00001 + m_meanI * 0.99999;
    m_meanQ = xQ * 0.00001 + m_meanQ * 0.99999;
    int32_t i = xI - Trunc16(m_meanI);
    int32_t q = Trunc16(m_meanQ) - xQ;
    m_lastI = i;
    m_lastQ = q;

    m_agc.Update(i, q);
    m_mixer.Mix(i, q);
    const int32_t im = m_mixer.GetOutputA();
    const int32_t qm = m_mixer.GetOutputB();
    m_upperTone.Mix(im, qm);
    m_lowerTone.Mix(im, qm);
    int32_t a1 = m_upperTone.GetOutputA();
    int32_t b1 = m_upperTone.GetOutputB();
    int32_t a2 = m_lowerTone.GetOutputA();
    int32_t b2 = m_lowerTone.GetOutputB();

    // Carrier decimators: two integrations per pair, both counted toward the
    // ratio; only a comb on the second (the tone's) makes an output ready.
    // With the input selector on, only the stronger tone of the previous
    // pair is integrated, the other decimator integrating zero.
    bool ready = false;
    if (m_carrierPathOn)
    {
        m_upperCic.Decimate(im, qm);
        m_lowerCic.Decimate(im, qm);
        bool upperReady = false;
        bool lowerReady = false;
        if (fsk.CTInputSelectorEnable == 0)
        {
            upperReady = m_upperCic.Decimate(a1, b1);
            lowerReady = m_lowerCic.Decimate(a2, b2);
        }
        else if (m_upperMagnitude.GetMagnitude() > m_lowerMagnitude.GetMagnitude())
        {
            upperReady = m_upperCic.Decimate(a1, b1);
            lowerReady = m_lowerCic.Decimate(0, 0);
        }
        else
        {
            upperReady = m_upperCic.Decimate(0, 0);
            lowerReady = m_lowerCic.Decimate(a2, b2);
        }
        ready = upperReady && lowerReady;
    }

    if (fsk.FSKLPFEnable != 0)
    {
        m_upperToneFilter.FilterPair(a1, b1);
        m_lowerToneFilter.FilterPair(a2, b2);
    }
    const uint32_t u = m_upperMagnitude.Update(a1, b1);
    const uint32_t l = m_lowerMagnitude.Update(a2, b2);
    const int32_t e = static_cast<int32_t>(u - l);
    m_monitor.UpdateToneSum(u + l);

    Capture(0, a1, b1, a2, b2, static_cast<int32_t>(u), static_cast<int32_t>(l));
    Capture(1, static_cast<int32_t>(u), static_cast<int32_t>(l), static_cast<int32_t>(u + l), e,
            static_cast<int32_t>(m_monitor.GetToneSum()), 0);

    if (ready)
    {
        CarrierStep();
    }

    if (m_resampler.ResampleA(e))
    {
        SymbolStep(m_resampler.GetOutputA());
    }
}

void CFskSampleProcessor::CarrierStep()
{
    ++m_carrierSteps;
    const _EMWINFskDemodConfig& fsk = m_config.FskDemod;
    int32_t c1 = m_upperCic.GetOutputA();
    int32_t d1 = m_upperCic.GetOutputB();
    int32_t c2 = m_lowerCic.GetOutputA();
    int32_t d2 = m_lowerCic.GetOutputB();
    if (fsk.CTLPFEnable != 0)
    {
        m_upperCarrierFilter.FilterPair(c1, d1);
        m_lowerCarrierFilter.FilterPair(c2, d2);
    }
    const int32_t m1 = CarrierMagnitude(c1, d1);
    const int32_t m2 = CarrierMagnitude(c2, d2);
    const int32_t phase1 = m_upperDetector.Angle(c1, d1, m1);
    const int32_t phase2 = m_lowerDetector.Angle(c2, d2, m2);
    Capture(2, c1, d1, c2, d2, m1, m2);

    const int32_t diff1 = m_upperDiff.Update(phase1);
    const int32_t diff2 = m_lowerDiff.Update(phase2);
    Capture(3, c1, d1, c2, d2, diff1, diff2);

    // Signal level: the inverse of the AGC's linear gain, so a strong input
    // reads high. A gain below one unit of the register's integer part
    // leaves the previous level.
    const uint32_t g = m_agc.GetGain() >> 16;
    const double x = g / 256.0;
    if (x > 0)
    {
        m_signalLevel = 1.0 / x;
        m_monitor.SetSignalLevel(m_signalLevel);
    }
    m_monitor.UpdateLowLevel(static_cast<uint32_t>(m2));
    m_monitor.UpdateHighLevel(static_cast<uint32_t>(m1));

    // diff1 + diff2 cannot overflow: each is within +-32768.
    if (m_monitor.IsAcquired())
    {
        m_monitor.Track(diff1 + diff2);
        if (fsk.FSKEnableCT != 0)
        {
            m_mixer.SetStep(m_monitor.GetFrequencyWord());
        }
    }
    else if (fsk.FSKEnableCT != 0)
    {
        m_monitor.Sweep();
        m_mixer.SetStep(m_monitor.GetFrequencyWord());
    }
    else
    {
        m_monitor.SetFrequencyWord(fx::TruncToInt(m_mixer.GetFrequency() * 4294967296.0));
    }
    Capture(4, c1, d1, c2, d2, diff1 + diff2, fx::Sar(m_monitor.GetFrequencyWord(), 16));
}

void CFskSampleProcessor::SymbolStep(int32_t x)
{
    const uint32_t softShift = m_timing.GetSoftShift();
    if (m_timing.Update(x, 0))
    {
        const uint8_t b = SoftByte(fx::Sar(m_timing.GetSymbolA(), softShift));
        if (m_monitor.IsAcquired() && m_timing.IsLocked())
        {
            ++m_symbolsOut;
            if (m_pSymbolSink != nullptr)
            {
                m_pSymbolSink->Put(b);
            }
        }
        ++m_rawSymbolsOut;
        if (m_pRawSink != nullptr)
        {
            m_pRawSink->Put(b);
        }
    }
    const CLockDetector& lock = m_timing.GetLock();
    Capture(5, x, 100 * (SoftByte(fx::Sar(m_timing.GetSymbolA(), softShift)) - 128),
            static_cast<int32_t>(lock.GetSum()), lock.GetCount(), m_timing.GetError(),
            m_timing.GetOutput());

    // The timing loop steers the rate around the nominal one. Whenever it
    // changes between acquisition and tracking gains it moves its
    // integrator's share of the output into its sweep value and clears the
    // integrator, so the rate it had found lives on only in that value; a
    // rate taken from the loop output alone would fall back to the nominal
    // rate at every change, and a transmitter whose clock is off by a few
    // hundred ppm would unlock again at once. The sweep itself never moves
    // here (its step is 0), so the value holds exactly what was folded in.
    const _EMWINSymbolTrackConfig& track = m_config.SymbolTrack;
    if (track.EnableST != 0)
    {
        const int32_t rate = fx::Add(fx::Add(m_timing.GetOutput(), m_timing.Sweep().GetValue()),
                                     static_cast<int32_t>(track.SymbolRateNominal));
        m_resampler.SetRate(static_cast<uint32_t>(rate));
    }
}

void CFskSampleProcessor::FillStatus(_EMWINFskStatus& status) const
{
    status.CF = m_mixer.GetFrequency();
    status.TS = m_monitor.IsAcquired() ? 3 : 0;
    status.SignalPresent = m_monitor.IsSignalPresent() ? 1 : 0;
    status.LO = m_monitor.IsLowTonePresent() ? 1 : 0;
    status.HI = m_monitor.IsHighTonePresent() ? 1 : 0;
    status.Lobe = m_monitor.IsSideLobe() ? 1 : 0;
    status.SS = m_timing.IsLocked() ? 3 : 0;
    // 2^32 / phase step, about 2^15 x 2 x symbol rate / sample rate. A rate
    // word of 65536..131071 makes the step 0, which reads as 0.
    const uint32_t step = m_resampler.GetPhaseStep();
    const int32_t ratio =
        step == 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>((uint64_t{1} << 32) / step));
    status.SR = ratio * (1.0 / 32768.0);
    status.SL = 100.0 * m_signalLevel;
}
