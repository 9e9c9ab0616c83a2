/*
 * Implements a counting semaphore on a non-blocking eventfd, so that poll can watch it beside
 * other descriptors. The kernel counter holds the units; m_count mirrors it because reading the
 * descriptor would consume a unit. Release and TryAcquire change both under m_lock, the descriptor
 * first and m_count only once that has succeeded.
 */
#include "platform/sync.h"

#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

namespace plat
{

Semaphore::Semaphore(int32_t initialCount, int32_t maximumCount)
{
    if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount)
    {
        errno = EINVAL;
        return;
    }
    m_fd =
        ::eventfd(static_cast<unsigned>(initialCount), EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_fd >= 0)
    {
        m_count = initialCount;
        m_maximum = maximumCount;
    }
}

Semaphore::~Semaphore()
{
    if (m_fd >= 0)
    {
        ::close(m_fd);
    }
}

bool Semaphore::Release(int32_t count, int32_t* previousCount)
{
    if (m_fd < 0)
    {
        errno = EBADF;
        return false;
    }
    if (count < 1)
    {
        errno = EINVAL;
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Compared as a difference so that a huge count cannot overflow the sum.
    if (count > m_maximum - m_count)
    {
        // With a maximum of 5 and a count of 3, releasing 3 fails because 3 > 2, while releasing 2
        // passes.
        errno = EOVERFLOW;
        return false;
    }
    uint64_t add = static_cast<uint64_t>(count);
    ssize_t n;
    do
    {
        n = ::write(m_fd, &add, sizeof add);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof add))
    {
        return false;
    }
    if (previousCount != nullptr)
    {
        *previousCount = m_count;
    }
    m_count += count;
    return true;
}

int32_t Semaphore::Count() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_count;
}

bool Semaphore::TryAcquire()
{
    if (m_fd < 0)
    {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // EFD_SEMAPHORE makes a read take one unit instead of the whole counter; at zero it fails with
    // EAGAIN rather than blocking.
    uint64_t one = 0;
    ssize_t n;
    do
    {
        n = ::read(m_fd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof one))
    {
        return false;
    }
    --m_count;
    return true;
}

} // namespace plat
