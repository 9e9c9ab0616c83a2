/*
 * Opens a log-style file for writing and owns its descriptor until Close or destruction. Open does
 * its checks before it changes the contents, and m_fd is set only once they have passed.
 */
#include "platform/file.h"
#include "platform/internal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat
{

bool RegularFile::Open(const char* name, bool append)
{
    Close();
    // O_NONBLOCK only for the open itself, so a FIFO cannot block it.
    int fd = ::open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        return false;
    }
    struct stat st
    {
    };
    // Checks the open descriptor, not the name, so the file examined is the one written. errno is
    // set after close, which could change it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
    {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    if (!append)
    {
        (void)::ftruncate(fd, 0);
    }
    ::lseek(fd, 0, SEEK_END);
    m_fd = fd;
    return true;
}

bool RegularFile::Write(const char* text, size_t length)
{
    return m_fd >= 0 && internal::WriteAll(m_fd, std::string_view(text, length));
}

void RegularFile::Close()
{
    if (m_fd >= 0)
    {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace plat
