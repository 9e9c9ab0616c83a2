// The Demodulator Service page against a registry file of the test's own:
// what it shows, what Apply writes, the refusals of its exchange kinds, and
// a save that fails.
#include "applet/EMWINDemodServicePropPage.h"
#include "applet/TessaryPropSheet.h"
#include "applet/resource.h"
#include "tests/applet/support/PageSheet.h"
#include "tests/applet/support/QtDriving.h"
#include "tests/applet/support/RegistryValues.h"
#include "tests/support/TempRegistry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using namespace applettest;

namespace
{

// Each test builds the page inside a PageSheet, types into its controls as a user would, presses
// Apply or OK, and reads the stored values back from the registry. Settings a test needs go into
// the registry before the sheet is built, because the page fills its controls from there when it
// is created. A refused entry or a failed write shows as one recorded message box and a page that
// stays modified. Write failures are brought about by a folder standing at the path where the
// store writes its new file.
class DemodServicePageTest : public testing::Test
{
protected:
    DemodServicePageTest() { page.SetBasePath(TessaryBasePath()); }

    // A station's settings: the shipped 9600 Bd configuration.
    void StoreShippedSettings() { StoreShippedConfig(registry, "fsk-9600-48k.reg"); }

    emwin_test::TempRegistry registry;
    // Declared after the registry, so it is built later and destroyed earlier. The sheets are
    // locals of the test bodies and are gone before this page is.
    CEMWINDemodServicePropPage page;
};

// One DWORD the registry should hold. The key is a pointer to a shared key string, so the row is
// valid only as long as that string is.
struct StoredDword
{
    const std::string* key;
    const char* name;
    uint32_t value;
};

struct StoredText
{
    const std::string* key;
    const char* name;
    const char* value;
};

// With nothing stored, most numbers show as 0, but the input port shows 5021, and the packet size
// and bits per symbol show 1. OK must store those same figures, so opening and confirming the page
// on a fresh system turns the defaults into stored values.
TEST_F(DemodServicePageTest, AnEmptyRegistryShowsZerosAndApplyWritesExactlyThose)
{
    {
        PageSheet sheet({&page});
        EXPECT_EQ(TextOf(page, IDC_DATA_SOURCE_HOST), "");
        EXPECT_EQ(TextOf(page, IDC_INPUT_TCP_PORT), "5021");
        EXPECT_EQ(TextOf(page, IDC_SIGNAL_FORMAT), "0");
        EXPECT_EQ(TextOf(page, IDC_PACKET_SIZE), "1");
        EXPECT_EQ(TextOf(page, IDC_BITS_PER_SYMBOL), "1");
        EXPECT_EQ(TextOf(page, IDC_COM_PORT), "0");
        EXPECT_FALSE(CheckOf(page, IDC_IQ_INPUT)->isChecked());
        sheet.Click(IDOK);
        EXPECT_FALSE(sheet.IsOpen());
    }
    // The list also holds values that were not checked on screen above, such as "Demod TCP Port":
    // a save writes the page's whole set, not just what was edited.
    const StoredDword dwords[] = {
        {&kDataSourceClientKey, "TCPPortNumber", 5021},
        {&kBitProcessorKey, "Format", 0},
        {&kBitProcessorKey, "Serial Port", 0},
        {&kBitProcessorKey, "TCP Port", 0},
        {&kBitProcessorKey, "Demod TCP Port", 0},
        {&kBitProcessorKey, "SearchThreshold", 0},
        {&kBitProcessorKey, "CheckLockThreshold", 0},
        {&kBitProcessorKey, "CheckFrames", 0},
        {&kBitProcessorKey, "FlyWheelFrames", 0},
        {&kVersionKey, "RawTCPOutEnable", 0},
        {&kVersionKey, "RawTCPOutPortNumber", 0},
        {&kVersionKey, "RawTCPOutHardDecision", 0},
        {&kVersionKey, "DebugDumpEnable", 0},
        {&kVersionKey, "PacketSize", 1},
        {&kVersionKey, "TestPoint", 0},
        {&kVersionKey, "BitsPerSymbol", 1},
        {&kVersionKey, "IQInput", 0},
    };
    // ReadDword gives an empty optional for a value that does not exist, so a row expecting 0
    // passes only if the 0 was really written.
    for (const StoredDword& d : dwords)
    {
        EXPECT_EQ(ReadDword(*d.key, d.name), d.value) << d.name;
    }
    for (const StoredText& t : {StoredText{&kDataSourceClientKey, "DataSourceHostName", ""},
                                StoredText{&kBitProcessorKey, "Server Host IP", ""},
                                StoredText{&kBitProcessorKey, "Demod Host IP", ""},
                                StoredText{&kVersionKey, "RawTCPHost", ""}})
    {
        EXPECT_EQ(ReadText(*t.key, t.name), t.value) << t.name;
    }
}

TEST_F(DemodServicePageTest, StoredSettingsAreShownEditedAndTheDecodeLibrarysValuesPassThrough)
{
    StoreShippedSettings();
    // These two go in after the shipped configuration, since storing that replaces the registry
    // file, and before the sheet, so that the page loads them.
    WriteText(kBitProcessorKey, "Demod Host IP", "10.0.0.7");
    WriteDword(kBitProcessorKey, "Demod TCP Port", 18002);
    PageSheet sheet({&page});
    EXPECT_EQ(TextOf(page, IDC_DATA_SOURCE_HOST), "127.0.0.1");
    EXPECT_EQ(TextOf(page, IDC_SERVER_IP_BIND), "127.0.0.1");
    EXPECT_EQ(TextOf(page, IDC_COM_PORT), "1");
    EXPECT_EQ(TextOf(page, IDC_OUTPUT_TCP_PORT), "18000");
    EXPECT_EQ(TextOf(page, IDC_PACKET_SIZE), "960");
    EXPECT_EQ(TextOf(page, IDC_RAW_TCP_PORT), "18002");
    EXPECT_EQ(TextOf(page, IDC_CHECK_THRESH), "6");
    EXPECT_EQ(TextOf(page, IDC_FLYWHEEL_FRAMES), "4");
    EXPECT_TRUE(CheckOf(page, IDC_IQ_INPUT)->isChecked());
    // Filling the controls from the registry must not count as an edit, or Apply would be enabled
    // on a page nobody has touched.
    EXPECT_FALSE(sheet.ApplyEnabled());

    Type(page, IDC_DATA_SOURCE_HOST, "receiver.local");
    Type(page, IDC_SIGNAL_FORMAT, "1");
    ClickCheck(page, IDC_RAW_ENABLE);
    EXPECT_TRUE(sheet.ApplyEnabled());
    sheet.Click(ID_APPLY_NOW);
    EXPECT_FALSE(page.IsModified());
    EXPECT_EQ(ReadText(kDataSourceClientKey, "DataSourceHostName"), "receiver.local");
    EXPECT_EQ(ReadDword(kBitProcessorKey, "Format"), 1u);
    EXPECT_EQ(ReadDword(kVersionKey, "RawTCPOutEnable"), 1u);
    // This box was loaded as checked and not clicked, so the save must give back 1.
    EXPECT_EQ(ReadDword(kVersionKey, "IQInput"), 1u);
    // No control shows them; they go back as they were loaded.
    EXPECT_EQ(ReadText(kBitProcessorKey, "Demod Host IP"), "10.0.0.7");
    EXPECT_EQ(ReadDword(kBitProcessorKey, "Demod TCP Port"), 18002u);
}

// On an empty registry the boxes start cleared, so for each one the first click stores 1 and the
// second stores 0. All four share one sheet, with an Apply after each click.
TEST_F(DemodServicePageTest, EveryCheckBoxMarksThePageAndStoresOneOrZero)
{
    const std::pair<int, const char*> boxes[] = {{IDC_IQ_INPUT, "IQInput"},
                                                 {IDC_DEBUG_DUMP, "DebugDumpEnable"},
                                                 {IDC_HARD_DECISIONS, "RawTCPOutHardDecision"},
                                                 {IDC_RAW_ENABLE, "RawTCPOutEnable"}};
    PageSheet sheet({&page});
    for (const auto& [id, name] : boxes)
    {
        SCOPED_TRACE(name);
        ClickCheck(page, id);
        // The Apply that ended the previous round cleared the modified mark, so this mark comes
        // from the click on this box alone.
        EXPECT_TRUE(page.IsModified());
        sheet.Click(ID_APPLY_NOW);
        EXPECT_EQ(ReadDword(kVersionKey, name), 1u);
        ClickCheck(page, id);
        sheet.Click(ID_APPLY_NOW);
        EXPECT_EQ(ReadDword(kVersionKey, name), 0u);
    }
}

// One entry typed into one field and applied: refused with the message, or
// stored as the value.
struct EntryCase
{
    int id;
    const char* entry;
    const char* refusal; // null: accepted
    // The key, name and stored value are read only for accepted entries; refused rows leave them
    // null and 0.
    const std::string* key;
    const char* name;
    uint32_t stored;
};

TEST_F(DemodServicePageTest, EntriesAreTakenOrRefusedByTheirKinds)
{
    // The COM and output ports are signed 16-bit entries stored as their unsigned 16 bits: 32767
    // is the largest taken, 40000 is refused, -1 becomes 65535 and -32768 becomes 32768. The
    // signal format is signed with 32 bits, so -2 is stored as 4294967296 - 2 = 4294967294. The
    // packet size is unsigned, and 4294967296 is one more than 32 bits hold. The byte fields take
    // 0 to 255 and do not wrap.
    const EntryCase cases[] = {
        {IDC_COM_PORT, "40000", "Please enter an integer.", nullptr, nullptr, 0},
        {IDC_COM_PORT, "32767", nullptr, &kBitProcessorKey, "Serial Port", 32767},
        {IDC_COM_PORT, "-1", nullptr, &kBitProcessorKey, "Serial Port", 65535},
        {IDC_OUTPUT_TCP_PORT, "-32768", nullptr, &kBitProcessorKey, "TCP Port", 32768},
        {IDC_OUTPUT_TCP_PORT, "port", "Please enter an integer.", nullptr, nullptr, 0},
        {IDC_FLYWHEEL_FRAMES, "256", "Please enter an integer between 0 and 255.", nullptr, nullptr, 0},
        {IDC_SEARCH_THRESH, "255", nullptr, &kBitProcessorKey, "SearchThreshold", 255},
        {IDC_CHECK_FRAMES, "-1", "Please enter an integer between 0 and 255.", nullptr, nullptr, 0},
        {IDC_INPUT_TCP_PORT, "-1", "Please enter a positive integer.", nullptr, nullptr, 0},
        {IDC_PACKET_SIZE, "4294967296", "Please enter a positive integer.", nullptr, nullptr, 0},
        {IDC_PACKET_SIZE, "4096", nullptr, &kVersionKey, "PacketSize", 4096},
        {IDC_SIGNAL_FORMAT, "-2", nullptr, &kBitProcessorKey, "Format", 4294967294u},
        {IDC_SIGNAL_FORMAT, "1.5", "Please enter an integer.", nullptr, nullptr, 0},
    };
    for (const EntryCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.entry);
        // A new page for each row keeps a refused entry from reaching the next one. The registry
        // is shared, so accepted values stay in it from row to row.
        CEMWINDemodServicePropPage fresh;
        fresh.SetBasePath(TessaryBasePath());
        PageSheet sheet({&fresh});
        // Taken once the page has loaded and before anything is typed, so the comparison below
        // covers just the refused Apply.
        const std::string before = registry.Read();
        Type(fresh, c.id, QString::fromUtf8(c.entry));
        MessageBoxes boxes;
        sheet.Click(ID_APPLY_NOW);
        if (c.refusal != nullptr)
        {
            EXPECT_EQ(boxes.texts, std::vector<std::string>{c.refusal});
            // The focus goes to the refused field so that the user can correct it at once, and the
            // file is unchanged because the entry is refused before anything is written.
            EXPECT_EQ(sheet.sheet->focusWidget(), EditOf(fresh, c.id));
            EXPECT_TRUE(fresh.IsModified());
            EXPECT_EQ(registry.Read(), before);
        }
        else
        {
            EXPECT_TRUE(boxes.texts.empty());
            EXPECT_EQ(ReadDword(*c.key, c.name), c.stored);
        }
    }
}

