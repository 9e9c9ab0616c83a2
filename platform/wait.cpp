#include "platform/wait.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace plat
{
namespace
{

bool PollsReadable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    int r;
    do
    {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    return r == 1 && (p.revents & POLLIN) != 0;
}

// Drains a counter descriptor (eventfd or timerfd); true when it held a
// non-zero count. Both kinds reset to zero on a successful read.
bool DrainCounter(int fd)
{
    uint64_t value = 0;
    ssize_t n;
    do
    {
        n = ::read(fd, &value, sizeof value);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof value);
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, rounded up so that poll never wakes a
// little early and spins through a series of zero-length waits.
int RemainingMs(Clock::time_point deadline)
{
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
    {
        return 0;
    }
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

} // namespace

short Waitable::PollEvents() const
{
    return POLLIN;
}

Event::Event(bool manualReset, bool initialState) : m_manualReset(manualReset)
{
    m_fd = ::eventfd(initialState ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Event::~Event()
{
    if (m_fd >= 0)
    {
        ::close(m_fd);
    }
}

bool Event::Set()
{
    if (m_fd < 0)
    {
        errno = EBADF;
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    uint64_t one = 1;
    ssize_t n;
    do
    {
        n = ::write(m_fd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
    // EAGAIN only happens when the counter is about to saturate, which means
    // the event is set already.
    return n == static_cast<ssize_t>(sizeof one) || errno == EAGAIN;
}

bool Event::Reset()
{
    if (m_fd < 0)
    {
        errno = EBADF;
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    DrainCounter(m_fd);
    return true;
}

bool Event::IsSet() const
{
    if (m_fd < 0)
    {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    return PollsReadable(m_fd);
}

bool Event::TryAcquire()
{
    if (m_fd < 0)
    {
        return false;
    }
    // Several Sets before a wait collapse into one signal, as on Windows:
    // the read takes the whole counter.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_manualReset ? PollsReadable(m_fd) : DrainCounter(m_fd);
}

WaitableTimer::WaitableTimer(bool manualReset) : m_manualReset(manualReset)
{
    m_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
}

WaitableTimer::~WaitableTimer()
{
    if (m_fd >= 0)
    {
        ::close(m_fd);
    }
}

bool WaitableTimer::Set(int64_t dueMs, int32_t periodMs)
{
    if (m_fd < 0)
    {
        errno = EBADF;
        return false;
    }
    if (periodMs < 0 || dueMs < 0)
    {
        errno = EINVAL;
        return false;
    }
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(dueMs / 1000);
    spec.it_value.tv_nsec = static_cast<long>(dueMs % 1000) * 1000000L;
    if (dueMs == 0)
    {
        spec.it_value.tv_nsec = 1; // a zero value would disarm the timer
    }
    spec.it_interval.tv_sec = periodMs / 1000;
    spec.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1000000L;
    // Setting the timer also clears an expiry not yet waited for, as
    // SetWaitableTimer does.
    return ::timerfd_settime(m_fd, 0, &spec, nullptr) == 0;
}

bool WaitableTimer::Cancel()
{
    if (m_fd < 0)
    {
        errno = EBADF;
        return false;
    }
    // Disarming leaves a timer that has already expired signalled, as
    // CancelWaitableTimer does; only a new Set clears it.
    bool expired = PollsReadable(m_fd);
    itimerspec off{};
    if (::timerfd_settime(m_fd, 0, &off, nullptr) != 0)
    {
        return false;
    }
    if (expired)
    {
        // settime dropped the pending expiry; re-arm for the shortest time
        // with no period so the object stays signalled.
        itimerspec now{};
        now.it_value.tv_nsec = 1;
        ::timerfd_settime(m_fd, 0, &now, nullptr);
    }
    return true;
}

bool WaitableTimer::TryAcquire()
{
    if (m_fd < 0)
    {
        return false;
    }
    if (m_manualReset)
    {
        return PollsReadable(m_fd);
    }
    return DrainCounter(m_fd);
}

uint32_t WaitForSingleObject(Waitable& object, uint32_t timeoutMs)
{
    Waitable* list[1] = {&object};
    return WaitForMultipleObjects(1, list, timeoutMs);
}

uint32_t WaitForMultipleObjects(uint32_t count, Waitable* const* objects, uint32_t timeoutMs)
{
    if (count == 0 || count > kMaximumWaitObjects || objects == nullptr)
    {
        errno = EINVAL;
        return kWaitFailed;
    }
    pollfd fds[kMaximumWaitObjects];
    for (uint32_t i = 0; i < count; ++i)
    {
        if (objects[i] == nullptr || objects[i]->PollFd() < 0)
        {
            errno = EINVAL;
            return kWaitFailed;
        }
        fds[i] = pollfd{objects[i]->PollFd(), objects[i]->PollEvents(), 0};
    }

    const bool infinite = timeoutMs == kInfinite;
    const Clock::time_point deadline =
        infinite ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);

    for (;;)
    {
        int waitMs = infinite ? -1 : RemainingMs(deadline);
        int r = ::poll(fds, count, waitMs);
        if (r < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return kWaitFailed;
        }
        if (r > 0)
        {
            for (uint32_t i = 0; i < count; ++i)
            {
                if (fds[i].revents & POLLNVAL)
                {
                    errno = EBADF;
                    return kWaitFailed;
                }
                if ((fds[i].revents & (fds[i].events | POLLERR | POLLHUP)) != 0 &&
                    objects[i]->TryAcquire())
                {
                    return kWaitObject0 + i;
                }
            }
            // Every ready object was taken by another waiter between poll and
            // acquire: wait again for what is left of the time.
        }
        if (!infinite && RemainingMs(deadline) == 0)
        {
            return kWaitTimeout;
        }
    }
}

} // namespace plat
