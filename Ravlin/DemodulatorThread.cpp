#include "Ravlin/DemodulatorThread.h"

#include "source/LogFacility.h"

#include <algorithm>
#include <cstring>

CDemodulatorThread::CDemodulatorThread(const char* sourcePath, uint32_t format,
                                       uint32_t rawPacketLimit)
    : m_sourcePath(sourcePath), m_format(format), m_rawPacketLimit(rawPacketLimit)
{
}

CDemodulatorThread::~CDemodulatorThread()
{
    // Run uses every member; it must have ended before any goes.
    Stop();
    m_outputs.DeleteAll();
}

uint32_t CDemodulatorThread::Run()
{
    // A thread stopped before it ever ran opens no port and starts no server.
    if (StopRequested())
        return 0;
    if (!RunCatchingAll(m_sourcePath, [this] { RunBody(); }))
        ShowStopped();
    return 0;
}

void CDemodulatorThread::RunBody()
{
    m_symbolPacket.Clear();
    m_rawPacket.Clear();
    ZeroStatus();
    ApplyConfig(true);
    StartBitProcessor();
    m_outputs.StartRawOutput(m_config.Get().DemodService);

    CDataSourceClient::Run();

    WorkingCapture().Free();
    plat::CriticalSectionLock hold(m_statusLock);
    m_publishedCapture.Free();
}

void CDemodulatorThread::ShowStopped()
{
    // Whatever state the connection was left in, the data source goes back
    // to standby when it ends. A status left as the last buffer made it
    // would report a signal acquired and locked by a thread that no longer
    // runs.
    CloseConnection();
    m_state.store(kSettle);
    plat::CriticalSectionLock hold(m_statusLock);
    TakeStatusReset();
    m_ended = true;
    m_shared.SetStatus(CStatusHolder(StoppedStatus()));
}

void CDemodulatorThread::StartBitProcessor()
{
    m_outputs.StartBitProcessor(m_config.Get().BitProcessor, m_format);
}

bool CDemodulatorThread::ApplyConfig(bool force)
{
    const _EMWINDemodConfig previous = m_config.Get();
    CDataSourceClient::ApplyConfig(force);
    const bool first = !m_configApplied;
    m_configApplied = true;
    const _EMWINDemodConfig& config = m_config.Get();

    const bool applied = ApplySettings(previous, force, first);
    m_outputs.UpdateRawOutputControl(previous.DemodService, config.DemodService, first);
    SizePackets(EffectivePacketSize(config.DemodService.PacketSize));
    return applied;
}

void CDemodulatorThread::SizePackets(uint32_t size)
{
    const bool symbols = m_symbolPacket.SetSize(size);
    const bool raw = m_rawPacket.SetSize(std::min(size, m_rawPacketLimit));
    if (!symbols || !raw)
        tarvel_log.Log(0, "%s : no memory for packets of %u bytes\n", m_sourcePath, size);
    // A smaller size can leave a packet holding as many bytes as it or
    // more: they go on now, as one packet, rather than wait for the next
    // symbol, which may be long in coming (the FSK gate closed).
    if (m_symbolPacket.IsFull())
        HandOnSymbols();
    if (m_rawPacket.IsFull())
        m_outputs.SendRaw(m_rawPacket);
}

void CDemodulatorThread::ProcessBuffer()
{
    const uint32_t length =
        std::min(m_inputMessage.GetBodyLength(), m_inputMessage.GetBodyCapacity());
    ProcessSamples(m_inputMessage.GetBody(), length);
    UpdateStatus();
    SnapshotDebugCapture();
}

void CDemodulatorThread::UpdateStatus()
{
    // The buffer after a reset fills the status anew from DR 0.
    TakeStatusReset();
    _EMWINDemodStatus& status = m_status.Get();
    FillChainStatus(status);
    // A consistent copy: the bit processor publishes its block under its
    // own lock.
    m_outputs.CopyBitProcessorStatus(status.BitProcessor);
}

void CDemodulatorThread::SnapshotDebugCapture()
{
    CDebugCapture& working = WorkingCapture();
    working.SetTestPoint(m_config.Get().DemodService.TestPoint);
    {
        plat::CriticalSectionLock hold(m_statusLock);
        working.CopyOut(m_publishedCapture.Record());
    }
    working.Reset();
}

void CDemodulatorThread::GetDebugStatus(_WaveformDebugStatus* status)
{
    plat::CriticalSectionLock hold(m_statusLock);
    m_publishedCapture.CopyOut(status);
}

void CDemodulatorThread::ClearStatus()
{
    // The shared status reads zero at once; the working one is zeroed by
    // the demodulator thread. Under the lock its publishing takes, so a
    // status it made before the request cannot overwrite the zeros.
    CStatusHolder zero;
    plat::CriticalSectionLock hold(m_statusLock);
    if (m_ended)
        return; // the status says the demodulator does not run; it stays so
    m_outputs.RequestStatusReset();
    m_shared.SetStatus(zero);
}

void CDemodulatorThread::PublishStatus()
{
    plat::CriticalSectionLock hold(m_statusLock);
    TakeStatusReset();
    CDataSourceClient::PublishStatus();
}

void CDemodulatorThread::TakeStatusReset()
{
    // Under the lock the request takes, so that a reset requested meanwhile
    // is never overwritten by the status from before it.
    plat::CriticalSectionLock hold(m_statusLock);
    if (m_outputs.TakeStatusReset())
        ZeroStatus();
}

void CDemodulatorThread::ZeroStatus()
{
    std::memset(&m_status.Get(), 0, sizeof(_EMWINDemodStatus));
    m_sinceReset.Stop();
    m_sinceReset.Start();
}
