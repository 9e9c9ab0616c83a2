/*
 * Exercises the registry store, which keeps keys and values in a text file in the style of a .reg
 * export. Tests go in from both ends: they write through key handles and inspect the file's text,
 * or write the text by hand and read it through handles. A refused operation must leave the
 * caller's variables and the file unchanged. Later tests cover damaged files, the size limit and
 * two processes writing at once.
 */
#include "platform/registry.h"

#include "tests/support/TempRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using namespace plat;
using namespace std::string_literals;

// gtest builds a new fixture for each test, so every test gets its own reg. The helpers wrap the
// raw calls and pass the status on or check it, so that tests can state the values they expect.
class RegistryStore : public ::testing::Test
{
protected:
    emwin_test::TempRegistry reg;

    // Opens the key, creating it if needed; the caller closes the handle. EXPECT is used because
    // ASSERT cannot appear in a function that returns a value, so after a failure the test goes on
    // with whatever key holds.
    RegHandle Create(const char* path)
    {
        RegHandle key = nullptr;
        EXPECT_EQ(RegCreateKey(path, &key), kErrorSuccess) << path;
        return key;
    }

    static RegStatus SetDword(RegHandle key, const char* name, uint32_t v)
    {
        return RegSetValue(key, name, kRegDword, &v, sizeof v);
    }

    static RegStatus SetText(RegHandle key, const char* name, const char* text)
    {
        return RegSetValue(key, name, kRegSz, text, static_cast<uint32_t>(std::strlen(text) + 1));
    }

    // Passes the size of v as the buffer's capacity. The tests rely on v keeping its old value
    // when the read fails.
    static RegStatus GetDword(RegHandle key, const char* name, uint32_t& v)
    {
        uint32_t size = sizeof v;
        return RegQueryValue(key, name, nullptr, &v, &size);
    }

    // Reads in two steps: a call without a buffer gives the size, then a second call fills a
    // vector of exactly that size. A null name reads the key's default value. The type is asked
    // for only in the second call.
    static std::vector<uint8_t> GetBytes(RegHandle key, const char* name, uint32_t* type = nullptr)
    {
        uint32_t size = 0;
        EXPECT_EQ(RegQueryValue(key, name, nullptr, nullptr, &size), kErrorSuccess) << name;
        std::vector<uint8_t> bytes(size);
        EXPECT_EQ(RegQueryValue(key, name, type, bytes.data(), &size), kErrorSuccess) << name;
        return bytes;
    }
};

TEST_F(RegistryStore, ResultCodes)
{
    RegHandle key = nullptr;
    EXPECT_EQ(RegOpenKey("SOFTWARE\\Missing", &key), kErrorFileNotFound);
    EXPECT_EQ(key, nullptr);

    // 256 characters are one more than a key path may have.
    EXPECT_EQ(RegCreateKey(std::string(256, 'k').c_str(), &key), kErrorInvalidParameter);
    EXPECT_EQ(RegCreateKey("SOFTWARE\\Line\nBreak", &key), kErrorInvalidParameter);
    EXPECT_EQ(key, nullptr);

    key = Create("SOFTWARE\\Tarvel Systems");
    uint32_t v = 7;
    EXPECT_EQ(GetDword(key, "Nothing", v), kErrorFileNotFound);
    // The 7 set beforehand shows that a missing value does not touch the target.
    EXPECT_EQ(v, 7u);

    ASSERT_EQ(SetText(key, "Host", "127.0.0.1"), kErrorSuccess);
    char small[4] = {'x', 'x', 'x', 'x'};
    uint32_t size = sizeof small;
    EXPECT_EQ(RegQueryValue(key, "Host", nullptr, small, &size), kErrorMoreData);
    EXPECT_EQ(size, 10u) << "the size needed, NUL included";
    EXPECT_EQ(std::string(small, 4), "xxxx") << "a failed read leaves the buffer alone";

    EXPECT_EQ(RegCloseKey(key), kErrorSuccess);
    // The closed handle is passed in again on purpose: a stale handle has to be recognised and
    // refused, by closing, reading and writing alike.
    EXPECT_EQ(RegCloseKey(key), kErrorInvalidHandle);
    EXPECT_EQ(GetDword(key, "Host", v), kErrorInvalidHandle);
    EXPECT_EQ(SetDword(key, "Host", 1), kErrorInvalidHandle);
    EXPECT_EQ(GetDword(nullptr, "Host", v), kErrorInvalidHandle);
    EXPECT_EQ(RegCloseKey(nullptr), kErrorInvalidHandle);

    // A store that cannot be written: the file stays as it was.
    key = Create("SOFTWARE");
    const std::string before = reg.Read();
    // A folder now occupies the file's name with ".tmp" added, and the next write must fail
    // because of it. Unlike removed permissions, this also stops a test run as root.
    ASSERT_EQ(::mkdir((reg.Path() + ".tmp").c_str(), 0755), 0);
    EXPECT_EQ(SetDword(key, "Format", 1), kErrorAccessDenied);
    EXPECT_NE(RegLastErrorText().find(reg.Path()), std::string::npos) << RegLastErrorText();
    EXPECT_EQ(reg.Read(), before);
    RegCloseKey(key);

    // The folder of the file is a regular file.
    ::setenv("EMWIN_REGISTRY", (reg.Path() + "/sub/registry.reg").c_str(), 1);
    EXPECT_EQ(RegCreateKey("SOFTWARE", &key), kErrorAccessDenied);
}

