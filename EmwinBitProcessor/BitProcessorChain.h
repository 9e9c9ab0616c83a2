#pragma once
// The decoding work of the bit processor, without its thread: one received
// block of soft symbols in, the blocks of the decoded data stream out to a
// sink, the counters into a status block.
//
//   format 0 (FSK):   descrambler -> start/stop deframer -> characters
//   format 1 (OQPSK): Viterbi channel -> frame sync -> de-randomiser ->
//                     Reed-Solomon -> frame guard -> data fields
//
// Format 1 output blocks are the valid data bytes of one good frame each;
// every whole frame the synchroniser has is taken after each block, in
// order, so a block of any size loses nothing and the output does not
// depend on how the stream is cut. A frame with an uncorrectable codeword
// is counted and dropped; so is one the guard (FrameGuard.h) finds not to
// belong to the stream. Frames of virtual channel 63 (fill) are counted,
// never output. Format 0 output blocks are the characters completed within
// one received block.
//
// The status block is borrowed (the thread's working copy) and written
// here without a lock. Not thread-safe: one thread calls everything.
#include "EmwinBitProcessor/CcsdsFrame.h"
#include "EmwinBitProcessor/Descrambler.h"
#include "EmwinBitProcessor/FrameGuard.h"
#include "EmwinBitProcessor/FrameSync.h"
#include "EmwinBitProcessor/ViterbiChannel.h"
#include "Include/EMWINBitProcessorStatus.h"

#include <array>
#include <cstdint>
#include <vector>

// Where the decoded data stream goes.
class CDecodedBlockSink
{
public:
    virtual ~CDecodedBlockSink() = default;
    // One output block; an empty one (a frame without valid data) carries
    // nothing and need not be passed on. False when nothing may be output
    // any more (the processor is stopping): the status is then left alone.
    virtual bool Output(const uint8_t* data, uint32_t length) = 0;
    // Bytes the serial output has written so far (0 without one).
    virtual uint32_t SerialBytesWritten() = 0;
};

class CBitProcessorChain
{
public:
    static constexpr uint32_t kFsk = 0;
    static constexpr uint32_t kOqpsk = 1;
    static constexpr uint32_t kSyncMarker = 0x1ACFFC1D;
    static constexpr uint16_t kFrameLength = 1024;
    // Decoded bits without a good frame after which the Viterbi channel is
    // slipped by one symbol (ten frames' worth).
    static constexpr uint32_t kSlipAfterBits = 0x14000;
    // Viterbi loss-of-synchronisation window and threshold, code symbols.
    static constexpr uint32_t kMonitorWindow = 20000;
    static constexpr uint32_t kMonitorThreshold = 6000;

    // `format` 0 or 1; any other number makes Process do nothing. The
    // synchroniser's thresholds come from `settings`; `status` must outlive
    // the chain (its FrameSync block holds the synchroniser's state).
    CBitProcessorChain(uint32_t format, const _EMWINBitProcessorConfig& settings,
                       _EMWINBitProcessorStatus* status);

    // One received block of soft bytes (one per symbol; see ViterbiChannel.h
    // and Descrambler.h for the conventions of each format). True when the
    // status block changed.
    bool Process(const uint8_t* soft, uint32_t length, CDecodedBlockSink& sink);

    // A status reset: the block is zeroed (the synchroniser searches
    // afresh) and the Viterbi statistics restart from the current totals.
    // The guard and the slip mark keep their state: a reset of the counters
    // changes nothing in what is output.
    void ResetStatus();

    uint32_t Format() const { return m_format; }
    const CViterbiChannel& Channel() const { return m_channel; }
    const CFrameGuard& Guard() const { return m_guard; }

private:
    bool ProcessFsk(const uint8_t* soft, uint32_t length, CDecodedBlockSink& sink);
    bool ProcessOqpsk(const uint8_t* soft, uint32_t length, CDecodedBlockSink& sink);
    // Reed-Solomon, counters, guard and output of one synchronised frame.
    void HandleFrame(const uint8_t* synced, uint64_t clockFrom, uint64_t clockTo,
                     CDecodedBlockSink& sink);
    // A frame the guard let through: virtual channel counters, then output.
    void PassFrame(const CFrameGuard::Frame& frame, const CCcsdsFrame& bytes,
                   CDecodedBlockSink& sink);
    void RefreshViterbiStatus();
    void ApplySlipRule();

    uint32_t m_format;
    _EMWINBitProcessorStatus* m_status;
    CViterbiChannel m_channel;
    CDescrambler m_descrambler;
    CAsyncDeframer m_deframer{1};
    CFrameSync m_sync;
    CFrameGuard m_guard;
    uint8_t m_checkThreshold;
    // Decoded-bits total (not the status value) at the last good frame.
    uint32_t m_goodFrameMark = 0;
    // Frame clock of the guard: frames taken plus stream bits / 8192.
    uint64_t m_framesTaken = 0;
    uint64_t m_streamBits = 0;
    std::array<uint8_t, kFrameLength> m_frame{};
    std::vector<uint8_t> m_characters;
};
