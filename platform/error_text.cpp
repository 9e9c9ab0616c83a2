/*
 * Keeps the last error in errno and turns error codes into text. Two numbering schemes share that
 * one number, so SetLastError also notes the code in a per-thread variable. FormatSystemError uses
 * that note to choose between the fixed table of Windows texts and the C library's errno texts.
 */
#include "platform/error_text.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace plat
{
namespace
{

// The code the calling thread's last SetLastError left, to tell a Windows 5
// (access denied) from an errno 5 (EIO).
thread_local uint32_t t_windowsCode = 0;

struct WindowsText
{
    uint32_t code;
    const char* text;
};

// The texts Windows gives for the codes the service calls leave.
constexpr WindowsText kWindowsTexts[] = {
    {2, "The system cannot find the file specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {13, "The data is invalid."},
    {87, "The parameter is incorrect."},
    {120, "This function is not supported on this system."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {193, "The program is not a valid application."},
    {1009, "The configuration registry database is corrupt."},
    {1051, "A stop control has been sent to a service that other running services are dependent on."},
    {1052, "The requested control is not valid for this service."},
    {1053, "The service did not respond to the start or control request in a timely fashion."},
    {1054, "A thread could not be created for the service."},
    {1055, "The service database is locked."},
    {1056, "An instance of the service is already running."},
    {1057, "The account name is invalid or does not exist, or the password is invalid for the "
           "account name specified."},
    {1058, "The service cannot be started, either because it is disabled or because it has no "
           "enabled devices associated with it."},
    {1059, "Circular service dependency was specified."},
    {1060, "The specified service does not exist as an installed service."},
    {1061, "The service cannot accept control messages at this time."},
    {1062, "The service has not been started."},
    {1063, "The service process could not connect to the service controller."},
    {1064, "An exception occurred in the service when handling the control request."},
    {1065, "The database specified does not exist."},
    {1066, "The service has returned a service-specific error code."},
    {1067, "The process terminated unexpectedly."},
    {1068, "The dependency service or group failed to start."},
    {1069, "The service did not start due to a logon failure."},
    {1070, "After starting, the service hung in a start-pending state."},
    {1071, "The specified service database lock is invalid."},
    {1072, "The specified service has been marked for deletion."},
    {1073, "The specified service already exists."},
    {1077, "No attempts to start the service have been made since the last boot."},
    {1083, "The executable program that this service is configured to run in does not implement "
           "the service."},
    {1722, "The RPC server is unavailable."},
};

// Linear search of the table; null means the code has no Windows text here and the errno text
// applies.
const char* FindWindowsText(uint32_t code)
{
    for (const WindowsText& entry : kWindowsTexts)
    {
        if (entry.code == code)
        {
            return entry.text;
        }
    }
    return nullptr;
}

// strerrorname_np gives null for a number that names no errno. The range test comes first because
// the function takes an int, and a larger code would turn negative in the cast.
bool IsErrnoValue(uint32_t code)
{
    return code <= static_cast<uint32_t>(INT_MAX) &&
           ::strerrorname_np(static_cast<int>(code)) != nullptr;
}

} // namespace

uint32_t GetLastError()
{
    // Any later library call may change errno, so callers should read it straight after the
    // failure.
    return static_cast<uint32_t>(errno);
}

// Stores the code twice: in errno for GetLastError, and in t_windowsCode as evidence that the
// number was meant as a Windows code. Calls that set errno directly do not touch the second copy.
void SetLastError(uint32_t code)
{
    errno = static_cast<int>(code);
    t_windowsCode = code;
}

std::string FormatSystemError(uint32_t code)
{
    // Code 1060 is in the table and is no errno value, so its Windows text is used at once. Code 5
    // is both: it gives "Access is denied." if this thread's last SetLastError left 5, otherwise
    // it falls through to strerror_r and the EIO text.
    if (const char* text = FindWindowsText(code);
        text != nullptr && (!IsErrnoValue(code) || code == t_windowsCode))
    {
        return text;
    }
    // strerror_r takes an int, so 4294967295 would be reported as -1; printing the unsigned value
    // here keeps the number the caller passed.
    if (code > static_cast<uint32_t>(INT_MAX))
    {
        return "Unknown error " + std::to_string(code);
    }
    char buf[256];
    // GNU strerror_r returns a pointer that may or may not be buf.
    const char* text = ::strerror_r(static_cast<int>(code), buf, sizeof buf);
    return text != nullptr ? std::string(text) : "Unknown error " + std::to_string(code);
}

} // namespace plat
