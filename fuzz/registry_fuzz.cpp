// The registry store's file parser and writer, on the input as the store's
// file (EMWIN_REGISTRY points at a file in a folder of this process's own).
//
// A file that does not parse must fail every call with 1009, say why, and
// never be rewritten. A file that parses must keep every value through a
// write of another value: the keys and value names the input appears to
// name are read before and after the write (which rewrites the whole file)
// and must read the same, and the written value must read back.
#include "fuzz/FuzzCheck.h"
#include "platform/registry.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace
{

struct Store
{
    testsupport::TempDir folder;
    std::string path = folder.File("registry.reg");
    testsupport::ScopedEnv variable{"EMWIN_REGISTRY", path};
};

Store& TheStore()
{
    static Store store;
    return store;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_REQUIRE(f != nullptr);
    FUZZ_REQUIRE(size == 0 || std::fwrite(data, 1, size, f) == size);
    FUZZ_REQUIRE(std::fclose(f) == 0);
}

std::string ReadFile(const std::string& path)
{
    std::string text;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    FUZZ_REQUIRE(f != nullptr);
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return text;
}

// Key paths and value names the text seems to hold: what stands between
// "[HKEY_LOCAL_MACHINE\" and "]", and between the first two quotes of a
// line. A rough guess is enough: names that are not there read as missing
// before and after alike.
struct Names
{
    std::set<std::string> keys{""};
    std::set<std::string> values{""};
};

Names GuessNames(std::string_view text)
{
    Names names;
    size_t start = 0;
    while (start < text.size() && names.keys.size() < 12 && names.values.size() < 12)
    {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const size_t slash = line.find('\\');
        const size_t close = line.rfind(']');
        if (!line.empty() && line.front() == '[' && slash != std::string_view::npos &&
            close != std::string_view::npos && close > slash)
            names.keys.emplace(line.substr(slash + 1, close - slash - 1));
        const size_t open = line.find('"');
        const size_t shut = open == std::string_view::npos ? open : line.find('"', open + 1);
        if (shut != std::string_view::npos)
            names.values.emplace(line.substr(open + 1, shut - open - 1));
    }
    return names;
}

// A key path or value name as the store compares it: ASCII case ignored,
// empty path components skipped.
std::string Canonical(std::string_view name)
{
    std::string out;
    for (char c : name)
    {
        if (c == '\\' && (out.empty() || out.back() == '\\'))
            continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (!out.empty() && out.back() == '\\')
        out.pop_back();
    return out;
}

constexpr const char* kWrittenKey = "Fuzz\\Written";
constexpr const char* kWrittenValue = "Marker";

struct Reading
{
    plat::RegStatus status = 0;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    bool operator==(const Reading&) const = default;
};

Reading Read(const std::string& key, const std::string& value)
{
    Reading r;
    plat::RegHandle h = nullptr;
    r.status = plat::RegOpenKey(key.c_str(), &h);
    if (r.status != plat::kErrorSuccess)
        return r;
    uint32_t size = 0;
    r.status = plat::RegQueryValue(h, value.c_str(), &r.type, nullptr, &size);
    if (r.status == plat::kErrorSuccess)
    {
        r.data.assign(size, 0xCD);
        if (size > 0)
        {
            // One byte short: refused, and the buffer left alone.
            uint32_t shortSize = size - 1;
            std::vector<uint8_t> small(size, 0xAB);
            FUZZ_REQUIRE(plat::RegQueryValue(h, value.c_str(), nullptr, small.data(),
                                             &shortSize) == plat::kErrorMoreData);
            FUZZ_REQUIRE(shortSize == size);
            FUZZ_REQUIRE(small == std::vector<uint8_t>(size, 0xAB));
        }
        r.status = plat::RegQueryValue(h, value.c_str(), &r.type, r.data.data(), &size);
        FUZZ_REQUIRE(r.status != plat::kErrorSuccess || size == r.data.size());
    }
    FUZZ_REQUIRE(plat::RegCloseKey(h) == plat::kErrorSuccess);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Store& store = TheStore();
    WriteFile(store.path, data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    plat::RegHandle root = nullptr;
    const plat::RegStatus opened = plat::RegOpenKey("", &root);
    if (opened != plat::kErrorSuccess)
    {
        FUZZ_REQUIRE(opened == plat::kErrorBadDb);
        FUZZ_REQUIRE(!plat::RegLastErrorText().empty());
        plat::RegHandle created = nullptr;
        FUZZ_REQUIRE(plat::RegCreateKey(kWrittenKey, &created) == plat::kErrorBadDb);
        FUZZ_REQUIRE(ReadFile(store.path) == text);
        return 0;
    }
    FUZZ_REQUIRE(plat::RegCloseKey(root) == plat::kErrorSuccess);

    const Names names = GuessNames(text);
    std::vector<Reading> before;
    for (const std::string& key : names.keys)
        for (const std::string& value : names.values)
            before.push_back(Read(key, value));

    plat::RegHandle written = nullptr;
    FUZZ_REQUIRE(plat::RegCreateKey(kWrittenKey, &written) == plat::kErrorSuccess);
    const uint32_t marker = 0x5EED1234;
    FUZZ_REQUIRE(plat::RegSetValue(written, kWrittenValue, plat::kRegDword, &marker, sizeof marker) ==
                 plat::kErrorSuccess);
    FUZZ_REQUIRE(plat::RegCloseKey(written) == plat::kErrorSuccess);

    size_t i = 0;
    for (const std::string& key : names.keys)
        for (const std::string& value : names.values)
        {
            const Reading after = Read(key, value);
            const bool overwritten =
                Canonical(key) == Canonical(kWrittenKey) && Canonical(value) == Canonical(kWrittenValue);
            FUZZ_REQUIRE(after == before[i] || overwritten);
            ++i;
        }
    const Reading back = Read(kWrittenKey, kWrittenValue);
    FUZZ_REQUIRE(back.status == plat::kErrorSuccess && back.type == plat::kRegDword &&
                 back.data.size() == 4 && std::memcmp(back.data.data(), &marker, 4) == 0);
    return 0;
}
