#include "EmwinBitProcessor/EmwinBitProcessor.h"

#include "platform/thread.h"
#include "source/LogFacility.h"
#include "source/ServerSocket.h"

#include <atomic>
#include <cinttypes>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

namespace
{

std::atomic<const char*> g_sourcePath{EmwinBitProcessor::kSourcePath};

const char* Source()
{
    return g_sourcePath.load();
}

// The settings' text fields come from the registry or a caller's record:
// never read past their end, terminated or not.
std::string_view FieldText(const char* field, size_t size)
{
    return {field, strnlen(field, size)};
}

_EMWINBitProcessorStruct* Checked(_EMWINBitProcessorStruct* record)
{
    if (record == nullptr)
        throw std::runtime_error("Couldn't create processor - Invalid EMWINStruct");
    return record;
}

} // namespace

void EmwinBitProcessor::SetSourcePath(const char* path)
{
    g_sourcePath.store(path != nullptr ? path : kSourcePath);
}

EmwinBitProcessor* EmwinBitProcessor::Create(_EMWINBitProcessorStruct* record)
{
    auto* processor = new (std::nothrow) EmwinBitProcessor(Checked(record));
    if (processor != nullptr)
        processor->Resume();
    return processor;
}

EmwinBitProcessor::EmwinBitProcessor(_EMWINBitProcessorStruct* record)
    : m_record(Checked(record)), m_format(record->Settings.Format), m_serverKeeper(Source())
{
    m_chain = std::make_unique<CBitProcessorChain>(m_format, record->Settings, &m_status);
    {
        plat::CriticalSectionLock hold(m_lock);
        std::memset(&m_record->Status.FrameSync, 0, sizeof(m_record->Status.FrameSync));
    }
    const _EMWINBitProcessorConfig& s = record->Settings;
    try
    {
        m_pServer = new (std::nothrow)
            CServerSocket(s.TCPPort, FieldText(s.ServerHostIP, sizeof(s.ServerHostIP)),
                          kMaxClientsPerPeer, kMaxClients);
    }
    catch (const std::exception&)
    {
        // Without its events the server could not run; decoding and the
        // serial output go on without it.
        m_pServer = nullptr;
    }
}

EmwinBitProcessor::~EmwinBitProcessor()
{
    Stop();
    delete m_pServer;
    m_pServer = nullptr;
}

void EmwinBitProcessor::OnThreadStart()
{
    plat::SetCurrentThreadPriority(plat::ThreadPriority::Normal);
    std::memset(&m_status, 0, sizeof(m_status));
    Publish();
    if (m_format == CBitProcessorChain::kFsk || m_format == CBitProcessorChain::kOqpsk)
    {
        m_serialSettings.PortNumber = m_record->Settings.SerialPort;
        m_serialSettings.Rate = m_format == CBitProcessorChain::kFsk ? kFskRate : kOqpskRate;
    }
    if (m_pServer != nullptr && !StopRequested())
    {
        m_pServer->Start();
        m_serverKeeper.Started();
    }
}

uint32_t EmwinBitProcessor::Run()
{
    try
    {
        if (m_pCommOut == nullptr && !StopRequested())
        {
            m_pCommOut = new (std::nothrow) CommOutThread(&m_serialSettings);
            if (m_pCommOut != nullptr)
                m_pCommOut->Resume();
        }
        while (!StopRequested())
        {
            uint8_t* raw = nullptr;
            uint32_t length = 0;
            if (!m_queue.Pop(&raw, &length, plat::kInfinite) || raw == nullptr)
                continue;
            std::unique_ptr<uint8_t[]> block(raw);

            bool changed = false;
            uint8_t reset = 0;
            {
                plat::CriticalSectionLock hold(m_lock);
                reset = m_resetRequest;
                m_resetRequest = 0;
            }
            if (reset != 0)
            {
                m_chain->ResetStatus();
                if (m_pCommOut != nullptr)
                    m_pCommOut->ClearStatistics();
                changed = true;
            }
            changed = m_chain->Process(block.get(), length, *this) || changed;
            if (changed)
                Publish();
            if (m_pServer != nullptr)
                m_serverKeeper.Check(*m_pServer);
        }
    }
    catch (...)
    {
        tarvel_log.Log(0, "%s : Error Bit Processor Thread\n", Source());
    }
    return 0;
}

