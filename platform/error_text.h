#pragma once
// Stand-ins for GetLastError / SetLastError and for FormatMessage with
// FORMAT_MESSAGE_FROM_SYSTEM.
//
// The system error codes of this platform layer are errno values: every
// failing plat call leaves its reason in errno, and GetLastError reads it.
#include <cstdint>
#include <string>

namespace plat
{

uint32_t GetLastError();
void SetLastError(uint32_t code);

// The system's text for code, without a line end, e.g. "Permission denied";
// an unknown code gives "Unknown error N".
std::string FormatSystemError(uint32_t code);

} // namespace plat
