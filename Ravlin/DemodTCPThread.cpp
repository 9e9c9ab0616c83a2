/*
 * Runs a thread that passes queued packets to the clients of a TCP server and keeps that server in
 * step with a control record. Send and Wake add queue entries; Run takes one at a time, broadcasts
 * any data, then lets Reconcile create, check or delete the server. A packet that meets no server
 * is therefore dropped, even if the control already says enabled. m_controlLock guards the record
 * and m_serverLock the server pointer; they are taken in turn, not nested.
 */
#include "Ravlin/DemodTCPThread.h"

#include "platform/wait.h"
#include "source/LogFacility.h"
#include "source/ServerSocket.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace
{

// A connection takes at most 2^31 - 1 bytes at once.
constexpr uint32_t kMaxBroadcast = 1u << 30;

} // namespace

DemodTCPThread* DemodTCPThread::Create(const _DemodTCPControlStruct* control)
{
    if (control == nullptr)
        throw std::runtime_error("Couldn't create processor - Invalid Control structure");
    auto* thread = new (std::nothrow) DemodTCPThread();
    if (thread == nullptr)
        return nullptr;
    // The control must be in place before Resume, because the thread reads it in its first
    // Reconcile.
    thread->SetControl(control);
    thread->Resume();
    return thread;
}

DemodTCPThread::DemodTCPThread() = default;

DemodTCPThread::~DemodTCPThread()
{
    // Run uses m_pServer without the lock while broadcasting, so the thread has to end before the
    // server is deleted.
    CThreadBase::Stop();
    DeleteServerSocket();
}

void DemodTCPThread::SetControl(const _DemodTCPControlStruct* control)
{
    if (control == nullptr)
        return;
    plat::CriticalSectionLock hold(m_controlLock);
    std::memcpy(&m_control, control, sizeof(m_control));
}

void DemodTCPThread::Send(const uint8_t* data, uint32_t length)
{
    m_queue.PushCopy(data, length);
}

void DemodTCPThread::Wake()
{
    // The null record carries no data: Run skips the broadcast for it and goes on to Reconcile.
    m_queue.Push(nullptr, 0);
}

size_t DemodTCPThread::GetConnectionCount()
{
    plat::CriticalSectionLock hold(m_serverLock);
    return m_pServer != nullptr ? m_pServer->GetConnectionCount() : 0;
}

void DemodTCPThread::CreateServerSocket()
{
    try
    {
        _DemodTCPControlStruct control;
        {
            plat::CriticalSectionLock hold(m_controlLock);
            control = m_control;
        }
        // The text may fill its field without a terminator.
        const std::string host(control.Host, strnlen(control.Host, sizeof(control.Host)));
        plat::CriticalSectionLock hold(m_serverLock);
        if (m_pServer != nullptr)
            return;
        // If the constructor throws or memory runs out, the pointer stays null and the next
        // Reconcile with the control enabled tries again.
        m_pServer =
            new (std::nothrow) CServerSocket(control.Port, host, kMaxClientsPerPeer, kMaxClients);
        if (m_pServer != nullptr)
        {
            m_pServer->Start();
            m_serverKeeper.Started();
        }
    }
    catch (...)
    {
        tarvel_log.Log(0, "%s : Error initializing server socket\n", kSourcePath);
    }
}

void DemodTCPThread::DeleteServerSocket()
{
    plat::CriticalSectionLock hold(m_serverLock);
    try
    {
        if (m_pServer != nullptr)
        {
            m_pServer->Stop();
            delete m_pServer;
        }
    }
    catch (...)
    {
        tarvel_log.Log(0, "%s : Error deleting server socket\n", kSourcePath);
    }
    // Stands after the handler so that the pointer is cleared even when Stop throws; a later
    // Reconcile can then create a new server.
    m_pServer = nullptr;
}

void DemodTCPThread::Reconcile()
{
    uint8_t enable = 0;
    {
        plat::CriticalSectionLock hold(m_controlLock);
        enable = m_control.Enable;
    }
    bool haveServer = false;
    {
        plat::CriticalSectionLock hold(m_serverLock);
        haveServer = m_pServer != nullptr;
        if (haveServer && enable != 0)
            m_serverKeeper.Check(*m_pServer);
    }
    // haveServer still holds after its lock is released, since while Run is active this thread
    // alone changes the pointer. An enabled control with a server present needs nothing more here,
    // so a new port or host is not applied to it.
    if (enable != 0 && !haveServer)
        CreateServerSocket();
    else if (enable == 0 && haveServer)
        DeleteServerSocket();
}

uint32_t DemodTCPThread::Run()
{
    try
    {
        // Pop below waits without a time limit, and a packet is broadcast before Reconcile runs.
        // Without this first call the server would not exist until one entry had passed, and that
        // packet would reach nobody.
        if (!StopRequested())
            Reconcile();
        while (!StopRequested())
        {
            uint8_t* raw = nullptr;
            uint32_t length = 0;
            if (m_queue.Pop(&raw, &length, plat::kInfinite) && raw != nullptr)
            {
                // Takes over the popped buffer, so it is freed when there is no server or
                // Broadcast throws as well.
                std::unique_ptr<uint8_t[]> packet(raw);
                // The server's own thread changes only its map, under its
                // lock; the pointer is this thread's.
                for (uint32_t at = 0; m_pServer != nullptr && at < length;)
                {
                    // Keeps each length within int32_t: a packet of 2^30 + 10 bytes goes out as
                    // 2^30 bytes and then 10.
                    const uint32_t n = std::min(length - at, kMaxBroadcast);
                    m_pServer->Broadcast(packet.get() + at, static_cast<int32_t>(n));
                    at += n;
                }
            }
            // A server made now would only be deleted again by the destructor.
            if (StopRequested())
                break;
            Reconcile();
        }
    }
    catch (...)
    {
        tarvel_log.Log(0, "%s : Exception occurred\n", kSourcePath);
    }
    tarvel_log.Log(9, "%s : Exiting DemodTCPThread\n", kSourcePath);
    // Packets still waiting when the thread ends are discarded, not sent.
    m_queue.Clear();
    return 0;
}
