#pragma once
// Stand-in for Win32 threads (CreateThread / _beginthreadex with
// CREATE_SUSPENDED, ResumeThread, WaitForSingleObject on the thread handle,
// GetExitCodeThread, SetThreadPriority, SetPriorityClass, Sleep).
//
// A Thread is created suspended: its body waits behind a start gate until
// Resume opens it. The thread object is itself a Waitable that becomes
// signalled (and stays so) when the body has returned, like a thread handle.
// Differences from Windows: a thread cannot be suspended once running (there
// is no SuspendThread; callers use atomic flags instead), and priorities are
// best effort: when the system refuses them (no CAP_SYS_NICE, rtprio limit 0)
// the thread runs on at normal priority and the caller goes on.
// A Thread is never destroyed while joinable: the destructor of a thread that
// never started releases it without running the body; the destructor of a
// running thread waits for the body to return, unless the body itself destroys
// its Thread, which then lets the thread finish on its own.
#include "platform/wait.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace plat
{

constexpr uint32_t kStillActive = 259; // STILL_ACTIVE

enum class ThreadPriority
{
    Normal,       // THREAD_PRIORITY_NORMAL
    TimeCritical, // THREAD_PRIORITY_TIME_CRITICAL (15)
};

class Thread final : public Waitable
{
public:
    using Body = std::function<uint32_t()>;

    // Creates the thread suspended. When the system cannot create it the
    // object is not Valid and Resume does nothing.
    explicit Thread(Body body);
    ~Thread() override;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool Valid() const { return m_id != 0; }
    // Opens the start gate. True when this call started the thread; resuming
    // a thread that runs or has ended does nothing and returns false.
    bool Resume();
    // kWaitObject0 once the body has returned, kWaitTimeout, kWaitFailed
    // for an invalid thread.
    uint32_t Wait(uint32_t timeoutMs);
    bool Ended() const;
    // The system's thread id (never 0 for a valid thread), known from creation.
    uint32_t Id() const { return m_id; }
    // The body's result once it has returned; kStillActive before.
    uint32_t ExitCode() const;
    // Best effort; false when the system refused (the thread is unaffected).
    bool SetPriority(ThreadPriority priority);

    int PollFd() const override;
    bool TryAcquire() override;

private:
    struct State;
    static void Main(std::shared_ptr<State> state);

    // Shared with the running thread, so that a Thread destroyed by its own
    // body (an object deleting itself) leaves nothing dangling.
    std::shared_ptr<State> m_state;
    uint32_t m_id = 0; // stays 0 when the thread could not be made
    std::thread m_thread;
};

// Best effort priority of the calling thread; false when refused.
bool SetCurrentThreadPriority(ThreadPriority priority);
// Stand-in for REALTIME_PRIORITY_CLASS. Linux has no process-wide class: this
// lowers the calling thread's nice value as far as it is allowed (to -20 at
// best); false when nothing could be raised.
bool SetProcessRealtimePriorityClass();

uint32_t CurrentThreadId();

// Sleeps for ms milliseconds; kInfinite sleeps for good.
void Sleep(uint32_t ms);

} // namespace plat
