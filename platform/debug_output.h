#pragma once
// Stand-ins for OutputDebugString (the debugger output) and for writing to
// the console window (WriteConsole / WriteFile on the standard output handle,
// AllocConsole).
//
// Linux has no debugger output channel. The text is dropped by default, goes
// to standard error when the environment variable EMWIN_DEBUG_OUTPUT is set
// (to anything), and is handed to every live DebugOutputCapture, which is how
// tests see it. Console output goes to standard output.
#include <string>
#include <string_view>
#include <vector>

namespace plat
{

void OutputDebugString(std::string_view text);

// Collects every OutputDebugString text, one entry per call, from any thread,
// while it lives. Several captures may live at once; each sees every text.
class DebugOutputCapture
{
public:
    DebugOutputCapture();
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    std::vector<std::string> Lines() const; // one entry per call, as written
    std::string Text() const;               // all entries joined
    bool Contains(std::string_view text) const;
    size_t Count(std::string_view line) const; // entries equal to line
    void Clear();

private:
    friend void OutputDebugString(std::string_view text);
    void Add(std::string_view text);
    std::vector<std::string> m_lines; // guarded by the sink's lock
};

// There is always a console (standard output): nothing to allocate.
inline bool AllocConsole()
{
    return true;
}
// Writes all of text to standard output; false when the write fails.
bool WriteConsole(std::string_view text);

} // namespace plat
