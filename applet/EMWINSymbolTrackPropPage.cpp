/*
 * Converts between stored phase increments and rates in Hz, and keeps the rates steady when the
 * sample rate changes. An exchange turns each increment into Hz for its field, then turns the
 * field's value back and stores it in m_Config. A new sample rate first goes through
 * SetSampleRate, which only records it, and ProcessSampleRateChange then rescales and saves the
 * group. Two flags carry the state between these calls: one for a change not yet processed, one
 * for a rescale not yet saved.
 */
#include "applet/EMWINSymbolTrackPropPage.h"
#include "applet/SaveFailure.h"
#include "applet/resource.h"
#include "applet/toolkit/DataExchange.h"

#include "platform/debug_output.h"

#include <QStringList>

#include <cmath>

namespace symbol_rates
{

namespace
{

constexpr double kTwoTo32 = 4294967296.0;
constexpr double kTwoTo30 = 1073741824.0;

// x cut to a whole number, when a 32-bit increment can hold it.
std::optional<uint32_t> Fit(double x)
{
    // The negated test also refuses a NaN, which fails both comparisons. The range has to be
    // checked before the cast, because converting a double outside the target's range is
    // undefined: 4294967295.9 becomes 4294967295, while 4294967296.0 gives nothing.
    if (!(x >= 0.0 && x < kTwoTo32))
    {
        return std::nullopt;
    }
    return static_cast<uint32_t>(x);
}

} // namespace

bool IsUsableRate(double rate)
{
    // Also applied to the square of a nominal rate, which can underflow to 0 or overflow to
    // infinity although the rate itself is finite.
    return rate > 0.0 && std::isfinite(rate);
}

double RoundTo4Places(double v)
{
    // Kept as a double: rates above 429496.7295 Hz (a sample rate beyond
    // what 32 bits of ten-thousandths hold) round the same way.
    return std::trunc(v * 10000.0 + 0.5) * 0.0001;
}

double IncrementToHz(uint32_t increment, double sampleRate)
{
    if (!IsUsableRate(sampleRate))
    {
        return 0.0;
    }
    // The product is formed in double, so it cannot wrap at 32 bits. An increment of 1073741824 at
    // 48000 Hz is a quarter of a cycle per sample and gives 12000 Hz.
    return RoundTo4Places(increment * sampleRate / kTwoTo32);
}

std::optional<uint32_t> HzToIncrement(double hz, double sampleRate)
{
    if (!IsUsableRate(sampleRate) || !(hz >= 0.0))
    {
        return std::nullopt;
    }
    // The added half makes the cut a rounding to the nearest increment: 12000 Hz at 48000 Hz gives
    // 1073741824.5, cut to 1073741824. A rate equal to the sample rate comes to 2^32 and a half,
    // which Fit refuses.
    return Fit(hz * kTwoTo32 / sampleRate + 0.5);
}

double SweepIncrementToRate(uint32_t increment, double nominalHz)
{
    const double squared = nominalHz * nominalHz;
    if (!IsUsableRate(squared))
    {
        return 0.0;
    }
    return RoundTo4Places(squared * increment / kTwoTo30);
}

std::optional<uint32_t> SweepRateToIncrement(double sweep, double nominalHz)
{
    const double squared = nominalHz * nominalHz;
    if (!IsUsableRate(squared) || !(sweep >= 0.0))
    {
        return std::nullopt;
    }
    // Cut without the added half, unlike the symbol rates. At a nominal 1000 Hz an increment of
    // 1000 shows as 0.9313, which comes back as 999.98 and is stored as 999; from then on it stays
    // at 999.
    return Fit(sweep * kTwoTo30 / squared);
}

} // namespace symbol_rates

using namespace symbol_rates;

