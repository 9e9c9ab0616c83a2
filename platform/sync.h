#pragma once
// Stand-ins for the Win32 semaphore (CreateSemaphore, ReleaseSemaphore) and
// critical section (InitializeCriticalSection, Enter/Leave/TryEnter).
//
// The semaphore is a Waitable, so it can be waited on together with events
// and timers (WaitForMultipleObjects). A critical section is recursive, as on
// Windows: the owning thread may enter it again and must leave it as often.
// Differences from Windows: no names, no spin counts; failures leave their
// reason in errno.
#include "platform/wait.h"

#include <cstdint>
#include <mutex>

namespace plat
{

class Semaphore final : public Waitable
{
public:
    // initialCount must lie in 0..maximumCount and maximumCount be at least 1,
    // otherwise the object is not Valid (as CreateSemaphore fails).
    Semaphore(int32_t initialCount, int32_t maximumCount);
    ~Semaphore() override;
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    bool Valid() const { return m_fd >= 0; }
    // Adds count (at least 1). A release that would take the count past the
    // maximum fails (ERROR_TOO_MANY_POSTS, here EOVERFLOW) and changes
    // nothing. previousCount, when given, receives the count before.
    bool Release(int32_t count = 1, int32_t* previousCount = nullptr);
    int32_t Count() const; // for diagnostics and tests; may be stale at once

    int PollFd() const override { return m_fd; }
    bool TryAcquire() override; // takes one unit

private:
    int m_fd = -1; // eventfd in semaphore mode; its counter equals m_count
    int32_t m_count = 0;
    int32_t m_maximum = 0;
    mutable std::mutex m_lock; // keeps m_count and the counter in step; also orders
                               // the releaser's writes before the waiter's reads
};

// Recursive lock. Meets the C++ Lockable requirements, so std::lock_guard and
// std::unique_lock work with it.
class CriticalSection
{
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { m_mutex.lock(); }
    void Leave() { m_mutex.unlock(); }
    bool TryEnter() { return m_mutex.try_lock(); }

    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex m_mutex;
};

// Holds a critical section for one scope.
class CriticalSectionLock
{
public:
    explicit CriticalSectionLock(CriticalSection& cs) : m_cs(cs) { m_cs.Enter(); }
    ~CriticalSectionLock() { m_cs.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection& m_cs;
};

} // namespace plat
