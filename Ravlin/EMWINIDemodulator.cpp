#include "Ravlin/EMWINIDemodulator.h"

#include "Include/EMWINDemodStatus.h"
#include "Ravlin/ConfigGroups.h"
#include "source/LogFacility.h"

#include <algorithm>
#include <cstring>

CEMWINIDemodulator::CEMWINIDemodulator()
{
    std::memset(&m_status.Get(), 0, sizeof(_EMWINDemodStatus));
    m_chain.SetSinks(&m_symbolSink, &m_rawSink);
}

CEMWINIDemodulator::~CEMWINIDemodulator()
{
    // The thread uses everything below; it ends first.
    Stop();
    DeleteBitProcessor();
    m_pRawOutput.reset();
}

uint32_t CEMWINIDemodulator::Run()
{
    // A thread stopped before it ever ran opens no port and starts no server.
    if (StopRequested())
    {
        return 0;
    }
    try
    {
        m_symbolFill = 0;
        m_rawFill = 0;
        m_sinceReset.Start();
        {
            plat::CriticalSectionLock hold(m_statusLock);
            if (m_pBitProcessor != nullptr)
            {
                m_pBitProcessor->ClearStatus();
            }
        }
        ZeroWorkingStatus();
        ApplyConfig(true);
        StartBitProcessor();
        if (m_pRawOutput == nullptr)
        {
            const _EMWINDemodServiceConfig& service = m_config.Get().DemodService;
            _DemodTCPControlStruct control{};
            control.Enable = service.RawTCPOutEnable;
            control.Port = static_cast<uint16_t>(service.RawTCPOutPortNumber);
            DemodTCPThread* output = DemodTCPThread::Create(&control);
            plat::CriticalSectionLock hold(m_statusLock);
            m_pRawOutput.reset(output);
        }

        CDataSourceClient::Run();

        m_bitDump.Close();
        m_chain.WorkingCapture().Free();
        {
            plat::CriticalSectionLock hold(m_statusLock);
            m_publishedCapture.Free();
        }
        tarvel_log.Log(9, "%s : Exiting CEMWINIDemodulator\n", kSourcePath);
    }
    catch (...)
    {
        tarvel_log.Log(0, "%s : Exception occurred\n", kSourcePath);
        tarvel_log.Log(9, "%s : Exiting CEMWINIDemodulator\n", kSourcePath);
        ShowStopped();
    }
    return 0;
}

void CEMWINIDemodulator::ShowStopped()
{
    // The data source returns to STANDBY when its client goes. The status
    // becomes the one the exported object shows with no demodulator: the
    // last buffer's would report a signal acquired and locked by a thread
    // that no longer runs.
    CloseConnection();
    m_state.store(kSettle);
    plat::CriticalSectionLock hold(m_statusLock);
    m_ended = true;
    m_shared.SetStatus(CStatusHolder(DefaultDemodStatus()));
}

void CEMWINIDemodulator::ProcessBuffer()
{
    const uint32_t length =
        std::min(m_inputMessage.GetBodyLength(), m_inputMessage.GetBodyCapacity());
    m_chain.ProcessBuffer(m_inputMessage.GetBody(), length);
    UpdateStatus();
    SnapshotDebugCapture();
}

void CEMWINIDemodulator::PublishStatus()
{
    // Under the lock, so that a reset requested meanwhile is never
    // overwritten by the status from before it.
    plat::CriticalSectionLock hold(m_statusLock);
    TakeClearRequest();
    CDataSourceClient::PublishStatus();
}

bool CEMWINIDemodulator::TakeClearRequest()
{
    plat::CriticalSectionLock hold(m_statusLock);
    if (!m_clearRequested)
    {
        return false;
    }
    m_clearRequested = false;
    ZeroWorkingStatus();
    return true;
}

void CEMWINIDemodulator::ZeroWorkingStatus()
{
    std::memset(&m_status.Get(), 0, sizeof(_EMWINDemodStatus));
    m_sinceReset.Stop();
    m_sinceReset.Start();
}