namespace
{

// Every edit of the page has to be listed. One left out would not mark the page as modified, and
// ProcessSampleRateChange would then refresh the fields over what was typed in it.
constexpr int kEditIds[] = {
    IDC_ST_ACQ_LAG,     IDC_ST_ACQ_LEAD,        IDC_ST_TRK_LAG,           IDC_ST_TRK_LEAD,
    IDC_ST_MIN_RATE,    IDC_ST_MAX_RATE,        IDC_ST_NOMINAL_RATE,      IDC_ST_SWEEP_RATE,
    IDC_ST_FILTER_BANK, IDC_ST_ERROR_THRESHOLD, IDC_ST_ERROR_TIME,        IDC_ST_RESAMPLER_CUTOFF,
    IDC_ST_CUTOFF_TRANSITION,
};

QString Number(double value)
{
    return QString::fromStdString(ddx::FormatDouble(value));
}

} // namespace

CEMWINSymbolTrackPropPage::CEMWINSymbolTrackPropPage() : CPropertyPage(IDD_SYMBOL_TRACK) {}

void CEMWINSymbolTrackPropPage::BuildMessageMap()
{
    for (const int id : kEditIds)
    {
        MapEditChange(id, [this] { SetModified(); });
    }
    for (const int id : {IDC_ST_ENABLE, IDC_ST_LPF_ENABLE})
    {
        MapClicked(id, [this] { SetModified(); });
    }
}

void CEMWINSymbolTrackPropPage::SetSampleRate(double rate, bool apply)
{
    if (!apply)
    {
        m_SampleRate = rate;
        return;
    }
    // The stored increments still belong to the rate before the first unprocessed change. Going
    // from 48000 to 44100 and then to 96000 keeps 48000 as the previous rate, so a single rescale
    // from 48000 to 96000 is right.
    if (!m_bSampleRateChanged)
    {
        m_PreviousSampleRate = m_SampleRate;
    }
    if (std::fabs(m_SampleRate - rate) > 0.00001)
    {
        plat::OutputDebugString("Setting Nominal SampleRate to Changed value\n");
        m_SampleRate = rate;
        m_bSampleRateChanged = true;
    }
}

void CEMWINSymbolTrackPropPage::ExchangeRate(CDataExchange* pDX, int id, uint32_t& increment,
                                             double* nominalHz)
{
    double hz = IncrementToHz(increment, m_SampleRate);
    DDX_Text(pDX, id, hz);
    // Handed out before the entry is checked, so the sweep that follows in the same exchange uses
    // the nominal rate just typed and not the stored one.
    if (nominalHz != nullptr)
    {
        *nominalHz = hz;
    }
    if (const std::optional<uint32_t> back = HzToIncrement(hz, m_SampleRate))
    {
        increment = *back;
        return;
    }
    // Shown values that cannot go back (a rate of 0, a rounding up to the
    // sample rate itself) keep what is stored.
    if (!pDX->m_bSaveAndValidate)
    {
        return;
    }
    if (!IsUsableRate(m_SampleRate))
    {
        if (hz == 0.0)
        {
            return;
        }
        AfxMessageBox(QStringLiteral("The symbol rates cannot be set while the sample rate is %1 Hz: "
                                     "set the demodulator's sample rate first.")
                          .arg(Number(m_SampleRate)));
        // The code relies on Fail not returning; otherwise the second message would follow the
        // first.
        pDX->Fail();
    }
    AfxMessageBox(QStringLiteral("Please enter a rate of at least 0 Hz and below the sample rate of "
                                 "%1 Hz.")
                      .arg(Number(m_SampleRate)));
    pDX->Fail();
}

