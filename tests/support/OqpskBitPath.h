#pragma once
// The OQPSK bit processor's decoding path without its thread and outputs,
// for tests and tools that feed it soft symbols directly: Viterbi channel,
// frame synchroniser, de-randomiser and Reed-Solomon check on the landed
// blocks, in the order the bit processor runs them, with its slip rule (no
// good frame for more than 81920 decoded bits forces one bit slip, which
// resolves a quarter-turn carrier ambiguity). Every good frame's data
// field is one output block; uncorrectable and fill frames give none.
#include "EmwinBitProcessor/FrameSync.h"
#include "EmwinBitProcessor/ViterbiChannel.h"
#include "Include/EMWINBitProcessorStatus.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testtx
{

class OqpskBitPath
{
public:
    // Frame-sync thresholds as the bit processor's settings hold them.
    struct Settings
    {
        uint8_t searchThreshold = 0;
        uint8_t checkLockThreshold = 6;
        uint8_t checkFrames = 0;
        uint8_t flywheelFrames = 4;
    };
    static constexpr uint32_t kSlipBits = 0x14000;

    OqpskBitPath() : OqpskBitPath(Settings{}) {}
    explicit OqpskBitPath(const Settings& settings);

    // One packet of soft symbols (in-phase first), any length.
    void Feed(const uint8_t* soft, size_t n);

    // Data fields of the good frames, in order.
    const std::vector<std::vector<uint8_t>>& Blocks() const { return m_blocks; }
    uint32_t SyncedFrames() const { return m_syncedFrames; }
    uint32_t CorrectedSymbols() const { return m_correctedSymbols; }
    uint32_t CorrectedFrames() const { return m_correctedFrames; }
    uint32_t UncorrectableFrames() const { return m_uncorrectableFrames; }
    uint32_t Slips() const { return m_channel.Slips(); }
    const CViterbiChannel& Channel() const { return m_channel; }
    const CFrameSync& FrameSync() const { return m_sync; }

private:
    void Frame(const uint8_t* frame);

    _EMWINFrameSyncStatus m_status{};
    CViterbiChannel m_channel;
    CFrameSync m_sync;
    uint32_t m_goodFrameMark = 0;
    std::vector<std::vector<uint8_t>> m_blocks;
    uint32_t m_syncedFrames = 0;
    uint32_t m_correctedSymbols = 0;
    uint32_t m_correctedFrames = 0;
    uint32_t m_uncorrectableFrames = 0;
};

// How a receiver's output blocks compare with the frames sent: each block
// is matched to a sent frame by its content; a block that matches none is
// data that was never sent.
struct FrameMatch
{
    size_t matched = 0;    // blocks equal to a sent data field
    size_t foreign = 0;    // blocks equal to none
    size_t firstFrame = 0; // index of the first frame matched (when any)
    bool inOrder = true;   // matched frames strictly increasing
};
FrameMatch MatchFrames(const std::vector<std::vector<uint8_t>>& blocks,
                       const std::vector<uint8_t>& expected, size_t frameBytes);

} // namespace testtx
