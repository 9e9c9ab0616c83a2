#include "platform/error_text.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace plat
{

uint32_t GetLastError()
{
    return static_cast<uint32_t>(errno);
}

void SetLastError(uint32_t code)
{
    errno = static_cast<int>(code);
}

std::string FormatSystemError(uint32_t code)
{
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