void CEMWINSymbolTrackPropPage::ExchangeSweep(CDataExchange* pDX, uint32_t& increment, double nominalHz)
{
    double sweep = SweepIncrementToRate(increment, nominalHz);
    DDX_Text(pDX, IDC_ST_SWEEP_RATE, sweep);
    if (const std::optional<uint32_t> back = SweepRateToIncrement(sweep, nominalHz))
    {
        increment = *back;
        return;
    }
    if (!pDX->m_bSaveAndValidate)
    {
        return;
    }
    // The square is tested, not the rate, because the square is what the conversion divides by.
    const double squared = nominalHz * nominalHz;
    if (!IsUsableRate(squared))
    {
        if (sweep == 0.0)
        {
            return;
        }
        AfxMessageBox(QStringLiteral("The sweep rate cannot be set while the symbol rate is %1 Hz.")
                          .arg(Number(nominalHz)));
        pDX->Fail();
    }
    // The limit follows from the two scales: 2^32 / 2^30 is 4, so at a nominal 1000 Hz the sweep
    // has to stay below 4000000.
    AfxMessageBox(QStringLiteral("Please enter a sweep rate of at least 0 and below %1 (four times "
                                 "the square of the symbol rate).")
                      .arg(Number(4.0 * squared)));
    pDX->Fail();
}

void CEMWINSymbolTrackPropPage::DoDataExchange(CDataExchange* pDX)
{
    CPropertyPage::DoDataExchange(pDX);
    plat::OutputDebugString(pDX->m_bSaveAndValidate
                                ? "Move info from control into config variables\n"
                                : "Move info from config variables into control\n");
    _EMWINSymbolTrackConfig v{};
    m_Config.GetValues(&v);
    DDX_Text(pDX, IDC_ST_ACQ_LAG, v.AcqGainLag);
    DDX_Text(pDX, IDC_ST_ACQ_LEAD, v.AcqGainLead);
    DDX_Text(pDX, IDC_ST_TRK_LAG, v.TrkGainLag);
    DDX_Text(pDX, IDC_ST_TRK_LEAD, v.TrkGainLead);
    double nominalHz = 0.0;
    ExchangeRate(pDX, IDC_ST_MIN_RATE, v.SymbolRateMin, nullptr);
    ExchangeRate(pDX, IDC_ST_MAX_RATE, v.SymbolRateMax, nullptr);
    // The nominal rate has to be exchanged before the sweep, whose conversion in both directions
    // depends on it.
    ExchangeRate(pDX, IDC_ST_NOMINAL_RATE, v.SymbolRateNominal, &nominalHz);
    ExchangeSweep(pDX, v.SymbolRateSweep, nominalHz);
    DDX_Check(pDX, IDC_ST_ENABLE, v.EnableST);
    DDX_Check(pDX, IDC_ST_LPF_ENABLE, v.LPFEnable);
    DDX_Text(pDX, IDC_ST_FILTER_BANK, v.STFilterBank);
    DDX_Text(pDX, IDC_ST_ERROR_THRESHOLD, v.ErrorThreshold);
    DDX_Text(pDX, IDC_ST_ERROR_TIME, v.ErrorIntegrationTime);
    DDX_Text(pDX, IDC_ST_RESAMPLER_CUTOFF, v.ResamplerCutoff);
    DDX_Text(pDX, IDC_ST_CUTOFF_TRANSITION, v.ResamplerTransitionWidth);
    // Reached only when every entry was taken: a refusal leaves the record
    // as it was.
    m_Config.SetValues(v);
}

bool CEMWINSymbolTrackPropPage::Save()
{
    return SaveGroupOrSay(m_Config, QStringLiteral("symbol tracker"));
}

