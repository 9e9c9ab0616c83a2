#pragma once
// The process-wide log: a level threshold and three outputs (debugger output,
// the file, the console). Each library holds one instance, tarvel_log.
//
// Every entry point takes the object's lock, so Close and SetOutputs from one
// thread are safe against Log from another, and the time line that precedes
// the first message of each second is written once. Messages are formatted
// into 1024 characters; longer ones are cut to 1023.
#include "Include/emwin_export.h"
#include "platform/file.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class EMWIN_EXPORT CLogFacility
{
public:
    static constexpr uint32_t kDebuggerOutput = 1;
    static constexpr uint32_t kFileOutput = 2;
    static constexpr uint32_t kConsoleOutput = 4;
    static constexpr size_t kMessageBufferSize = 1024; // characters, terminator included

    // unused is kept for the callers that pass it; fileName may be null.
    CLogFacility(uint32_t outputs, int unused, const char* fileName, bool append);
    virtual ~CLogFacility();
    CLogFacility(const CLogFacility&) = delete;
    CLogFacility& operator=(const CLogFacility&) = delete;

    void SetOutputs(uint32_t outputs);
    void SetLevel(int32_t level);
    void SetFileName(const char* fileName, bool append);
    // Drops the message when level > threshold (signed); else Write. Returns
    // the number of characters written per output (0 when dropped).
    int Log(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    int Write(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    // Forgets the file name and closes the file for good: the file output flag
    // stays, but nothing reaches a file afterwards.
    void Close();

    int32_t GetLevel() const { return m_threshold.load(); }
    uint32_t GetOutputs() const;
    bool FileIsOpen() const;

    // Test hook: the calendar clock behind the time lines (seconds since
    // 1970); null restores the system clock.
    using CalendarClock = int64_t (*)();
    void SetCalendarClock(CalendarClock clock);

private:
    void OpenLogFile();
    void CloseFile();
    void Emit(const char* text, size_t length);

    mutable std::recursive_mutex m_lock; // OpenLogFile logs its own failure
    bool m_fileOutput = false;
    bool m_debuggerOutput = false;
    bool m_consoleOutput = false;
    std::atomic<int32_t> m_threshold{0};
    plat::RegularFile m_file;
    std::optional<std::string> m_fileName;
    bool m_append = false;
    int64_t m_lastSecond = 0;
    CalendarClock m_clock = nullptr;
};

// The library's log. Built at load with every output off, the file name
// "EMWIN.log" (in the current directory), no append, threshold 0.
// EMWIN_LOG_EXPORT is how the defining object exports it: protected in the
// shared libraries (source/CMakeLists.txt), so a library always uses its own
// and no program can take a copy of it.
#ifndef EMWIN_LOG_EXPORT
#define EMWIN_LOG_EXPORT EMWIN_EXPORT
#endif
extern EMWIN_LOG_EXPORT CLogFacility tarvel_log;
