#pragma once
// Stand-in for the Win32 waitable objects and wait functions
// (CreateEvent/SetEvent/ResetEvent, CreateWaitableTimer/SetWaitableTimer,
// WaitForSingleObject, WaitForMultipleObjects with bWaitAll = FALSE).
//
// Every waitable object is backed by a file descriptor (eventfd, timerfd),
// so one wait covers events, timers and socket events alike: the wait
// polls the descriptors and then tries to acquire the objects in index
// order. Differences from Windows: no named objects, no wait-all, no
// alertable waits, no cross-process handles; a failing call leaves its
// reason in errno (plat::GetLastError) instead of a Win32 error code.
#include <cstdint>
#include <mutex>

namespace plat
{

constexpr uint32_t kWaitObject0 = 0;          // WAIT_OBJECT_0
constexpr uint32_t kWaitTimeout = 258;        // WAIT_TIMEOUT
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu; // WAIT_FAILED
constexpr uint32_t kInfinite = 0xFFFFFFFFu;   // INFINITE
constexpr uint32_t kMaximumWaitObjects = 64;  // MAXIMUM_WAIT_OBJECTS

// Something a wait can block on.
class Waitable
{
public:
    virtual ~Waitable() = default;
    // A descriptor that polls readable whenever the object may be signalled.
    virtual int PollFd() const = 0;
    // The poll events that mean "may be signalled" (POLLIN unless overridden).
    virtual short PollEvents() const;
    // Takes the object if it is signalled: an auto-reset object is consumed,
    // a manual-reset one stays signalled. Never blocks. Must return true
    // whenever PollFd polls ready, except when another waiter won the race;
    // otherwise a wait would spin.
    virtual bool TryAcquire() = 0;
};

// Auto-reset or manual-reset event.
class Event final : public Waitable
{
public:
    Event(bool manualReset, bool initialState);
    ~Event() override;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool Valid() const { return m_fd >= 0; }
    bool Set();
    bool Reset();
    bool IsSet() const; // peeks without consuming

    int PollFd() const override { return m_fd; }
    bool TryAcquire() override;

private:
    int m_fd = -1;
    bool m_manualReset;
    // Held around every access to the counter. The descriptor alone would
    // do, but ThreadSanitizer does not see the ordering eventfd gives; the
    // lock tells it that what the setter did before Set (including finishing
    // Set) precedes the waiter's return, so a waiter may destroy the event.
    mutable std::mutex m_lock;
};

// Waitable timer: first expiry after dueMs, then every periodMs (0 = once).
class WaitableTimer final : public Waitable
{
public:
    explicit WaitableTimer(bool manualReset = false);
    ~WaitableTimer() override;
    WaitableTimer(const WaitableTimer&) = delete;
    WaitableTimer& operator=(const WaitableTimer&) = delete;

    bool Valid() const { return m_fd >= 0; }
    // dueMs is relative (Windows' negative due time, in ms instead of 100 ns);
    // a negative period fails (ERROR_INVALID_PARAMETER, here EINVAL), as on
    // Windows, and so does a negative dueMs. Set clears a pending expiry.
    bool Set(int64_t dueMs, int32_t periodMs);
    // Stops further expiries; an expiry that already happened stays signalled.
    bool Cancel();

    int PollFd() const override { return m_fd; }
    bool TryAcquire() override;

private:
    int m_fd = -1;
    bool m_manualReset; // manual-reset: stays signalled after expiry until the next Set
};

// Returns kWaitObject0 (signalled), kWaitTimeout or kWaitFailed.
uint32_t WaitForSingleObject(Waitable& object, uint32_t timeoutMs);

// Waits until any of count objects (1..64) is signalled. Returns
// kWaitObject0 + i for the lowest signalled index i, and acquires only that
// object; kWaitTimeout; kWaitFailed for a bad count or a null object.
uint32_t WaitForMultipleObjects(uint32_t count, Waitable* const* objects, uint32_t timeoutMs);

} // namespace plat
