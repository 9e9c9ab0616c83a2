// The Data Source Service page against a registry file of the test's own and
// two file devices as the computer's wave inputs.
#include "applet/EMWINDataSourceProp.h"
#include "applet/TessaryPropSheet.h"
#include "applet/resource.h"
#include "platform/wavein.h"
#include "tests/applet/support/QtDriving.h"
#include "tests/applet/support/RegistryValues.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/TestWav.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <memory>

using namespace applettest;

namespace
{

// SetUp prepares the wave inputs but does not open the page. Loading reads the registry, so a test
// first stores the settings it needs, then calls Open, then works the controls and reads the
// registry back.
class DataSourcePageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The sound itself plays no part in these tests. What counts is the name of each file,
        // which the device list shows.
        const std::vector<int16_t> silence(800, 0);
        ASSERT_TRUE(testwav::WritePcm16(files.File("alpha.wav"), 1, 8000, silence));
        ASSERT_TRUE(testwav::WritePcm16(files.File("beta.wav"), 2, 8000, silence));
        // The order matters: alpha.wav becomes device 0 and beta.wav device 1, the positions the
        // tests compare with DeviceNumber.
        wavein = std::make_unique<testsupport::ScopedEnv>(
            "EMWIN_WAVEIN", "file:" + files.File("alpha.wav") + ";file:" + files.File("beta.wav"));
        plat::WaveInReloadSources();
    }
    void TearDown() override
    {
        // The sheet goes first, while the page it points to still exists. The variable is then put
        // back before the sources are read again, so that a later test in this process does not
        // find devices whose files are about to be deleted with the folder.
        sheet.reset();
        wavein.reset();
        plat::WaveInReloadSources();
    }

    void Open()
    {
        // The base path is set before the sheet is created, because creating the page loads its
        // settings.
        page.SetBasePath(TessaryBasePath());
        sheet = std::make_unique<CTessaryPropSheet>(QStringLiteral("EMWIN Configuration"));
        sheet->AddPage(&page);
        sheet->Create();
        ASSERT_TRUE(PumpUntil([&] { return page.IsCreated() && page.isVisible(); }));
    }
    QLineEdit* Edit(int id) { return page.GetDlgItemAs<QLineEdit>(id); }
    QComboBox* List(int id) { return page.GetDlgItemAs<QComboBox>(id); }
    // OK, Cancel and Apply belong to the sheet, not to the page, so they are looked up there.
    void Click(int id) { QTest::mouseClick(sheet->GetDlgItemAs<QPushButton>(id), Qt::LeftButton); }
    static QStringList Entries(QComboBox* list)
    {
        QStringList entries;
        for (int i = 0; i < list->count(); ++i)
        {
            entries << list->itemText(i);
        }
        return entries;
    }
    // The settings a user had before opening the page.
    void StoreSettings()
    {
        // Type 0 is the file input, so a test starting from these values finds the file name open
        // for editing. To vary one setting, write it after this call and before Open.
        WriteDword(kDataSourceKey, "BufferSize", 8192);
        WriteDword(kDataSourceKey, "DAQChannel", 2);
        WriteDword(kDataSourceKey, "DAQGain", 3);
        WriteDword(kDataSourceKey, "DAQRATE", 48000);
        WriteDword(kDataSourceKey, "DAQSampleSize", 16);
        WriteDword(kDataSourceKey, "PortNumber", 6000);
        WriteDword(kDataSourceKey, "DeviceType", 0);
        WriteDword(kDataSourceKey, "DeviceNumber", 0);
        WriteText(kDataSourceKey, "InputFileName", "/data/pass.wav");
        WriteDword(kDeviceNamesKey, "NumberDevices", 2);
        WriteText(kDeviceNamesKey, "Device0", "File Input");
        WriteText(kDeviceNamesKey, "Device1", "SoundCard WaveIn Device");
    }

    emwin_test::TempRegistry registry;
    testsupport::TempDir files;
    std::unique_ptr<testsupport::ScopedEnv> wavein;
    // Declared before the sheet, so it outlives the sheet that was given its address.
    CEMWINDataSourceProp page;
    std::unique_ptr<CTessaryPropSheet> sheet;
};

