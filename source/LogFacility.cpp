/*
 * Formats printf-style messages and sends them to whichever of the debugger, console and file
 * outputs are on. Log checks the level without the lock; Write then takes the lock, puts a time
 * line in front when the second has changed, and hands the text to Emit. SetOutputs and
 * SetFileName open or close the file under the same lock. A file that cannot be opened switches
 * logging over to the debugger output.
 */
#include "source/LogFacility.h"

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/file.h"

#include <cstdio>

CLogFacility::CLogFacility(uint32_t outputs, int /*unused*/, const char* fileName, bool append)
{
    // The name goes in first because SetOutputs opens the file at once; file output is still off
    // here, so SetFileName itself opens nothing.
    SetFileName(fileName, append);
    SetOutputs(outputs);
}

CLogFacility::~CLogFacility()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_fileName.reset();
    CloseFile();
}

void CLogFacility::SetOutputs(uint32_t outputs)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Set before the file branch, because a failed open there turns debugger output back on:
    // asking for 2 alone then leaves GetOutputs at 1.
    m_debuggerOutput = (outputs & kDebuggerOutput) != 0;
    if (outputs & kFileOutput)
    {
        if (!m_fileOutput)
        {
            OpenLogFile();
        }
    }
    else
    {
        CloseFile();
        m_fileOutput = false;
    }
    if (outputs & kConsoleOutput)
    {
        if (!m_consoleOutput)
        {
            plat::AllocConsole();
        }
        m_consoleOutput = true;
    }
    else
    {
        m_consoleOutput = false;
    }
}

void CLogFacility::SetLevel(int32_t level)
{
    m_threshold.store(level);
}

void CLogFacility::SetFileName(const char* fileName, bool append)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    CloseFile();
    if (fileName != nullptr)
    {
        m_fileName = fileName;
    }
    else
    {
        m_fileName.reset();
    }
    m_append = append;
    if (m_fileOutput)
    {
        OpenLogFile();
    }
}

void CLogFacility::OpenLogFile()
{
    if (!m_fileName)
    {
        m_debuggerOutput = true;
        m_fileOutput = false;
        Log(0, "Error opening log file\n");
        return;
    }
    m_fileOutput = true;
    if (!m_file.Open(m_fileName->c_str(), m_append))
    {
        // The flags change before the message is logged, so Emit skips the unopened file and has
        // the debugger to write to. File output then stays off until SetOutputs asks for it again;
        // a new name alone does not reopen it.
        m_debuggerOutput = true;
        m_fileOutput = false;
        Log(0, "Error opening log file %s\n", m_fileName->c_str());
    }
}

void CLogFacility::CloseFile()
{
    m_file.Close();
}

void CLogFacility::Close()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_fileName.reset();
    CloseFile();
}

int CLogFacility::Log(int32_t level, const char* format, ...)
{
    if (level > m_threshold.load())
    {
        return 0;
    }
    va_list args;
    va_start(args, format);
    int n = Write(format, args);
    va_end(args);
    return n;
}

int CLogFacility::Write(const char* format, va_list args)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    int64_t now = m_clock != nullptr ? m_clock() : plat::CalendarSeconds();
    // Testing for a different second, not a later one, also gives a new time line when the clock
    // is set back.
    if (now != m_lastSecond)
    {
        m_lastSecond = now;
        std::string line = plat::FormatCTime(now);
        Emit(line.data(), line.size());
    }
    char buffer[kMessageBufferSize];
    int wanted = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (wanted < 0)
    {
        return 0;
    }
    size_t length = static_cast<size_t>(wanted);
    // vsnprintf returns the uncut length: a 1500-character message gives 1500 while the buffer
    // holds 1023 and a terminator, so the count is lowered to 1023 before Emit reads that far.
    if (length >= sizeof buffer)
    {
        length = sizeof buffer - 1;
    }
    Emit(buffer, length);
    return static_cast<int>(length);
}

void CLogFacility::Emit(const char* text, size_t length)
{
    if (m_debuggerOutput)
    {
        plat::OutputDebugString(std::string_view(text, length));
    }
    if (m_consoleOutput)
    {
        plat::WriteConsole(std::string_view(text, length));
    }
    if (m_fileOutput)
    {
        m_file.Write(text, length);
    }
}

uint32_t CLogFacility::GetOutputs() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return (m_debuggerOutput ? kDebuggerOutput : 0) | (m_fileOutput ? kFileOutput : 0) |
           (m_consoleOutput ? kConsoleOutput : 0);
}

bool CLogFacility::FileIsOpen() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_file.IsOpen();
}

void CLogFacility::SetCalendarClock(CalendarClock clock)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_clock = clock;
}
