/*
 * Writes queued blocks to a serial port on a thread of its own, so that callers of Send only queue
 * a copy. Run takes one block at a time, opens the port if it is closed, writes, and then
 * publishes its counters under m_lock for GetStatistics. A null block in the queue carries no data
 * and only makes Run look at the stop request again.
 */
#include "EmwinBitProcessor/CommOutThread.h"

#include "platform/thread.h"
#include "source/LogFacility.h"

#include <memory>

// A macro rather than a constant, because the log calls join it to their format strings as
// adjacent literals.
#define COMM_OUT_SOURCE "C:\\Projects\\EMWIN\\EmwinBitProcessor\\CommOutThread"

CommOutThread::CommOutThread(const CommOutSettings* settings)
{
    m_port.SetCancelObject(&m_stopWrites);
    plat::CriticalSectionLock hold(m_lock);
    if (settings)
        m_settings = *settings;
}

CommOutThread::~CommOutThread()
{
    // Stop returns only once the thread has ended, so the queue and the port
    // below are never freed under it.
    Stop();
}

void CommOutThread::Wake()
{
    // Run may be inside a port write or waiting on the queue: the event ends the first, the null
    // entry the second.
    if (StopRequested())
        m_stopWrites.Set();
    m_queue.Push(nullptr, 0);
}

bool CommOutThread::Send(const uint8_t* data, uint32_t length)
{
    return m_queue.PushCopy(data, length);
}

void CommOutThread::ClearStatistics()
{
    plat::CriticalSectionLock hold(m_lock);
    // Only a request: m_bytesWritten belongs to the thread, which uses it without the lock. With
    // no further block the old count stays visible.
    m_settings.ResetRequest = 1;
}

CommOutStatistics CommOutThread::GetStatistics() const
{
    plat::CriticalSectionLock hold(m_lock);
    return m_published;
}

bool CommOutThread::OpenPort(uint32_t port, uint32_t rate)
{
    const bool open = m_port.Open(port) == 1;
    // Made whether or not the open succeeded; without a port they do nothing.
    m_port.SetDefaultState();
    m_port.State().BaudRate = rate;
    m_port.SetupQueues(1024, 1024);
    m_port.SetState();
    // Every block retries a closed port, so only the first failure in a row is logged; a
    // successful open arms the message again.
    if (!open && !m_openFailureLogged)
    {
        tarvel_log.Log(4, COMM_OUT_SOURCE " : Cannot open COM%u: %s\n", port,
                       m_port.ErrorText().c_str());
        m_openFailureLogged = true;
    }
    if (open)
        m_openFailureLogged = false;
    return open;
}

uint32_t CommOutThread::Run()
{
    try
    {
        uint32_t port = 0;
        uint32_t rate = 0;
        {
            plat::CriticalSectionLock hold(m_lock);
            port = m_settings.PortNumber;
            rate = m_settings.Rate;
        }
        m_portOpen = OpenPort(port, rate) ? 1 : 0;
        plat::SetCurrentThreadPriority(plat::ThreadPriority::TimeCritical);

        while (!StopRequested())
        {
            uint8_t* raw = nullptr;
            uint32_t length = 0;
            if (!m_queue.Pop(&raw, &length, plat::kInfinite) || !raw)
                continue;
            std::unique_ptr<uint8_t[]> block(raw);

            // A block that finds the port closed retries the open and, once
            // it succeeds, is written like any other.
            if (!m_portOpen)
                m_portOpen = OpenPort(port, rate) ? 1 : 0;
            if (m_portOpen)
            {
                const uint32_t written = m_port.Write(block.get(), length);
                m_bytesWritten += written;
                // The unwritten rest of this block is dropped; the next block tries to reopen the
                // port. Short writes for other reasons leave it open.
                if (written < length && plat::IsDeviceGoneError(m_port.ErrorCode()))
                    m_portOpen = 0;
            }
            const uint32_t queued = m_queue.ByteTotal();
            {
                plat::CriticalSectionLock hold(m_lock);
                m_published.BytesWritten = m_bytesWritten;
                m_published.BytesQueued = queued;
                m_published.PortOpen = m_portOpen;
                // Comes after publishing: with 500 bytes written, a reset and a 100-byte block,
                // 600 is published once more, and a following 50-byte block then shows 50.
                if (m_settings.ResetRequest)
                {
                    m_bytesWritten = 0;
                    m_settings.ResetRequest = 0;
                }
            }
        }
    }
    catch (...)
    {
        tarvel_log.Log(0, COMM_OUT_SOURCE " : Error COMMOutThread\n");
    }
    tarvel_log.Log(9, COMM_OUT_SOURCE " : Exiting CommOutThread\n");
    return 0;
}
