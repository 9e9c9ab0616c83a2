#include "platform/file.h"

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
    if (m_fd < 0)
    {
        return false;
    }
    while (length > 0)
    {
        ssize_t n = ::write(m_fd, text, length);
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
    return true;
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