TEST_F(RegistryStore, NamesAreCaseInsensitiveAndKeepTheirFirstCase)
{
    RegHandle key = Create("SOFTWARE\\Tarvel Systems\\EMWIN");
    ASSERT_EQ(SetDword(key, "TCPPortNumber", 5021), kErrorSuccess);
    // The same value under another case: this replaces 5021 instead of adding a second value, and
    // the name keeps its first spelling.
    ASSERT_EQ(SetDword(key, "tcpportnumber", 5022), kErrorSuccess);
    RegCloseKey(key);

    ASSERT_EQ(RegOpenKey("software\\TARVEL SYSTEMS\\emwin", &key), kErrorSuccess);
    uint32_t v = 0;
    EXPECT_EQ(GetDword(key, "TcpPortNumber", v), kErrorSuccess);
    EXPECT_EQ(v, 5022u);
    RegCloseKey(key);

    // Creating with another case reuses the key; a new child keeps its own case.
    key = Create("software\\tarvel systems\\emwin\\Bit Processor");
    RegCloseKey(key);
    const std::string text = reg.Read();
    // 0x139e is 5022, the second number written, under the name as first spelled.
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvel Systems\\EMWIN]\n"
                        "\"TCPPortNumber\"=dword:0000139e\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvel Systems\\EMWIN\\Bit Processor]"),
              std::string::npos)
        << text;
    // The later spelling must not appear anywhere in the file.
    EXPECT_EQ(text.find("tcpportnumber"), std::string::npos) << text;
}

TEST_F(RegistryStore, EmptyPathComponentsAreSkippedAndTheRootAlwaysOpens)
{
    RegHandle key = nullptr;
    ASSERT_EQ(RegOpenKey("", &key), kErrorSuccess) << "the root exists even without a file";
    ASSERT_EQ(SetDword(key, "AtTheRoot", 3), kErrorSuccess);
    RegCloseKey(key);
    // The whole file is compared, so this also fixes the header, the blank line and the root's
    // bare key line.
    EXPECT_EQ(reg.Read(), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE]\n\"AtTheRoot\"=dword:00000003\n");
    // The leading and trailing backslashes each make an empty component; with those skipped this
    // is the key opened below without them.
    key = Create("\\FSK Symbol Track\\");
    ASSERT_EQ(SetDword(key, "EnableST", 1), kErrorSuccess);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKey("FSK Symbol Track", &key), kErrorSuccess);
    RegCloseKey(key);
}