bool CEMWINSymbolTrackPropPage::ProcessSampleRateChange()
{
    // Kept in a local because the member is cleared below, before the decision whether to refresh
    // the fields.
    const bool changed = m_bSampleRateChanged;
    if (changed)
    {
        plat::OutputDebugString("Prcessing Input Sample Rate Change\n");
        const double previous = m_PreviousSampleRate;
        const double rate = m_SampleRate;
        _EMWINSymbolTrackConfig v{};
        m_Config.GetValues(&v);
        // From or to a rate of 0 the rates in Hz cannot be known or kept:
        // everything stays as stored rather than being computed from a
        // division by zero.
        if (IsUsableRate(previous) && IsUsableRate(rate))
        {
            QStringList notRescaled;
            auto rescale = [&](uint32_t& increment, const char* label) {
                const double hz = IncrementToHz(increment, previous);
                if (const std::optional<uint32_t> back = HzToIncrement(hz, rate))
                {
                    increment = *back;
                    return;
                }
                notRescaled << QStringLiteral("The %1 of %2 Hz is not below the new sample rate of "
                                              "%3 Hz, so it keeps its stored value.")
                                   .arg(QString::fromUtf8(label), Number(hz), Number(rate));
            };
            // Taken at the previous rate before the increments are rescaled, since afterwards the
            // nominal increment no longer belongs to that rate.
            const double nominalHz = IncrementToHz(v.SymbolRateNominal, previous);
            // The increment moves opposite to the sample rate: 1073741824 at 48000 Hz stands for
            // 12000 Hz and becomes 536870912 at 96000 Hz.
            rescale(v.SymbolRateMin, "Minimum");
            rescale(v.SymbolRateMax, "Maximum");
            rescale(v.SymbolRateNominal, "Symbol Rate");
            // Only the quantisation of the sweep changes: its rate is relative
            // to the nominal rate, which keeps its value in Hz.
            if (const std::optional<uint32_t> sweep =
                    SweepRateToIncrement(SweepIncrementToRate(v.SymbolRateSweep, nominalHz), nominalHz))
            {
                v.SymbolRateSweep = *sweep;
            }
            // Keeps the cutoff's frequency: 0.25 of 48000 Hz is 12000 Hz, which is 0.125 of 96000
            // Hz.
            v.ResamplerCutoff = previous * v.ResamplerCutoff / rate;
            if (!notRescaled.isEmpty())
            {
                notRescaled << QStringLiteral("Check the %1 page.").arg(GetTitle());
                AfxMessageBox(notRescaled.join(QLatin1Char('\n')));
            }
        }
        // Cleared even when the save below fails, so that a retry saves the group again without
        // rescaling it a second time.
        m_bSampleRateChanged = false;
        m_Config.SetValues(v);
        m_bRescaleUnsaved = true;
    }
    bool saved = true;
    if (m_bRescaleUnsaved)
    {
        saved = Save();
        m_bRescaleUnsaved = !saved;
    }
    if (changed && IsCreated())
    {
        if (IsModified())
        {
            KeepEntriesAcrossRateChange();
        }
        else
        {
            UpdateData(false);
        }
    }
    return saved;
}

void CEMWINSymbolTrackPropPage::KeepEntriesAcrossRateChange()
{
    // The rates in Hz the user typed mean the same at any sample rate, and
    // this page's own Apply (after its demodulator page's) takes them at the
    // new one: showing the stored values now would throw them away. Only the
    // cutoff, a fraction of the sample rate, follows the change.
    const double previous = m_PreviousSampleRate;
    const double rate = m_SampleRate;
    if (!IsUsableRate(previous) || !IsUsableRate(rate))
    {
        return;
    }
    // Scaled from the text in the field rather than from the group, because the user may have
    // changed it. A text that is not a number is left as typed.
    const std::optional<double> cutoff =
        ddx::ParseDouble(GetDlgItemText(IDC_ST_RESAMPLER_CUTOFF).toStdString());
    if (cutoff)
    {
        SetDlgItemText(IDC_ST_RESAMPLER_CUTOFF, Number(previous * *cutoff / rate));
    }
}

bool CEMWINSymbolTrackPropPage::OnApply()
{
    // The exchange comes first, so a refused entry means nothing is written.
    if (!UpdateData(true) || !Save())
    {
        return false;
    }
    // The save just made wrote the whole group, an earlier unsaved rescale included.
    m_bRescaleUnsaved = false;
    return CPropertyPage::OnApply();
}

void CEMWINSymbolTrackPropPage::OnClose()
{
    // A change recorded but never processed is rescaled here before the page goes. The page closes
    // even when the save fails.
    if (m_bSampleRateChanged && ProcessSampleRateChange())
    {
        Save();
    }
    CPropertyPage::OnClose();
}