void CEMWINIDemodulator::ClearStatus()
{
    plat::CriticalSectionLock hold(m_statusLock);
    if (m_ended)
    {
        return; // the status says the demodulator does not run; it stays so
    }
    if (m_pBitProcessor != nullptr)
    {
        m_pBitProcessor->ClearStatus();
        // The bit processor zeroes its status before its next packet; an
        // empty one makes that now. While the gate is closed no packet may
        // come for a long time, and every status copy until then would
        // bring the old counters back.
        const uint8_t none = 0;
        m_pBitProcessor->Send(&none, 0, 0);
    }
    m_clearRequested = true;
    m_shared.SetStatus(CStatusHolder());
}

void CEMWINIDemodulator::GetDebugStatus(_WaveformDebugStatus* status)
{
    plat::CriticalSectionLock hold(m_statusLock);
    m_publishedCapture.CopyOut(status);
}

bool CEMWINIDemodulator::ApplyConfig(bool force)
{
    const _EMWINDemodConfig previous = m_config.Get();
    CDataSourceClient::ApplyConfig(force);
    const _EMWINDemodConfig& now = m_config.Get();
    // Before the first application nothing was applied, so everything is.
    const bool all = force || !m_configApplied;

    ApplyBitDump(all, previous);
    const bool applied = m_chain.ApplyConfig(now, force);
    UpdateRawOutputControl(previous, false);
    SizePackets(EffectivePacketSize(now.DemodService.PacketSize));
    m_configApplied = true;
    return applied;
}

void CEMWINIDemodulator::ApplyBitDump(bool all, const _EMWINDemodConfig& previous)
{
    const uint8_t enable = m_config.Get().DemodService.DebugDumpEnable;
    if (!all && enable == previous.DemodService.DebugDumpEnable)
    {
        return;
    }
    if (enable == 0)
    {
        m_bitDump.Close();
        return;
    }
    // Opening anew closes (and completes) a file already open; its rate is
    // then the one it was opened with, which is this one.
    m_bitDump.SetSampleRate(kBitDumpRate);
    if (m_bitDump.Open(kBitDumpName, CWaveFile::kModeWrite) != 0)
    {
        tarvel_log.Log(0, "%s : Cannot open %s\n", kSourcePath, kBitDumpName);
    }
}

bool CEMWINIDemodulator::UpdateRawOutputControl(const _EMWINDemodConfig& previous, bool force)
{
    const _EMWINDemodServiceConfig& service = m_config.Get().DemodService;
    if (service.RawTCPOutEnable == previous.DemodService.RawTCPOutEnable && !force)
    {
        return true;
    }
    if (m_pRawOutput != nullptr)
    {
        _DemodTCPControlStruct control{};
        control.Enable = service.RawTCPOutEnable != 0 ? 1 : 0;
        control.Port = static_cast<uint16_t>(service.RawTCPOutPortNumber);
        m_pRawOutput->SetControl(&control);
    }
    return true;
}

void CEMWINIDemodulator::SizePackets(uint32_t size)
{
    if (size == m_packetSize)
    {
        return;
    }
    // A buffer cut below its fill would be written past; what it holds
    // goes on as one packet of its own instead.
    if (m_symbolFill >= size)
    {
        HandOnSymbols(m_symbolFill);
        m_symbolFill = 0;
    }
    m_symbolPacket.resize(size);
    const uint32_t rawSize = std::min(size, kMaxRawPacket);
    if (m_rawFill >= rawSize)
    {
        SendRawPacket();
    }
    m_rawPacket.resize(rawSize);
    m_packetSize = size;
}

bool CEMWINIDemodulator::OutputSymbol(uint8_t softByte)
{
    // No buffer before the first configuration.
    if (m_symbolFill >= m_symbolPacket.size())
    {
        return false;
    }
    m_symbolPacket[m_symbolFill++] = softByte;
    if (m_symbolFill < m_symbolPacket.size())
    {
        return false;
    }
    const bool sent = HandOnSymbols(m_symbolFill);
    m_symbolFill = 0;
    return sent;
}

