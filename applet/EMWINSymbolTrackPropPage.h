#pragma once
// The symbol tracker page ("Symbol Track Configuration"), used once per
// format: on "\FSK Symbol Track" (selector 0) and "\OQPSK Symbol Track"
// (selector 1).
//
// The library keeps the four symbol rates as phase increments per sample
// (2^32 per cycle), which depend on the format's sample rate R; the page
// shows and takes them in Hz:
//   minimum, maximum, nominal   H = increment x R / 2^32, shown rounded to
//                               0.0001 Hz; increment = H x 2^32 / R + 0.5, cut
//   sweep                       S = N x N x increment / 2^30, rounded to
//                               0.0001 (N the nominal rate in Hz);
//                               increment = S x 2^30 / (N x N), cut
// Every exchange, showing included, stores the increments computed back from
// the Hz values, so they are re-quantised to what 0.0001 Hz can express.
//
// Rates that no increment can hold are refused with a message instead of
// being stored wrapped: a negative rate, a rate at or above R, a sweep rate
// at or above 4 x N x N. While R is 0 (a format whose "FESampleRate" is 0)
// the Hz fields show 0, an entry of 0 keeps the stored increment and any
// other entry is refused; the same holds for the sweep rate while N is 0.
// Nothing stored is ever computed from a division by zero.
//
// When the demodulator page applies a new sample rate (SetSampleRate with
// apply, then ProcessSampleRateChange) the increments are rescaled so that
// the rates in Hz stay the same, the resampler cutoff (a fraction of the
// sample rate) too, and the group is saved. A rate that does not fit below
// the new sample rate, or a change from or to a rate of 0, keeps its stored
// value; the user is told about the first kind. A page the user has edited
// and not yet applied keeps the entries in its fields (they are in Hz, and
// its own Apply takes them at the new rate); only its cutoff field is
// rescaled.
#include "applet/toolkit/PropertyPage.h"

#include "Ravlin/ConfigGroups.h"

#include <cstdint>
#include <optional>

namespace symbol_rates
{

// A rate the conversions can divide by: above 0 and finite.
bool IsUsableRate(double rate);
// v rounded to 0.0001 (half up).
double RoundTo4Places(double v);
// The rate in Hz an increment stands for at sampleRate (0 while the rate is
// not above 0).
double IncrementToHz(uint32_t increment, double sampleRate);
// The increment for hz at sampleRate; nothing when hz is negative, when no
// 32-bit increment holds it, or when the sample rate is not above 0.
std::optional<uint32_t> HzToIncrement(double hz, double sampleRate);
// The sweep rate of an increment with nominal rate nominalHz, and back.
double SweepIncrementToRate(uint32_t increment, double nominalHz);
std::optional<uint32_t> SweepRateToIncrement(double sweep, double nominalHz);

} // namespace symbol_rates

class CEMWINSymbolTrackPropPage : public CPropertyPage
{
public:
    CEMWINSymbolTrackPropPage();

    // The group edited; the sheet sets its selector and base path and loads
    // it before the sheet is shown.
    CSymbolTrackConfig& Config() { return m_Config; }

    // Without apply the rate is simply taken (the initial setting). With
    // apply a rate differing by more than 0.00001 is recorded as a change
    // for ProcessSampleRateChange, the rate before the first unprocessed
    // change kept as the previous one.
    void SetSampleRate(double rate, bool apply);
    double GetSampleRate() const { return m_SampleRate; }
    bool IsSampleRateChanged() const { return m_bSampleRateChanged; }

    // Rescales the group to a recorded change and saves it, or retries a
    // save of an earlier rescale that failed. False, after saying why, when
    // it could not be saved.
    bool ProcessSampleRateChange();

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnApply() override;
    void OnClose() override;
    void BuildMessageMap() override;

private:
    // The Hz fields of the minimum, maximum and nominal rate; nominalHz
    // learns the nominal rate's value.
    void ExchangeRate(CDataExchange* pDX, int id, uint32_t& increment, double* nominalHz);
    void ExchangeSweep(CDataExchange* pDX, uint32_t& increment, double nominalHz);
    bool Save();
    void KeepEntriesAcrossRateChange();

    CSymbolTrackConfig m_Config;
    double m_SampleRate = 1.0;
    double m_PreviousSampleRate = 1.0;
    bool m_bSampleRateChanged = false;
    // A rescale whose save failed: saved again by the next processing or
    // Apply.
    bool m_bRescaleUnsaved = false;
};
