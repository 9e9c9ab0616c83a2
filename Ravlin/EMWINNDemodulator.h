#pragma once
// The OQPSK demodulator: a data-source client thread that runs every
// received buffer of 16-bit I/Q pairs through the OQPSK sample chain
// (COqpskSampleProcessor) and hands the two soft-symbol bytes of every
// symbol period, in-phase first and whether or not the loops are locked, to
// its bit processor in packets of the effective packet size, and the same
// bytes (or, with RawTCPOutHardDecision 1, their hard decisions packed eight
// to a byte, first symbol in the most significant bit) to its Raw Symbol
// Output. After each buffer it fills the Oqpsk block of its status, copies
// the bit processor's status block, publishes the buffer's test-point
// capture and, while DebugDumpEnable is set, writes one frame to each of
// "BitDump.wav" (tuner and symbol rate, Hz) and "CTDump.wav" (carrier sweep,
// Hz, and the carrier loop's integrator >> 16) in the current folder.
//
// Owner: CEMWINDemod creates it, hands it the configuration (SetConfig),
// resumes it, polls GetStatus / GetDebugStatus, may call ClearStatus, and
// stops and deletes it. The bit processor and the raw output live from the
// first Run to the destructor; reconnects to the data source keep them.
//
// Threads, status, failure and lifetime: CDemodulatorThread.
#include "EmwinBitProcessor/BitPacker.h"
#include "Ravlin/DebugCapture.h"
#include "Ravlin/DemodulatorThread.h"
#include "Ravlin/OqpskSampleProcessor.h"
#include "Ravlin/WaveFile.h"

#include <cstdint>

class CEMWINNDemodulator : public CDemodulatorThread, private COqpskSymbolSink
{
public:
    static constexpr const char* kSourcePath = "C:\\Projects\\EMWIN\\Ravlin\\EMWINNDemodulator";
    static constexpr const char* kBitDumpName = "BitDump.wav";
    static constexpr const char* kCarrierDumpName = "CTDump.wav";
    // The dump files' format, whatever the input rate.
    static constexpr uint32_t kDumpRate = 48000;
    static constexpr uint16_t kDumpChannels = 2;

    // The thread is created suspended; nothing runs until Resume.
    CEMWINNDemodulator();
    // Stops the thread and closes the dump files; the base then deletes the
    // bit processor and the raw output. A class derived from this one
    // stops the thread in its own destructor, since the thread calls
    // virtual functions until it has ended.
    ~CEMWINNDemodulator() override;

    void OnThreadStart() override {}
    // FESampleRate of the OQPSK group.
    uint32_t GetDAQRate() override { return m_config.Get().OqpskDemod.FESampleRate; }

protected:
    // The dump files and the chain's settings (everything on the first call
    // and with force). Returns true when the tuner, FEDecimationRatio or
    // CTDecimationRatio was applied.
    bool ApplySettings(const _EMWINDemodConfig& previous, bool force, bool first) override;
    // The chain, then one frame to each dump file while dumping.
    void ProcessSamples(const uint8_t* body, uint32_t length) override;
    void FillChainStatus(_EMWINDemodStatus& status) override;
    CDebugCapture& WorkingCapture() override { return m_chain.WorkingCapture(); }

private:
    // COqpskSymbolSink: one symbol period's two bytes from the chain.
    void PutSymbolPair(uint8_t inPhase, uint8_t quadrature) override;
    void OutputSymbol(uint8_t soft);
    void OutputRawSymbol(uint8_t soft);
    void UpdateDumpFiles(const _EMWINDemodConfig& previous, bool force);
    void OpenDumpFile(CWaveFile& file, const char* name);
    void WriteDumpFrames();

    CWaveFile m_bitDump;
    CWaveFile m_carrierDump;
    COqpskSampleProcessor m_chain; // owns the working capture
    CBitPacker m_rawPacker;
};