// Writes values of many types and shapes, checks the form each takes in the file, then reads them
// back through a new handle.
TEST_F(RegistryStore, EveryKindOfValueSurvivesTheFile)
{
    RegHandle key = Create("SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002");
    // As a double, 0.25 is 0x3FD0000000000000; lowest byte first, that gives the
    // 00,00,00,00,00,00,d0,3f looked for in the text.
    const double cutoff = 0.25;
    // At two digits and a comma per byte, 100 bytes need about 300 characters, which forces the
    // hex list to wrap.
    const std::vector<uint8_t> longBinary(100, 0xab);
    // Has no terminating NUL, so it tests a text stored without one and, further down, a dword
    // that is too short.
    const char noNul[] = {'a', 'b'};
    // The line end inside the text matters because the file itself is read line by line.
    const char twoLines[] = "one\ntwo";
    ASSERT_EQ(SetDword(key, "Format", 0x1395), kErrorSuccess);
    ASSERT_EQ(SetText(key, "Path", "C:\\dir \"quoted\""), kErrorSuccess);
    ASSERT_EQ(SetText(key, "Empty", ""), kErrorSuccess);
    ASSERT_EQ(SetText(key, "", "default value"), kErrorSuccess);
    ASSERT_EQ(RegSetValue(key, "Cutoff", kRegBinary, &cutoff, sizeof cutoff), kErrorSuccess);
    ASSERT_EQ(RegSetValue(key, "Long", kRegBinary, longBinary.data(), 100), kErrorSuccess);
    ASSERT_EQ(RegSetValue(key, "NoNul", kRegSz, noNul, 2), kErrorSuccess);
    ASSERT_EQ(RegSetValue(key, "Lines", kRegSz, twoLines, sizeof twoLines), kErrorSuccess);
    // Two bytes cannot be written in the dword form, so the value goes out as a hex list tagged
    // with its type number, 4.
    ASSERT_EQ(RegSetValue(key, "Short", kRegDword, noNul, 2), kErrorSuccess);
    ASSERT_EQ(RegSetValue(key, "Nothing", kRegBinary, nullptr, 0), kErrorSuccess);
    // The literal spells out four characters and the compiler adds a NUL, which makes the 5 bytes
    // passed. Type 7 has to come back with the data.
    ASSERT_EQ(RegSetValue(key, "Multi", 7, "a\0b\0", 5), kErrorSuccess);
    RegCloseKey(key);

    const std::string text = reg.Read();
    // These literals are escaped twice, once for C++ and once for the file: the path C:\dir has
    // two backslashes in the file and four here.
    for (const char* line :
         {"\"Format\"=dword:00001395\n", "\"Path\"=\"C:\\\\dir \\\"quoted\\\"\"\n",
          "\"Empty\"=\"\"\n", "@=\"default value\"\n", "\"Cutoff\"=hex:00,00,00,00,00,00,d0,3f\n",
          "\"Multi\"=hex(7):", "\"Short\"=hex(4):61,62\n", "\"Nothing\"=hex:\n"})
    {
        EXPECT_NE(text.find(line), std::string::npos) << line << " missing from\n" << text;
    }
    // The lambda runs once, and the vector it returns lives until the loop ends. It splits the
    // text at line ends, which are not counted in the length.
    for (const std::string& line :
         [&]
         {
             std::vector<std::string> lines;
             size_t start = 0, end;
             while ((end = text.find('\n', start)) != std::string::npos)
             {
                 lines.push_back(text.substr(start, end - start));
                 start = end + 1;
             }
             return lines;
         }())
    {
        EXPECT_LE(line.size(), 80u) << "long hex lists wrap: " << line;
    }

    // Every read parses the file again, so these are read back from the text.
    ASSERT_EQ(RegOpenKey("SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002", &key), kErrorSuccess);
    uint32_t type = 0;
    uint32_t format = 0;
    EXPECT_EQ(GetDword(key, "Format", format), kErrorSuccess);
    EXPECT_EQ(format, 0x1395u);
    const std::vector<uint8_t> path = GetBytes(key, "Path", &type);
    EXPECT_EQ(type, kRegSz);
    // The text has 15 characters, and the sixteenth byte is the literal's NUL, which the read
    // returns too.
    EXPECT_EQ(std::string(path.begin(), path.end()), std::string("C:\\dir \"quoted\"", 16));
    EXPECT_EQ(GetBytes(key, "Empty"), std::vector<uint8_t>{0});
    // A null name finds the value stored under the empty name: 13 characters and the NUL.
    EXPECT_EQ(GetBytes(key, nullptr).size(), 14u);
    EXPECT_EQ(GetBytes(key, "Long"), longBinary);
    EXPECT_EQ(GetBytes(key, "Lines"), std::vector<uint8_t>(twoLines, twoLines + sizeof twoLines));
    EXPECT_EQ(GetBytes(key, "NoNul"), (std::vector<uint8_t>{'a', 'b', 0}))
        << "a REG_SZ read is always terminated";
    EXPECT_EQ(GetBytes(key, "Multi", &type), (std::vector<uint8_t>{'a', 0, 'b', 0, 0}));
    EXPECT_EQ(type, 7u);
    EXPECT_TRUE(GetBytes(key, "Nothing").empty());
    double back = 0;
    uint32_t size = sizeof back;
    EXPECT_EQ(RegQueryValue(key, "Cutoff", &type, &back, &size), kErrorSuccess);
    EXPECT_EQ(back, 0.25);
    EXPECT_EQ(type, kRegBinary);
    RegCloseKey(key);
}

