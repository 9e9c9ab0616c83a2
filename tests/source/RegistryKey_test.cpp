/*
 * Checks a wrapper around one registry key: opening or creating it, typed writes and reads, and
 * what is left in the caller's variables when a read fails. The tests work in a temporary
 * registry. Writes are verified by reading the raw bytes through the platform calls, so a mistake
 * shared by the wrapper's writer and reader would still show.
 */
#include "source/RegistryKey.h"

#include "tests/support/TempRegistry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

class RegistryKey : public ::testing::Test
{
protected:
    // Declared before key, so the temporary registry is there first and outlives it.
    emwin_test::TempRegistry reg;
    CRegistryKey key;

    void OpenCreated(const char* path)
    {
        key.SetPath(path);
        key.SetCreateFlag(true);
        // A failed ASSERT leaves this helper, not the test that called it.
        ASSERT_EQ(key.Open(), 0);
    }

    // The raw bytes and type of a value, read past the wrapper.
    std::string Raw(const char* path, const char* name, uint32_t* type = nullptr)
    {
        plat::RegHandle h = nullptr;
        EXPECT_EQ(plat::RegOpenKey(path, &h), 0);
        char buf[512] = {};
        // Goes in as the room in the buffer and comes back as the length of the value, which sets
        // the length of the returned string.
        uint32_t size = sizeof buf;
        EXPECT_EQ(plat::RegQueryValue(h, name, type, buf, &size), 0) << name;
        plat::RegCloseKey(h);
        return std::string(buf, size);
    }
};

TEST_F(RegistryKey, OpenCreatesAMissingKeyOnlyWithTheCreateFlag)
{
    key.SetPath("SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002\\Data Source");
    EXPECT_EQ(key.Open(), plat::kErrorFileNotFound);
    EXPECT_FALSE(key.IsOpen());
    // Writing through a key that did not open fails on the handle and must not create anything.
    EXPECT_EQ(key.SetDword("BufferSize", 4096), plat::kErrorInvalidHandle);
    EXPECT_EQ(reg.Read(), "") << "nothing was written";

    key.SetCreateFlag(true);
    EXPECT_EQ(key.Open(), 0);
    EXPECT_TRUE(key.IsOpen());
    key.Close();
    EXPECT_FALSE(key.IsOpen());
    // With the flag off again, this open can succeed only because the earlier one left the key
    // behind.
    key.SetCreateFlag(false);
    EXPECT_EQ(key.Open(), 0) << "the key exists now";
}

TEST_F(RegistryKey, WritesStoreTheDocumentedForms)
{
    const char* path = "SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002\\Bit Processor";
    OpenCreated(path);
    EXPECT_EQ(key.SetWord("TCP Port", 70000), 0);
    EXPECT_EQ(key.SetString("Server Host IP", ""), 0);
    EXPECT_EQ(key.SetDouble("ResamplerCutoff", 0.25), 0);
    EXPECT_EQ(key.SetDword("Format", 0x80000001u), 0);

    uint32_t type = 0;
    // 70000 - 65536 = 4464 = 0x1170, stored low byte first and widened to four bytes. The length
    // is given because the text contains NULs.
    EXPECT_EQ(Raw(path, "TCP Port", &type), std::string("\x70\x11\0\0", 4)) << "70000 mod 65536";
    EXPECT_EQ(type, plat::kRegDword);
    // An empty string is stored as its terminator, one byte long, not as an empty value.
    EXPECT_EQ(Raw(path, "Server Host IP", &type), std::string(1, '\0'));
    EXPECT_EQ(type, plat::kRegSz);
    const double cutoff = 0.25;
    EXPECT_EQ(Raw(path, "ResamplerCutoff", &type),
              std::string(reinterpret_cast<const char*>(&cutoff), 8));
    EXPECT_EQ(type, plat::kRegBinary);
    EXPECT_EQ(Raw(path, "Format"), std::string("\x01\0\0\x80", 4));
}

// "V0", "V2", ...: the value holding n bytes. Built from a C string (GCC 12
// at -O3 warns about "V" + std::to_string, a false -Wrestrict).
std::string SizedValueName(uint32_t n)
{
    char name[16];
    std::snprintf(name, sizeof name, "V%u", n);
    return name;
}

