// The symbol tracker page against a registry file of the test's own: the
// rates in Hz and the increments stored for them, the rescaling when the
// sample rate changes, the refusals of rates no increment can hold, a
// sample rate of 0, the close message and the debugger lines.
#include "applet/EMWINSymbolTrackPropPage.h"
#include "applet/TessaryPropSheet.h"
#include "applet/resource.h"
#include "platform/debug_output.h"
#include "tests/applet/support/PageSheet.h"
#include "tests/applet/support/QtDriving.h"
#include "tests/applet/support/RegistryValues.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempRegistry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

using namespace applettest;

namespace
{

// The stored symbol-rate values of "\FSK Symbol Track".
struct Increments
{
    // The nominal, minimum and maximum are each held as rate / sample rate * 2^32, so the same
    // number means another rate once the sample rate changes.
    uint32_t nominal = 0;
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    uint32_t sweep = 0;
    double cutoff = 0.25;
};

// Writes straight to the registry, past the page, so a test can start from increments of its own
// choosing, such as one that is 1 off the rounded value.
void Store(const Increments& v)
{
    WriteDword(kFskSymbolTrackKey, "SymbolRateNominal", v.nominal);
    WriteDword(kFskSymbolTrackKey, "SymbolRateMin", v.minimum);
    WriteDword(kFskSymbolTrackKey, "SymbolRateMax", v.maximum);
    WriteDword(kFskSymbolTrackKey, "SymbolRateSweep", v.sweep);
    WriteDouble(kFskSymbolTrackKey, "ResamplerCutoff", v.cutoff);
}

// A missing value comes back as 0xDEAD, or as -1.0 for the cutoff: 0 is an expected increment in
// many cases, so it must not also stand for a value that is not there.
Increments Stored()
{
    Increments v;
    v.nominal = ReadDword(kFskSymbolTrackKey, "SymbolRateNominal").value_or(0xDEAD);
    v.minimum = ReadDword(kFskSymbolTrackKey, "SymbolRateMin").value_or(0xDEAD);
    v.maximum = ReadDword(kFskSymbolTrackKey, "SymbolRateMax").value_or(0xDEAD);
    v.sweep = ReadDword(kFskSymbolTrackKey, "SymbolRateSweep").value_or(0xDEAD);
    v.cutoff = ReadDouble(kFskSymbolTrackKey, "ResamplerCutoff").value_or(-1.0);
    return v;
}

// The page as the sheet launcher prepares it for the FSK format.
std::unique_ptr<CEMWINSymbolTrackPropPage> FskPage(double sampleRate)
{
    auto page = std::make_unique<CEMWINSymbolTrackPropPage>();
    // The base path and the selector say which settings are meant, so both are set before Load.
    page->Config().SetBasePath(TessaryBasePath().c_str());
    page->Config().SetSelector(0);
    page->SetTitle(QStringLiteral("FSK Symbol Tracker"));
    page->Config().Load();
    // False makes this the starting rate; the tests pass true for a rate that arrives later and
    // may have to be processed as a change.
    page->SetSampleRate(sampleRate, false);
    return page;
}

// 1200 Hz at 48000 Hz and at 24000 Hz, and a sweep of 0.5 at 1200 Hz.
constexpr uint32_t k1200At48k = 107374182;
// Rounded up from 214748364.8. Doubling k1200At48k would give 214748364, so a rescale that ends in
// this value has gone through the rounded rate of 1200 Hz instead of scaling the increment.
constexpr uint32_t k1200At24k = 214748365;
// 0.5 * 2^32 / (4 * 1200^2) = 372.8, cut to 372.
constexpr uint32_t kSweepHalfAt1200 = 372;

// One round trip: store the values of before, act on an open page, compare what is stored then,
// and open a second page to see how it shows the result.
struct TrackCase
{
    const char* name;
    Increments before;
    std::function<void(CEMWINSymbolTrackPropPage&, PageSheet&)> act;
    Increments after;
    double rateAfter; // of a page opened afterwards
    int shownId;
    const char* shown; // what that page shows in field shownId
};

TEST(SymbolTrackPage, RatesInHertzAndTheIncrementsStoredForThem)
{
    const TrackCase cases[] = {
        {"1200 Hz typed at 48000 Hz", {0, 0, 0, 0, 0.25},
         [](CEMWINSymbolTrackPropPage& page, PageSheet& sheet) {
             Type(page, IDC_ST_NOMINAL_RATE, "1200");
             sheet.Click(ID_APPLY_NOW);
         },
         {k1200At48k, 0, 0, 0, 0.25}, 48000, IDC_ST_NOMINAL_RATE, "1200"},
        {"the sample rate halved", {k1200At48k, 0, 0, kSweepHalfAt1200, 0.25},
         [](CEMWINSymbolTrackPropPage& page, PageSheet&) {
             // The sweep's increment relates to the symbol rate and not to the sample rate, so it
             // must stay at 372 while the nominal one doubles.
             page.SetSampleRate(24000, true);
             EXPECT_TRUE(page.ProcessSampleRateChange());
         },
         {k1200At24k, 0, 0, kSweepHalfAt1200, 0.5}, 24000, IDC_ST_NOMINAL_RATE, "1200"},
        {"the same rate again", {k1200At48k + 1, 0, 0, 0, 0.25},
         [](CEMWINSymbolTrackPropPage& page, PageSheet&) {
             // A difference of 0.000005 Hz counts as the same rate. A rescale would turn the
             // stored value, 1 above the rounded one, into k1200At48k, so the case would notice
             // one.
             page.SetSampleRate(48000.000005, true);
             EXPECT_FALSE(page.IsSampleRateChanged());
             EXPECT_TRUE(page.ProcessSampleRateChange());
         },
         {k1200At48k + 1, 0, 0, 0, 0.25}, 48000, IDC_ST_NOMINAL_RATE, "1200"},
        {"a sweep rate of 0.5 at 1200 Hz", {k1200At48k, 0, 0, 0, 0.25},
         [](CEMWINSymbolTrackPropPage& page, PageSheet& sheet) {
             // The field shows 0.4989 afterwards because the stored 372 stands for 372 * 5760000 /
             // 2^32 = 0.49889.
             Type(page, IDC_ST_SWEEP_RATE, "0.5");
             sheet.Click(ID_APPLY_NOW);
         },
         {k1200At48k, 0, 0, kSweepHalfAt1200, 0.25}, 48000, IDC_ST_SWEEP_RATE, "0.4989"},
        {"OK without edits re-quantises", {k1200At48k + 1, 0, 0, 0, 0.25},
         [](CEMWINSymbolTrackPropPage&, PageSheet& sheet) { sheet.Click(IDOK); },
         {k1200At48k, 0, 0, 0, 0.25}, 48000, IDC_ST_NOMINAL_RATE, "1200"},
    };
    for (const TrackCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        emwin_test::TempRegistry registry;
        Store(c.before);
        const std::string before = registry.Read();
        {
            // The block ends the page and the sheet before the registry is read, so writes made on
            // the way out count too. The page is declared first and so outlives the sheet that
            // shows it.
            auto page = FskPage(48000);
            PageSheet sheet({page.get()});
            c.act(*page, sheet);
        }
        const Increments after = Stored();
        EXPECT_EQ(after.nominal, c.after.nominal);
        EXPECT_EQ(after.sweep, c.after.sweep);
        EXPECT_EQ(after.cutoff, c.after.cutoff);
        // True for the case of the same rate again. The whole registry file is compared there, so
        // a rewrite of any other value is caught as well.
        if (c.after.nominal == c.before.nominal && c.after.sweep == c.before.sweep)
        {
            EXPECT_EQ(registry.Read(), before) << "nothing was to be written";
        }
        auto again = FskPage(c.rateAfter);
        PageSheet sheet({again.get()});
        EXPECT_EQ(TextOf(*again, c.shownId), c.shown);
    }
}

TEST(SymbolTrackPage, FieldsShowTheStoredSettings)
{
    emwin_test::TempRegistry registry;
    // 100000000 * 48000 / 2^32 = 1117.5871 Hz and 115000000 gives 1285.2252 Hz, both rounded to
    // four decimals for the fields.
    Store({k1200At48k, 100000000, 115000000, kSweepHalfAt1200, 0.2});
    WriteDword(kFskSymbolTrackKey, "AcqGainLag", 20);
    WriteDword(kFskSymbolTrackKey, "TrkGainLead", 300);
    WriteDword(kFskSymbolTrackKey, "LPFEnable", 0);
    WriteDword(kFskSymbolTrackKey, "ErrorThreshold", 0xAF000);
    auto page = FskPage(48000);
    PageSheet sheet({page.get()});
    EXPECT_EQ(page->GetTitle(), "FSK Symbol Tracker");
    EXPECT_EQ(TextOf(*page, IDC_ST_ACQ_LAG), "20");
    EXPECT_EQ(TextOf(*page, IDC_ST_TRK_LEAD), "300");
    EXPECT_EQ(TextOf(*page, IDC_ST_ERROR_THRESHOLD), "716800");
    EXPECT_EQ(TextOf(*page, IDC_ST_MIN_RATE), "1117.5871");
    EXPECT_EQ(TextOf(*page, IDC_ST_MAX_RATE), "1285.2252");
    EXPECT_EQ(TextOf(*page, IDC_ST_RESAMPLER_CUTOFF), "0.2");
    // Nothing is stored for this box here, so it shows its default, which is on.
    EXPECT_TRUE(CheckOf(*page, IDC_ST_ENABLE)->isChecked());
    EXPECT_FALSE(CheckOf(*page, IDC_ST_LPF_ENABLE)->isChecked());
    // Filling the fields from the settings must not count as an edit; the click that follows does
    // and enables Apply.
    EXPECT_FALSE(sheet.ApplyEnabled());
    ClickCheck(*page, IDC_ST_LPF_ENABLE);
    EXPECT_TRUE(sheet.ApplyEnabled());
    sheet.Click(ID_APPLY_NOW);
    EXPECT_EQ(ReadDword(kFskSymbolTrackKey, "LPFEnable"), 1u);
}

// An entry typed into one field of a page at a sample rate, applied: refused
// with a message (containing refusal) and nothing stored.
struct RefusalCase
{
    const char* name;
    double sampleRate;
    int id;
    const char* entry;
    const char* refusal;
};

TEST(SymbolTrackPage, RatesNoIncrementHoldsAreRefused)
{
    const RefusalCase cases[] = {
        {"the sample rate itself", 48000, IDC_ST_NOMINAL_RATE, "48000",
         "below the sample rate of 48000 Hz"},
        {"above it", 48000, IDC_ST_MAX_RATE, "1e12", "below the sample rate of 48000 Hz"},
        {"negative", 48000, IDC_ST_MIN_RATE, "-1", "at least 0 Hz"},
        {"a tiny negative", 48000, IDC_ST_MIN_RATE, "-0.00001", "at least 0 Hz"},
        {"a sweep of four times the square", 48000, IDC_ST_SWEEP_RATE, "5760000", "below 5760000"},
        {"a negative sweep", 48000, IDC_ST_SWEEP_RATE, "-0.5", "below 5760000"},
        {"not a number", 48000, IDC_ST_NOMINAL_RATE, "fast", "Please enter a number."},
        {"any rate at 0 Hz", 0, IDC_ST_NOMINAL_RATE, "1200", "while the sample rate is 0 Hz"},
        {"a sweep at 0 Hz", 0, IDC_ST_SWEEP_RATE, "0.5", "while the symbol rate is 0 Hz"},
    };
    for (const RefusalCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        emwin_test::TempRegistry registry;
        // At 0 Hz a stored nominal, here 5, still amounts to a symbol rate of 0 Hz, and a sweep
        // then has nothing to relate to. At 1200 Hz the sweep has to stay below 4 * 1200^2 =
        // 5760000.
        Store({c.sampleRate > 0 ? k1200At48k : 5, 0, 0, kSweepHalfAt1200, 0.25});
        const std::string before = registry.Read();
        auto page = FskPage(c.sampleRate);
        PageSheet sheet({page.get()});
        // -0.00001 would round to 0 at four decimals and still has to be refused, so the sign must
        // be judged on the entry as typed.
        Type(*page, c.id, QString::fromUtf8(c.entry));
        MessageBoxes boxes;
        sheet.Click(IDOK);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_NE(boxes.texts[0].find(c.refusal), std::string::npos) << boxes.texts[0];
        // A refused OK leaves the sheet open with the focus in the field to correct.
        EXPECT_TRUE(sheet.IsOpen());
        EXPECT_EQ(sheet.sheet->focusWidget(), EditOf(*page, c.id));
        EXPECT_EQ(registry.Read(), before);
    }
}

TEST(SymbolTrackPage, AtASampleRateOf0NothingIsComputedFromADivisionByZero)
{
    emwin_test::TempRegistry registry;
    // None of these is 0, so zeros in the fields can come only from the sample rate, and a 0
    // written back would be noticed.
    const Increments stored{k1200At48k, 100000000, 115000000, kSweepHalfAt1200, 0.25};
    Store(stored);
    auto page = FskPage(0);
    PageSheet sheet({page.get()});
    for (const int id : {IDC_ST_NOMINAL_RATE, IDC_ST_MIN_RATE, IDC_ST_MAX_RATE, IDC_ST_SWEEP_RATE})
    {
        EXPECT_EQ(TextOf(*page, id), "0") << id;
    }
    // Zeros typed (or left) keep what is stored; the other fields are saved.
    Type(*page, IDC_ST_NOMINAL_RATE, "0");
    // Shows that Apply did write: without this edit, unchanged increments could also mean that
    // nothing was saved.
    Type(*page, IDC_ST_ACQ_LAG, "7");
    MessageBoxes boxes;
    sheet.Click(ID_APPLY_NOW);
    EXPECT_TRUE(boxes.texts.empty());
    const Increments after = Stored();
    EXPECT_EQ(after.nominal, stored.nominal);
    EXPECT_EQ(after.minimum, stored.minimum);
    EXPECT_EQ(after.maximum, stored.maximum);
    EXPECT_EQ(after.sweep, stored.sweep);
    EXPECT_EQ(ReadDword(kFskSymbolTrackKey, "AcqGainLag"), 7u);
}

TEST(SymbolTrackPage, StoredIncrementsAtTheEdgesAreShownWithoutBeingWrapped)
{
    emwin_test::TempRegistry registry;
    // The largest increment rounds up to the sample rate itself, which no
    // increment holds: it is shown, kept, and refused only when applied.
    Store({k1200At48k, 0, 0xFFFFFFFF, 0, 0.25});
    {
        auto page = FskPage(48000);
        PageSheet sheet({page.get()});
        // 4294967295 * 48000 / 2^32 = 47999.99999, which rounds to 48000 at four decimals.
        EXPECT_EQ(TextOf(*page, IDC_ST_MAX_RATE), "48000");
        MessageBoxes boxes;
        sheet.Click(IDOK);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_EQ(sheet.sheet->focusWidget(), EditOf(*page, IDC_ST_MAX_RATE));
        EXPECT_EQ(ReadDword(kFskSymbolTrackKey, "SymbolRateMax"), 0xFFFFFFFFu);
    }
    // An OQPSK sample rate entered as -1 reads as 4294967295 Hz: rates far
    // beyond what 32 bits of ten-thousandths of a hertz hold.
    Store({0xFFFFFFFF, 0x80000000, 0, 0, 0.25});
    auto page = FskPage(4294967295.0);
    PageSheet sheet({page.get()});
    // (2^32 - 1)^2 / 2^32 is 4294967294 and a tiny rest, and 0x80000000, half of 2^32, gives half
    // of the sample rate. Ten-thousandths in 32 bits would end at 429496.7295 Hz.
    EXPECT_EQ(TextOf(*page, IDC_ST_NOMINAL_RATE), "4294967294");
    EXPECT_EQ(TextOf(*page, IDC_ST_MIN_RATE), "2147483647.5");
}

TEST(SymbolTrackPage, ARateChangeKeepsWhatCannotBeRescaled)
{
    // The maximum of 30000 Hz does not fit below 24000 Hz.
    {
        emwin_test::TempRegistry registry;
        // 2684354560 is 0.625 of 2^32, which makes 30000 Hz at 48000 Hz.
        Store({k1200At48k, 0, 2684354560u, 0, 0.25});
        auto page = FskPage(48000);
        page->SetSampleRate(24000, true);
        MessageBoxes boxes;
        // Still true: a value that cannot be rescaled is reported in a message and does not make
        // the whole change fail. The page is in no sheet here, so the rescale must also work on a
        // page not shown.
        EXPECT_TRUE(page->ProcessSampleRateChange());
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_NE(boxes.texts[0].find("The Maximum of 30000 Hz is not below the new sample rate of "
                                      "24000 Hz"),
                  std::string::npos)
            << boxes.texts[0];
        EXPECT_NE(boxes.texts[0].find("FSK Symbol Tracker"), std::string::npos) << boxes.texts[0];
        const Increments after = Stored();
        // What is kept is the increment, not the rate: 0.625 of 24000 Hz is 15000 Hz.
        EXPECT_EQ(after.maximum, 2684354560u);
        EXPECT_EQ(after.nominal, k1200At24k);
        EXPECT_EQ(after.cutoff, 0.5);
    }
    // From or to a sample rate of 0 the values stay as they are.
    for (const auto& [from, to] : {std::pair{0.0, 48000.0}, std::pair{48000.0, 0.0}})
    {
        SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
        emwin_test::TempRegistry registry;
        const Increments stored{k1200At48k, 100000000, 115000000, kSweepHalfAt1200, 0.25};
        Store(stored);
        auto page = FskPage(from);
        page->SetSampleRate(to, true);
        // The change is flagged even when one of the rates is 0; processing it clears the flag
        // without touching the values.
        ASSERT_TRUE(page->IsSampleRateChanged());
        EXPECT_TRUE(page->ProcessSampleRateChange());
        EXPECT_FALSE(page->IsSampleRateChanged());
        const Increments after = Stored();
        EXPECT_EQ(after.nominal, stored.nominal);
        EXPECT_EQ(after.minimum, stored.minimum);
        EXPECT_EQ(after.maximum, stored.maximum);
        EXPECT_EQ(after.sweep, stored.sweep);
        EXPECT_EQ(after.cutoff, stored.cutoff);
    }
}

TEST(SymbolTrackPage, EditsNotYetAppliedSurviveARateChange)
{
    emwin_test::TempRegistry registry;
    Store({k1200At48k, 0, 0, 0, 0.25});
    auto page = FskPage(48000);
    PageSheet sheet({page.get()});
    // Left unapplied: the registry still holds 1200 Hz, so refilling this field from it would lose
    // the entry.
    Type(*page, IDC_ST_NOMINAL_RATE, "2400");
    // The demodulator page's Apply comes first, then this page's.
    page->SetSampleRate(24000, true);
    EXPECT_TRUE(page->ProcessSampleRateChange());
    EXPECT_EQ(TextOf(*page, IDC_ST_NOMINAL_RATE), "2400");
    // The cutoff was not edited, and its field has to follow the rescale, 0.25 * 48000 / 24000 =
    // 0.5, or OK would save the old fraction again.
    EXPECT_EQ(TextOf(*page, IDC_ST_RESAMPLER_CUTOFF), "0.5");
    sheet.Click(IDOK);
    EXPECT_EQ(ReadDword(kFskSymbolTrackKey, "SymbolRateNominal"), 429496730u); // 2400 Hz at 24000
    EXPECT_EQ(ReadDouble(kFskSymbolTrackKey, "ResamplerCutoff"), 0.5);
}

TEST(SymbolTrackPage, CloseProcessesARateChangeLeftPending)
{
    emwin_test::TempRegistry registry;
    Store({k1200At48k, 0, 0, 0, 0.25});
    auto page = FskPage(48000);
    PageSheet sheet({page.get()});
    page->SetSampleRate(24000, true);
    // SetSampleRate only notes the change; the writing waits for ProcessSampleRateChange or, as
    // here, for close.
    EXPECT_EQ(ReadDword(kFskSymbolTrackKey, "SymbolRateNominal"), k1200At48k);
    page->close();
    EXPECT_FALSE(page->IsSampleRateChanged());
    EXPECT_EQ(ReadDword(kFskSymbolTrackKey, "SymbolRateNominal"), k1200At24k);
    EXPECT_EQ(ReadDouble(kFskSymbolTrackKey, "ResamplerCutoff"), 0.5);

    // Without a change, closing writes nothing.
    const std::string before = registry.Read();
    page->close();
    EXPECT_EQ(registry.Read(), before);
}

TEST(SymbolTrackPage, ARescaleThatCannotBeSavedIsSavedByTheNextTry)
{
    emwin_test::TempRegistry registry;
    Store({k1200At48k, 0, 0, 0, 0.25});
    auto page = FskPage(48000);
    // A save goes through a file of this name. A directory in its place makes the save fail, and
    // the message is expected to name the path.
    ASSERT_TRUE(std::filesystem::create_directory(registry.Path() + ".tmp"));
    page->SetSampleRate(24000, true);
    {
        MessageBoxes boxes;
        // False tells the caller that the rescaled values have not reached the registry.
        EXPECT_FALSE(page->ProcessSampleRateChange());
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_NE(boxes.texts[0].find("could not be saved: "), std::string::npos) << boxes.texts[0];
        EXPECT_NE(boxes.texts[0].find(registry.Path() + ".tmp"), std::string::npos) << boxes.texts[0];
    }
    std::filesystem::remove(registry.Path() + ".tmp");
    // The demodulator page's next Apply hands over the same rate: no new
    // change, but the rescale still goes out.
    page->SetSampleRate(24000, true);
    EXPECT_TRUE(page->ProcessSampleRateChange());
    EXPECT_EQ(ReadDword(kFskSymbolTrackKey, "SymbolRateNominal"), k1200At24k);
}

TEST(SymbolTrackPage, WhatItDoesGoesToTheDebuggerOutput)
{
    emwin_test::TempRegistry registry;
    Store({k1200At48k, 0, 0, 0, 0.25});
    const testsupport::ScopedEnv debug("EMWIN_DEBUG_OUTPUT", "1");
    // This capture and the one of standard error both start before the page is made, so its first
    // lines are in them.
    plat::DebugOutputCapture capture;
    testing::internal::CaptureStderr();
    {
        auto page = FskPage(48000);
        PageSheet sheet({page.get()});
        Type(*page, IDC_ST_ACQ_LAG, "3");
        sheet.Click(ID_APPLY_NOW);
        page->SetSampleRate(24000, true);
        page->ProcessSampleRateChange();
    }
    const std::string standardError = testing::internal::GetCapturedStderr();
    // In order: the fields filled as the page is shown, read back on Apply, the new rate noted,
    // the change processed, and the fields filled again.
    const std::vector<std::string> expected = {
        "Move info from config variables into control\n",
        "Move info from control into config variables\n",
        "Setting Nominal SampleRate to Changed value\n",
        "Prcessing Input Sample Rate Change\n",
        "Move info from config variables into control\n",
    };
    // The capture has to match in full and in order. Standard error is only searched for each
    // line, so other output there does no harm.
    EXPECT_EQ(capture.Lines(), expected);
    for (const std::string& line : expected)
    {
        EXPECT_NE(standardError.find(line), std::string::npos) << line;
    }
}

} // namespace