bool CEMWINIDemodulator::HandOnSymbols(uint32_t length)
{
    if (m_config.Get().DemodService.DebugDumpEnable != 0)
    {
        // One 16-bit sample per soft byte, its value the byte, little-endian.
        uint8_t samples[1024];
        for (uint32_t at = 0; at < length;)
        {
            const uint32_t n = std::min<uint32_t>(length - at, sizeof samples / 2);
            for (uint32_t k = 0; k < n; ++k)
            {
                samples[2 * k] = m_symbolPacket[at + k];
                samples[2 * k + 1] = 0;
            }
            m_bitDump.Write(samples, 2 * n);
            at += n;
        }
    }
    if (m_pBitProcessor == nullptr)
    {
        return false;
    }
    m_pBitProcessor->Send(m_symbolPacket.data(), length, 0);
    return true;
}

bool CEMWINIDemodulator::OutputRawSymbol(uint8_t softByte)
{
    if (m_rawFill >= m_rawPacket.size())
    {
        return false;
    }
    m_rawPacket[m_rawFill++] = softByte;
    if (m_rawFill >= m_rawPacket.size())
    {
        SendRawPacket();
    }
    return false;
}

void CEMWINIDemodulator::SendRawPacket()
{
    if (m_pRawOutput != nullptr && m_rawFill > 0)
    {
        m_pRawOutput->Send(m_rawPacket.data(), m_rawFill);
    }
    m_rawFill = 0;
}

bool CEMWINIDemodulator::StartBitProcessor()
{
    if (m_pBitProcessor != nullptr)
    {
        return false;
    }
    CBitProcessorConfig group;
    group.SetValues(m_config.Get().BitProcessor);
    group.GetValues(&m_bitProcessorRecord.Settings);
    if (m_bitProcessorRecord.Settings.Format != FSK)
    {
        tarvel_log.Log(0, "EmwinBitProcessor failed to start, wrong format specified\n");
        return false;
    }
    try
    {
        EmwinBitProcessor* processor = EmwinBitProcessor::Create(&m_bitProcessorRecord);
        plat::CriticalSectionLock hold(m_statusLock);
        m_pBitProcessor.reset(processor);
    }
    catch (...)
    {
        tarvel_log.Log(0, "EmwinBitProcessor failed to start\n");
    }
    return false;
}

bool CEMWINIDemodulator::DeleteBitProcessor()
{
    // Its destructor stops its thread, the serial output and the server.
    std::unique_ptr<EmwinBitProcessor> processor;
    {
        plat::CriticalSectionLock hold(m_statusLock);
        processor = std::move(m_pBitProcessor);
    }
    processor.reset();
    return true;
}

void CEMWINIDemodulator::UpdateStatus()
{
    // The buffer after a reset fills the status anew from DR 0.
    const bool reset = TakeClearRequest();
    _EMWINDemodStatus& status = m_status.Get();
    m_chain.FillStatus(status.Fsk);
    status.Fsk.DR = m_sinceReset.GetElapsedSeconds();
    status.Fsk.DataSourceState = m_state.load();
    if (reset)
    {
        // The bit processor may not have taken its reset yet; its block
        // stays zero until the next buffer.
        return;
    }
    // The processor publishes its status whole under its own lock.
    if (m_pBitProcessor != nullptr)
    {
        m_pBitProcessor->CopyStatus(&status.BitProcessor);
    }
    else
    {
        status.BitProcessor = m_bitProcessorRecord.Status;
    }
}

void CEMWINIDemodulator::SnapshotDebugCapture()
{
    CDebugCapture& working = m_chain.WorkingCapture();
    working.SetTestPoint(m_config.Get().DemodService.TestPoint);
    {
        plat::CriticalSectionLock hold(m_statusLock);
        working.CopyOut(m_publishedCapture.Record());
    }
    working.Reset();
}
