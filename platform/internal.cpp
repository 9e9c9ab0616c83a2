/*
 * Provides a complete write to a descriptor and blank trimming, both by narrowing a string view
 * without copying text.
 */
#include "platform/internal.h"

#include <cerrno>
#include <unistd.h>

namespace plat::internal
{

bool WriteAll(int fd, std::string_view text)
{
    // After a write of 4 out of 10 bytes, the view holds the other 6. Empty text succeeds without
    // a write; on failure, earlier parts may already be written.
    while (!text.empty())
    {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace plat::internal