// Covers forms that a hand-edited file may have: another header line, CRLF line ends, a comment,
// spaces around the equals sign, a dword with one digit and a hex list continued on an indented
// line.
TEST_F(RegistryStore, ReadsAFileWrittenByHand)
{
    reg.Write("Windows Registry Editor Version 5.00\r\n"
              "\r\n"
              "; settings for the test\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002\\Bit Processor]\r\n"
              "  \"Format\" = dword:1\r\n"
              "\"Ratio\"=hex:00,00,00,00,\\\r\n"
              "  00,00,d0,3f\r\n"
              "\"Name\"=\"x\"\r\n");
    RegHandle key = nullptr;
    // The file has no line for this key, only for one three levels below it.
    ASSERT_EQ(RegOpenKey("SOFTWARE\\Tarvel Systems", &key), kErrorSuccess)
        << "a key line brings the keys above it";
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKey("SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002\\Bit Processor", &key),
              kErrorSuccess);
    uint32_t format = 0;
    EXPECT_EQ(GetDword(key, "Format", format), kErrorSuccess);
    EXPECT_EQ(format, 1u);
    double ratio = 0;
    uint32_t size = sizeof ratio;
    EXPECT_EQ(RegQueryValue(key, "Ratio", nullptr, &ratio, &size), kErrorSuccess);
    // The eight bytes come from two lines, so a lost or repeated byte at the join would change the
    // number.
    EXPECT_EQ(ratio, 0.25);
    RegCloseKey(key);
}

