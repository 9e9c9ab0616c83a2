/*
 * Feeds a demodulator's symbol bytes to two objects it creates and owns, a bit processor and a raw
 * TCP output. Bytes collect in packets, which SendSymbols and SendRaw hand over and empty; without
 * the receiving object the bytes are dropped. The demodulator thread sets and clears the two
 * pointers under m_lock, so other threads can ask for counts or a reset while the objects come and
 * go.
 */
#include "Ravlin/DemodOutputs.h"

#include "Ravlin/ConfigGroups.h"
#include "source/LogFacility.h"

#include <cstring>
#include <new>

namespace
{

constexpr uint32_t kDefaultPacketSize = 1024;
constexpr uint32_t kMaxPacketSize = 1048576;

} // namespace

uint32_t EffectivePacketSize(uint32_t packetSize)
{
    // An oversized value falls back to the default and is not cut to the maximum: 1048576 stays,
    // 1048577 gives 1024.
    return packetSize == 0 || packetSize > kMaxPacketSize ? kDefaultPacketSize : packetSize;
}

bool CSymbolPacket::SetSize(uint32_t size)
{
    // The size is set after the buffer has grown, so m_size never exceeds the buffer and Put can
    // always reach a full packet. With 2000 bytes waiting, a change from 4096 to 1024 leaves the
    // buffer alone and makes IsFull true.
    if (size > m_buffer.size())
    {
        try
        {
            m_buffer.resize(size);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }
    m_size = size;
    return true;
}

CDemodOutputs::~CDemodOutputs()
{
    DeleteAll();
}

void CDemodOutputs::StartBitProcessor(const _EMWINBitProcessorConfig& settings, uint32_t format)
{
    if (m_pBitProcessor != nullptr)
        return;
    CBitProcessorConfig group;
    group.SetValues(settings);
    group.GetValues(&m_record.Settings);
    if (m_record.Settings.Format != format)
    {
        tarvel_log.Log(0, "EmwinBitProcessor failed to start, wrong format specified\n");
        return;
    }
    try
    {
        // Created outside the lock, so other threads' queries do not wait for it. If Create
        // throws, the pointer stays null and a later call tries again.
        EmwinBitProcessor* processor = EmwinBitProcessor::Create(&m_record);
        plat::CriticalSectionLock hold(m_lock);
        m_pBitProcessor = processor;
    }
    catch (...)
    {
        tarvel_log.Log(0, "EmwinBitProcessor failed to start\n");
    }
}

_DemodTCPControlStruct CDemodOutputs::RawControl(const _EMWINDemodServiceConfig& service)
{
    _DemodTCPControlStruct control{};
    control.Enable = service.RawTCPOutEnable != 0 ? 1 : 0;
    // The cast keeps the low 16 bits, so 70000 would become port 4464. Host stays empty from the
    // initialisation above.
    control.Port = static_cast<uint16_t>(service.RawTCPOutPortNumber);
    return control;
}

void CDemodOutputs::StartRawOutput(const _EMWINDemodServiceConfig& service)
{
    if (m_pRawOutput != nullptr)
        return;
    const _DemodTCPControlStruct control = RawControl(service);
    DemodTCPThread* output = DemodTCPThread::Create(&control);
    plat::CriticalSectionLock hold(m_lock);
    m_pRawOutput = output;
}

void CDemodOutputs::UpdateRawOutputControl(const _EMWINDemodServiceConfig& previous,
                                           const _EMWINDemodServiceConfig& service, bool force)
{
    if (service.RawTCPOutEnable == previous.RawTCPOutEnable && !force)
        return;
    if (m_pRawOutput == nullptr)
        return;
    const _DemodTCPControlStruct control = RawControl(service);
    m_pRawOutput->SetControl(&control);
    // The raw thread looks at its control after each packet; without the
    // wake-up a server switched on while no symbols flow would wait for
    // the next buffer.
    m_pRawOutput->Wake();
}

void CDemodOutputs::DeleteAll()
{
    EmwinBitProcessor* processor = nullptr;
    DemodTCPThread* output = nullptr;
    {
        // The pointers are detached under the lock and the objects deleted after it. Another
        // thread either finishes its call on an object first or finds null, and does not wait
        // while the objects shut down.
        plat::CriticalSectionLock hold(m_lock);
        processor = m_pBitProcessor;
        output = m_pRawOutput;
        m_pBitProcessor = nullptr;
        m_pRawOutput = nullptr;
    }
    delete processor;
    delete output;
}

bool CDemodOutputs::SendSymbols(CSymbolPacket& packet)
{
    // Clear resets just the count, so the fill has to be read before it, while Data still gives
    // the same bytes afterwards.
    const uint32_t n = packet.Fill();
    // Emptied first: a hand-over that throws loses this packet only, and
    // the next byte starts a new one.
    packet.Clear();
    if (m_pBitProcessor == nullptr || n == 0)
        return false;
    m_pBitProcessor->Send(packet.Data(), n, 0);
    return true;
}

void CDemodOutputs::SendRaw(CSymbolPacket& packet)
{
    const uint32_t n = packet.Fill();
    packet.Clear();
    if (m_pRawOutput != nullptr && n > 0)
        m_pRawOutput->Send(packet.Data(), n);
}

void CDemodOutputs::CopyBitProcessorStatus(_EMWINBitProcessorStatus& out) const
{
    if (m_pBitProcessor != nullptr)
        m_pBitProcessor->CopyStatus(&out);
    else
        std::memcpy(&out, &m_record.Status, sizeof out);
}

void CDemodOutputs::RequestStatusReset()
{
    {
        plat::CriticalSectionLock hold(m_lock);
        if (m_pBitProcessor != nullptr)
            m_pBitProcessor->ClearStatus();
    }
    // A flag and not a counter: several requests made before the demodulator thread looks become
    // one reset.
    m_resetRequested.store(true);
}

bool CDemodOutputs::HasBitProcessor() const
{
    plat::CriticalSectionLock hold(m_lock);
    return m_pBitProcessor != nullptr;
}

bool CDemodOutputs::HasRawOutput() const
{
    plat::CriticalSectionLock hold(m_lock);
    return m_pRawOutput != nullptr;
}

size_t CDemodOutputs::DataClientCount() const
{
    // Held through the call on the object, not just the null test, so DeleteAll cannot free it in
    // between.
    plat::CriticalSectionLock hold(m_lock);
    return m_pBitProcessor != nullptr ? m_pBitProcessor->GetConnectionCount() : 0;
}

size_t CDemodOutputs::RawClientCount() const
{
    plat::CriticalSectionLock hold(m_lock);
    return m_pRawOutput != nullptr ? m_pRawOutput->GetConnectionCount() : 0;
}

void LogUnexpectedException(const char* sourcePath, const char* what) noexcept
{
    // Logging can throw, and an exception leaving a noexcept function would end the process.
    try
    {
        tarvel_log.Log(0, "%s : Exception occurred\n", sourcePath);
        if (what != nullptr)
            tarvel_log.Log(0, "%s : %s\n", sourcePath, what);
    }
    catch (...)
    {
        // The log itself failed; there is nowhere left to report to.
    }
}
