#pragma once
// Sends the log to the debugger output, where a DebugOutputCapture sees it,
// while the object lives; the log is quiet again afterwards.
#include "source/LogFacility.h"

namespace testsupport
{

class LogToCapture
{
public:
    LogToCapture()
    {
        tarvel_log.SetOutputs(CLogFacility::kDebuggerOutput);
        tarvel_log.SetLevel(10);
    }
    ~LogToCapture()
    {
        tarvel_log.SetOutputs(0);
        tarvel_log.SetLevel(0);
    }
    LogToCapture(const LogToCapture&) = delete;
    LogToCapture& operator=(const LogToCapture&) = delete;
};

} // namespace testsupport
