/*
 * Checks what CDataSourceConfig::Load puts into a record when the registry is empty, complete or
 * partly unreadable. Load returns 0 when the values could be read and something else when a number
 * could not, but it goes on to fill the other fields, so the tests look at the result and the
 * record separately. The file name has a default of its own, while an unreadable number leaves its
 * field untouched.
 */
#include "datasource/DataSourceConfig.h"
#include "tests/support/TempRegistry.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

class DataSourceConfigTest : public testing::Test
{
protected:
    emwin_test::TempRegistry reg;
    // Starts as zeros, so the zeros expected after a load without numbers are these initial
    // values.
    _EMWINDataSourceConfig record{};
};

} // namespace

TEST_F(DataSourceConfigTest, MissingKeyIsCreatedAndReadsAsZeros)
{
    CDataSourceConfig config;
    EXPECT_NE(config.Load(record), 0) << "no number could be read";
    EXPECT_EQ(record.BufferSize, 0u);
    EXPECT_EQ(record.DAQChannel, 0u);
    EXPECT_EQ(record.DAQRATE, 0u);
    EXPECT_EQ(record.DAQSampleSize, 0u);
    EXPECT_EQ(record.DeviceNumber, 0u);
    EXPECT_EQ(record.PortNumber, 0u);
    EXPECT_EQ(std::to_string(record.PortNumber), "0");
    EXPECT_STREQ(record.InputFileName, "EMWINInputFile.wav");
    plat::RegHandle h = nullptr;
    // Opening does not create a key, so success here shows that Load made it.
    EXPECT_EQ(plat::RegOpenKey(CDataSourceConfig::kKeyPath, &h), 0) << "created";
    plat::RegCloseKey(h);
}

TEST_F(DataSourceConfigTest, ReadsWhatTheAppletWrote)
{
    // The numbers are hexadecimal: 2710 is 10000, bb80 is 48000 and 139d is 5021. Backslashes are
    // escaped twice, once for C++ and once for the registry text, so four here become one in the
    // loaded name.
    reg.Write("REGEDIT4\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002\\Data Source]\n"
              "\"BufferSize\"=dword:00002710\n"
              "\"DAQChannel\"=dword:00000002\n"
              "\"DAQGain\"=dword:00000003\n"
              "\"DAQRATE\"=dword:0000bb80\n"
              "\"DAQSampleSize\"=dword:00000010\n"
              "\"DeviceType\"=dword:00000001\n"
              "\"PortNumber\"=dword:0000139d\n"
              "\"DeviceNumber\"=dword:00000004\n"
              "\"InputFileName\"=\"C:\\\\data\\\\pass.wav\"\n");
    CDataSourceConfig config;
    EXPECT_EQ(config.Load(record), 0);
    EXPECT_EQ(record.BufferSize, 10000u);
    EXPECT_EQ(record.DAQChannel, 2u);
    EXPECT_EQ(record.DAQGain, 3u);
    EXPECT_EQ(record.DAQRATE, 48000u);
    EXPECT_EQ(record.DAQSampleSize, 16u);
    EXPECT_EQ(record.DeviceType, 1u);
    EXPECT_EQ(record.PortNumber, 5021u);
    EXPECT_EQ(record.DeviceNumber, 4u);
    EXPECT_STREQ(record.InputFileName, "C:\\data\\pass.wav");
}

TEST_F(DataSourceConfigTest, InputFileNameLengthsAndBadValues)
{
    // 254 characters is the longest name kept; from 255 on the default replaces the whole name
    // instead of a shortened one. An empty name that is stored counts as a value and does not
    // bring the default.
    struct Row
    {
        size_t length;
        bool kept;
    } rows[] = {{0, true}, {254, true}, {255, false}, {400, false}};
    for (const Row& r : rows)
    {
        const std::string name(r.length, 'n');
        {
            CRegistryKey key;
            key.SetPath(CDataSourceConfig::kKeyPath);
            key.SetCreateFlag(true);
            ASSERT_EQ(key.Open(), 0);
            ASSERT_EQ(key.SetString("InputFileName", name.c_str()), 0);
            // A number of the wrong size cannot be read: the field keeps its value.
            ASSERT_EQ(key.SetString("BufferSize", "too big"), 0);
        }
        _EMWINDataSourceConfig rec{};
        // A value other than zero tells a field left alone from one that was cleared.
        rec.BufferSize = 77;
        CDataSourceConfig config;
        // Fails in every row because of BufferSize, so the result says nothing about the name.
        EXPECT_NE(config.Load(rec), 0);
        EXPECT_EQ(rec.BufferSize, 77u);
        EXPECT_STREQ(rec.InputFileName, r.kept ? name.c_str() : "EMWINInputFile.wav") << r.length;
    }
}