TEST_F(DataSourcePageTest, StoredSettingsAreShownAndTheDevicesListed)
{
    StoreSettings();
    // Replaces the stored 0, so that the selection checked below cannot be just the first entry of
    // the list.
    WriteDword(kDataSourceKey, "DeviceNumber", 1);
    Open();
    EXPECT_EQ(Edit(IDC_BUFFER_SIZE)->text(), "8192");
    EXPECT_EQ(Edit(IDC_CHANNEL_COUNT)->text(), "2");
    EXPECT_EQ(Edit(IDC_INPUT_GAIN)->text(), "3");
    EXPECT_EQ(Edit(IDC_SAMPLE_RATE)->text(), "48000");
    EXPECT_EQ(Edit(IDC_SAMPLE_SIZE)->text(), "16");
    EXPECT_EQ(Edit(IDC_DS_TCP_PORT)->text(), "6000");
    EXPECT_EQ(Edit(IDC_INPUT_FILE_NAME)->text(), "/data/pass.wav");
    // The entries show the file names without their folder.
    EXPECT_EQ(Entries(List(IDC_INPUT_DEVICE)), (QStringList{"File alpha.wav", "File beta.wav"}));
    EXPECT_EQ(List(IDC_INPUT_DEVICE)->currentIndex(), 1);
    EXPECT_EQ(List(IDC_DEVICE_TYPE)->currentIndex(), 0);
    EXPECT_FALSE(List(IDC_DEVICE_TYPE)->isEnabled());
    // The file input: the file name can be edited.
    EXPECT_TRUE(Edit(IDC_INPUT_FILE_NAME)->isEnabled());
    // Filling the controls from the registry must not count as a change.
    EXPECT_FALSE(sheet->GetDlgItem(ID_APPLY_NOW)->isEnabled());
}

TEST_F(DataSourcePageTest, AFreshSystemGetsTheDefaultTypeList)
{
    // Nothing at all in the registry: the list key is made on the first load.
    Open();
    // These values are in the registry right after opening, with no Apply: the load itself writes
    // the type list, the type and the device number.
    EXPECT_EQ(ReadDword(kDeviceNamesKey, "NumberDevices"), 2u);
    EXPECT_EQ(ReadText(kDeviceNamesKey, "Device0"), "File Input");
    EXPECT_EQ(ReadText(kDeviceNamesKey, "Device1"), "SoundCard WaveIn Device");
    EXPECT_EQ(ReadDword(kDataSourceKey, "DeviceType"), 1u);
    EXPECT_EQ(ReadDword(kDataSourceKey, "DeviceNumber"), 0u);
    EXPECT_EQ(Entries(List(IDC_DEVICE_TYPE)), (QStringList{"File Input", "SoundCard WaveIn Device"}));
    EXPECT_EQ(List(IDC_DEVICE_TYPE)->currentIndex(), 1);
    // Type 1 is not the file input, so the name is shown but cannot be edited.
    EXPECT_FALSE(Edit(IDC_INPUT_FILE_NAME)->isEnabled());
    EXPECT_EQ(Edit(IDC_INPUT_FILE_NAME)->text(), "EMWINInputFile.wav");
    EXPECT_EQ(Edit(IDC_DS_TCP_PORT)->text(), "5021");
    EXPECT_EQ(Edit(IDC_SAMPLE_RATE)->text(), "0");
}

