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
// Threads: Run, ApplyConfig, ProcessBuffer and the end-of-buffer work run on
// the demodulator's thread; SetConfig, GetStatus, GetDebugStatus,
// ClearStatus and the client counts on the caller's. Configuration and
// status cross as whole records (CSharedDemodData); the published capture
// is guarded by the status lock; ClearStatus zeroes the published status and
// leaves a request that the demodulator thread carries out on its working
// status after its current step, so no field of the status it is writing is
// ever torn.
#include "EmwinBitProcessor/BitPacker.h"
#include "Include/DataSourceClient.h"
#include "Ravlin/DebugCapture.h"
#include "Ravlin/DemodOutputs.h"
#include "Ravlin/OqpskSampleProcessor.h"
#include "Ravlin/WaveFile.h"
#include "Ravlin/WaveformDebugStatus.h"
#include "platform/sync.h"
#include "source/PerfTimer.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CEMWINNDemodulator : public CDataSourceClient, private COqpskSymbolSink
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
    // Stops the thread, then deletes the bit processor and the raw output
    // and closes the dump files. A class derived from this one stops the
    // thread in its own destructor, since the thread calls virtual
    // functions until it has ended.
    ~CEMWINNDemodulator() override;

    void OnThreadStart() override {}
    // Sets the blocks up, applies the configuration, starts the bit
    // processor and the raw output, then runs the connection states until a
    // stop. An exception that escapes is logged; the published status then
    // reads as that of a demodulator that does not run (DefaultDemodStatus)
    // and the thread ends.
    uint32_t Run() override;
    // One received data message through the chain, then the end-of-buffer
    // work.
    void ProcessBuffer() override;
    // Carries out a pending ClearStatus, then publishes the working status.
    void PublishStatus() override;
    // Takes the shared configuration and applies what changed (everything
    // on the first call and with force). Returns true when the tuner,
    // FEDecimationRatio or CTDecimationRatio was applied (nobody reads it).
    bool ApplyConfig(bool force) override;
    std::string GetDataSourceHostName() override { return ConfiguredHostName(); }
    uint32_t GetTCPPortNumber() override { return ConfiguredPort(); }
    // FESampleRate of the OQPSK group.
    uint32_t GetDAQRate() override { return m_config.Get().OqpskDemod.FESampleRate; }
    uint32_t GetChannelCnt() override { return ConfiguredChannelCount(); }

    // The capture of the last buffer, into the caller's record.
    void GetDebugStatus(_WaveformDebugStatus* status);
    // Zeroes the status (bit processor counters included) and restarts DR
    // at 0: the published status at once, the working one by the
    // demodulator thread after its current step.
    void ClearStatus();

    // Additions: clients of the bit processor's TCP data server and of the
    // raw output's server, from any thread (0 before Run made them).
    size_t GetDataClientCount() const { return m_outputs.DataClientCount(); }
    size_t GetRawClientCount() const { return m_outputs.RawClientCount(); }

private:
    // COqpskSymbolSink: one symbol period's two bytes from the chain.
    void PutSymbolPair(uint8_t inPhase, uint8_t quadrature) override;
    void RunBody();
    void OutputSymbol(uint8_t soft);
    void OutputRawSymbol(uint8_t soft);
    void UpdateDumpFiles(const _EMWINDemodConfig& previous, bool force);
    void OpenDumpFile(CWaveFile& file, const char* name);
    void UpdateStatus();
    void SnapshotDebugCapture();
    // The working status zeroed and DR restarted at 0.
    void ZeroStatus();

    CPerfTimer m_sinceReset;
    CDebugCapture m_publishedCapture;
    // Guards m_publishedCapture, and makes a status-reset request and the
    // publishing of the status exclusive.
    plat::CriticalSection m_statusLock;
    bool m_ended = false; // Run ended on an exception; guarded by m_statusLock
    CWaveFile m_bitDump;
    CWaveFile m_carrierDump;
    COqpskSampleProcessor m_chain; // owns the working capture
    CDemodOutputs m_outputs;
    CSymbolPacket m_symbolPacket;
    CSymbolPacket m_rawPacket;
    CBitPacker m_rawPacker;
    // Set by the first ApplyConfig: until then the previous configuration
    // holds no values, and a setting whose new value is 0 would compare as
    // unchanged.
    bool m_configApplied = false;
};
