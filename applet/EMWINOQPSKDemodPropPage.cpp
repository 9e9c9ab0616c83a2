/*
 * Shows and saves the OQPSK demodulator's values, with the decimation ratio handled apart from the
 * rest. LoadConfig loads the group and then reads that one value again straight from the registry.
 * DoDataExchange passes a local copy of the group through the field table and stores it back, and
 * SaveConfig writes the group. The load has to come before the first exchange, since the controls
 * show what m_Config holds.
 */
#include "applet/EMWINOQPSKDemodPropPage.h"
#include "applet/SaveFailure.h"
#include "applet/resource.h"

#include "source/RegistryKey.h"

#include <iterator>

namespace
{

using K = DemodFieldKind;
using Oqpsk = _EMWINOqpskDemodConfig;

// FEDecimationRatio keeps its row although its edit is disabled, because the exchange is what puts
// the stored ratio on show. The sample rate is a signed field here, unlike on the FSK page.
constexpr DemodField kOqpskFields[] = {
    {IDC_OQPSK_ENABLE_CT, K::Check, EMWIN_CONFIG_FIELD(Oqpsk, OQPSKEnableCT)},
    {IDC_CT_LPF_ENABLE, K::Check, EMWIN_CONFIG_FIELD(Oqpsk, CTLPFEnable)},
    {IDC_CT_LPF_SELECTION, K::Signed, EMWIN_CONFIG_FIELD(Oqpsk, CTLPFSelection)},
    {IDC_FE_SAMPLE_RATE, K::Signed, EMWIN_CONFIG_FIELD(Oqpsk, FESampleRate)},
    {IDC_FE_DECIMATION, K::Unsigned, EMWIN_CONFIG_FIELD(Oqpsk, FEDecimationRatio)},
    {IDC_CT_DECIMATION, K::Unsigned, EMWIN_CONFIG_FIELD(Oqpsk, CTDecimationRatio)},
    {IDC_FE_SIDE_LOBE, K::Real, EMWIN_CONFIG_FIELD(Oqpsk, FESideLobeRatio)},
    {IDC_FE_SIGNAL_PRESENT, K::Real, EMWIN_CONFIG_FIELD(Oqpsk, FESignalPresentThreshold)},
    {IDC_FE_AGC_GAIN, K::Real, EMWIN_CONFIG_FIELD(Oqpsk, FEAGCGain)},
    {IDC_OQPSK_MAX_FREQ, K::Real, EMWIN_CONFIG_FIELD(Oqpsk, OQPSKMaxFreq)},
    {IDC_OQPSK_MIN_FREQ, K::Real, EMWIN_CONFIG_FIELD(Oqpsk, OQPSKMinFreq)},
    {IDC_OQPSK_SWEEP_RATE, K::Real, EMWIN_CONFIG_FIELD(Oqpsk, OQPSKSweepRate)},
    {IDC_FE_TUNER_FREQUENCY, K::Real, EMWIN_CONFIG_FIELD(Oqpsk, FETunerFrequency)},
    {IDC_OQPSK_ACQ_LAG, K::Unsigned, EMWIN_CONFIG_FIELD(Oqpsk, OQPSKAcqGainLag)},
    {IDC_OQPSK_ACQ_LEAD, K::Unsigned, EMWIN_CONFIG_FIELD(Oqpsk, OQPSKAcqGainLead)},
    {IDC_OQPSK_TRK_LAG, K::Unsigned, EMWIN_CONFIG_FIELD(Oqpsk, OQPSKTrkGainLag)},
    {IDC_OQPSK_TRK_LEAD, K::Unsigned, EMWIN_CONFIG_FIELD(Oqpsk, OQPSKTrkGainLead)},
    {IDC_OQPSK_ERROR_TIME, K::Unsigned, EMWIN_CONFIG_FIELD(Oqpsk, CTErrorIntegrationLimit)},
    {IDC_OQPSK_ERROR_THRESHOLD, K::Unsigned, EMWIN_CONFIG_FIELD(Oqpsk, CTErrorAccumulatorLimit)},
    {IDC_OQPSK_FALSE_LOCK_TIME, K::Unsigned, EMWIN_CONFIG_FIELD(Oqpsk, FalseLockWindow)},
    {IDC_OQPSK_FALSE_LOCK_THRESHOLD, K::Unsigned, EMWIN_CONFIG_FIELD(Oqpsk, MaxFalseCounts)},
    {IDC_OQPSK_SEARCH_HOLDOFF, K::Unsigned, EMWIN_CONFIG_FIELD(Oqpsk, SearchHoldOff)},
    {IDC_OQPSK_VERIFY_INTERVAL, K::Unsigned, EMWIN_CONFIG_FIELD(Oqpsk, VerifyInterval)},
    {IDC_OQPSK_NOISE_BANDWIDTH, K::Unsigned, EMWIN_CONFIG_FIELD(Oqpsk, NoiseBandwidth)},
    {IDC_OQPSK_AUTO_THRESHOLD, K::Check, EMWIN_CONFIG_FIELD(Oqpsk, EnableAutoThreshold)},
};
static_assert(ValidDemodFields(kOqpskFields, sizeof(Oqpsk)));
static_assert(std::size(kOqpskFields) == 25);

} // namespace

CEMWINOQPSKDemodPropPage::CEMWINOQPSKDemodPropPage()
    : CDemodFormatPropPage(IDD_OQPSK_DEMOD, kOqpskFields)
{
}

int32_t CEMWINOQPSKDemodPropPage::LoadConfig()
{
    // The load has to run first, since it would overwrite a ratio put in earlier. With 4 in the
    // registry, m_Config holds 1 after this line and 4 at the end, and a later save writes 4.
    const int32_t status = m_Config.Load();
    // The group's load puts 1 in place of the stored ratio; the page keeps
    // what is stored, so its Apply writes it back unchanged.
    CRegistryKey key;
    key.SetPath(m_Config.KeyPath().c_str());
    uint32_t stored = 0;
    // When the key cannot be opened or the value cannot be read, the ratio stays as the load left
    // it and nothing is reported.
    if (key.Open() == plat::kErrorSuccess && key.GetDword("FEDecimationRatio", stored) == plat::kErrorSuccess)
    {
        // The whole record goes out and back so that only this one member changes.
        _EMWINOqpskDemodConfig v{};
        m_Config.GetValues(&v);
        v.FEDecimationRatio = stored;
        m_Config.SetValues(v);
    }
    // Tells how the group's load went; the second read has no influence on it.
    return status;
}

uint32_t CEMWINOQPSKDemodPropPage::GetSampleRate() const
{
    _EMWINOqpskDemodConfig v{};
    m_Config.GetValues(&v);
    return v.FESampleRate;
}

void CEMWINOQPSKDemodPropPage::DoDataExchange(CDataExchange* pDX)
{
    CDemodFormatPropPage::DoDataExchange(pDX);
    _EMWINOqpskDemodConfig v{};
    m_Config.GetValues(&v);
    ExchangeFields(pDX, &v);
    m_Config.SetValues(v);
}

bool CEMWINOQPSKDemodPropPage::SaveConfig()
{
    return SaveGroupOrSay(m_Config, QStringLiteral("OQPSK demodulator"));
}