TEST_F(DataSourcePageTest, AnEmptyDeviceNamesKeyGetsTheDefaultTypeList)
{
    CRegistryKey key;
    // The key exists but holds no NumberDevices. That has to be treated like a missing key, not
    // like a list of zero types.
    ASSERT_EQ(key.OpenOrCreate(kDeviceNamesKey.c_str()), 0);
    WriteDword(kDataSourceKey, "DeviceType", 0);
    Open();
    EXPECT_EQ(ReadDword(kDeviceNamesKey, "NumberDevices"), 2u);
    EXPECT_EQ(ReadText(kDeviceNamesKey, "Device0"), "File Input");
    EXPECT_EQ(ReadText(kDeviceNamesKey, "Device1"), "SoundCard WaveIn Device");
    // Making the default list also resets the type: the 0 stored above has become 1.
    EXPECT_EQ(ReadDword(kDataSourceKey, "DeviceType"), 1u);
    EXPECT_EQ(Entries(List(IDC_DEVICE_TYPE)), (QStringList{"File Input", "SoundCard WaveIn Device"}));
    EXPECT_FALSE(Edit(IDC_INPUT_FILE_NAME)->isEnabled());
}

TEST_F(DataSourcePageTest, StoredTypeNamesAreListedAndAMissingOneKeepsItsPlace)
{
    StoreSettings();
    // Four types are announced, but Device2 has no name. It is listed as an empty entry, which
    // keeps "Network Input" at position 3, where the stored DeviceType 3 expects it. Leaving the
    // gap out would move it to 2 and select the wrong entry.
    WriteDword(kDeviceNamesKey, "NumberDevices", 4);
    WriteText(kDeviceNamesKey, "Device3", "Network Input");
    WriteDword(kDataSourceKey, "DeviceType", 3);
    Open();
    EXPECT_EQ(Entries(List(IDC_DEVICE_TYPE)),
              (QStringList{"File Input", "SoundCard WaveIn Device", "", "Network Input"}));
    EXPECT_EQ(List(IDC_DEVICE_TYPE)->currentIndex(), 3);
    EXPECT_FALSE(Edit(IDC_INPUT_FILE_NAME)->isEnabled());
}

TEST_F(DataSourcePageTest, ADamagedTypeCountReadsABoundedList)
{
    StoreSettings();
    // A count taken at its word would mean over four thousand million lookups. The list stops at
    // kMaxDeviceTypes, and the names that do exist keep their places.
    WriteDword(kDeviceNamesKey, "NumberDevices", 0xFFFFFFFF);
    Open();
    EXPECT_EQ(List(IDC_DEVICE_TYPE)->count(), static_cast<int>(CEMWINDataSourceProp::kMaxDeviceTypes));
    EXPECT_EQ(List(IDC_DEVICE_TYPE)->itemText(1), "SoundCard WaveIn Device");
}

TEST_F(DataSourcePageTest, ChoosingAnotherInputDeviceAndApplyingStoresItsPosition)
{
    StoreSettings();
    Open();
    QComboBox* devices = List(IDC_INPUT_DEVICE);
    ASSERT_EQ(devices->currentIndex(), 0);
    // The choice is made with the keyboard, so that it reaches the page as a user's change.
    devices->setFocus();
    QTest::keyClick(devices, Qt::Key_Down);
    EXPECT_EQ(devices->currentIndex(), 1);
    EXPECT_TRUE(page.IsModified());
    EXPECT_TRUE(sheet->GetDlgItem(ID_APPLY_NOW)->isEnabled());
    Click(ID_APPLY_NOW);
    // What is stored is the zero-based position in the list, not the device's name.
    EXPECT_EQ(ReadDword(kDataSourceKey, "DeviceNumber"), 1u);
    EXPECT_FALSE(page.IsModified());
}

TEST_F(DataSourcePageTest, TheDeviceNumberHoldsSixteenBits)
{
    StoreSettings();
    // 0x00010001 is 65537. Its low sixteen bits are 1, which selects the second device, and OK
    // writes back that 1, so the upper half is gone from the registry although nothing was edited.
    WriteDword(kDataSourceKey, "DeviceNumber", 0x00010001);
    Open();
    EXPECT_EQ(List(IDC_INPUT_DEVICE)->currentIndex(), 1);
    Click(IDOK);
    EXPECT_EQ(ReadDword(kDataSourceKey, "DeviceNumber"), 1u);
}

