#pragma once
// Stand-ins for GetLastError / SetLastError and for FormatMessage with
// FORMAT_MESSAGE_FROM_SYSTEM.
//
// The system error codes of this platform layer are errno values: every
// failing plat call leaves its reason in errno, and GetLastError reads it.
// The service calls (platform/service.h) leave Windows error codes instead,
// through SetLastError; FormatSystemError gives those the Windows texts.
#include <cstdint>
#include <string>

namespace plat
{

uint32_t GetLastError();
// Leaves a Windows error code for GetLastError on the calling thread.
void SetLastError(uint32_t code);

// The system's text for code, without a line end, e.g. "Permission denied";
// an unknown code gives "Unknown error N".
//
// A Windows code that is no errno value (1060, 1073, ...) always gets its
// Windows text ("The specified service does not exist as an installed
// service."). A few Windows codes share their number with an errno value
// (5 is ERROR_ACCESS_DENIED and EIO): these get the Windows text only when
// the calling thread's last SetLastError left that very code, else the errno
// text, so a failed device read still says "Input/output error".
std::string FormatSystemError(uint32_t code);

} // namespace plat