// Too long a text is not refused but shortened when saved: of 300 characters the two host values
// keep the first 255, and of 70 the raw host keeps 63.
TEST_F(DemodServicePageTest, LongTextsAreCutToWhatTheirValuesHold)
{
    PageSheet sheet({&page});
    const std::string longHost(300, 'h');
    const std::string longRaw(70, 'r');
    Type(page, IDC_DATA_SOURCE_HOST, QString::fromStdString(longHost));
    Type(page, IDC_SERVER_IP_BIND, QString::fromStdString(longHost));
    Type(page, IDC_RAW_SOURCE_HOST, QString::fromStdString(longRaw));
    sheet.Click(ID_APPLY_NOW);
    EXPECT_EQ(ReadText(kDataSourceClientKey, "DataSourceHostName"), longHost.substr(0, 255));
    EXPECT_EQ(ReadText(kBitProcessorKey, "Server Host IP"), longHost.substr(0, 255));
    EXPECT_EQ(ReadText(kVersionKey, "RawTCPHost"), longRaw.substr(0, 63));
}

TEST_F(DemodServicePageTest, AValueThatCannotBeWrittenIsNamedAndThePageStaysModified)
{
    StoreShippedSettings();
    PageSheet sheet({&page});
    // The shipped port is 1, so 3 is a real change and has to be written.
    Type(page, IDC_COM_PORT, "3");
    // A folder where the store writes its new file: every write fails.
    ASSERT_TRUE(std::filesystem::create_directory(registry.Path() + ".tmp"));
    MessageBoxes boxes;
    sheet.Click(IDOK);
    ASSERT_EQ(boxes.texts.size(), 1u);
    // Unchanged values need no write: the port is the first that fails.
    EXPECT_NE(boxes.texts[0].find("\"Serial Port\" could not be saved"), std::string::npos)
        << boxes.texts[0];
    // The message also gives the path that could not be written, not just the name of the value.
    EXPECT_NE(boxes.texts[0].find(registry.Path() + ".tmp"), std::string::npos) << boxes.texts[0];
    EXPECT_TRUE(sheet.IsOpen());
    EXPECT_TRUE(page.IsModified());
    EXPECT_EQ(ReadDword(kBitProcessorKey, "Serial Port"), 1u);

    // With the folder gone, a second OK on the same sheet saves the entry that is still in the
    // field; nothing has to be typed again.
    std::filesystem::remove(registry.Path() + ".tmp");
    sheet.Click(IDOK);
    EXPECT_FALSE(sheet.IsOpen());
    EXPECT_EQ(ReadDword(kBitProcessorKey, "Serial Port"), 3u);
}

TEST_F(DemodServicePageTest, AKeyThatCannotBeMadeIsNamed)
{
    // A fresh system: the keys do not exist and cannot be made.
    PageSheet sheet({&page});
    Type(page, IDC_PACKET_SIZE, "1024");
    ASSERT_TRUE(std::filesystem::create_directory(registry.Path() + ".tmp"));
    MessageBoxes boxes;
    sheet.Click(ID_APPLY_NOW);
    ASSERT_EQ(boxes.texts.size(), 1u);
    // The edited packet size belongs to kVersionKey, yet the message names the data source key:
    // the save fails at that key before it gets to the edit.
    EXPECT_NE(boxes.texts[0].find("The demodulator service settings could not be saved: the key \"" +
                                  kDataSourceClientKey + "\" cannot be opened"),
              std::string::npos)
        << boxes.texts[0];
    EXPECT_TRUE(page.IsModified());
    EXPECT_EQ(registry.Read(), "");
}

} // namespace
