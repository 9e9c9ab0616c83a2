#include "source/ThreadBase.h"

#include "source/LogFacility.h"

CThreadBase::CThreadBase()
{
    CreateThread();
}

CThreadBase::~CThreadBase() = default;

void CThreadBase::CreateThread()
{
    auto thread = std::make_shared<plat::Thread>([this] { return ThreadProc(this); });
    if (!thread->Valid())
    {
        // As with a failed thread creation on Windows: no handle, Stop only
        // raises the count and wakes.
        tarvel_log.Log(0, "CThreadBase : thread creation failed\n");
        return;
    }
    m_threadId.store(thread->Id());
    m_hThread = std::move(thread);
}

uint32_t CThreadBase::ThreadProc(CThreadBase* object)
{
    object->OnThreadStart();
    return object->Run();
}

bool CThreadBase::Resume()
{
    std::lock_guard<std::mutex> guard(m_handleLock);
    return m_hThread != nullptr && m_hThread->Resume();
}

bool CThreadBase::Stop()
{
    // The count is atomic, so the thread need not be suspended around the
    // increment.
    m_stopCount.fetch_add(1);
    Wake();

    if (m_threadId.load() != 0 && m_threadId.load() == plat::CurrentThreadId())
    {
        // Waiting for ourselves would never end; Run sees the count and
        // returns, and the owner's Stop closes the handle.
        return false;
    }

    std::shared_ptr<plat::Thread> thread;
    {
        std::lock_guard<std::mutex> guard(m_handleLock);
        thread = m_hThread;
    }
    if (thread == nullptr)
    {
        return true;
    }
    // A thread its creator never resumed starts now, runs its hook and finds
    // the stop count raised.
    thread->Resume();
    bool inTime = thread->Wait(kStopWaitMs) == plat::kWaitObject0;
    if (!inTime)
    {
        tarvel_log.Log(0,
                       "CThreadBase : thread %u did not end within %u ms of Stop; waiting for it\n",
                       thread->Id(), kStopWaitMs);
        thread->Wait(plat::kInfinite);
    }
    std::lock_guard<std::mutex> guard(m_handleLock);
    if (m_hThread == thread)
    {
        m_hThread.reset();
        m_threadId.store(0);
    }
    return inTime;
}

void CThreadBase::Recreate()
{
    {
        std::lock_guard<std::mutex> guard(m_handleLock);
        if (m_hThread == nullptr)
        {
            CreateThread();
        }
    }
    m_stopCount.store(0);
}

bool CThreadBase::HasThread() const
{
    std::lock_guard<std::mutex> guard(m_handleLock);
    return m_hThread != nullptr;
}

plat::Thread* CThreadBase::GetThread() const
{
    std::lock_guard<std::mutex> guard(m_handleLock);
    return m_hThread.get();
}