TEST_F(DataSourcePageTest, SettingsMissingFromTheListsAreKept)
{
    // Device 5 is not plugged in now, type 7 is not in the list: nothing is
    // selected, and Apply must not turn the settings into 65535 and -1.
    StoreSettings();
    WriteDword(kDataSourceKey, "DeviceNumber", 5);
    WriteDword(kDataSourceKey, "DeviceType", 7);
    Open();
    EXPECT_EQ(List(IDC_INPUT_DEVICE)->currentIndex(), -1);
    EXPECT_EQ(List(IDC_DEVICE_TYPE)->currentIndex(), -1);
    // A change to another field gives Apply something to save, so the two unselected lists go
    // through a real save.
    TypeInto(Edit(IDC_SAMPLE_RATE), "24000");
    Click(ID_APPLY_NOW);
    EXPECT_EQ(ReadDword(kDataSourceKey, "DAQRATE"), 24000u);
    EXPECT_EQ(ReadDword(kDataSourceKey, "DeviceNumber"), 5u);
    EXPECT_EQ(ReadDword(kDataSourceKey, "DeviceType"), 7u);
}

TEST_F(DataSourcePageTest, TypedSettingsAreSavedOnApply)
{
    StoreSettings();
    Open();
    // Every value typed here differs from the one StoreSettings wrote, so a setting that was not
    // saved cannot pass by chance. The 0 for the gain also shows that zero is accepted as an
    // entry.
    TypeInto(Edit(IDC_BUFFER_SIZE), "4096");
    TypeInto(Edit(IDC_CHANNEL_COUNT), "1");
    TypeInto(Edit(IDC_INPUT_GAIN), "0");
    TypeInto(Edit(IDC_SAMPLE_RATE), "11025");
    TypeInto(Edit(IDC_SAMPLE_SIZE), "8");
    TypeInto(Edit(IDC_DS_TCP_PORT), "5022");
    TypeInto(Edit(IDC_INPUT_FILE_NAME), "/srv/other.wav");
    Click(ID_APPLY_NOW);
    EXPECT_EQ(ReadDword(kDataSourceKey, "BufferSize"), 4096u);
    EXPECT_EQ(ReadDword(kDataSourceKey, "DAQChannel"), 1u);
    EXPECT_EQ(ReadDword(kDataSourceKey, "DAQGain"), 0u);
    EXPECT_EQ(ReadDword(kDataSourceKey, "DAQRATE"), 11025u);
    EXPECT_EQ(ReadDword(kDataSourceKey, "DAQSampleSize"), 8u);
    EXPECT_EQ(ReadDword(kDataSourceKey, "PortNumber"), 5022u);
    EXPECT_EQ(ReadText(kDataSourceKey, "InputFileName"), "/srv/other.wav");
    // No entry was chosen in the type list, which is disabled, so its setting has to come through
    // the save unchanged.
    EXPECT_EQ(ReadDword(kDataSourceKey, "DeviceType"), 0u);
}

TEST_F(DataSourcePageTest, ALongInputFileNameIsSavedAsItsFirst255Characters)
{
    StoreSettings();
    Open();
    const std::string name(300, 'n');
    TypeInto(Edit(IDC_INPUT_FILE_NAME), QString::fromStdString(name));
    // The field itself takes all 300 characters; the cut to 255 is made on the way to the
    // registry. The letter is one byte long, so counting bytes or characters gives the same result
    // here.
    EXPECT_EQ(Edit(IDC_INPUT_FILE_NAME)->text().size(), 300);
    Click(ID_APPLY_NOW);
    EXPECT_EQ(ReadText(kDataSourceKey, "InputFileName"), name.substr(0, 255));
}