void EmwinBitProcessor::Wake()
{
    m_queue.Push(nullptr, 0);
}

void EmwinBitProcessor::Send(const uint8_t* data, uint32_t length, uint32_t)
{
    m_queue.PushCopy(data, length);
}

void EmwinBitProcessor::ClearStatus()
{
    // The published block reads zero at once: a caller that copies the
    // status before the thread reaches its next packet (a busy thread, a
    // long queue) must not see the old counters come back.
    plat::CriticalSectionLock hold(m_lock);
    m_resetRequest = 1;
    std::memset(&m_record->Status, 0, sizeof(m_record->Status));
}

void EmwinBitProcessor::Stop()
{
    const uint32_t self = GetThreadId();
    if (self != 0 && self == plat::CurrentThreadId())
    {
        // Waiting for ourselves would never end, and what follows would
        // free the serial thread under our own feet.
        CThreadBase::Stop();
        return;
    }
    CThreadBase::Stop();
    try
    {
        StopCommOutThread();
    }
    catch (...)
    {
        tarvel_log.Log(0, "%s : Stop Processor Exception COMMOUTTHREAD\n", Source());
    }
    if (m_pServer != nullptr)
    {
        try
        {
            m_pServer->Stop();
        }
        catch (...)
        {
            tarvel_log.Log(0, "%s : Server Socket Shutdown Exception\n", Source());
        }
    }
}

bool EmwinBitProcessor::StopCommOutThread()
{
    CommOutThread* commOut = m_pCommOut;
    m_pCommOut = nullptr;
    try
    {
        delete commOut;
    }
    catch (...)
    {
        tarvel_log.Log(0, "%s : Exception StopCommOutThread :%" PRIXPTR "\n", Source(),
                       reinterpret_cast<uintptr_t>(commOut));
    }
    return true;
}

void EmwinBitProcessor::CopyStatus(_EMWINBitProcessorStatus* out) const
{
    if (out == nullptr)
        return;
    plat::CriticalSectionLock hold(m_lock);
    std::memcpy(out, &m_record->Status, sizeof(*out));
}

uint64_t EmwinBitProcessor::RejectedFrames() const
{
    plat::CriticalSectionLock hold(m_lock);
    return m_rejectedPublished;
}

uint64_t EmwinBitProcessor::HeldFrames() const
{
    plat::CriticalSectionLock hold(m_lock);
    return m_heldPublished;
}

size_t EmwinBitProcessor::GetConnectionCount()
{
    // The server exists from construction to destruction.
    return m_pServer != nullptr ? m_pServer->GetConnectionCount() : 0;
}

void EmwinBitProcessor::Publish()
{
    plat::CriticalSectionLock hold(m_lock);
    // A reset asked for while this block was decoded: the working copy
    // still holds the counts from before it, and the next block zeroes it
    // before it is published.
    if (m_resetRequest != 0)
        return;
    std::memcpy(&m_record->Status, &m_status, sizeof(m_status));
    m_rejectedPublished = m_chain->Guard().Rejected();
    m_heldPublished = m_chain->Guard().Held();
}

bool EmwinBitProcessor::Output(const uint8_t* data, uint32_t length)
{
    if (StopRequested())
        return false;
    // An empty block carries nothing; to the queue of the serial thread a
    // null block would even be its wake-up marker.
    if (length == 0)
        return true;
    if (m_pCommOut != nullptr)
        m_pCommOut->Send(data, length);
    if (m_pServer != nullptr)
        m_pServer->Broadcast(data, static_cast<int32_t>(length));
    return true;
}

uint32_t EmwinBitProcessor::SerialBytesWritten()
{
    return m_pCommOut != nullptr ? m_pCommOut->GetStatistics().BytesWritten : 0;
}
