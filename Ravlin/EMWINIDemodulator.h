#pragma once
// The FSK demodulator thread: a data-source client whose buffers of 16-bit
// I/Q pairs go through the FSK sample chain (CFskSampleProcessor). Soft
// symbols leave in packets: to the bit processor only while the chain's
// acquisition monitor and timing loop say so, to the raw symbol output
// (DemodTCPThread) always; the bit dump "BitDump.wav" takes the bit
// processor's packets as 16-bit samples at 9600 Hz.
//
// Packets: the effective packet size is PacketSize, or 1024 when that is 0
// or above 1048576. Symbol packets of that size go to the bit processor,
// raw packets of that size or 1400 bytes, whichever is smaller, to the raw
// output. A packet partly filled when the gate closes keeps its bytes and
// is completed when it opens again. When a new PacketSize leaves a packet
// holding as many bytes as the new size or more, those bytes are handed on
// as they are before the buffer shrinks, so nothing is lost or overrun.
//
// Threads. The demodulator thread runs Run, ApplyConfig, ProcessBuffer and
// the symbol outputs; the caller's thread (CEMWINDemod) calls SetConfig,
// GetStatus, GetDebugStatus and ClearStatus. The status lock guards the
// published capture, the bit processor pointer as the caller's thread sees
// it, and the status-reset request. The working status belongs to the
// demodulator thread alone: ClearStatus zeroes the shared status at once
// and leaves a request that the thread takes before it next fills or
// publishes its status.
//
// Failure: an exception anywhere in Run ends the thread after logging; the
// data-source connection is closed and the published status then reads as
// that of a demodulator that does not run (DefaultDemodStatus), which a
// later ClearStatus leaves as it is.
#include "EmwinBitProcessor/EmwinBitProcessor.h"
#include "Include/DataSourceClient.h"
#include "Include/EMWINBitProcessorStatus.h"
#include "Ravlin/DebugCapture.h"
#include "Ravlin/DemodTCPThread.h"
#include "Ravlin/FskSampleProcessor.h"
#include "Ravlin/WaveFile.h"
#include "platform/sync.h"
#include "source/PerfTimer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CEMWINIDemodulator : public CDataSourceClient
{
public:
    static constexpr const char* kSourcePath = "C:\\Projects\\EMWIN\\Ravlin\\EMWINIDemodulator";
    static constexpr uint32_t kDefaultPacketSize = 1024;
    static constexpr uint32_t kMaxPacketSize = 1048576;
    static constexpr uint32_t kMaxRawPacket = 1400;
    static constexpr const char* kBitDumpName = "BitDump.wav";
    static constexpr uint32_t kBitDumpRate = 9600;

    // The thread is created suspended; the shared configuration and status
    // are zero until SetConfig and the first published status.
    CEMWINIDemodulator();
    // Stops the thread, then deletes the bit processor and the raw output.
    ~CEMWINIDemodulator() override;

    uint32_t Run() override;
    // One received buffer through the chain, then the status and the
    // capture snapshot.
    void ProcessBuffer() override;
    // Takes a pending status reset, then publishes.
    void PublishStatus() override;
    // Takes the shared configuration and applies what changed (everything
    // when force is set or nothing was applied yet; the lock window and
    // threshold only on change). True when the mixer tuning, the tone
    // frequencies, the AGC rate or the carrier decimation ratio was applied.
    bool ApplyConfig(bool force) override;
    std::string GetDataSourceHostName() override { return ConfiguredHostName(); }
    uint32_t GetTCPPortNumber() override { return ConfiguredPort(); }
    uint32_t GetDAQRate() override { return m_config.Get().FskDemod.FESampleRate; }
    uint32_t GetChannelCnt() override { return ConfiguredChannelCount(); }

    // Caller's thread: the last complete capture; the caller owns the
    // record's buffers.
    void GetDebugStatus(_WaveformDebugStatus* status);
    // Caller's thread: the bit processor's counters are zeroed at once (it
    // is sent an empty packet), the shared status too, the working status
    // and the since-reset time (DR) on the demodulator thread before it
    // next fills or publishes its status.
    void ClearStatus();

    // Creates the bit processor from the configuration's Bit Processor
    // group when there is none and its Format is FSK; a failure is logged
    // and demodulation goes on without one. Returns false (nobody reads it).
    bool StartBitProcessor();
    bool DeleteBitProcessor();

    // One soft byte into the symbol packet; true when this byte completed a
    // packet that went to the bit processor.
    bool OutputSymbol(uint8_t softByte);
    // One soft byte into the raw packet; always false.
    bool OutputRawSymbol(uint8_t softByte);
    // Passes the enable flag and the port to the raw output when the flag
    // changed from `previous` or force is set.
    bool UpdateRawOutputControl(const _EMWINDemodConfig& previous, bool force);

    // PacketSize as the packets use it.
    static uint32_t EffectivePacketSize(uint32_t packetSize)
    {
        return packetSize == 0 || packetSize > kMaxPacketSize ? kDefaultPacketSize : packetSize;
    }

    // For tests. The chain and the fill counts only while the thread does
    // not run; the outputs from any thread (they live until the destructor).
    const CFskSampleProcessor& Chain() const { return m_chain; }
    uint32_t SymbolFill() const { return m_symbolFill; }
    uint32_t RawFill() const { return m_rawFill; }
    EmwinBitProcessor* BitProcessor() const
    {
        plat::CriticalSectionLock hold(m_statusLock);
        return m_pBitProcessor.get();
    }
    DemodTCPThread* RawOutput() const
    {
        plat::CriticalSectionLock hold(m_statusLock);
        return m_pRawOutput.get();
    }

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

    void UpdateStatus();
    void SnapshotDebugCapture();
    void ApplyBitDump(bool all, const _EMWINDemodConfig& previous);
    // Sizes both packets for a new effective size, handing on first what a
    // smaller buffer could not hold.
    void SizePackets(uint32_t size);
    // The first `length` bytes of the symbol packet to the bit dump and the
    // bit processor; true when a bit processor took them.
    bool HandOnSymbols(uint32_t length);
    void SendRawPacket();
    void ZeroWorkingStatus();
    // True when a reset was pending (and is now done).
    bool TakeClearRequest();
    // After an exception ended Run: no connection, a status that says so.
    void ShowStopped();

    CPerfTimer m_sinceReset;
    CDebugCapture m_publishedCapture{CDebugCapture::kChannels, CDebugCapture::kSamples};
    mutable plat::CriticalSection m_statusLock;
    bool m_clearRequested = false; // guarded by m_statusLock
    bool m_ended = false;          // Run ended on an exception; guarded by m_statusLock
    CWaveFile m_bitDump;
    CFskSampleProcessor m_chain; // holds the working capture
    CSink m_symbolSink{*this, &CEMWINIDemodulator::OutputSymbol};
    CSink m_rawSink{*this, &CEMWINIDemodulator::OutputRawSymbol};
    // The bit processor's record outlives it.
    _EMWINBitProcessorStruct m_bitProcessorRecord{};
    // Written on the demodulator thread under m_statusLock, read by
    // ClearStatus under it.
    std::unique_ptr<EmwinBitProcessor> m_pBitProcessor;
    bool m_configApplied = false;
    uint32_t m_packetSize = 0; // effective size the packets were sized for
    std::vector<uint8_t> m_symbolPacket;
    uint32_t m_symbolFill = 0;
    std::unique_ptr<DemodTCPThread> m_pRawOutput; // set under m_statusLock
    std::vector<uint8_t> m_rawPacket;             // min(packet size, kMaxRawPacket) bytes
    uint32_t m_rawFill = 0;
};
