/*
 * Keeps a small registry in one REGEDIT4 text file and answers key and value calls from it. There
 * is no cache: an open, query or enumeration reads and parses the whole file into a Tree that
 * lives for that call only. A change goes through Modify, which takes a lock, loads the tree
 * again, applies the change and replaces the file by rename, so readers need no lock and still see
 * a complete file. What stays in memory between calls is the set of open handles, the last error
 * text of each thread and the last text printed to stderr.
 */
#include "platform/registry.h"
#include "platform/internal.h"

#include "platform/error_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace plat
{

// A handle carries a path and no pointer into a tree, since each call builds and drops its own
// Tree. The key is looked up again at each use, so a handle whose key was deleted gives
// kErrorKeyDeleted and works again once a key with the same path is created.
struct RegKey
{
    std::string lowerPath; // canonical: components lower-cased, joined by '\'
};

namespace
{

constexpr const char* kDefaultFile = "/var/lib/emwin/registry.reg";
constexpr std::string_view kRootName = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kHeaderV5 = "Windows Registry Editor Version 5.00";
// A store of this program's size is a few kilobytes; the cap keeps a stray
// large file from being read into memory on every call.
constexpr size_t kMaxFileBytes = 1024u * 1024u;
// Characters of a key path below HKEY_LOCAL_MACHINE: the most the key wrapper
// can name. The cap also bounds what one key line of a bad file can cost.
constexpr size_t kMaxKeyPath = 255;

// Written by Fail only. Results returned without it, such as kErrorFileNotFound or
// kErrorInvalidParameter, leave the earlier text in place, so a caller should go by the status
// first and read the text second.
thread_local std::string t_lastError;

// ---------------------------------------------------------------- errors

RegStatus Fail(RegStatus status, const std::string& text)
{
    // The thread's own text is set before the print lock is taken and whether or not the message
    // is printed, so RegLastErrorText has it even when the log line is left out.
    t_lastError = text;
    // Once per distinct text: a bad file fails every value read of a load,
    // and the log should say so once, not eighty times.
    static std::mutex printLock;
    static std::string lastPrinted;
    std::lock_guard<std::mutex> lock(printLock);
    // The comparison is with the last printed text alone: failures A, A, B, A print A, B, A.
    if (text != lastPrinted)
    {
        lastPrinted = text;
        std::fprintf(stderr, "emwin registry: %s\n", text.c_str());
    }
    return status;
}

std::string SysText(const std::string& what, const std::string& path, int err)
{
    return what + " \"" + path + "\": " + FormatSystemError(static_cast<uint32_t>(err));
}

// ---------------------------------------------------------------- names

char LowerAscii(char c)
{
    // Folds A to Z without asking the locale, so the canonical paths come out the same in every
    // process that shares the file. Bytes of non-ASCII letters stay as they are; two names that
    // differ only in the case of such a letter are two keys.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
    {
        c = LowerAscii(c);
    }
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
        {
            return false;
        }
    }
    return true;
}

bool HasControl(std::string_view s)
{
    // The loop variable is unsigned on purpose: as a signed char, bytes from 0x80 up would be
    // negative, fall below 0x20 and make names with non-ASCII letters count as control characters.
    for (unsigned char c : s)
    {
        if (c < 0x20 || c == 0x7f)
        {
            return true;
        }
    }
    return false;
}

// Splits a key path at '\', skipping empty components.
std::vector<std::string> SplitPath(std::string_view path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // With "<=" a path ending in '\' takes one more round that finds an empty component and skips
    // it; start then becomes size + 1 and ends the loop. "\A\\B\" gives A and B, and an empty path
    // gives no parts, which stands for the root. A '/' is an ordinary character of a name.
    while (start <= path.size())
    {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
        {
            end = path.size();
        }
        if (end > start)
        {
            parts.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

std::string Join(const std::vector<std::string>& parts)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i)
    {
        if (i > 0)
        {
            out += '\\';
        }
        out += parts[i];
    }
    return out;
}

// ---------------------------------------------------------------- tree

struct Value
{
    std::string name;
    uint32_t type = 0;
    // Raw bytes as the caller gave them or the file spelled them: a dword is four bytes, lowest
    // first, and a quoted text from the file includes its closing NUL.
    std::vector<uint8_t> data;
};

// One key with its values. The vector keeps the order for writing and the index finds a name in
// any case; the positions in the index stay right because values are appended or overwritten,
// never removed one at a time. Code that removes a single value would have to renumber the index.
struct Key
{
    std::string path;                              // as first written; "" for the root
    std::vector<Value> values;                     // in the order first written
    std::unordered_map<std::string, size_t> index; // lower-cased name -> values[]

    const Value* Find(std::string_view name) const
    {
        auto it = index.find(Lower(name));
        return it == index.end() ? nullptr : &values[it->second];
    }

    void Set(std::string_view name, uint32_t type, std::vector<uint8_t> data)
    {
        // emplace does nothing when the lower-cased name is already there, so a repeated name
        // replaces type and data but keeps its place and its first spelling. Setting "Volume" and
        // then "VOLUME" leaves one value called Volume with the later data.
        auto [it, inserted] = index.emplace(Lower(name), values.size());
        if (inserted)
        {
            values.push_back(Value{std::string(name), type, std::move(data)});
        }
        else
        {
            values[it->second].type = type;
            values[it->second].data = std::move(data);
        }
    }
};

// All keys of the store in one flat sorted map, with no links between them: parent and child are
// related by their path text alone. The entry "" is the root, which the constructor makes, so
// opening an empty path works even when there is no file yet.
struct Tree
{
    // By lower-cased path, so a parent always comes before its children.
    std::map<std::string, Key> keys;

    Tree() { keys.emplace(std::string(), Key{}); }

    Key* Find(const std::string& lowerPath)
    {
        auto it = keys.find(lowerPath);
        return it == keys.end() ? nullptr : &it->second;
    }

    // Walks down from the root and adds each missing key on the way, so no key is ever without its
    // parents. Existing keys are reused, which makes the call harmless to repeat. The reference
    // returned stays valid while other keys are added, because map nodes do not move; Parse relies
    // on this.
    Key& Create(const std::vector<std::string>& parts)
    {
        Key* key = &keys.begin()->second; // the root sorts first: ""
        std::string lower;
        for (size_t n = 1; n <= parts.size(); ++n)
        {
            if (n > 1)
            {
                lower += '\\';
            }
            lower += Lower(parts[n - 1]);
            auto it = keys.find(lower);
            if (it == keys.end())
            {
                Key child;
                // The spelling comes from the parent as first written, plus the new part. With
                // "Panel" already stored, creating "PANEL\Sound" gives the path "Panel\Sound"
                // under the map key "panel\sound".
                child.path = key->path.empty() ? parts[n - 1] : key->path + '\\' + parts[n - 1];
                it = keys.emplace(lower, std::move(child)).first;
            }
            key = &it->second;
        }
        return *key;
    }
};

// ---------------------------------------------------------------- parsing

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    return -1;
}

// 1 to 8 hex digits as a number; sizeError or digitError when they are not.
bool ParseHex32(std::string_view digits, uint32_t& value, const char* sizeError,
                const char* digitError, std::string& error)
{
    // Eight digits are exactly 32 bits, so the multiplication below cannot overflow.
    if (digits.empty() || digits.size() > 8)
    {
        error = sizeError;
        return false;
    }
    value = 0;
    for (char c : digits)
    {
        const int d = HexDigit(c);
        if (d < 0)
        {
            error = digitError;
            return false;
        }
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

// Reads a quoted text at the front of s ('\\' and '\"' are the escapes) and
// removes it from s. The error says what is wrong.
bool TakeQuoted(std::string_view& s, std::string& out, std::string& error)
{
    out.clear();
    if (s.empty() || s.front() != '"')
    {
        error = "expected '\"'";
        return false;
    }
    size_t i = 1;
    while (i < s.size())
    {
        const char c = s[i];
        if (c == '"')
        {
            // Takes the closing quote away too and leaves what follows it in s, which is "=..."
            // after a value name and should be blank after a value's text. On failure s is left as
            // it was.
            s.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\')
        {
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"'))
            {
                error = "a '\\' in quotes must be written \"\\\\\" (or \"\\\"\" for a quote)";
                return false;
            }
            out += s[i + 1];
            i += 2;
            continue;
        }
        out += c;
        ++i;
    }
    error = "text not closed with '\"'";
    return false;
}

bool ParseHexList(std::string_view s, std::vector<uint8_t>& out, std::string& error)
{
    out.clear();
    s = internal::TrimBlanks(s);
    // A list without bytes is valid: AppendValue writes "hex:" with nothing after it for an empty
    // binary value, and it has to read back as one.
    if (s.empty())
    {
        return true;
    }
    size_t start = 0;
    while (true)
    {
        size_t end = s.find(',', start);
        const std::string_view item = internal::TrimBlanks(
            s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        // One or two digits are accepted, so "a" reads as 0a. An empty item is an error, which
        // also refuses a comma at the end of the list.
        if (item.empty() || item.size() > 2 || HexDigit(item[0]) < 0 ||
            (item.size() == 2 && HexDigit(item[1]) < 0))
        {
            error = "bad byte \"" + std::string(item) + "\" in a hex list (expected 00 to ff)";
            return false;
        }
        int v = HexDigit(item[0]);
        if (item.size() == 2)
        {
            v = v * 16 + HexDigit(item[1]);
        }
        out.push_back(static_cast<uint8_t>(v));
        if (end == std::string_view::npos)
        {
            return true;
        }
        start = end + 1;
    }
}

// Splits text into lines, '\n' ending each and an optional '\r' before it.
std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size())
    {
        // A last line without '\n' still counts, while a '\n' at the very end adds no empty line
        // after it. The views point into text, so text must outlive the result.
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
        {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
        {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Parses one value's data (after the '='). i is the index of the value's line
// and moves on over continuation lines of a hex list.
bool ParseData(std::string_view data, const std::vector<std::string_view>& lines, size_t& i,
               uint32_t& type, std::vector<uint8_t>& bytes, std::string& error)
{
    if (!data.empty() && data.front() == '"')
    {
        std::string text;
        if (!TakeQuoted(data, text, error))
        {
            return false;
        }
        // TakeQuoted has already cut the quoted part off data, so anything but blanks here stands
        // behind the closing quote.
        if (!internal::TrimBlanks(data).empty())
        {
            error = "unexpected text after the closing '\"'";
            return false;
        }
        type = kRegSz;
        bytes.assign(text.begin(), text.end());
        bytes.push_back(0);
        return true;
    }
    if (data.substr(0, 6) == "dword:")
    {
        uint32_t v = 0;
        if (!ParseHex32(internal::TrimBlanks(data.substr(6)), v, "a dword needs 1 to 8 hex digits",
                        "bad hex digit in a dword", error))
        {
            return false;
        }
        type = kRegDword;
        // Stored lowest byte first whatever the machine's byte order: "dword:0000012c" (300)
        // becomes 2c 01 00 00. AppendValue puts the bytes together in the same order.
        bytes = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                 static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        return true;
    }
    if (data.substr(0, 3) == "hex")
    {
        data.remove_prefix(3);
        type = kRegBinary;
        if (!data.empty() && data.front() == '(')
        {
            const size_t close = data.find(')');
            // Without a ')' the digits are left empty, so ParseHex32 fails and the function
            // returns before close + 1 is used with npos.
            const std::string_view digits =
                close == std::string_view::npos ? std::string_view() : data.substr(1, close - 1);
            if (!ParseHex32(digits, type, "hex(type) needs a type of 1 to 8 hex digits",
                            "bad hex digit in hex(type)", error))
            {
                return false;
            }
            data.remove_prefix(close + 1);
        }
        if (data.empty() || data.front() != ':')
        {
            error = "expected ':' after hex";
            return false;
        }
        data.remove_prefix(1);
        // The list is copied to a string because its pieces lie on separate lines and are joined
        // before parsing. Each round drops the '\' at the end and adds the next line without its
        // indent: "01,02,\" followed by "  03" becomes "01,02,03". Advancing i keeps Parse from
        // reading the continuation lines as lines of their own.
        std::string list(internal::TrimBlanks(data));
        while (!list.empty() && list.back() == '\\')
        {
            list.pop_back();
            if (i + 1 >= lines.size())
            {
                error = "the hex list continues past the end of the file";
                return false;
            }
            ++i;
            list += internal::TrimBlanks(lines[i]);
        }
        return ParseHexList(list, bytes, error);
    }
    if (data == "-")
    {
        error = "deleting values (\"name\"=-) is not supported";
        return false;
    }
    error = "unknown value form (expected \"text\", dword:, hex: or hex(type):)";
    return false;
}

// Parses the whole file. On failure error holds "line N: what".
bool Parse(std::string_view text, Tree& tree, std::string& error)
{
    // Tested before the split into lines so that a binary file is refused with a clear message.
    // The number is one more than the count of '\n' before the NUL.
    if (const size_t at = text.find('\0'); at != std::string_view::npos)
    {
        const auto line = 1 + std::count(text.begin(), text.begin() + at, '\n');
        error = "line " + std::to_string(line) + ": NUL character";
        return false;
    }
    const std::vector<std::string_view> lines = SplitLines(text);
    // The key that value lines belong to. It points into the tree and stays good while later [key]
    // lines add more keys. A key named twice in the file is found again, and its values merge.
    Key* current = nullptr;
    bool sawContent = false;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        // Taken before ParseData moves i, so an error in a continued hex list is reported at the
        // line where the value starts.
        const size_t lineNo = i + 1;
        std::string why;
        const std::string_view line = internal::TrimBlanks(lines[i]);
        auto fail = [&](const std::string& what)
        {
            error = "line " + std::to_string(lineNo) + ": " + what;
            return false;
        };
        if (line.empty() || line.front() == ';')
        {
            continue;
        }
        // A header is recognised only as the first line that is neither blank nor a comment, and
        // it may be absent. A header further down ends in the error at the bottom of the loop.
        if (!sawContent)
        {
            sawContent = true;
            if (line == kHeader || line == kHeaderV5)
            {
                continue;
            }
        }
        if (line.front() == '[')
        {
            // A lone "[" fails here as well, so the line has at least two characters and size() -
            // 2 below cannot wrap around.
            if (line.back() != ']')
            {
                return fail("a key line must end with ']'");
            }
            const std::string_view inner = line.substr(1, line.size() - 2);
            if (!inner.empty() && inner.front() == '-')
            {
                return fail("deleting keys ([-...]) is not supported");
            }
            const size_t sep = inner.find('\\');
            const std::string_view root = inner.substr(0, sep);
            if (!EqualNoCase(root, kRootName))
            {
                return fail("only keys below HKEY_LOCAL_MACHINE are kept here");
            }
            std::vector<std::string> parts;
            if (sep != std::string_view::npos)
            {
                std::string_view rest = inner.substr(sep + 1);
                while (true)
                {
                    const size_t next = rest.find('\\');
                    const std::string_view part = rest.substr(0, next);
                    if (part.empty())
                    {
                        // Stricter than SplitPath, which skips empty parts: in the file "A\\B" or
                        // a '\' at the end is an error, while callers may pass either.
                        return fail("empty key name in the path");
                    }
                    if (HasControl(part))
                    {
                        return fail("control character in a key name");
                    }
                    parts.emplace_back(part);
                    if (next == std::string_view::npos)
                    {
                        break;
                    }
                    rest.remove_prefix(next + 1);
                }
            }
            // inner still includes the root name of 18 characters and its '\', so the longest
            // accepted text is 18 + 1 + 255 = 274 characters. The test comes before Create, which
            // would make a key for every component of the path.
            if (inner.size() > kRootName.size() + 1 + kMaxKeyPath)
            {
                return fail("key path longer than " + std::to_string(kMaxKeyPath) + " characters");
            }
            current = &tree.Create(parts);
            continue;
        }
        if (line.front() == '"' || line.front() == '@')
        {
            if (current == nullptr)
            {
                return fail("a value before the first [key] line");
            }
            std::string_view rest = line;
            std::string name;
            // '@' is the key's default value and is kept under the empty name. A null or empty
            // name in RegQueryValue and RegSetValue reaches the same value.
            if (rest.front() == '@')
            {
                rest.remove_prefix(1);
            }
            else if (!TakeQuoted(rest, name, why))
            {
                return fail(why);
            }
            rest = internal::TrimBlanks(rest);
            if (rest.empty() || rest.front() != '=')
            {
                return fail("expected '=' after the value name");
            }
            rest = internal::TrimBlanks(rest.substr(1));
            uint32_t type = 0;
            std::vector<uint8_t> bytes;
            if (!ParseData(rest, lines, i, type, bytes, why))
            {
                return fail(why);
            }
            current->Set(name, type, std::move(bytes));
            continue;
        }
        return fail("expected a [key] line or a \"name\"=value line");
    }
    return true;
}

// ---------------------------------------------------------------- writing

void AppendQuoted(std::string& out, std::string_view s)
{
    out += '"';
    for (char c : s)
    {
        if (c == '\\' || c == '"')
        {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

// A REG_SZ goes out as "text" when it reads back to the same bytes: one NUL
// at the end and no line break or NUL inside.
bool IsPlainText(const Value& v)
{
    if (v.type != kRegSz || v.data.empty() || v.data.back() != 0)
    {
        return false;
    }
    for (size_t i = 0; i + 1 < v.data.size(); ++i)
    {
        const uint8_t c = v.data[i];
        if (c == 0 || c == '\n' || c == '\r')
        {
            return false;
        }
    }
    return true;
}

// Picks the shortest form that ParseData turns back into the same type and bytes. Whatever does
// not fit the text or dword form, such as a text with a line break or a dword value that is not
// four bytes long, goes out as hex(type) with its own type number, so odd data survives a rewrite.
void AppendValue(std::string& out, const Value& v)
{
    const size_t lineStart = out.size();
    if (v.name.empty())
    {
        out += '@';
    }
    else
    {
        AppendQuoted(out, v.name);
    }
    out += '=';
    char buf[32];
    if (IsPlainText(v))
    {
        AppendQuoted(
            out, std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1));
    }
    else if (v.type == kRegDword && v.data.size() == 4)
    {
        const uint32_t d = uint32_t{v.data[0]} | uint32_t{v.data[1]} << 8 |
                           uint32_t{v.data[2]} << 16 | uint32_t{v.data[3]} << 24;
        std::snprintf(buf, sizeof buf, "dword:%08x", d);
        out += buf;
    }
    else
    {
        if (v.type == kRegBinary)
        {
            out += "hex:";
        }
        else
        {
            std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
            out += buf;
        }
        size_t col = out.size() - lineStart;
        for (size_t i = 0; i < v.data.size(); ++i)
        {
            if (i > 0)
            {
                out += ',';
                ++col;
                // Breaks come only after a comma and only when another byte follows, so the last
                // line never ends in '\'. For a value named a, the start "a"=hex: is 8 columns and
                // each byte with its comma adds 3: after 23 bytes col is 77 and the line breaks.
                // Continuation lines start at column 2 and hold 25 bytes.
                if (col > 76)
                {
                    out += "\\\n  ";
                    col = 2;
                }
            }
            std::snprintf(buf, sizeof buf, "%02x", v.data[i]);
            out += buf;
            col += 2;
        }
    }
    out += '\n';
}

std::string Serialize(const Tree& tree)
{
    // Collected in a pass of its own because a key's first child need not come right after it: "a
    // b" sorts between "a" and "a\c", so a look at the next entry would miss the child.
    std::set<std::string> parents;
    for (const auto& [lower, key] : tree.keys)
    {
        if (!lower.empty())
        {
            const size_t sep = lower.rfind('\\');
            parents.insert(sep == std::string::npos ? std::string() : lower.substr(0, sep));
        }
    }
    std::string out(kHeader);
    out += '\n';
    for (const auto& [lower, key] : tree.keys)
    {
        // Keys with children need no line of their own: the children's lines
        // bring them back.
        if (key.values.empty() && (lower.empty() || parents.count(lower) != 0))
        {
            continue;
        }
        out += "\n[";
        out += kRootName;
        if (!key.path.empty())
        {
            out += '\\';
            out += key.path;
        }
        out += "]\n";
        for (const Value& v : key.values)
        {
            AppendValue(out, v);
        }
    }
    return out;
}

// ---------------------------------------------------------------- files

struct FileState
{
    bool exists = false;
    mode_t mode = 0;
    std::string text;
};

// Reads the whole file into state. A file that is not there is a success with exists false and
// empty text, which parses to an empty store; any other failure to open is an error, so that an
// unreadable store is not taken for an empty one and overwritten.
RegStatus ReadFile(const std::string& path, FileState& state)
{
    state = FileState{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        if (errno == ENOENT)
        {
            return kErrorSuccess;
        }
        return Fail(kErrorAccessDenied, SysText("cannot read registry file", path, errno));
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        return Fail(kErrorAccessDenied, "registry file \"" + path + "\" is not a regular file");
    }
    state.exists = true;
    // Kept for ReplaceFile, which makes a new file and must give it the old one's permissions.
    state.mode = st.st_mode & 07777;
    char buf[65536];
    while (true)
    {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            // Saved because the close that follows may change errno.
            const int err = errno;
            ::close(fd);
            return Fail(kErrorAccessDenied, SysText("cannot read registry file", path, err));
        }
        if (n == 0)
        {
            break;
        }
        state.text.append(buf, static_cast<size_t>(n));
        // Counted while reading, so the cap also holds for a file that grows meanwhile. Exactly 1
        // MiB is still accepted, as it is in Modify.
        if (state.text.size() > kMaxFileBytes)
        {
            ::close(fd);
            return Fail(kErrorBadDb, "registry file \"" + path + "\" is larger than 1 MiB");
        }
    }
    ::close(fd);
    return kErrorSuccess;
}

// Adds the file's keys to tree, which callers pass freshly made. After a failed parse the tree may
// hold the keys read up to the bad line, so it must not be used. Modify asks for stateOut to
// compare the old text and keep the old mode.
RegStatus LoadTree(const std::string& path, Tree& tree, FileState* stateOut = nullptr)
{
    FileState state;
    const RegStatus status = ReadFile(path, state);
    if (status != kErrorSuccess)
    {
        return status;
    }
    std::string error;
    if (!Parse(state.text, tree, error))
    {
        return Fail(kErrorBadDb, "registry file \"" + path + "\" " + error +
                                     "; the file is left as it is until it is mended");
    }
    if (stateOut != nullptr)
    {
        *stateOut = std::move(state);
    }
    return kErrorSuccess;
}

std::string Folder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
    {
        return ".";
    }
    // "/var/lib/emwin/registry.reg" gives "/var/lib/emwin", "/x.reg" gives "/" and "x.reg" gives
    // ".". Both "/" and "." give themselves, which is what stops the recursion in MakeFolders.
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool MakeFolders(const std::string& folder)
{
    struct stat st
    {
    };
    if (::stat(folder.c_str(), &st) == 0)
    {
        return S_ISDIR(st.st_mode);
    }
    const std::string parent = Folder(folder);
    if (parent != folder && !MakeFolders(parent))
    {
        return false;
    }
    // EEXIST counts as success because another process may have made the folder since the stat
    // above.
    return ::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

// Writes the new contents beside the file and renames them over it, so the
// file is always either the old or the new text, also after a crash or a
// power cut (the data is flushed before the rename).
RegStatus ReplaceFile(const std::string& path, const std::string& text, const FileState& old)
{
    // In the same folder, since rename cannot cross file systems. The fixed name is enough because
    // Modify holds the lock here, and O_TRUNC clears what an interrupted write may have left.
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        return Fail(kErrorAccessDenied, SysText("cannot write registry file", tmp, errno));
    }
    bool ok = (!old.exists || ::fchmod(fd, old.mode) == 0) && internal::WriteAll(fd, text) &&
              ::fsync(fd) == 0;
    int err = errno;
    // close stands first in the expression so that it runs even when an earlier step failed; the
    // other way round the descriptor would leak. A failing close also stops the rename.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0)
    {
        err = errno;
        ok = false;
    }
    if (!ok)
    {
        ::unlink(tmp.c_str());
        return Fail(kErrorAccessDenied, SysText("cannot write registry file", path, err));
    }
    // The rename is an entry in the folder, so the folder is flushed too to make it last through a
    // power cut. The result is not checked: the new file is already in place by then.
    const int dir = ::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        ::fsync(dir);
        ::close(dir);
    }
    return kErrorSuccess;
}

// Runs change on the current tree under the store's lock and writes the result
// back when change succeeds and altered something.
template <typename Change> RegStatus Modify(Change change)
{
    // Read once, so the lock, the temporary file and the target all belong to one path even if the
    // environment changes during the call.
    const std::string path = RegistryFilePath();
    const std::string folder = Folder(path);
    if (!MakeFolders(folder))
    {
        return Fail(kErrorAccessDenied,
                    SysText("cannot create the registry folder", folder, errno));
    }
    // The lock is a file of its own because ReplaceFile puts a new file at path: a lock on the old
    // one would not keep out a process that opens the new one. It is left in place afterwards, as
    // others may be waiting on it. Each call opens its own descriptor, so flock also keeps threads
    // of one process apart.
    const std::string lockPath = path + ".lock";
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd < 0)
    {
        return Fail(kErrorAccessDenied, SysText("cannot open the registry lock", lockPath, errno));
    }
    while (::flock(lockFd, LOCK_EX) != 0)
    {
        if (errno != EINTR)
        {
            const int err = errno;
            ::close(lockFd);
            return Fail(kErrorAccessDenied, SysText("cannot lock the registry", lockPath, err));
        }
    }
    Tree tree;
    FileState old;
    // Loaded after the lock is held. A tree read earlier could lack another process's change, and
    // writing it back would undo that change.
    RegStatus status = LoadTree(path, tree, &old);
    if (status == kErrorSuccess)
    {
        status = change(tree);
    }
    if (status == kErrorSuccess)
    {
        std::string text = Serialize(tree);
        if (text.size() > kMaxFileBytes)
        {
            // Reading refuses such a file, so writing it would lose every
            // value to every later call. (The text may be about three times
            // the data: binary values go out as hex lists.)
            status = Fail(kErrorAccessDenied, "registry file \"" + path +
                                                  "\" would be larger than 1 MiB with this "
                                                  "change; it is left as it was");
        }
        else if (!old.exists || text != old.text)
        {
            status = ReplaceFile(path, text, old);
        }
    }
    ::close(lockFd); // releases the lock
    return status;
}

// ---------------------------------------------------------------- handles

std::mutex g_handleLock;
// The handles now open. A pointer from a caller is looked up here before it is dereferenced, so
// null, closed or foreign values give kErrorInvalidHandle.
std::unordered_set<RegKey*> g_handles;

RegHandle NewHandle(std::string lowerPath)
{
    RegKey* key = new RegKey{std::move(lowerPath)};
    std::lock_guard<std::mutex> lock(g_handleLock);
    g_handles.insert(key);
    return key;
}

bool HandlePath(RegHandle key, std::string& lowerPath)
{
    std::lock_guard<std::mutex> lock(g_handleLock);
    if (key == nullptr || g_handles.count(key) == 0)
    {
        return false;
    }
    // Copied while the lock is held, because another thread may close the handle and free the
    // RegKey as soon as it is released.
    lowerPath = key->lowerPath;
    return true;
}

} // namespace

std::string RegistryFilePath()
{
    const char* env = std::getenv("EMWIN_REGISTRY");
    // An empty variable counts as unset. Asked anew at every call, so a change of the variable
    // takes effect at once, for handles already open too.
    return (env != nullptr && env[0] != '\0') ? std::string(env) : std::string(kDefaultFile);
}

std::string RegLastErrorText()
{
    return t_lastError;
}

RegStatus RegOpenKey(const char* path, RegHandle* key)
{
    if (key == nullptr)
    {
        return kErrorInvalidParameter;
    }
    const std::vector<std::string> parts = SplitPath(path != nullptr ? path : "");
    const std::string lower = Lower(Join(parts));
    Tree tree;
    const RegStatus status = LoadTree(RegistryFilePath(), tree);
    if (status != kErrorSuccess)
    {
        return status;
    }
    if (tree.Find(lower) == nullptr)
    {
        return kErrorFileNotFound;
    }
    *key = NewHandle(lower);
    return kErrorSuccess;
}

RegStatus RegCreateKey(const char* path, RegHandle* key)
{
    if (key == nullptr)
    {
        return kErrorInvalidParameter;
    }
    const std::vector<std::string> parts = SplitPath(path != nullptr ? path : "");
    for (const std::string& part : parts)
    {
        // Must refuse what Parse refuses. A key name with a control character would be written
        // without complaint, and every later call would then fail to load the file.
        if (HasControl(part))
        {
            return kErrorInvalidParameter;
        }
    }
    const std::string lower = Lower(Join(parts));
    if (lower.size() > kMaxKeyPath)
    {
        return kErrorInvalidParameter;
    }
    Tree tree;
    RegStatus status = LoadTree(RegistryFilePath(), tree);
    if (status != kErrorSuccess)
    {
        return status;
    }
    // The first look needs no lock and avoids one when the key exists. If another process creates
    // the key between this look and Modify, Create simply finds it there.
    if (tree.Find(lower) == nullptr)
    {
        status = Modify(
            [&](Tree& current)
            {
                current.Create(parts);
                return kErrorSuccess;
            });
        if (status != kErrorSuccess)
        {
            return status;
        }
    }
    *key = NewHandle(lower);
    return kErrorSuccess;
}

RegStatus RegCloseKey(RegHandle key)
{
    {
        std::lock_guard<std::mutex> lock(g_handleLock);
        // The thread whose erase returns 1 owns the object and deletes it below; a second close of
        // the handle finds nothing and stops here.
        if (key == nullptr || g_handles.erase(key) == 0)
        {
            return kErrorInvalidHandle;
        }
    }
    delete key;
    return kErrorSuccess;
}

RegStatus RegQueryValue(RegHandle key, const char* name, uint32_t* type, void* data, uint32_t* size)
{
    std::string lower;
    if (!HandlePath(key, lower))
    {
        return kErrorInvalidHandle;
    }
    // Name, type and data may each be null, but a buffer without its size is refused. With data
    // null the call only reports type and size, so a caller can ask first and allocate after.
    if (data != nullptr && size == nullptr)
    {
        return kErrorInvalidParameter;
    }
    Tree tree;
    const RegStatus status = LoadTree(RegistryFilePath(), tree);
    if (status != kErrorSuccess)
    {
        return status;
    }
    const Key* k = tree.Find(lower);
    if (k == nullptr)
    {
        return kErrorKeyDeleted;
    }
    const Value* v = k->Find(name != nullptr ? name : "");
    if (v == nullptr)
    {
        return kErrorFileNotFound;
    }
    std::vector<uint8_t> bytes = v->data;
    // A text stored without its closing NUL gets one in the copy handed out, and the reported size
    // includes it: the two bytes "ab" come back as three. The stored value is not changed.
    if (v->type == kRegSz && (bytes.empty() || bytes.back() != 0))
    {
        bytes.push_back(0);
    }
    if (type != nullptr)
    {
        *type = v->type;
    }
    const auto needed = static_cast<uint32_t>(bytes.size());
    if (data == nullptr)
    {
        if (size != nullptr)
        {
            *size = needed;
        }
        return kErrorSuccess;
    }
    // Nothing is copied in part. The caller gets the size it needs, and the type has been set
    // above, so it can retry with a larger buffer.
    if (*size < needed)
    {
        *size = needed;
        return kErrorMoreData;
    }
    if (needed > 0)
    {
        std::memcpy(data, bytes.data(), needed);
    }
    *size = needed;
    return kErrorSuccess;
}

RegStatus RegSetValue(RegHandle key, const char* name, uint32_t type, const void* data,
                      uint32_t size)
{
    std::string lower;
    if (!HandlePath(key, lower))
    {
        return kErrorInvalidHandle;
    }
    if (data == nullptr && size != 0)
    {
        return kErrorInvalidParameter;
    }
    const std::string valueName = name != nullptr ? name : "";
    // A value takes one line in the file and quoted text has no escape for a line break, so such a
    // name would make the file unreadable to the next load. Data needs no such test, because
    // AppendValue falls back to a hex list.
    if (valueName.find_first_of("\r\n") != std::string::npos)
    {
        return kErrorInvalidParameter;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> bytes(p, p + size);
    return Modify(
        [&](Tree& tree)
        {
            Key* k = tree.Find(lower);
            if (k == nullptr)
            {
                return kErrorKeyDeleted;
            }
            // bytes may be moved out because Modify runs the change at most once.
            k->Set(valueName, type, std::move(bytes));
            return kErrorSuccess;
        });
}

RegStatus RegDeleteTree(const char* path)
{
    const std::string lower = Lower(Join(SplitPath(path != nullptr ? path : "")));
    // The root cannot be deleted. Tree::Create takes the first map entry to be the root, so that
    // entry has to stay.
    if (lower.empty())
    {
        return kErrorInvalidParameter;
    }
    return Modify(
        [&](Tree& tree)
        {
            if (tree.keys.erase(lower) == 0)
            {
                return kErrorFileNotFound;
            }
            // Keys below sort together after "path\\", not always right
            // after the key itself ("a b" sorts between "a" and "a\\b").
            const std::string below = lower + '\\';
            // Everything below the key is one unbroken run from here. The '\' at the end of the
            // prefix keeps siblings out: deleting "a" removes "a\b" and "a\b\c" but not "ab".
            auto it = tree.keys.lower_bound(below);
            while (it != tree.keys.end() && it->first.compare(0, below.size(), below) == 0)
            {
                it = tree.keys.erase(it);
            }
            return kErrorSuccess;
        });
}

RegStatus RegEnumSubKeys(const char* path, std::vector<std::string>* names)
{
    if (names == nullptr)
    {
        return kErrorInvalidParameter;
    }
    const std::string lower = Lower(Join(SplitPath(path != nullptr ? path : "")));
    Tree tree;
    const RegStatus status = LoadTree(RegistryFilePath(), tree);
    if (status != kErrorSuccess)
    {
        return status;
    }
    if (tree.Find(lower) == nullptr)
    {
        return kErrorFileNotFound;
    }
    // Cleared only once the key is found, so a failing call leaves the caller's list as it was.
    names->clear();
    const std::string below = lower.empty() ? std::string() : lower + '\\';
    for (auto it = tree.keys.lower_bound(below);
         it != tree.keys.end() && it->first.compare(0, below.size(), below) == 0; ++it)
    {
        // Keeps direct children only: for "a" the prefix is "a\", so "a\b" is taken and "a\b\c",
        // with a further '\', is not. For the root the prefix is empty and the scan starts at the
        // root's own entry, which the empty() test skips.
        if (!it->first.empty() && it->first.find('\\', below.size()) == std::string::npos)
        {
            // The name comes from the stored path and not from the map key, so the caller sees it
            // as first written. The order is that of the lower-cased paths.
            const std::string& full = it->second.path;
            const size_t sep = full.rfind('\\');
            names->push_back(sep == std::string::npos ? full : full.substr(sep + 1));
        }
    }
    return kErrorSuccess;
}

} // namespace plat
