/*
 * Ties the controls of the FSK page to the values of its registry group through one constant
 * table. The base page gets that table at construction, and DoDataExchange runs it over a local
 * record copied out of m_Config and then stored back into it. Loading, saving and the sample rate
 * handed on all work on that same m_Config, so a typed entry counts only after an exchange.
 */
#include "applet/EMWINFSKDemodPropPage.h"
#include "applet/SaveFailure.h"
#include "applet/resource.h"

#include <iterator>

namespace
{

using K = DemodFieldKind;
using Fsk = _EMWINFskDemodConfig;

// A new setting needs a row here, a control with the same id in BuildFskDemodPage and a higher
// count in the assertion below. The kind has to suit the member's type.
constexpr DemodField kFskFields[] = {
    {IDC_CT_LPF_ENABLE, K::Check, EMWIN_CONFIG_FIELD(Fsk, CTLPFEnable)},
    {IDC_FSK_ENABLE_CT, K::Check, EMWIN_CONFIG_FIELD(Fsk, FSKEnableCT)},
    {IDC_FSK_LPF_ENABLE, K::Check, EMWIN_CONFIG_FIELD(Fsk, FSKLPFEnable)},
    {IDC_CT_INPUT_SELECT, K::Check, EMWIN_CONFIG_FIELD(Fsk, CTInputSelectorEnable)},
    {IDC_CT_DECIMATION, K::Unsigned, EMWIN_CONFIG_FIELD(Fsk, CTDecimationRatio)},
    {IDC_CT_HIGH_FILTER_BANK, K::Unsigned, EMWIN_CONFIG_FIELD(Fsk, CTHighFilterBank)},
    {IDC_CT_LOW_FILTER_BANK, K::Unsigned, EMWIN_CONFIG_FIELD(Fsk, CTLowFilterBank)},
    {IDC_FE_AGC_GAIN, K::Real, EMWIN_CONFIG_FIELD(Fsk, FEAGCGain)},
    {IDC_FE_DECIMATION, K::Unsigned, EMWIN_CONFIG_FIELD(Fsk, FEDecimationRatio)},
    {IDC_FE_TUNER_FREQUENCY, K::Real, EMWIN_CONFIG_FIELD(Fsk, FEInitialTuneFreq)},
    {IDC_FE_SAMPLE_RATE, K::Unsigned, EMWIN_CONFIG_FIELD(Fsk, FESampleRate)},
    {IDC_FE_SIDE_LOBE, K::Real, EMWIN_CONFIG_FIELD(Fsk, FESideLobeRatio)},
    {IDC_FE_SIGNAL_PRESENT, K::Real, EMWIN_CONFIG_FIELD(Fsk, FESignalPresentThreshold)},
    {IDC_CT_SIGNAL_PRESENT, K::Real, EMWIN_CONFIG_FIELD(Fsk, CTSignalPresentThreshold)},
    {IDC_FSK_ACQ_LAG, K::Unsigned, EMWIN_CONFIG_FIELD(Fsk, FSKAcqGainLag)},
    {IDC_FSK_ACQ_LEAD, K::Unsigned, EMWIN_CONFIG_FIELD(Fsk, FSKAcqGainLead)},
    {IDC_FSK_DELTA_F, K::Real, EMWIN_CONFIG_FIELD(Fsk, FSKDeltaF)},
    {IDC_FSK_HIGH_FILTER_BANK, K::Unsigned, EMWIN_CONFIG_FIELD(Fsk, FSKHighFilterBank)},
    {IDC_FSK_LOW_FILTER_BANK, K::Unsigned, EMWIN_CONFIG_FIELD(Fsk, FSKLowFilterBank)},
    {IDC_FSK_MAX_FREQ, K::Real, EMWIN_CONFIG_FIELD(Fsk, FSKMaxFreq)},
    {IDC_FSK_MIN_FREQ, K::Real, EMWIN_CONFIG_FIELD(Fsk, FSKMinFreq)},
    {IDC_FSK_SWEEP_RATE, K::Real, EMWIN_CONFIG_FIELD(Fsk, FSKSweepRate)},
    {IDC_FSK_TRK_LAG, K::Unsigned, EMWIN_CONFIG_FIELD(Fsk, FSKTrkGainLag)},
    {IDC_FSK_TRK_LEAD, K::Unsigned, EMWIN_CONFIG_FIELD(Fsk, FSKTrkGainLead)},
};
static_assert(ValidDemodFields(kFskFields, sizeof(Fsk)));
// Stops the build when a row is lost or added without a change to this count.
static_assert(std::size(kFskFields) == 24);

} // namespace

CEMWINFSKDemodPropPage::CEMWINFSKDemodPropPage() : CDemodFormatPropPage(IDD_FSK_DEMOD, kFskFields) {}

uint32_t CEMWINFSKDemodPropPage::GetSampleRate() const
{
    _EMWINFskDemodConfig v{};
    m_Config.GetValues(&v);
    return v.FESampleRate;
}

void CEMWINFSKDemodPropPage::DoDataExchange(CDataExchange* pDX)
{
    CDemodFormatPropPage::DoDataExchange(pDX);
    // The record is filled from the group first, so a member without a row would pass through
    // unchanged. It is stored back in both directions, showing included.
    _EMWINFskDemodConfig v{};
    m_Config.GetValues(&v);
    ExchangeFields(pDX, &v);
    m_Config.SetValues(v);
}

bool CEMWINFSKDemodPropPage::SaveConfig()
{
    return SaveGroupOrSay(m_Config, QStringLiteral("FSK demodulator"));
}