TEST_F(RegistryKey, NumericReadsTakeOnlyAValueOfTheirSize)
{
    OpenCreated("SOFTWARE\\T");
    const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    plat::RegHandle h = nullptr;
    ASSERT_EQ(plat::RegOpenKey("SOFTWARE\\T", &h), 0);
    for (uint32_t n : {0u, 2u, 4u, 5u, 7u, 8u, 9u})
    {
        // The values are all stored as binary, so the reads below are judged by size and not by
        // type.
        ASSERT_EQ(plat::RegSetValue(h, SizedValueName(n).c_str(), plat::kRegBinary, bytes, n), 0);
    }
    plat::RegCloseKey(h);

    for (uint32_t n : {0u, 2u, 4u, 5u, 7u, 8u, 9u})
    {
        SCOPED_TRACE("value of " + std::to_string(n) + " bytes");
        const std::string name = SizedValueName(n);
        // Recognisable start values that show whether a failed read has touched the variable.
        uint32_t d = 0xDEADBEEF;
        uint16_t w = 0xBEEF;
        double r = -1.5;
        const int32_t ds = key.GetDword(name.c_str(), d);
        const int32_t ws = key.GetWord(name.c_str(), w);
        const int32_t rs = key.GetDouble(name.c_str(), r);
        EXPECT_EQ(ds == 0, n == 4);
        EXPECT_EQ(ws == 0, n == 4);
        EXPECT_EQ(rs == 0, n == 8);
        EXPECT_EQ(d, n == 4 ? 0x04030201u : 0xDEADBEEFu);
        // A word is read from a four-byte value too and keeps its low half: 0x04030201 gives
        // 0x0201. A two-byte value is refused.
        EXPECT_EQ(w, n == 4 ? 0x0201u : 0xBEEFu);
        if (n != 8)
        {
            EXPECT_EQ(r, -1.5);
        }
    }

    uint16_t w = 77;
    EXPECT_EQ(key.GetWord("Missing", w), plat::kErrorFileNotFound);
    EXPECT_EQ(w, 77) << "a failed word read keeps the field's value";
    key.Close();
    uint32_t d = 5;
    EXPECT_EQ(key.GetDword("V4", d), plat::kErrorInvalidHandle);
    EXPECT_EQ(d, 5u);
}

TEST_F(RegistryKey, StringReadsStopAtTheBufferSize)
{
    OpenCreated("SOFTWARE\\T");
    // The size passed to GetString counts the terminator: 254 + 1 fits in 255, while 255 + 1 = 256
    // does not.
    const std::string fits(254, 'a'); // 255 bytes with its NUL
    const std::string tooLong(255, 'b');
    ASSERT_EQ(key.SetString("Fits", fits.c_str()), 0);
    ASSERT_EQ(key.SetString("TooLong", tooLong.c_str()), 0);
    // Four bytes that spell "AAAA" and carry no terminator of their own.
    ASSERT_EQ(key.SetDword("Number", 0x41414141), 0);

    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    uint32_t size = 255;
    EXPECT_EQ(key.GetString("TooLong", buffer, size), plat::kErrorMoreData);
    // On failure size returns the room that would be needed.
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(buffer[0], 'x') << "the buffer is untouched";

    size = 255;
    EXPECT_EQ(key.GetString("Fits", buffer, size), 0);
    EXPECT_EQ(size, 255u);
    EXPECT_EQ(std::string(buffer), fits);

    // A value of another type is read by size, and still comes out terminated.
    std::memset(buffer, 'x', sizeof buffer);
    // The four bytes would fit, but the added terminator would not, so the read is refused. With 8
    // it succeeds and reports 4 + 1 = 5.
    size = 4;
    EXPECT_EQ(key.GetString("Number", buffer, size), plat::kErrorMoreData);
    EXPECT_EQ(buffer[0], 'x');
    size = 8;
    EXPECT_EQ(key.GetString("Number", buffer, size), 0);
    EXPECT_EQ(size, 5u);
    EXPECT_STREQ(buffer, "AAAA");
}

TEST_F(RegistryKey, PathIsCutTo255Characters)
{
    const std::string longPath(300, 'p');
    // Cutting the path is not reported: the call still returns 0.
    EXPECT_EQ(key.SetPath(longPath.c_str()), 0);
    EXPECT_EQ(std::string(key.GetPath()), longPath.substr(0, 255));
    key.SetPath(nullptr);
    EXPECT_STREQ(key.GetPath(), "");
}

TEST_F(RegistryKey, OpenOrCreateKeepsTheStoredPath)
{
    key.SetPath("SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002\\Data Source");
    // Creates the key although the create flag was not set. Writes then go to this subkey, while
    // GetPath still names the parent.
    ASSERT_EQ(
        key.OpenOrCreate("SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002\\Data Source\\Device Names"), 0);
    EXPECT_EQ(key.SetDword("NumberDevices", 2), 0);
    EXPECT_STREQ(key.GetPath(), "SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002\\Data Source");
    EXPECT_EQ(
        Raw("SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002\\Data Source\\Device Names", "NumberDevices"),
        std::string("\x02\0\0\0", 4));
}

} // namespace
