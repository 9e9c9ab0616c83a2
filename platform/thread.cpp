#include "platform/thread.h"

#include <cerrno>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace plat
{
namespace
{

// Time-critical threads ask for round-robin real-time scheduling at a modest
// priority: enough to preempt normal work, low enough to leave kernel and
// audio threads above them.
constexpr int kTimeCriticalRtPriority = 10;
constexpr int kTimeCriticalNice = -10;

bool ApplyPriority(pthread_t handle, pid_t tid, ThreadPriority priority)
{
    if (priority == ThreadPriority::TimeCritical)
    {
        sched_param param{};
        param.sched_priority = kTimeCriticalRtPriority;
        if (pthread_setschedparam(handle, SCHED_RR, &param) == 0)
        {
            return true;
        }
        // Without real-time rights a lower nice value may still be allowed
        // (RLIMIT_NICE).
        return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kTimeCriticalNice) == 0;
    }
    sched_param param{};
    param.sched_priority = 0;
    bool ok = pthread_setschedparam(handle, SCHED_OTHER, &param) == 0;
    ok = ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 0) == 0 && ok;
    return ok;
}

} // namespace

Thread::Thread(Body body) : m_body(std::move(body))
{
    if (!m_done.Valid())
    {
        return;
    }
    try
    {
        m_thread = std::thread([this] { Main(); });
    }
    catch (const std::system_error&)
    {
        return;
    }
    std::unique_lock<std::mutex> lock(m_lock);
    m_cv.wait(lock, [this] { return m_idKnown; });
    m_valid = true;
}

Thread::~Thread()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_started)
        {
            m_abandoned = true;
        }
    }
    m_cv.notify_all();
    if (m_thread.joinable())
    {
        m_thread.join();
    }
}

void Thread::Main()
{
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_id = static_cast<uint32_t>(::gettid());
        m_idKnown = true;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_started || m_abandoned; });
        if (m_abandoned)
        {
            return;
        }
    }
    uint32_t code = m_body ? m_body() : 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_exitCode = code;
    }
    m_done.Set();
}

bool Thread::Resume()
{
    if (!m_valid)
    {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_started)
        {
            return false;
        }
        m_started = true;
    }
    m_cv.notify_all();
    return true;
}

uint32_t Thread::Wait(uint32_t timeoutMs)
{
    if (!m_valid)
    {
        errno = EBADF;
        return kWaitFailed;
    }
    return WaitForSingleObject(m_done, timeoutMs);
}

bool Thread::Ended() const
{
    return m_done.IsSet();
}

uint32_t Thread::ExitCode() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_exitCode;
}

bool Thread::SetPriority(ThreadPriority priority)
{
    if (!m_valid || Ended())
    {
        return false;
    }
    return ApplyPriority(m_thread.native_handle(),
                         static_cast<pid_t>(m_id), priority);
}

bool SetCurrentThreadPriority(ThreadPriority priority)
{
    return ApplyPriority(pthread_self(), ::gettid(), priority);
}

bool SetProcessRealtimePriorityClass()
{
    for (int nice = -20; nice < 0; ++nice)
    {
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice) == 0)
        {
            return true;
        }
    }
    return false;
}

uint32_t CurrentThreadId()
{
    return static_cast<uint32_t>(::gettid());
}

void Sleep(uint32_t ms)
{
    if (ms == kInfinite)
    {
        for (;;)
        {
            std::this_thread::sleep_for(std::chrono::hours(24));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace plat