TEST_F(DataSourcePageTest, LettersForTheSampleRateAreRefusedAndNothingIsSaved)
{
    StoreSettings();
    Open();
    // Taken after Open, because the load may write to the registry itself and only what OK does is
    // in question.
    const std::string before = registry.Read();
    TypeInto(Edit(IDC_SAMPLE_RATE), "fast");
    // A valid change beside the bad one: the comparison with the earlier registry text shows that
    // this 1024 is held back too, so a refusal does not leave half of the page saved.
    TypeInto(Edit(IDC_BUFFER_SIZE), "1024");
    MessageBoxes boxes;
    Click(IDOK);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Please enter a positive integer."});
    // OK closes the sheet only when the page could be saved; here the user is left at the field to
    // correct.
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->focusWidget(), Edit(IDC_SAMPLE_RATE));
    EXPECT_EQ(registry.Read(), before);
    EXPECT_TRUE(page.IsModified());
}

TEST_F(DataSourcePageTest, CancelLeavesOnlyWhatTheLoadWrote)
{
    StoreSettings();
    WriteDword(kDataSourceKey, "DeviceType", 7); // beyond the list: stored back as loaded
    Open();
    TypeInto(Edit(IDC_SAMPLE_RATE), "22050");
    Click(IDCANCEL);
    EXPECT_EQ(ReadDword(kDataSourceKey, "DAQRATE"), 48000u);
    EXPECT_EQ(ReadDword(kDataSourceKey, "DeviceType"), 7u);

    // Without a stored type the load writes the one it settled on.
    emwin_test::TempRegistry fresh;
    // A stored count without a type ends in type 0, unlike the key without a count in an earlier
    // test, which ended in type 1.
    WriteDword(kDeviceNamesKey, "NumberDevices", 2);
    CEMWINDataSourceProp second;
    second.SetBasePath(TessaryBasePath());
    CTessaryPropSheet other(QStringLiteral("EMWIN Configuration"));
    other.AddPage(&second);
    other.Create();
    ASSERT_TRUE(PumpUntil([&] { return second.IsCreated(); }));
    QTest::mouseClick(other.GetDlgItemAs<QPushButton>(IDCANCEL), Qt::LeftButton);
    // Cancel drops what was typed but does not take back what the load has written.
    EXPECT_EQ(ReadDword(kDataSourceKey, "DeviceType"), 0u);
}

TEST_F(DataSourcePageTest, AValueThatCannotBeWrittenIsNamedAndThePageStaysModified)
{
    StoreSettings();
    Open();
    TypeInto(Edit(IDC_SAMPLE_RATE), "24000");
    // A folder where the store writes its new file: every write fails, reads
    // still work.
    ASSERT_TRUE(std::filesystem::create_directory(registry.Path() + ".tmp"));
    // Set up before the click, because the message box appears while the click is still being
    // handled.
    MessageBoxes boxes;
    Click(IDOK);
    // An ASSERT, since the lines below read the first text and there has to be one.
    ASSERT_EQ(boxes.texts.size(), 1u);
    // Values written unchanged need no write; the changed rate is the first to fail.
    EXPECT_NE(boxes.texts[0].find("\"DAQRATE\" could not be saved"), std::string::npos)
        << boxes.texts[0];
    // The message also gives the path that stood in the way, so the user can find the cause.
    EXPECT_NE(boxes.texts[0].find(registry.Path() + ".tmp"), std::string::npos) << boxes.texts[0];
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(page.IsModified());
    EXPECT_TRUE(sheet->GetDlgItem(ID_APPLY_NOW)->isEnabled());
    // The failed write has left the old rate in place, still readable.
    EXPECT_EQ(ReadDword(kDataSourceKey, "DAQRATE"), 48000u);

    // With the obstacle gone, OK is clicked again without retyping anything. It can succeed only
    // if the page kept both the 24000 and its modified state through the failure.
    std::filesystem::remove(registry.Path() + ".tmp");
    Click(IDOK);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(ReadDword(kDataSourceKey, "DAQRATE"), 24000u);
}

} // namespace
