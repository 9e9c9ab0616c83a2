// The FSK and OQPSK demodulator pages in the sheet as the launcher builds
// it: the sample rate handed to the symbol-tracker pages, the two sample
// rate kinds, the decimation ratio that cannot be edited, pages never shown,
// and a save that fails.
#include "applet/TessaryPropSheet.h"
#include "applet/resource.h"
#include "tests/applet/support/PageSheet.h"
#include "tests/applet/support/QtDriving.h"
#include "tests/applet/support/RegistryValues.h"
#include "tests/support/TempRegistry.h"

#include "Ravlin/DemodConfigStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace applettest;

namespace
{

class DemodPagesTest : public testing::Test
{
protected:
    // The shipped 9600 Bd FSK configuration (FSK symbol rate 9600 Hz at
    // 48000 Hz, cutoff 0.2).
    void StoreShippedSettings() { StoreShippedConfig(registry, "fsk-9600-48k.reg"); }
    void Open()
    {
        sheet.reset();
        pages = std::make_unique<TessarySheetPages>(TessaryBasePath());
        sheet = std::make_unique<PageSheet>(*pages);
    }

    emwin_test::TempRegistry registry;
    std::unique_ptr<TessarySheetPages> pages;
    std::unique_ptr<PageSheet> sheet;

    void TearDown() override { sheet.reset(); }
};

TEST_F(DemodPagesTest, AHalvedFskSampleRateRewritesTheFskSymbolTrackerInTheSameHertz)
{
    StoreShippedSettings();
    Open();
    ASSERT_TRUE(sheet->Show(pages->fskDemod));
    EXPECT_EQ(TextOf(pages->fskDemod, IDC_FE_SAMPLE_RATE), "48000");
    EXPECT_EQ(pages->fskSymbolTrack.GetSampleRate(), 48000.0);
    const auto oqpskTrack = ReadDword(kOqpskSymbolTrackKey, "SymbolRateNominal");
    Type(pages->fskDemod, IDC_FE_SAMPLE_RATE, "24000");
    sheet->Click(ID_APPLY_NOW);
    EXPECT_FALSE(pages->fskDemod.IsModified());
    EXPECT_EQ(ReadDword(kFskDemodKey, "FESampleRate"), 24000u);
    EXPECT_EQ(pages->fskSymbolTrack.GetSampleRate(), 24000.0);
    // 9600 Hz at 24000 Hz, the cutoff twice the fraction.
    EXPECT_EQ(ReadDword(kFskSymbolTrackKey, "SymbolRateNominal"), 1717986918u);
    EXPECT_EQ(ReadDouble(kFskSymbolTrackKey, "ResamplerCutoff"), 0.4);
    EXPECT_EQ(ReadDword(kOqpskSymbolTrackKey, "SymbolRateNominal"), oqpskTrack);

    ASSERT_TRUE(sheet->Show(pages->fskSymbolTrack));
    EXPECT_EQ(TextOf(pages->fskSymbolTrack, IDC_ST_NOMINAL_RATE), "9600");
    EXPECT_EQ(TextOf(pages->fskSymbolTrack, IDC_ST_RESAMPLER_CUTOFF), "0.4");
}

TEST_F(DemodPagesTest, TheOqpskSampleRateIsSignedAndTheFskOneIsNot)
{
    Open();
    ASSERT_TRUE(sheet->Show(pages->oqpskDemod));
    Type(pages->oqpskDemod, IDC_FE_SAMPLE_RATE, "-1");
    sheet->Click(ID_APPLY_NOW);
    EXPECT_EQ(ReadDword(kOqpskDemodKey, "FESampleRate"), 4294967295u);
    EXPECT_EQ(pages->oqpskSymbolTrack.GetSampleRate(), 4294967295.0);

    ASSERT_TRUE(sheet->Show(pages->fskDemod));
    Type(pages->fskDemod, IDC_FE_SAMPLE_RATE, "-1");
    MessageBoxes boxes;
    sheet->Click(ID_APPLY_NOW);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Please enter a positive integer."});
    EXPECT_EQ(sheet->sheet->GetActivePage(), &pages->fskDemod);
    EXPECT_TRUE(pages->fskDemod.IsModified());
    EXPECT_EQ(ReadDword(kFskDemodKey, "FESampleRate"), std::nullopt);
}

TEST_F(DemodPagesTest, TheOqpskFrontEndDecimationIsSavedBackAsStored)
{
    WriteDword(kOqpskDemodKey, "FEDecimationRatio", 3);
    WriteDword(kOqpskDemodKey, "FESampleRate", 48000);
    Open();
    ASSERT_TRUE(sheet->Show(pages->oqpskDemod));
    EXPECT_FALSE(EditOf(pages->oqpskDemod, IDC_FE_DECIMATION)->isEnabled());
    EXPECT_EQ(TextOf(pages->oqpskDemod, IDC_FE_DECIMATION), "3");
    Type(pages->oqpskDemod, IDC_CT_DECIMATION, "8");
    sheet->Click(IDOK);
    EXPECT_EQ(ReadDword(kOqpskDemodKey, "FEDecimationRatio"), 3u);
    EXPECT_EQ(ReadDword(kOqpskDemodKey, "CTDecimationRatio"), 8u);
    // The library decimates its front end by 1 whatever is stored.
    CDemodConfigStore store;
    store.Load();
    _EMWINDemodConfig loaded{};
    store.GetValues(&loaded);
    EXPECT_EQ(loaded.OqpskDemod.FEDecimationRatio, 1u);
}

TEST_F(DemodPagesTest, PagesNeverShownWriteNothing)
{
    Open();
    sheet->Click(IDOK);
    EXPECT_FALSE(sheet->IsOpen());
    // Only the data source page was shown; its load and Apply write below
    // "\Data Source" and nowhere else.
    for (const std::string* key : {&kDataSourceClientKey, &kBitProcessorKey, &kFskDemodKey,
                                   &kOqpskDemodKey, &kFskSymbolTrackKey, &kOqpskSymbolTrackKey})
    {
        CRegistryKey probe;
        probe.SetPath(key->c_str());
        EXPECT_NE(probe.Open(), 0) << *key;
    }
    EXPECT_EQ(ReadDword(kVersionKey, "PacketSize"), std::nullopt);
}

TEST_F(DemodPagesTest, AFailedSaveIsNamedAndHandsNoRateOver)
{
    StoreShippedSettings();
    // A first OK stores the data source page's settings, so the second
    // sheet's writes start on the FSK page.
    Open();
    sheet->Click(IDOK);
    Open();
    ASSERT_TRUE(sheet->Show(pages->fskDemod));
    Type(pages->fskDemod, IDC_FE_SAMPLE_RATE, "24000");
    ASSERT_TRUE(std::filesystem::create_directory(registry.Path() + ".tmp"));
    {
        MessageBoxes boxes;
        sheet->Click(IDOK);
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_NE(boxes.texts[0].find("\"FESampleRate\" could not be saved"), std::string::npos)
            << boxes.texts[0];
    }
    EXPECT_TRUE(sheet->IsOpen());
    EXPECT_TRUE(pages->fskDemod.IsModified());
    EXPECT_EQ(pages->fskSymbolTrack.GetSampleRate(), 48000.0);

    std::filesystem::remove(registry.Path() + ".tmp");
    sheet->Click(IDOK);
    EXPECT_FALSE(sheet->IsOpen());
    EXPECT_EQ(ReadDword(kFskDemodKey, "FESampleRate"), 24000u);
    EXPECT_EQ(ReadDword(kFskSymbolTrackKey, "SymbolRateNominal"), 1717986918u);
}

} // namespace
