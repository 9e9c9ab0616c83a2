/*
 * Runs the configuration store and its groups against a temporary registry. Tests plant raw values
 * with the fixture's Put helpers, load them through a fresh store and check single fields, or
 * compare the whole record byte by byte with ExpectedDefaults. Others go the opposite way: they
 * save a record or a group and search the text that the temporary registry gives back. Table tests
 * open a further temporary registry for each row, so one row's values cannot satisfy the next.
 */
#include "Ravlin/ConfigGroups.h"
#include "Ravlin/DemodConfigStore.h"

#include "tests/support/TempRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace
{

const std::string kVersion = "SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002";

// What an empty registry must give, written out field by field.
_EMWINDemodConfig ExpectedDefaults()
{
    // Clearing the whole record first gives padding and reserved bytes a known value, which
    // matters because SameBytes compares them as well.
    _EMWINDemodConfig c;
    std::memset(&c, 0, sizeof c);
    std::strcpy(c.DataSourceClient.DataSourceHostName, "127.0.0.1");
    c.DataSourceClient.TCPPortNumber = 5021;
    c.OqpskDemod.FEDecimationRatio = 1;
    c.SymbolTrack.EnableST = 1;
    c.SymbolTrack.LPFEnable = 1;
    c.SymbolTrack.STFilterBank = 5;
    c.SymbolTrack.ResamplerCutoff = 0.25;
    c.SymbolTrack.ResamplerTransitionWidth = 1.75;
    // Format also decides which symbol track key is read; 1 selects the OQPSK one, so the
    // SymbolTrack defaults above belong to that choice.
    c.BitProcessor.Format = 1;
    c.BitProcessor.SerialPort = 1; // word and byte fields keep their defaults too
    std::strcpy(c.BitProcessor.ServerHostIP, "0.0.0.0");
    c.BitProcessor.TCPPort = 18000;
    std::strcpy(c.BitProcessor.DemodHostIP, "0.0.0.0");
    c.BitProcessor.CheckLockThreshold = 6;
    c.BitProcessor.FlyWheelFrames = 4;
    c.DemodService.PacketSize = 1;
    c.DemodService.BitsPerSymbol = 1;
    return c;
}

// Compares two records byte by byte and names the first difference.
::testing::AssertionResult SameBytes(const _EMWINDemodConfig& a, const _EMWINDemodConfig& b)
{
    // Viewing the records as bytes catches differences a field-by-field comparison would miss,
    // such as stray data in reserved space or after a text's NUL.
    const auto* pa = reinterpret_cast<const unsigned char*>(&a);
    const auto* pb = reinterpret_cast<const unsigned char*>(&b);
    for (size_t i = 0; i < sizeof a; ++i)
    {
        if (pa[i] != pb[i])
        {
            return ::testing::AssertionFailure() << "first difference at byte " << i << ": "
                                                 << int(pa[i]) << " vs " << int(pb[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

class ConfigStore : public ::testing::Test
{
protected:
    emwin_test::TempRegistry reg;

    // Writes one value as another tool would, creating its key.
    static void Put(const std::string& subkey, const char* name, uint32_t type, const void* data,
                    uint32_t size)
    {
        // The subkey is appended as it stands, so it must begin with a backslash, or be empty to
        // address the version key itself. A failed ASSERT leaves this helper but not the calling
        // test, which runs on with the value missing.
        plat::RegHandle h = nullptr;
        ASSERT_EQ(plat::RegCreateKey((kVersion + subkey).c_str(), &h), 0);
        ASSERT_EQ(plat::RegSetValue(h, name, type, data, size), 0);
        plat::RegCloseKey(h);
    }
    static void PutDword(const std::string& subkey, const char* name, uint32_t v)
    {
        Put(subkey, name, plat::kRegDword, &v, sizeof v);
    }
    static void PutText(const std::string& subkey, const char* name, const std::string& text)
    {
        // The size counts the terminating NUL, as registry strings are stored with it.
        Put(subkey, name, plat::kRegSz, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    }

    // Reads through a new store, so nothing held in memory by an earlier one can leak into the
    // result. The record is returned even when loading reports failure, because missing values
    // leave their defaults in place; pass ok to see the status.
    static _EMWINDemodConfig Load(bool* ok = nullptr)
    {
        CDemodConfigStore store;
        const bool loaded = store.Load();
        if (ok != nullptr)
        {
            *ok = loaded;
        }
        _EMWINDemodConfig c;
        // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
        EXPECT_TRUE(store.GetValues(&c));
        return c;
    }
};

TEST_F(ConfigStore, AnEmptyRegistryGivesTheDefaultsAndAFailedLoad)
{
    // Starts as the opposite of the expected result, so the check below proves that Load changed
    // it.
    bool ok = true;
    const _EMWINDemodConfig c = Load(&ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(SameBytes(c, ExpectedDefaults()));
    EXPECT_EQ(reg.Read(), "") << "loading writes nothing";

    // A null destination is refused, even on a store that has not loaded anything.
    CDemodConfigStore store;
    EXPECT_FALSE(store.GetValues(nullptr));
}

TEST_F(ConfigStore, LoadRules)
{
    // Each row plants a value or a few, loads, and checks the one rule it names. The narrowing
    // rows keep the low bits: 70000 - 65536 = 4464 for the 16-bit port and 300 - 256 = 44 for the
    // 8-bit threshold. IQInput 256 has a low byte of 0 and so reads as off.
    const struct
    {
        const char* what;
        std::function<void()> put;
        std::function<void(const _EMWINDemodConfig&)> check;
    } cases[] = {
        {"TCP Port keeps its low 16 bits", [] { PutDword("\\Bit Processor", "TCP Port", 70000); },
         [](const _EMWINDemodConfig& c) { EXPECT_EQ(c.BitProcessor.TCPPort, 4464); }},
        {"CheckLockThreshold keeps its low 8 bits",
         [] { PutDword("\\Bit Processor", "CheckLockThreshold", 300); },
         [](const _EMWINDemodConfig& c) { EXPECT_EQ(c.BitProcessor.CheckLockThreshold, 44); }},
        {"IQInput 256 is off", [] { PutDword("", "IQInput", 256); },
         [](const _EMWINDemodConfig& c) { EXPECT_EQ(c.DemodService.IQInput, 0); }},
        {"IQInput 1 is on", [] { PutDword("", "IQInput", 1); },
         [](const _EMWINDemodConfig& c) { EXPECT_EQ(c.DemodService.IQInput, 1); }},
        {"OQPSK FEDecimationRatio is always 1",
         [] { PutDword("\\OQPSK Demod", "FEDecimationRatio", 4); },
         [](const _EMWINDemodConfig& c) { EXPECT_EQ(c.OqpskDemod.FEDecimationRatio, 1u); }},
        {"FSK FEDecimationRatio is read as it is",
         [] { PutDword("\\FSK Demod", "FEDecimationRatio", 4); },
         [](const _EMWINDemodConfig& c) { EXPECT_EQ(c.FskDemod.FEDecimationRatio, 4u); }},
        {"PacketSize 0 becomes 1", [] { PutDword("", "PacketSize", 0); },
         [](const _EMWINDemodConfig& c) { EXPECT_EQ(c.DemodService.PacketSize, 1u); }},
        {"PacketSize 4096 stays", [] { PutDword("", "PacketSize", 4096); },
         [](const _EMWINDemodConfig& c) { EXPECT_EQ(c.DemodService.PacketSize, 4096u); }},
        {"BitsPerSymbol 0 becomes 1", [] { PutDword("", "BitsPerSymbol", 0); },
         [](const _EMWINDemodConfig& c) { EXPECT_EQ(c.DemodService.BitsPerSymbol, 1u); }},
        {"a short REG_BINARY double keeps the default",
         []
         {
             // Four bytes cannot fill an eight-byte double, so the value is rejected as a whole
             // and 0.25 stays.
             const float f = 0.5f;
             Put("\\OQPSK Symbol Track", "ResamplerCutoff", plat::kRegBinary, &f, sizeof f);
         },
         [](const _EMWINDemodConfig& c) { EXPECT_EQ(c.SymbolTrack.ResamplerCutoff, 0.25); }},
        {"a double of another type is read by size",
         []
         {
             // The type says dword but the size is that of a double, and the size decides. 0.125
             // differs from the default 0.25 and is exact in binary, so it can be compared with
             // EXPECT_EQ.
             const double d = 0.125;
             Put("\\OQPSK Symbol Track", "ResamplerCutoff", plat::kRegDword, &d, sizeof d);
         },
         [](const _EMWINDemodConfig& c) { EXPECT_EQ(c.SymbolTrack.ResamplerCutoff, 0.125); }},
        {"Format 0 reads the FSK symbol track",
         []
         {
             // Both symbol track keys hold the same value name with different numbers, so the
             // loaded one tells which key was read: 10 for FSK, 20 for OQPSK.
             PutDword("\\Bit Processor", "Format", 0);
             PutDword("\\FSK Symbol Track", "AcqGainLag", 10);
             PutDword("\\OQPSK Symbol Track", "AcqGainLag", 20);
         },
         [](const _EMWINDemodConfig& c) { EXPECT_EQ(c.SymbolTrack.AcqGainLag, 10u); }},
        {"Format 1 reads the OQPSK symbol track",
         []
         {
             PutDword("\\Bit Processor", "Format", 1);
             PutDword("\\FSK Symbol Track", "AcqGainLag", 10);
             PutDword("\\OQPSK Symbol Track", "AcqGainLag", 20);
         },
         [](const _EMWINDemodConfig& c) { EXPECT_EQ(c.SymbolTrack.AcqGainLag, 20u); }},
        {"Format 7 is kept and reads the OQPSK symbol track",
         []
         {
             // A format that is neither 0 nor 1 is not corrected. The number is handed on
             // unchanged, while the symbol track falls to the OQPSK key.
             PutDword("\\Bit Processor", "Format", 7);
             PutDword("\\FSK Symbol Track", "AcqGainLag", 10);
             PutDword("\\OQPSK Symbol Track", "AcqGainLag", 20);
         },
         [](const _EMWINDemodConfig& c)
         {
             EXPECT_EQ(c.BitProcessor.Format, 7u);
             EXPECT_EQ(c.SymbolTrack.AcqGainLag, 20u);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Declared before the values are planted, so both the writes and the load below go to this
        // row's own registry.
        emwin_test::TempRegistry own;
        c.put();
        bool ok = true;
        c.check(Load(&ok));
        // One planted value is not enough for success: the load reports failure as long as any
        // expected value is missing, though it still delivers those it found.
        EXPECT_FALSE(ok) << "the other values are still missing";
    }
}

TEST_F(ConfigStore, TextsFitTheirReadBuffers)
{
    // The limit is that of the read buffer, which can be smaller than the field. The two IP texts
    // have 256-byte arrays in the record but are read through 255 bytes, so 254 characters are
    // their longest text.
    const struct
    {
        const char* key;
        const char* name;
        size_t limit; // the read buffer, NUL included
        std::function<std::string(const _EMWINDemodConfig&)> field;
        const char* fallback;
    } cases[] = {
        {"\\Data Source Client", "DataSourceHostName", 256,
         [](const _EMWINDemodConfig& c)
         { return std::string(c.DataSourceClient.DataSourceHostName); },
         "127.0.0.1"},
        {"\\Bit Processor", "Server Host IP", 255,
         [](const _EMWINDemodConfig& c) { return std::string(c.BitProcessor.ServerHostIP); },
         "0.0.0.0"},
        {"\\Bit Processor", "Demod Host IP", 255,
         [](const _EMWINDemodConfig& c) { return std::string(c.BitProcessor.DemodHostIP); },
         "0.0.0.0"},
        {"", "RawTCPHost", 64,
         [](const _EMWINDemodConfig& c) { return std::string(c.DemodService.RawTCPHost); }, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        emwin_test::TempRegistry own;
        // The longest text that fits together with its NUL: for a limit of 64 that is 63
        // characters.
        const std::string fits(c.limit - 1, 'h');
        PutText(c.key, c.name, fits);
        EXPECT_EQ(c.field(Load()), fits);
        // Overwrites the same value with a text one character too long. It is not cut to fit; the
        // fallback shows that the whole value is dropped.
        PutText(c.key, c.name, fits + "h");
        EXPECT_EQ(c.field(Load()), c.fallback) << "one character more fails and keeps the default";
    }
}

TEST_F(ConfigStore, EveryFieldSurvivesASaveAndALoad)
{
    // Distinct values in every byte of every field, so a field read from or
    // written to the wrong place shows.
    _EMWINDemodConfig out = ExpectedDefaults();
    auto* bytes = reinterpret_cast<unsigned char*>(&out);
    for (size_t i = 0; i < sizeof out; ++i)
    {
        // Seven shares no factor with 256, so the pattern runs through all 256 byte values before
        // it repeats: byte 0 gives 1, byte 1 gives 8, byte 37 gives 260 - 256 = 4. Byte 73 gives
        // 512, which is 0, so a text may end before the NUL set below.
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    // Texts need their NUL, and a few fields have rules of their own.
    out.DataSourceClient.DataSourceHostName[200] = '\0';
    // The positions stay within the read buffers tested above: 254 and 63 are the last places
    // where a NUL still lets the text load.
    out.BitProcessor.ServerHostIP[100] = '\0';
    out.BitProcessor.DemodHostIP[254] = '\0';
    out.DemodService.RawTCPHost[63] = '\0';
    for (char* text : {out.DataSourceClient.DataSourceHostName, out.BitProcessor.ServerHostIP,
                       out.BitProcessor.DemodHostIP, out.DemodService.RawTCPHost})
    {
        // Maps the pattern to the letters a to z, so the texts are plain characters in the
        // registry; a byte of 8 becomes 'i'. The loop stops at the NUL and leaves it in place.
        for (char* p = text; *p != '\0'; ++p)
        {
            *p = static_cast<char>('a' + static_cast<unsigned char>(*p) % 26);
        }
    }
    // Overrides the pattern because the format chooses the symbol track key that Save writes and
    // Load reads; with a pattern value the FSK key checked below would not be used.
    out.BitProcessor.Format = FSK;
    // A value other than 1 separates the two directions: it is saved as 3 but loads as 1.
    out.OqpskDemod.FEDecimationRatio = 3;
    // Replaces the pattern in the doubles by ordinary numbers. The first byte plus 3 gives a
    // divisor from 3 to 258, so the results are finite and lie between 1/258 and 1/3.
    for (double* d : {&out.FskDemod.FEAGCGain, &out.FskDemod.FSKSweepRate,
                      &out.OqpskDemod.FETunerFrequency, &out.SymbolTrack.ResamplerCutoff})
    {
        *d = 1.0 / static_cast<double>(reinterpret_cast<unsigned char*>(d)[0] + 3);
    }

    CDemodConfigStore store;
    store.SetValues(out);
    ASSERT_TRUE(store.Save(true));
    // Just the symbol track key that matches the format is written; the OQPSK one must not appear
    // at all.
    EXPECT_NE(reg.Read().find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002\\FSK "
                              "Symbol Track]"),
              std::string::npos);
    EXPECT_EQ(reg.Read().find("OQPSK Symbol Track"), std::string::npos);

    bool ok = false;
    // The loading store is a new one, so the values can come from nowhere but the registry.
    const _EMWINDemodConfig in = Load(&ok);
    EXPECT_TRUE(ok) << "every value is there now";

    // What comes back: the fields, with the load rules and nothing of the
    // bytes that are not fields.
    _EMWINDemodConfig expected = out;
    // These bytes are not saved, so they come back as the zeros of the default record and not as
    // the pattern.
    std::memset(expected.Reserved260, 0, sizeof expected.Reserved260);
    std::memset(expected.FskDemod.Reserved28, 0, 4);
    std::memset(expected.FskDemod.Reserved44, 0, 4);
    std::memset(expected.FskDemod.Reserved60, 0, 4);
    std::memset(expected.SymbolTrack.Reserved52, 0, 4);
    std::memset(expected.BitProcessor.Reserved526, 0, 2);
    expected.OqpskDemod.FEDecimationRatio = 1;
    // Flags are saved as their first byte; the three bytes after it come back 0.
    std::memset(expected.DemodService.Reserved65, 0, 3);
    std::memset(expected.DemodService.Reserved77, 0, 3);
    std::memset(expected.DemodService.Reserved93, 0, 3);
    // Texts come back up to their NUL.
    auto clearAfterNul = [](char* text, size_t size)
    {
        const size_t n = std::strlen(text);
        // Clears from the NUL to the end of the array, because the pattern behind a text is not
        // stored. The text must have a NUL within size, which the steps above ensure.
        std::memset(text + n, 0, size - n);
    };
    _EMWINDemodConfig inCleared = in;
    // Both records get the same treatment, so bytes behind a NUL cannot decide the comparison on
    // either side.
    for (auto* pair : {&expected, &inCleared})
    {
        clearAfterNul(pair->DataSourceClient.DataSourceHostName, 256);
        clearAfterNul(pair->BitProcessor.ServerHostIP, 256);
        clearAfterNul(pair->BitProcessor.DemodHostIP, 256);
        clearAfterNul(pair->DemodService.RawTCPHost, 64);
    }
    EXPECT_TRUE(SameBytes(inCleared, expected));

    // The load hides the saved ratio by turning it into 1, so the registry text itself is
    // searched. The FSK value of the same name still holds differing pattern bytes and cannot
    // match.
    const std::string text = reg.Read();
    EXPECT_NE(text.find("\"FEDecimationRatio\"=dword:00000003"), std::string::npos)
        << "Save writes the record's ratio as it stands";
}

TEST_F(ConfigStore, ATextWithoutItsNulIsSavedUpToTheEndOfItsArray)
{
    _EMWINDemodServiceConfig values;
    CDemodServiceConfig group;
    // Starting from the group's own values leaves the host text as the one thing changed.
    ASSERT_TRUE(group.GetValues(&values));
    // Fills the array to its last byte, leaving no NUL to stop at.
    std::memset(values.RawTCPHost, 'h', sizeof values.RawTCPHost);
    group.SetValues(values);
    group.SetBasePath(kVersion.c_str());
    ASSERT_EQ(group.Save(true), 0);
    // The closing quote directly after 64 letters proves that the save stopped at the array's end
    // and took nothing from the bytes behind it.
    EXPECT_NE(reg.Read().find("\"RawTCPHost\"=\"" + std::string(64, 'h') + "\"\n"),
              std::string::npos)
        << reg.Read();
}

TEST_F(ConfigStore, OqpskValuesGoOutInRegistryOrder)
{
    COqpskDemodConfig group;
    group.SetBasePath(kVersion.c_str());
    ASSERT_EQ(group.Save(true), 0);
    const std::string text = reg.Read();
    size_t last = 0;
    // The quotes are part of the search text, so a name cannot match inside a longer one. The list
    // is a selection; other values may stand between these.
    for (const char* name :
         {"\"OQPSKEnableCT\"", "\"CTDecimationRatio\"", "\"FESideLobeRatio\"",
          "\"OQPSKTrkGainLead\"", "\"FEAGCGain\"", "\"FEDecimationRatio\"", "\"FETunerFrequency\"",
          "\"FESampleRate\"", "\"CTErrorIntegrationLimit\"", "\"EnableAutoThreshold\""})
    {
        const size_t at = text.find(name);
        ASSERT_NE(at, std::string::npos) << name;
        // Each name must start after the one before it, which fixes the relative order in the
        // saved text.
        EXPECT_GT(at, last) << name;
        last = at;
    }
}

TEST_F(ConfigStore, SaveCreatesMissingKeysOnlyWhenAsked)
{
    CBitProcessorConfig group;
    group.SetBasePath(kVersion.c_str());
    // Groups return a status where 0 means success, while the store returns true for success, so
    // the expectations in this test point in opposite directions.
    EXPECT_NE(group.Save(false), 0);
    EXPECT_EQ(reg.Read(), "") << "nothing is written to a missing key";

    CDemodConfigStore store;
    store.SetValues(ExpectedDefaults());
    EXPECT_FALSE(store.Save(false)) << "a save that wrote nothing does not report success";
    EXPECT_EQ(reg.Read(), "");

    EXPECT_EQ(group.Save(true), 0);
    plat::RegHandle h = nullptr;
    // Opens the key without going through the group, to prove that the save made it at the
    // expected path.
    ASSERT_EQ(plat::RegOpenKey((kVersion + "\\Bit Processor").c_str(), &h), 0);
    plat::RegCloseKey(h);
    // Loading returns 0 here because the save wrote each value the group looks for.
    EXPECT_EQ(group.Load(), 0);
}

TEST_F(ConfigStore, AFailedSaveNamesWhatFailedFirst)
{
    CBitProcessorConfig group;
    group.SetBasePath(kVersion.c_str());
    // A folder where the store writes its new file: every change fails.
    ASSERT_TRUE(std::filesystem::create_directory(reg.Path() + ".tmp"));
    ConfigSaveFailure failure;
    EXPECT_NE(group.Save(true, &failure), 0);
    EXPECT_EQ(failure.value, "") << "the key itself could not be made";
    EXPECT_EQ(failure.status, plat::kErrorAccessDenied);
    EXPECT_EQ(group.KeyPath(), kVersion + "\\Bit Processor");

    // With the folder gone, a full save succeeds and gives the next attempt an existing key and
    // values to compare with.
    std::filesystem::remove(reg.Path() + ".tmp");
    ASSERT_EQ(group.Save(true), 0);
    _EMWINBitProcessorConfig v{};
    group.GetValues(&v);
    // Two values change, the port from 18000 to 18010 and the frames from 4 to 9. Both writes are
    // blocked, so the report shows whether the first failure is kept.
    v.TCPPort = 18010;
    v.FlyWheelFrames = 9;
    group.SetValues(v);
    ASSERT_TRUE(std::filesystem::create_directory(reg.Path() + ".tmp"));
    // Clears the earlier result, so the status checked below must come from this save.
    failure = {};
    EXPECT_NE(group.Save(true, &failure), 0);
    // Unchanged values write nothing; the first changed one is named.
    EXPECT_EQ(failure.value, "TCP Port");
    EXPECT_EQ(failure.status, plat::kErrorAccessDenied);
    std::filesystem::remove(reg.Path() + ".tmp");
}

TEST_F(ConfigStore, BasePaths)
{
    // A group whose base path was never set reads below "...\1.0".
    const std::string old = "SOFTWARE\\Tarvel Systems\\EMWIN\\1.0";
    plat::RegHandle h = nullptr;
    uint32_t v = 42;
    ASSERT_EQ(plat::RegCreateKey((old + "\\FSK Demod").c_str(), &h), 0);
    ASSERT_EQ(plat::RegSetValue(h, "FSKAcqGainLag", plat::kRegDword, &v, 4), 0);
    plat::RegCloseKey(h);
    // No base path is set on purpose, so this group has to find the value planted below the old
    // key.
    CFskDemodConfig fsk;
    EXPECT_NE(fsk.Load(), 0) << "the other values are missing";
    _EMWINFskDemodConfig f;
    ASSERT_TRUE(fsk.GetValues(&f));
    EXPECT_EQ(f.FSKAcqGainLag, 42u);

    // A symbol-track group without base path uses the subkey alone; selector
    // 2 reads the base path itself.
    for (const auto& [path, selector] : {std::pair<std::string, uint32_t>{"FSK Symbol Track", 0},
                                         {"OQPSK Symbol Track", 1},
                                         {"Elsewhere", 2}})
    {
        SCOPED_TRACE(path);
        // Each path gets its own number, 100, 101 or 102, so a read from the wrong key shows.
        v = 100 + selector;
        ASSERT_EQ(plat::RegCreateKey(path.c_str(), &h), 0);
        ASSERT_EQ(plat::RegSetValue(h, "TrkGainLead", plat::kRegDword, &v, 4), 0);
        plat::RegCloseKey(h);
        CSymbolTrackConfig track;
        track.SetSelector(selector);
        if (selector == 2)
        {
            // For selector 2 no subkey is appended, so the base path must name the key that holds
            // the values.
            track.SetBasePath("Elsewhere");
        }
        // The status is ignored because one planted value cannot make the load complete.
        track.Load();
        _EMWINSymbolTrackConfig t;
        ASSERT_TRUE(track.GetValues(&t));
        EXPECT_EQ(t.TrkGainLead, 100 + selector);
        EXPECT_EQ(t.STFilterBank, 5u) << "defaults stay for what is missing";
    }
}

} // namespace
