#pragma once
// The base of every object that owns an operating-system thread.
//
// The thread is created suspended by the constructor; the object's creator
// starts it with Resume. On the thread, OnThreadStart runs, then Run, whose
// result is the thread's exit code. Run loops while the stop count is 0.
//
// Stop raises the stop count, calls Wake and waits for the thread to end. A
// thread that has not ended after 8000 ms is reported at level 0 and waited
// for further: returning earlier would let the owner free what the thread
// still uses. Stop from the object's own thread raises the count, wakes and
// returns without waiting. The base destructor does not stop the thread, so
// every derived destructor calls Stop first; a thread still running when the
// object goes is waited for, never left to run on freed memory.
#include "platform/thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CThreadBase
{
public:
    static constexpr uint32_t kStopWaitMs = 8000;

    CThreadBase();
    virtual ~CThreadBase();
    CThreadBase(const CThreadBase&) = delete;
    CThreadBase& operator=(const CThreadBase&) = delete;

    // Hook run on the new thread before Run (an empty body where none is needed).
    virtual void OnThreadStart() = 0;
    virtual uint32_t Run() = 0;
    // Unblocks whatever the thread waits on, so that it sees the stop count.
    virtual void Wake() = 0;

    // Starts the suspended thread; does nothing once it runs or when there is
    // no thread. True when this call started it.
    bool Resume();
    // True when the thread ended within kStopWaitMs (or there was none);
    // false when it took longer or Stop was called on the object's own thread.
    bool Stop();
    // Creates a new suspended thread when none is held; in every case the
    // stop count becomes 0.
    void Recreate();

    uint32_t GetStopCount() const { return m_stopCount.load(); }
    bool HasThread() const;
    uint32_t GetThreadId() const { return m_threadId.load(); }
    // The held thread (null when none), for waits and priorities.
    plat::Thread* GetThread() const;

protected:
    static uint32_t ThreadProc(CThreadBase* object);
    bool StopRequested() const { return m_stopCount.load() != 0; }

    std::atomic<uint32_t> m_stopCount{0};
    // Guarded by m_handleLock; shared so that Stop can wait without holding
    // the lock (the thread itself may call HasThread or GetThread meanwhile).
    std::shared_ptr<plat::Thread> m_hThread;
    std::atomic<uint32_t> m_threadId{0};

private:
    void CreateThread();
    mutable std::mutex m_handleLock;
};
