/*
 * Passes each debug text to the registered captures and, when asked, to standard error. Captures
 * add themselves to a shared list on construction and leave it on destruction; one lock guards
 * both that list and the lines held by every capture.
 */
#include "platform/debug_output.h"
#include "platform/internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace plat
{
namespace
{

std::mutex& SinkLock()
{
    // Built on first use, so it is ready even for a capture or a debug text in another file's
    // static initialization.
    static std::mutex lock;
    return lock;
}

std::vector<DebugOutputCapture*>& Captures()
{
    static std::vector<DebugOutputCapture*> captures;
    return captures;
}

} // namespace

void OutputDebugString(std::string_view text)
{
    std::lock_guard<std::mutex> guard(SinkLock());
    for (DebugOutputCapture* c : Captures())
    {
        c->Add(text);
    }
    if (std::getenv("EMWIN_DEBUG_OUTPUT") != nullptr)
    {
        internal::WriteAll(STDERR_FILENO, text);
    }
}

DebugOutputCapture::DebugOutputCapture()
{
    std::lock_guard<std::mutex> guard(SinkLock());
    Captures().push_back(this);
}

DebugOutputCapture::~DebugOutputCapture()
{
    std::lock_guard<std::mutex> guard(SinkLock());
    auto& all = Captures();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

// Runs with the sink's lock already held by OutputDebugString; locking again here would deadlock,
// as the mutex is not recursive.
void DebugOutputCapture::Add(std::string_view text)
{
    m_lines.emplace_back(text);
}

std::vector<std::string> DebugOutputCapture::Lines() const
{
    std::lock_guard<std::mutex> guard(SinkLock());
    return m_lines;
}

std::string DebugOutputCapture::Text() const
{
    std::lock_guard<std::mutex> guard(SinkLock());
    std::string all;
    for (const auto& l : m_lines)
    {
        all += l;
    }
    return all;
}

bool DebugOutputCapture::Contains(std::string_view text) const
{
    // Text takes the lock itself. The search runs over the joined entries, so "bc" is found across
    // "ab" and "cd", where Count compares whole entries.
    return Text().find(text) != std::string::npos;
}

size_t DebugOutputCapture::Count(std::string_view line) const
{
    std::lock_guard<std::mutex> guard(SinkLock());
    return static_cast<size_t>(std::count(m_lines.begin(), m_lines.end(), line));
}

void DebugOutputCapture::Clear()
{
    std::lock_guard<std::mutex> guard(SinkLock());
    m_lines.clear();
}

bool WriteConsole(std::string_view text)
{
    return internal::WriteAll(STDOUT_FILENO, text);
}

} // namespace plat
