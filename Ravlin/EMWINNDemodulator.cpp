#include "Ravlin/EMWINNDemodulator.h"

#include "Include/EMWINDemodStatus.h"
#include "source/LogFacility.h"

#include <cstring>

namespace
{

// A dump sample: the low 16 bits of the value, little-endian.
void PutSample(uint8_t* at, int64_t value)
{
    const auto v = static_cast<uint16_t>(static_cast<uint64_t>(value) & 0xFFFFu);
    at[0] = static_cast<uint8_t>(v & 0xFFu);
    at[1] = static_cast<uint8_t>(v >> 8);
}

void WriteFrame(CWaveFile& file, int64_t left, int64_t right)
{
    uint8_t frame[4];
    PutSample(frame, left);
    PutSample(frame + 2, right);
    file.Write(frame, sizeof frame);
}

} // namespace

CEMWINNDemodulator::CEMWINNDemodulator()
{
    m_chain.SetSinks(this, nullptr);
}

CEMWINNDemodulator::~CEMWINNDemodulator()
{
    // Run uses every member below; it must have ended before any goes.
    Stop();
    m_outputs.DeleteAll();
    m_bitDump.Close();
    m_carrierDump.Close();
}

uint32_t CEMWINNDemodulator::Run()
{
    if (StopRequested())
        return 0;
    if (!RunCatchingAll(kSourcePath, [this] { RunBody(); }))
    {
        // Whatever state the connection was left in, the data source goes
        // back to standby when it ends.
        CloseConnection();
        plat::CriticalSectionLock hold(m_statusLock);
        m_ended = true;
        m_shared.SetStatus(CStatusHolder(DefaultDemodStatus()));
    }
    return 0;
}

void CEMWINNDemodulator::RunBody()
{
    m_symbolPacket.Clear();
    m_rawPacket.Clear();
    m_rawPacker.Reset();
    ZeroStatus();
    ApplyConfig(true);
    m_outputs.StartBitProcessor(m_config.Get().BitProcessor, OQPSK);
    m_outputs.StartRawOutput(m_config.Get().DemodService);

    CDataSourceClient::Run();

    m_chain.WorkingCapture().Free();
    plat::CriticalSectionLock hold(m_statusLock);
    m_publishedCapture.Free();
}

bool CEMWINNDemodulator::ApplyConfig(bool force)
{
    const _EMWINDemodConfig previous = m_config.Get();
    CDataSourceClient::ApplyConfig(force);
    const bool first = !m_configApplied;
    m_configApplied = true;
    force = force || first;
    const _EMWINDemodConfig& config = m_config.Get();

    UpdateDumpFiles(previous, force);
    const bool retuned = m_chain.ApplyConfig(config, force);
    m_outputs.UpdateRawOutputControl(previous.DemodService, config.DemodService, first);

    const uint32_t size = EffectivePacketSize(config.DemodService.PacketSize);
    if (!m_symbolPacket.SetSize(size) || !m_rawPacket.SetSize(size))
    {
        tarvel_log.Log(0, "%s : no memory for packets of %u bytes\n", kSourcePath, size);
    }
    return retuned;
}

void CEMWINNDemodulator::UpdateDumpFiles(const _EMWINDemodConfig& previous, bool force)
{
    const bool on = m_config.Get().DemodService.DebugDumpEnable != 0;
    const bool wasOn = previous.DemodService.DebugDumpEnable != 0;
    // Only a change between zero and non-zero opens or closes: a file
    // opened again would be truncated, and its open handle lost.
    if (on == wasOn && !force)
        return;
    if (on)
    {
        OpenDumpFile(m_bitDump, kBitDumpName);
        OpenDumpFile(m_carrierDump, kCarrierDumpName);
    }
    else
    {
        m_bitDump.Close();
        m_carrierDump.Close();
    }
}

