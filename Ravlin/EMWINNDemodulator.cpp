#include "Ravlin/EMWINNDemodulator.h"

#include "source/LogFacility.h"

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

CEMWINNDemodulator::CEMWINNDemodulator() : CDemodulatorThread(kSourcePath, OQPSK)
{
    m_chain.SetSinks(this, nullptr);
}

CEMWINNDemodulator::~CEMWINNDemodulator()
{
    // Run uses every member below; it must have ended before any goes.
    Stop();
    m_bitDump.Close();
    m_carrierDump.Close();
}

bool CEMWINNDemodulator::ApplySettings(const _EMWINDemodConfig& previous, bool force, bool first)
{
    force = force || first;
    UpdateDumpFiles(previous, force);
    return m_chain.ApplyConfig(m_config.Get(), force);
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

void CEMWINNDemodulator::ProcessSamples(const uint8_t* body, uint32_t length)
{
    m_chain.ProcessBytes(body, length);
    WriteDumpFrames();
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

void CEMWINNDemodulator::WriteDumpFrames()
{
    if (m_config.Get().DemodService.DebugDumpEnable == 0)
        return;
    const COqpskSampleProcessor::DumpFrames d = m_chain.GetDumpFrames();
    WriteFrame(m_bitDump, d.tunerHz, d.symbolRateHz);
    WriteFrame(m_carrierDump, d.sweepHz, d.integrator);
}

void CEMWINNDemodulator::FillChainStatus(_EMWINDemodStatus& status)
{
    m_chain.FillStatus(status.Oqpsk);
    status.Oqpsk.DR = SecondsSinceReset();
    status.Oqpsk.DataSourceState = GetState();
}
