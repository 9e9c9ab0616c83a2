#pragma once
// The FSK demodulator thread: a data-source client whose buffers of 16-bit
// I/Q pairs go through the FSK sample chain (CFskSampleProcessor). Soft
// symbols leave in packets: to the bit processor only while the chain's
// acquisition monitor and timing loop say so, to the raw symbol output
// (DemodTCPThread) always; the bit dump "BitDump.wav" takes the bit
// processor's packets as 16-bit samples at 9600 Hz.
//
// Packets: symbol packets of the effective packet size go to the bit
// processor, raw packets of that size or 1400 bytes, whichever is smaller,
// to the raw output. A packet partly filled when the gate closes keeps its
// bytes and is completed when it opens again.
//
// Threads, status, failure and lifetime: CDemodulatorThread; the status
// after a failure is the last one, saying no longer acquired, locked or
// receiving.
#include "Ravlin/DebugCapture.h"
#include "Ravlin/DemodulatorThread.h"
#include "Ravlin/FskSampleProcessor.h"
#include "Ravlin/WaveFile.h"

#include <cstdint>

class CEMWINIDemodulator : public CDemodulatorThread
{
public:
    static constexpr const char* kSourcePath = "C:\\Projects\\EMWIN\\Ravlin\\EMWINIDemodulator";
    static constexpr uint32_t kMaxRawPacket = 1400;
    static constexpr const char* kBitDumpName = "BitDump.wav";
    static constexpr uint32_t kBitDumpRate = 9600;

    // The thread is created suspended; the shared configuration and status
    // are zero until SetConfig and the first published status.
    CEMWINIDemodulator();
    // Stops the thread; the base then deletes the bit processor and the
    // raw output. A class derived from this one stops the thread in its
    // own destructor.
    ~CEMWINIDemodulator() override;

    // The shared thread body, then "...EMWINIDemodulator : Exiting
    // CEMWINIDemodulator\n" at level 9, however it ended.
    uint32_t Run() override;
    uint32_t GetDAQRate() override { return m_config.Get().FskDemod.FESampleRate; }

    // One soft byte into the symbol packet; true when this byte completed a
    // packet that went to the bit processor.
    bool OutputSymbol(uint8_t softByte);
    // One soft byte into the raw packet; always false.
    bool OutputRawSymbol(uint8_t softByte);

    // For tests, while the thread does not run.
    const CFskSampleProcessor& Chain() const { return m_chain; }

protected:
    // The shared body, then the bit dump closed.
    void RunBody() override;
    // The bit dump, then the chain's settings (each on change; the lock
    // window and threshold on change only). True when the mixer tuning,
    // the tone frequencies, the AGC rate or the carrier decimation ratio
    // was applied.
    bool ApplySettings(const _EMWINDemodConfig& previous, bool force, bool first) override;
    void ProcessSamples(const uint8_t* body, uint32_t length) override;
    void FillChainStatus(_EMWINDemodStatus& status) override;
    CDebugCapture& WorkingCapture() override { return m_chain.WorkingCapture(); }
    // The last status with TS, SS, SignalPresent, LO, HI and DataSourceState
    // at 0; DR, the counters and the rest as the last buffer left them.
    _EMWINDemodStatus StoppedStatus() override;
    // The packet to the bit dump while it is on, then to the bit processor.
    bool HandOnSymbols() override;

private:
    // The chain's sinks: each hands its bytes to one of the outputs.
    class CSink : public CSoftSymbolSink
    {
    public:
        using Output = bool (CEMWINIDemodulator::*)(uint8_t);
        CSink(CEMWINIDemodulator& owner, Output output) : m_owner(owner), m_output(output) {}
        void Put(uint8_t softByte) override { (m_owner.*m_output)(softByte); }

    private:
        CEMWINIDemodulator& m_owner;
        Output m_output;
    };

    void ApplyBitDump(bool all, const _EMWINDemodConfig& previous);

    CWaveFile m_bitDump;
    CFskSampleProcessor m_chain; // holds the working capture
    CSink m_symbolSink{*this, &CEMWINIDemodulator::OutputSymbol};
    CSink m_rawSink{*this, &CEMWINIDemodulator::OutputRawSymbol};
};