void CEMWINNDemodulator::OpenDumpFile(CWaveFile& file, const char* name)
{
    if (file.IsOpen())
        return;
    plat::PcmWaveFormat format;
    file.GetFormat(format);
    format.nChannels = kDumpChannels;
    format.nSamplesPerSec = kDumpRate;
    format.nBlockAlign = static_cast<uint16_t>(kDumpChannels * format.wBitsPerSample / 8);
    format.nAvgBytesPerSec = kDumpRate * format.nBlockAlign;
    file.SetFormat(format);
    if (file.Open(name, CWaveFile::kModeWrite) != 0)
        tarvel_log.Log(0, "%s : cannot create %s\n", kSourcePath, name);
}

void CEMWINNDemodulator::ProcessBuffer()
{
    m_chain.ProcessBytes(m_inputMessage.GetBody(), m_inputMessage.GetBodyLength());
    UpdateStatus();
    SnapshotDebugCapture();
}

void CEMWINNDemodulator::PutSymbolPair(uint8_t inPhase, uint8_t quadrature)
{
    try
    {
        OutputSymbol(inPhase);
        OutputSymbol(quadrature);
    }
    catch (...)
    {
        tarvel_log.Log(0, "OutputSymbol Exception");
    }
    OutputRawSymbol(inPhase);
    OutputRawSymbol(quadrature);
}

void CEMWINNDemodulator::OutputSymbol(uint8_t soft)
{
    if (m_symbolPacket.Put(soft))
        m_outputs.SendSymbols(m_symbolPacket);
}

void CEMWINNDemodulator::OutputRawSymbol(uint8_t soft)
{
    if (m_config.Get().DemodService.RawTCPOutHardDecision == 1)
    {
        // Eight symbols a byte, the first in the most significant bit.
        if (m_rawPacker.AddBit(soft >= 128 ? 1 : 0))
        {
            m_rawPacket.Put(m_rawPacker.Byte());
        }
    }
    else
    {
        m_rawPacket.Put(soft);
    }
    // Also after a bit that completed no byte: the packet size may have
    // been made smaller than what already waits.
    if (m_rawPacket.IsFull())
        m_outputs.SendRaw(m_rawPacket);
}

void CEMWINNDemodulator::UpdateStatus()
{
    if (m_config.Get().DemodService.DebugDumpEnable != 0)
    {
        const COqpskSampleProcessor::DumpFrames d = m_chain.GetDumpFrames();
        WriteFrame(m_bitDump, d.tunerHz, d.symbolRateHz);
        WriteFrame(m_carrierDump, d.sweepHz, d.integrator);
    }
    _EMWINDemodStatus& status = m_status.Get();
    m_chain.FillStatus(status.Oqpsk);
    status.Oqpsk.DR = m_sinceReset.GetElapsedSeconds();
    status.Oqpsk.DataSourceState = GetState();
    // A consistent copy: the bit processor publishes its block under its
    // own lock.
    m_outputs.CopyBitProcessorStatus(status.BitProcessor);
}

void CEMWINNDemodulator::SnapshotDebugCapture()
{
    CDebugCapture& working = m_chain.WorkingCapture();
    working.SetTestPoint(m_config.Get().DemodService.TestPoint);
    {
        plat::CriticalSectionLock hold(m_statusLock);
        working.CopyOut(m_publishedCapture.Record());
    }
    working.Reset();
}

void CEMWINNDemodulator::GetDebugStatus(_WaveformDebugStatus* status)
{
    plat::CriticalSectionLock hold(m_statusLock);
    m_publishedCapture.CopyOut(status);
}

void CEMWINNDemodulator::ClearStatus()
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

void CEMWINNDemodulator::PublishStatus()
{
    plat::CriticalSectionLock hold(m_statusLock);
    if (m_outputs.TakeStatusReset())
        ZeroStatus();
    CDataSourceClient::PublishStatus();
}

void CEMWINNDemodulator::ZeroStatus()
{
    std::memset(&m_status.Get(), 0, sizeof(_EMWINDemodStatus));
    m_sinceReset.Stop();
    m_sinceReset.Start();
}