TEST_F(RegistryStore, AFileThatCannotBeParsedIsNamedAndNeverRewritten)
{
    const struct
    {
        const char* what;
        // Kept as std::string because the NUL case needs its full length; the s suffix on that
        // literal keeps the bytes after the NUL.
        std::string text;
        int line;
    } cases[] = {
        {"stray line", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\nFormat=1\n", 4},
        {"value outside a key", "\"Format\"=dword:00000001\n", 1},
        {"other root", "[HKEY_CURRENT_USER\\A]\n", 1},
        {"unclosed key line", "[HKEY_LOCAL_MACHINE\\A\n", 1},
        {"empty key name", "[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 1},
        {"unclosed text", "[HKEY_LOCAL_MACHINE\\A]\n\"Name\"=\"abc\n", 2},
        {"bad escape", "[HKEY_LOCAL_MACHINE\\A]\n\"Name\"=\"C:\\dir\"\n", 2},
        {"dword too long", "[HKEY_LOCAL_MACHINE\\A]\n\"N\"=dword:123456789\n", 2},
        {"dword not hex", "[HKEY_LOCAL_MACHINE\\A]\n\"N\"=dword:12g4\n", 2},
        {"bad hex byte", "[HKEY_LOCAL_MACHINE\\A]\n\n\"N\"=hex:01,234\n", 3},
        {"trailing comma", "[HKEY_LOCAL_MACHINE\\A]\n\"N\"=hex:01,\n", 2},
        {"hex runs off the end", "[HKEY_LOCAL_MACHINE\\A]\n\"N\"=hex:01,\\\n", 2},
        {"unknown type", "[HKEY_LOCAL_MACHINE\\A]\n\"N\"=qword:1\n", 2},
        {"deletion", "[HKEY_LOCAL_MACHINE\\A]\n\"N\"=-\n", 2},
        {"no equals", "[HKEY_LOCAL_MACHINE\\A]\n\"N\" dword:1\n", 2},
        {"garbage after text", "[HKEY_LOCAL_MACHINE\\A]\n\"N\"=\"x\" y\n", 2},
        {"key path over 255 characters", "[HKEY_LOCAL_MACHINE\\" + std::string(256, 'k') + "]\n",
         1},
        {"NUL byte", "[HKEY_LOCAL_MACHINE\\A]\n\"N\"=\"x\0\"\n"s, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        reg.Write(c.text);
        RegHandle key = nullptr;
        EXPECT_EQ(RegOpenKey("A", &key), kErrorBadDb);
        const std::string error = RegLastErrorText();
        EXPECT_NE(error.find(reg.Path()), std::string::npos) << error;
        EXPECT_NE(error.find("line " + std::to_string(c.line) + ":"), std::string::npos) << error;
        // Creating an unrelated key fails as well, since storing it would mean rewriting a file
        // whose contents could not be read.
        EXPECT_EQ(RegCreateKey("B", &key), kErrorBadDb);
        EXPECT_EQ(reg.Read(), c.text) << "the bad file is kept as it was";
    }

    {
        // A valid key line and one long comment line: only the size can be the reason for refusal.
        // 1,100,000 characters exceed 1 MiB, which is 1,048,576.
        const std::string huge = "[HKEY_LOCAL_MACHINE\\A]\n" + std::string(1100000, ';') + "\n";
        reg.Write(huge);
        RegHandle key = nullptr;
        EXPECT_EQ(RegOpenKey("A", &key), kErrorBadDb);
        EXPECT_NE(RegLastErrorText().find("larger than"), std::string::npos) << RegLastErrorText();
    }

    // A handle opened before the file went bad fails its reads and writes too.
    reg.Write("[HKEY_LOCAL_MACHINE\\A]\n\"N\"=dword:00000005\n");
    RegHandle key = nullptr;
    ASSERT_EQ(RegOpenKey("A", &key), kErrorSuccess);
    // The x is not a hex digit, so the value line no longer parses although the key line is still
    // good.
    const std::string bad = "[HKEY_LOCAL_MACHINE\\A]\n\"N\"=dword:0000000x5\n";
    reg.Write(bad);
    uint32_t v = 9;
    EXPECT_EQ(GetDword(key, "N", v), kErrorBadDb);
    // The 9 is still there, so neither the old value 5 nor a partly parsed one was handed out.
    EXPECT_EQ(v, 9u);
    EXPECT_EQ(SetDword(key, "M", 1), kErrorBadDb);
    EXPECT_EQ(reg.Read(), bad);
    RegCloseKey(key);
}

// Reading refuses a file over 1 MiB, so no write may make one: it would cost
// every value. Binary values go out as hex lists, about three times their
// size, and a file may also grow when it is written again in the store's own
// form (a text with a lone CR becomes a hex list), so one unrelated write
// could pass the limit.
TEST_F(RegistryStore, AWriteThatWouldPassTheSizeLimitIsRefusedAndTheFileKept)
{
    RegHandle key = Create("A");
    ASSERT_EQ(SetDword(key, "Kept", 7), kErrorSuccess);
    const std::string before = reg.Read();
    // As hex, 400,000 bytes take about 1,200,000 characters, more than the 1,048,576 allowed,
    // although the raw data would fit.
    const std::vector<uint8_t> big(400000, 0x5A);
    EXPECT_EQ(RegSetValue(key, "Big", kRegBinary, big.data(), static_cast<uint32_t>(big.size())),
              kErrorAccessDenied);
    EXPECT_NE(RegLastErrorText().find("1 MiB"), std::string::npos) << RegLastErrorText();
    EXPECT_EQ(reg.Read(), before);
    uint32_t v = 0;
    EXPECT_EQ(GetDword(key, "Kept", v), kErrorSuccess);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(SetDword(key, "Small", 1), kErrorSuccess) << "what fits is still written";
    RegCloseKey(key);

    std::string text(400000, 't');
    // The lone CR forces the whole text into hex form on the next write. The file has about 400 KB
    // now and would have about 1.2 MB then.
    text[200000] = '\r';
    const std::string file = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"Text\"=\"" + text + "\"\n";
    reg.Write(file);
    key = Create("A");
    EXPECT_EQ(GetBytes(key, "Text").size(), text.size() + 1) << "the file reads";
    // The new value is tiny; the write is refused because the long text would be written out again
    // along with it.
    EXPECT_EQ(SetDword(key, "Other", 1), kErrorAccessDenied);
    EXPECT_EQ(reg.Read(), file);
    EXPECT_EQ(GetBytes(key, "Text").size(), text.size() + 1) << "and still reads";
    RegCloseKey(key);
}

// Two child processes each add 20 values to the same key while the parent keeps opening it. If one
// child wrote back a file read before the other's change, some of the other's values would be
// missing at the end.
TEST_F(RegistryStore, WritersInTwoProcessesKeepEachOthersValues)
{
    constexpr int kValuesEach = 20;
    // A starting gate: nothing is ever written to the pipe. A read returns only when every write
    // end is closed, which is why each child first closes its own copy.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (const char* prefix : {"First", "Second"})
    {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            ::close(go[1]);
            char c;
            (void)::read(go[0], &c, 1); // returns when the parent closes the pipe
            // Failures are counted and reported through the exit status, because a gtest failure
            // recorded in a child would not reach the parent.
            int failures = 0;
            for (int i = 0; i < kValuesEach; ++i)
            {
                RegHandle key = nullptr;
                failures += RegCreateKey("SOFTWARE\\Shared", &key) != kErrorSuccess;
                // The prefix keeps the names of the two children apart, so neither overwrites a
                // value of the other.
                const std::string name = prefix + std::to_string(i);
                failures += SetDword(key, name.c_str(), static_cast<uint32_t>(i)) != kErrorSuccess;
                failures += RegCloseKey(key) != kErrorSuccess;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]); // both start at once

    // Meanwhile, readers never see a torn or half-written file.
    int badReads = 0;
    for (int i = 0; i < 200; ++i)
    {
        RegHandle key = nullptr;
        const RegStatus s = RegOpenKey("SOFTWARE\\Shared", &key);
        // A key not found is fine here, since the children may not have created it yet. Other
        // errors count as bad, including one for a file that cannot be parsed.
        badReads += (s != kErrorSuccess && s != kErrorFileNotFound);
        if (s == kErrorSuccess)
        {
            RegCloseKey(key);
        }
    }
    EXPECT_EQ(badReads, 0);

    for (pid_t pid : children)
    {
        int status = 0;
        // Both children must have ended before the values are checked, and waiting also leaves no
        // zombie processes.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    RegHandle key = nullptr;
    ASSERT_EQ(RegOpenKey("SOFTWARE\\Shared", &key), kErrorSuccess);
    for (const char* prefix : {"First", "Second"})
    {
        for (int i = 0; i < kValuesEach; ++i)
        {
            const std::string name = prefix + std::to_string(i);
            // The children write 0 to 19, so 999 cannot be mistaken for a value that was read.
            uint32_t v = 999;
            EXPECT_EQ(GetDword(key, name.c_str(), v), kErrorSuccess) << name;
            EXPECT_EQ(v, static_cast<uint32_t>(i)) << name;
        }
    }
    RegCloseKey(key);
}

} // namespace
