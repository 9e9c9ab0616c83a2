/*
 * Runs a callable on its own thread, held behind a start gate made of a mutex, a condition
 * variable and two flags. The constructor returns only after a created thread has published its
 * id; Main then sleeps until Resume or the destructor sets a flag. When the body returns, Main
 * stores the exit code and sets the done event, which Wait, Ended, PollFd and TryAcquire rely on.
 * The priority functions act on single threads, not on the whole process.
 */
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
    // The call stands before "&& ok", so the nice value left by the time-critical fallback gets
    // its reset even if the policy change failed.
    ok = ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 0) == 0 && ok;
    return ok;
}

} // namespace

struct Thread::State
{
    Body body;
    // Manual reset: a successful wait does not consume the signal, so later waiters see the end
    // too.
    Event done{true, false};
    std::mutex lock;
    std::condition_variable cv;
    bool started = false;   // gate opened by Resume
    bool abandoned = false; // destroyed before Resume: the body never runs
    uint32_t id = 0; // 0 until the thread has told it (no thread has id 0)
    uint32_t exitCode = kStillActive;
};

Thread::Thread(Body body) : m_state(std::make_shared<State>())
{
    m_state->body = std::move(body);
    if (!m_state->done.Valid())
    {
        return;
    }
    try
    {
        m_thread = std::thread(&Thread::Main, m_state);
    }
    catch (const std::system_error&)
    {
        return;
    }
    std::unique_lock<std::mutex> lock(m_state->lock);
    // Only the new thread can ask for its own tid. Without this wait Valid could be false for a
    // thread that exists.
    m_state->cv.wait(lock, [this] { return m_state->id != 0; });
    m_id = m_state->id;
}

Thread::~Thread()
{
    {
        std::lock_guard<std::mutex> lock(m_state->lock);
        if (!m_state->started)
        {
            m_state->abandoned = true;
        }
    }
    m_state->cv.notify_all();
    if (m_thread.joinable())
    {
        if (m_thread.get_id() == std::this_thread::get_id())
        {
            // A thread cannot join itself; Main's own shared_ptr keeps the state alive until it
            // finishes.
            m_thread.detach();
        }
        else
        {
            m_thread.join();
        }
    }
}

void Thread::Main(std::shared_ptr<State> state)
{
    {
        std::unique_lock<std::mutex> lock(state->lock);
        state->id = static_cast<uint32_t>(::gettid());
        state->cv.notify_all();
        state->cv.wait(lock, [&] { return state->started || state->abandoned; });
        if (state->abandoned)
        {
            // The body never ran, so done stays unset and the exit code stays kStillActive.
            return;
        }
    }
    uint32_t code = state->body ? state->body() : 0;
    {
        std::lock_guard<std::mutex> lock(state->lock);
        state->exitCode = code;
    }
    // Comes after the exit code is stored, so whoever wakes on done reads the final code.
    state->done.Set();
}

bool Thread::Resume()
{
    if (!Valid())
    {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_state->lock);
        if (m_state->started)
        {
            return false;
        }
        m_state->started = true;
    }
    m_state->cv.notify_all();
    return true;
}

uint32_t Thread::Wait(uint32_t timeoutMs)
{
    if (!Valid())
    {
        errno = EBADF;
        return kWaitFailed;
    }
    return WaitForSingleObject(m_state->done, timeoutMs);
}

bool Thread::Ended() const
{
    return m_state->done.IsSet();
}

uint32_t Thread::ExitCode() const
{
    std::lock_guard<std::mutex> lock(m_state->lock);
    return m_state->exitCode;
}

bool Thread::SetPriority(ThreadPriority priority)
{
    if (!Valid() || Ended())
    {
        return false;
    }
    return ApplyPriority(m_thread.native_handle(), static_cast<pid_t>(m_id), priority);
}

int Thread::PollFd() const
{
    return m_state->done.PollFd();
}

bool Thread::TryAcquire()
{
    return m_state->done.TryAcquire();
}

bool SetCurrentThreadPriority(ThreadPriority priority)
{
    return ApplyPriority(pthread_self(), ::gettid(), priority);
}

bool SetProcessRealtimePriorityClass()
{
    // Tries the strongest value first, so the first one accepted is the best allowed: with a limit
    // of -5, the attempts from -20 to -6 fail and -5 succeeds.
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
        // Each sleep ends after a day, so the loop starts another and the call never returns.
        for (;;)
        {
            std::this_thread::sleep_for(std::chrono::hours(24));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace plat
