#include "Ravlin/EMWINIDemodulator.h"

#include "source/LogFacility.h"

#include <algorithm>

CEMWINIDemodulator::CEMWINIDemodulator() : CDemodulatorThread(kSourcePath, FSK, kMaxRawPacket)
{
    m_chain.SetSinks(&m_symbolSink, &m_rawSink);
}

CEMWINIDemodulator::~CEMWINIDemodulator()
{
    // The thread uses everything below; it ends first.
    Stop();
}

uint32_t CEMWINIDemodulator::Run()
{
    if (StopRequested())
    {
        return 0;
    }
    CDemodulatorThread::Run();
    tarvel_log.Log(9, "%s : Exiting CEMWINIDemodulator\n", kSourcePath);
    return 0;
}

void CEMWINIDemodulator::RunBody()
{
    CDemodulatorThread::RunBody();
    m_bitDump.Close();
}

bool CEMWINIDemodulator::ApplySettings(const _EMWINDemodConfig& previous, bool force, bool first)
{
    ApplyBitDump(force || first, previous);
    return m_chain.ApplyConfig(m_config.Get(), force);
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

void CEMWINIDemodulator::ProcessSamples(const uint8_t* body, uint32_t length)
{
    m_chain.ProcessBuffer(body, length);
}

bool CEMWINIDemodulator::OutputSymbol(uint8_t softByte)
{
    return m_symbolPacket.Put(softByte) && HandOnSymbols();
}

bool CEMWINIDemodulator::HandOnSymbols()
{
    const uint32_t length = m_symbolPacket.Fill();
    if (m_config.Get().DemodService.DebugDumpEnable != 0)
    {
        // One 16-bit sample per soft byte, its value the byte, little-endian.
        const uint8_t* packet = m_symbolPacket.Data();
        uint8_t samples[1024];
        for (uint32_t at = 0; at < length;)
        {
            const uint32_t n = std::min<uint32_t>(length - at, sizeof samples / 2);
            for (uint32_t k = 0; k < n; ++k)
            {
                samples[2 * k] = packet[at + k];
                samples[2 * k + 1] = 0;
            }
            m_bitDump.Write(samples, 2 * n);
            at += n;
        }
    }
    return CDemodulatorThread::HandOnSymbols();
}

bool CEMWINIDemodulator::OutputRawSymbol(uint8_t softByte)
{
    if (m_rawPacket.Put(softByte))
    {
        m_outputs.SendRaw(m_rawPacket);
    }
    return false;
}

_EMWINDemodStatus CEMWINIDemodulator::StoppedStatus()
{
    // What the thread last measured stays readable; only what would claim
    // a signal acquired and locked by a thread that no longer runs goes.
    _EMWINDemodStatus status = m_status.Get();
    _EMWINFskStatus& fsk = status.Fsk;
    fsk.TS = 0;
    fsk.SS = 0;
    fsk.SignalPresent = 0;
    fsk.LO = 0;
    fsk.HI = 0;
    fsk.DataSourceState = kSettle;
    return status;
}

void CEMWINIDemodulator::FillChainStatus(_EMWINDemodStatus& status)
{
    m_chain.FillStatus(status.Fsk);
    status.Fsk.DR = SecondsSinceReset();
    status.Fsk.DataSourceState = GetState();
}
