#pragma once
// What the FSK and the OQPSK demodulator threads share around their sample
// chains: a data-source client whose thread body runs under a catch-all,
// which owns the outputs (the bit processor and the Raw Symbol Output,
// CDemodOutputs) and the two packets of symbol bytes on their way to them,
// applies a configuration in one order, and publishes the status and the
// debug capture to the caller's thread with the reset the caller may ask
// for.
//
// A derived class brings its sample chain: the settings it applies
// (ApplySettings), what one buffer of samples does (ProcessSamples, whose
// sinks fill the packets), its own status block (FillChainStatus) and its
// capture (WorkingCapture).
//
// Threads: Run, ApplyConfig, ProcessBuffer and the end-of-buffer work run on
// the demodulator's thread; SetConfig, GetStatus, GetDebugStatus,
// ClearStatus and the client counts on the caller's. Configuration and
// status cross as whole records (CSharedDemodData). The status lock guards
// the published capture and makes a status reset and the publishing of the
// status exclusive: ClearStatus zeroes the published status, has the bit
// processor zero its own at once, and leaves a request that the
// demodulator thread carries out on its working status before it next
// fills or publishes it, so no field of the status it is writing is ever
// torn.
//
// Failure: an exception that escapes the thread body is logged, the
// data-source connection closed, and the published status becomes the
// derived class's StoppedStatus (by default what the exported object hands
// out with no demodulator, DefaultDemodStatus); a later ClearStatus leaves
// it so.
//
// Lifetime: the most derived class stops the thread in its destructor
// (the thread calls virtual functions until it has ended); this destructor
// then deletes the bit processor and the raw output.
#include "Include/DataSourceClient.h"
#include "Include/EMWINBitProcessorStatus.h"
#include "Include/EMWINDemodConfig.h"
#include "Include/EMWINDemodStatus.h"
#include "Ravlin/DebugCapture.h"
#include "Ravlin/DemodOutputs.h"
#include "Ravlin/WaveformDebugStatus.h"
#include "platform/sync.h"
#include "source/PerfTimer.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

class CDemodulatorThread : public CDataSourceClient
{
public:
    // Stops the thread (a safety net: derived classes stop it first), then
    // deletes the bit processor, then the raw output.
    ~CDemodulatorThread() override;

    // Returns at once when stopped before it ran; otherwise RunBody inside
    // the catch-all, and the stopped status when something escaped it.
    uint32_t Run() override;
    // The body's bytes through ProcessSamples, then the status and the
    // capture of this buffer.
    void ProcessBuffer() override;
    // Carries out a pending status reset, then publishes the working status.
    void PublishStatus() final;
    // Takes the shared configuration and applies it: the derived settings
    // (everything on the first call), the raw output's control, the packet
    // sizes (a packet that already holds its new size or more is handed on
    // at once, whole). Returns what ApplySettings returned (nobody reads
    // it).
    bool ApplyConfig(bool force) final;
    std::string GetDataSourceHostName() override { return ConfiguredHostName(); }
    uint32_t GetTCPPortNumber() override { return ConfiguredPort(); }
    uint32_t GetChannelCnt() override { return ConfiguredChannelCount(); }

    // Caller's thread: the capture of the last buffer, into the caller's
    // record (whose buffers the caller owns).
    void GetDebugStatus(_WaveformDebugStatus* status);
    // Caller's thread: zeroes the status (bit processor counters included)
    // and restarts DR at 0: the published status and the bit processor's
    // at once, the working one on the demodulator thread before it next
    // fills or publishes it.
    void ClearStatus();

    // Creates the bit processor from the configuration's Bit Processor
    // group when there is none and its Format is this demodulator's; a
    // failure is logged and demodulation goes on without one.
    void StartBitProcessor();

    // Any thread: clients of the bit processor's TCP data server and of the
    // raw output's server (0 before Run made them), and whether the two
    // exist.
    size_t GetDataClientCount() const { return m_outputs.DataClientCount(); }
    size_t GetRawClientCount() const { return m_outputs.RawClientCount(); }
    bool HasBitProcessor() const { return m_outputs.HasBitProcessor(); }
    bool HasRawOutput() const { return m_outputs.HasRawOutput(); }

    // For tests, while the thread does not run: the packets' fill counts.
    uint32_t SymbolFill() const { return m_symbolPacket.Fill(); }
    uint32_t RawFill() const { return m_rawPacket.Fill(); }

protected:
    static constexpr uint32_t kNoRawLimit = std::numeric_limits<uint32_t>::max();

    // sourcePath begins the log lines; format is the bit processor Format
    // of this demodulator; raw packets are the effective packet size or
    // rawPacketLimit bytes, whichever is smaller.
    CDemodulatorThread(const char* sourcePath, uint32_t format,
                       uint32_t rawPacketLimit = kNoRawLimit);

    // Empties the packets, zeroes the working status, applies the
    // configuration (forced), starts the bit processor and the raw output,
    // runs the connection states until a stop, then frees both captures.
    virtual void RunBody();
    // The derived part of ApplyConfig: previous is the configuration before
    // this call, first is set on the first call (nothing was applied yet).
    virtual bool ApplySettings(const _EMWINDemodConfig& previous, bool force, bool first) = 0;
    // One buffer's bytes (16-bit little-endian I/Q pairs).
    virtual void ProcessSamples(const uint8_t* body, uint32_t length) = 0;
    // The chain's own block of the working status, DR and the connection
    // state among it.
    virtual void FillChainStatus(_EMWINDemodStatus& status) = 0;
    virtual CDebugCapture& WorkingCapture() = 0;
    // On the demodulator thread, after an exception ended the body (a
    // pending reset already carried out): the status published from then
    // on.
    virtual _EMWINDemodStatus StoppedStatus() { return DefaultDemodStatus(); }
    // The full symbol packet to the bit processor; true when one took it.
    virtual bool HandOnSymbols() { return m_outputs.SendSymbols(m_symbolPacket); }

    double SecondsSinceReset() { return m_sinceReset.GetElapsedSeconds(); }

    CDemodOutputs m_outputs;
    CSymbolPacket m_symbolPacket;
    CSymbolPacket m_rawPacket;

private:
    void UpdateStatus();
    void SnapshotDebugCapture();
    void SizePackets(uint32_t size);
    // A pending reset carried out, if there is one.
    void TakeStatusReset();
    // The working status zeroed and DR restarted at 0.
    void ZeroStatus();
    // After an exception ended Run: no connection, a status that says so.
    void ShowStopped();

    const char* m_sourcePath;
    uint32_t m_format;
    uint32_t m_rawPacketLimit;
    CPerfTimer m_sinceReset;
    CDebugCapture m_publishedCapture;
    // Guards m_publishedCapture and m_ended, and makes a status-reset
    // request and the publishing of the status exclusive.
    mutable plat::CriticalSection m_statusLock;
    bool m_ended = false; // Run ended on an exception
    // Set by the first ApplyConfig: until then the previous configuration
    // holds no values, and a setting whose new value is 0 would compare as
    // unchanged.
    bool m_configApplied = false;
};
