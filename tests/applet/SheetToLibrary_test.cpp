// End to end: settings typed and clicked into every field of the five
// demodulator pages, saved with OK, are what the demodulator library's
// configuration store loads.
#include "applet/TessaryPropSheet.h"
#include "applet/resource.h"
#include "tests/applet/support/PageSheet.h"
#include "tests/applet/support/QtDriving.h"
#include "tests/applet/support/RegistryValues.h"
#include "tests/support/TempRegistry.h"

#include "Ravlin/DemodConfigStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace applettest;

namespace
{

using Entries = std::vector<std::pair<int, const char*>>;

// Shows the page, types the texts in the order given and then clicks the boxes. A click toggles,
// so the list of clicks names boxes to change, not boxes to switch on. A failed assertion on Show
// returns from this helper alone; the test that called it goes on.
void Fill(PageSheet& sheet, CPropertyPage& page, const Entries& entries, std::initializer_list<int> clicks)
{
    ASSERT_TRUE(sheet.Show(page));
    for (const auto& [id, text] : entries)
    {
        Type(page, id, QString::fromUtf8(text));
    }
    for (const int id : clicks)
    {
        ClickCheck(page, id);
    }
}

TEST(SheetToLibrary, WhatThePagesSaveIsWhatTheDemodulatorLoads)
{
    // Declared ahead of the inner block so that it outlives the pages and the sheet. The store is
    // created after that block has ended, so what it loads can come only from what was saved here.
    emwin_test::TempRegistry registry;
    {
        TessarySheetPages pages(TessaryBasePath());
        PageSheet sheet(pages);
        // A fresh system: every check box starts off but the symbol
        // trackers' two, which start on.
        Fill(sheet, pages.demodService,
             {{IDC_DATA_SOURCE_HOST, "10.1.1.1"}, {IDC_INPUT_TCP_PORT, "5022"},
              {IDC_SIGNAL_FORMAT, "0"}, {IDC_SERVER_IP_BIND, "192.168.0.2"}, {IDC_COM_PORT, "3"},
              {IDC_OUTPUT_TCP_PORT, "18010"}, {IDC_PACKET_SIZE, "960"}, {IDC_TEST_POINT, "2"},
              {IDC_RAW_SOURCE_HOST, "raw.local"}, {IDC_RAW_TCP_PORT, "18020"},
              {IDC_BITS_PER_SYMBOL, "2"}, {IDC_SEARCH_THRESH, "1"}, {IDC_CHECK_THRESH, "7"},
              {IDC_CHECK_FRAMES, "3"}, {IDC_FLYWHEEL_FRAMES, "5"}},
             {IDC_IQ_INPUT, IDC_DEBUG_DUMP, IDC_HARD_DECISIONS, IDC_RAW_ENABLE});
        // Sets the front-end sample rate to 24000 Hz, which the symbol tracker's expected values
        // below depend on. The fractions are sums of powers of two, such as 0.1875 = 1/8 + 1/16,
        // so a double holds them exactly and they can be compared with EXPECT_EQ.
        Fill(sheet, pages.fskDemod,
             {{IDC_CT_DECIMATION, "20"}, {IDC_CT_HIGH_FILTER_BANK, "6"}, {IDC_CT_LOW_FILTER_BANK, "4"},
              {IDC_FE_AGC_GAIN, "0.125"}, {IDC_FE_DECIMATION, "2"}, {IDC_FE_TUNER_FREQUENCY, "12000.5"},
              {IDC_FE_SAMPLE_RATE, "24000"}, {IDC_FE_SIDE_LOBE, "0.75"},
              {IDC_FE_SIGNAL_PRESENT, "0.0625"}, {IDC_CT_SIGNAL_PRESENT, "0.1875"},
              {IDC_FSK_ACQ_LAG, "11"}, {IDC_FSK_ACQ_LEAD, "12"}, {IDC_FSK_DELTA_F, "4800.25"},
              {IDC_FSK_HIGH_FILTER_BANK, "7"}, {IDC_FSK_LOW_FILTER_BANK, "3"},
              {IDC_FSK_MAX_FREQ, "13200.5"}, {IDC_FSK_MIN_FREQ, "10800.5"},
              {IDC_FSK_SWEEP_RATE, "60000.5"}, {IDC_FSK_TRK_LAG, "13"}, {IDC_FSK_TRK_LEAD, "14"}},
             {IDC_CT_LPF_ENABLE, IDC_FSK_ENABLE_CT, IDC_FSK_LPF_ENABLE, IDC_CT_INPUT_SELECT});
        // Typed while the tracker still converts at 48000 Hz; the FSK page's
        // new rate comes first in the same OK.
        Fill(sheet, pages.fskSymbolTrack,
             {{IDC_ST_ACQ_LAG, "21"}, {IDC_ST_ACQ_LEAD, "22"}, {IDC_ST_TRK_LAG, "23"},
              {IDC_ST_TRK_LEAD, "24"}, {IDC_ST_ERROR_THRESHOLD, "25"}, {IDC_ST_ERROR_TIME, "26"},
              {IDC_ST_FILTER_BANK, "4"}, {IDC_ST_RESAMPLER_CUTOFF, "0.375"},
              {IDC_ST_CUTOFF_TRANSITION, "0.5"}, {IDC_ST_NOMINAL_RATE, "9600"},
              {IDC_ST_MIN_RATE, "9500"}, {IDC_ST_MAX_RATE, "9700"}, {IDC_ST_SWEEP_RATE, "0.5"}},
             {IDC_ST_ENABLE, IDC_ST_LPF_ENABLE});
        Fill(sheet, pages.oqpskDemod,
             {{IDC_CT_LPF_SELECTION, "-3"}, {IDC_FE_SAMPLE_RATE, "96000"}, {IDC_CT_DECIMATION, "8"},
              {IDC_FE_SIDE_LOBE, "0.5"}, {IDC_FE_SIGNAL_PRESENT, "0.25"}, {IDC_FE_AGC_GAIN, "0.03125"},
              {IDC_OQPSK_MAX_FREQ, "250.5"}, {IDC_OQPSK_MIN_FREQ, "-250.5"},
              {IDC_OQPSK_SWEEP_RATE, "10.25"}, {IDC_FE_TUNER_FREQUENCY, "1500.75"},
              {IDC_OQPSK_ACQ_LAG, "31"}, {IDC_OQPSK_ACQ_LEAD, "32"}, {IDC_OQPSK_TRK_LAG, "33"},
              {IDC_OQPSK_TRK_LEAD, "34"}, {IDC_OQPSK_ERROR_TIME, "35"},
              {IDC_OQPSK_ERROR_THRESHOLD, "36"}, {IDC_OQPSK_FALSE_LOCK_TIME, "37"},
              {IDC_OQPSK_FALSE_LOCK_THRESHOLD, "38"}, {IDC_OQPSK_SEARCH_HOLDOFF, "39"},
              {IDC_OQPSK_VERIFY_INTERVAL, "40"}, {IDC_OQPSK_NOISE_BANDWIDTH, "41"}},
             {IDC_OQPSK_ENABLE_CT, IDC_CT_LPF_ENABLE, IDC_OQPSK_AUTO_THRESHOLD});
        // Only the low-pass box is clicked here, so the tracker's enable box stays on, unlike on
        // the FSK tracker page, where both are clicked.
        Fill(sheet, pages.oqpskSymbolTrack,
             {{IDC_ST_ACQ_LAG, "41"}, {IDC_ST_ACQ_LEAD, "42"}, {IDC_ST_TRK_LAG, "43"},
              {IDC_ST_TRK_LEAD, "44"}, {IDC_ST_ERROR_THRESHOLD, "45"}, {IDC_ST_ERROR_TIME, "46"},
              {IDC_ST_FILTER_BANK, "6"}, {IDC_ST_RESAMPLER_CUTOFF, "0.25"},
              {IDC_ST_CUTOFF_TRANSITION, "1.5"}, {IDC_ST_NOMINAL_RATE, "2400"},
              {IDC_ST_MIN_RATE, "2300"}, {IDC_ST_MAX_RATE, "2500"}, {IDC_ST_SWEEP_RATE, "1"}},
             {IDC_ST_LPF_ENABLE});
        MessageBoxes boxes;
        sheet.Click(IDOK);
        // front() on an empty list would be undefined, but the streamed text is evaluated only
        // when the expectation fails, that is, when there is a message.
        EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
        ASSERT_FALSE(sheet.IsOpen());
    }

    CDemodConfigStore store;
    EXPECT_TRUE(store.Load()) << "every value of every group was written";
    _EMWINDemodConfig c;
    // Fills the struct with a pattern that is neither zero nor an expected value, so a field that
    // GetValues leaves out fails its check instead of passing as 0.
    std::memset(&c, 0xA5, sizeof c);
    ASSERT_TRUE(store.GetValues(&c));

    EXPECT_STREQ(c.DataSourceClient.DataSourceHostName, "10.1.1.1");
    EXPECT_EQ(c.DataSourceClient.TCPPortNumber, 5022u);
    const _EMWINBitProcessorConfig& b = c.BitProcessor;
    EXPECT_EQ(b.Format, 0u);
    EXPECT_EQ(b.SerialPort, 3u);
    EXPECT_STREQ(b.ServerHostIP, "192.168.0.2");
    EXPECT_EQ(b.TCPPort, 18010u);
    // No entry above sets this host or the port after it; they are expected empty and 0.
    EXPECT_STREQ(b.DemodHostIP, "");
    EXPECT_EQ(b.DemodTCPPort, 0u);
    EXPECT_EQ(b.SearchThreshold, 1u);
    EXPECT_EQ(b.CheckLockThreshold, 7u);
    EXPECT_EQ(b.CheckFrames, 3u);
    EXPECT_EQ(b.FlyWheelFrames, 5u);
    const _EMWINDemodServiceConfig& s = c.DemodService;
    EXPECT_STREQ(s.RawTCPHost, "raw.local");
    EXPECT_EQ(s.RawTCPOutEnable, 1u);
    EXPECT_EQ(s.RawTCPOutPortNumber, 18020u);
    EXPECT_EQ(s.RawTCPOutHardDecision, 1u);
    EXPECT_EQ(s.DebugDumpEnable, 1u);
    EXPECT_EQ(s.PacketSize, 960u);
    EXPECT_EQ(s.TestPoint, 2u);
    EXPECT_EQ(s.BitsPerSymbol, 2u);
    EXPECT_EQ(s.IQInput, 1u);

    const _EMWINFskDemodConfig& f = c.FskDemod;
    EXPECT_EQ(f.CTLPFEnable, 1u);
    EXPECT_EQ(f.FSKEnableCT, 1u);
    EXPECT_EQ(f.FSKLPFEnable, 1u);
    EXPECT_EQ(f.CTInputSelectorEnable, 1u);
    EXPECT_EQ(f.CTDecimationRatio, 20u);
    EXPECT_EQ(f.CTHighFilterBank, 6u);
    EXPECT_EQ(f.CTLowFilterBank, 4u);
    EXPECT_EQ(f.FEAGCGain, 0.125);
    EXPECT_EQ(f.FEDecimationRatio, 2u);
    EXPECT_EQ(f.FEInitialTuneFreq, 12000.5);
    EXPECT_EQ(f.FESampleRate, 24000u);
    EXPECT_EQ(f.FESideLobeRatio, 0.75);
    EXPECT_EQ(f.FESignalPresentThreshold, 0.0625);
    EXPECT_EQ(f.CTSignalPresentThreshold, 0.1875);
    // The four gains are typed as 11 to 14, each different, so a lag stored as a lead, or an
    // acquisition gain stored as a tracking gain, is caught.
    EXPECT_EQ(f.FSKAcqGainLag, 11u);
    EXPECT_EQ(f.FSKAcqGainLead, 12u);
    EXPECT_EQ(f.FSKDeltaF, 4800.25);
    EXPECT_EQ(f.FSKHighFilterBank, 7u);
    EXPECT_EQ(f.FSKLowFilterBank, 3u);
    EXPECT_EQ(f.FSKMaxFreq, 13200.5);
    EXPECT_EQ(f.FSKMinFreq, 10800.5);
    EXPECT_EQ(f.FSKSweepRate, 60000.5);
    EXPECT_EQ(f.FSKTrkGainLag, 13u);
    EXPECT_EQ(f.FSKTrkGainLead, 14u);

    const _EMWINOqpskDemodConfig& o = c.OqpskDemod;
    EXPECT_EQ(o.OQPSKEnableCT, 1u);
    EXPECT_EQ(o.CTLPFEnable, 1u);
    // -3 held in 32 unsigned bits is 4294967296 - 3 = 4294967293.
    EXPECT_EQ(o.CTLPFSelection, 4294967293u);
    EXPECT_EQ(o.FESampleRate, 96000u);
    // Not typed for this page, in contrast to the 2 typed on the FSK page; 1 is expected without
    // an entry.
    EXPECT_EQ(o.FEDecimationRatio, 1u);
    EXPECT_EQ(o.CTDecimationRatio, 8u);
    EXPECT_EQ(o.FESideLobeRatio, 0.5);
    EXPECT_EQ(o.FESignalPresentThreshold, 0.25);
    EXPECT_EQ(o.FEAGCGain, 0.03125);
    EXPECT_EQ(o.OQPSKMaxFreq, 250.5);
    EXPECT_EQ(o.OQPSKMinFreq, -250.5);
    EXPECT_EQ(o.OQPSKSweepRate, 10.25);
    EXPECT_EQ(o.FETunerFrequency, 1500.75);
    EXPECT_EQ(o.OQPSKAcqGainLag, 31u);
    EXPECT_EQ(o.OQPSKAcqGainLead, 32u);
    EXPECT_EQ(o.OQPSKTrkGainLag, 33u);
    EXPECT_EQ(o.OQPSKTrkGainLead, 34u);
    // The page's error time lands in the integration limit (35) and its error threshold in the
    // accumulator limit (36). The false lock time and threshold likewise become FalseLockWindow
    // (37) and MaxFalseCounts (38).
    EXPECT_EQ(o.CTErrorIntegrationLimit, 35u);
    EXPECT_EQ(o.CTErrorAccumulatorLimit, 36u);
    EXPECT_EQ(o.FalseLockWindow, 37u);
    EXPECT_EQ(o.MaxFalseCounts, 38u);
    EXPECT_EQ(o.SearchHoldOff, 39u);
    EXPECT_EQ(o.VerifyInterval, 40u);
    EXPECT_EQ(o.NoiseBandwidth, 41u);
    EXPECT_EQ(o.EnableAutoThreshold, 1u);

    // Format 0: the FSK tracker, its rates converted at the FSK page's new
    // 24000 Hz and its cutoff, typed as a fraction of 48000 Hz, rescaled.
    const _EMWINSymbolTrackConfig& t = c.SymbolTrack;
    EXPECT_EQ(t.AcqGainLag, 21u);
    EXPECT_EQ(t.AcqGainLead, 22u);
    EXPECT_EQ(t.TrkGainLag, 23u);
    EXPECT_EQ(t.TrkGainLead, 24u);
    // An increment is rate / sample rate * 2^32, rounded to the nearest: 9600 / 24000 * 4294967296
    // = 1717986918.4, stored as 1717986918. At 48000 Hz it would be half of that.
    EXPECT_EQ(t.SymbolRateNominal, 1717986918u);
    EXPECT_EQ(t.SymbolRateMin, 1700091221u);
    EXPECT_EQ(t.SymbolRateMax, 1735882615u);
    // The sweep is relative to four times the square of the nominal rate and is cut, not rounded:
    // 0.5 * 2^32 / (4 * 9600^2) = 5.83 gives 5. The sample rate has no part in it.
    EXPECT_EQ(t.SymbolRateSweep, 5u);
    // This box and the low-pass one start on, so the one click on each has switched it off.
    EXPECT_EQ(t.EnableST, 0u);
    EXPECT_EQ(t.LPFEnable, 0u);
    EXPECT_EQ(t.STFilterBank, 4u);
    EXPECT_EQ(t.ErrorThreshold, 25u);
    EXPECT_EQ(t.ErrorIntegrationTime, 26u);
    // 0.375 of 48000 Hz is 18000 Hz, which is 0.75 of 24000 Hz. The transition width is not
    // rescaled and stays at the 0.5 typed.
    EXPECT_EQ(t.ResamplerCutoff, 0.75);
    EXPECT_EQ(t.ResamplerTransitionWidth, 0.5);

    // Format 1: the OQPSK tracker, at the OQPSK page's 96000 Hz.
    WriteDword(kBitProcessorKey, "Format", 1);
    // The new format is picked up by a second Load; GetValues then fills SymbolTrack from the
    // other tracker's settings.
    ASSERT_TRUE(store.Load());
    ASSERT_TRUE(store.GetValues(&c));
    const _EMWINSymbolTrackConfig& q = c.SymbolTrack;
    EXPECT_EQ(q.AcqGainLag, 41u);
    EXPECT_EQ(q.AcqGainLead, 42u);
    EXPECT_EQ(q.TrkGainLag, 43u);
    EXPECT_EQ(q.TrkGainLead, 44u);
    EXPECT_EQ(q.SymbolRateNominal, 107374182u);
    EXPECT_EQ(q.SymbolRateMin, 102900258u);
    EXPECT_EQ(q.SymbolRateMax, 111848107u);
    // 1 * 2^32 / (4 * 2400^2) = 186.4, cut to 186.
    EXPECT_EQ(q.SymbolRateSweep, 186u);
    EXPECT_EQ(q.EnableST, 1u);
    EXPECT_EQ(q.LPFEnable, 0u);
    EXPECT_EQ(q.STFilterBank, 6u);
    EXPECT_EQ(q.ErrorThreshold, 45u);
    EXPECT_EQ(q.ErrorIntegrationTime, 46u);
    // 0.25 of 48000 Hz is 12000 Hz, which is 0.125 of 96000 Hz.
    EXPECT_EQ(q.ResamplerCutoff, 0.125);
    EXPECT_EQ(q.ResamplerTransitionWidth, 1.5);
}

} // namespace
