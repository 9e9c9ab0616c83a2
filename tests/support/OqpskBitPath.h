#pragma once
// The bit processor's decoding chain (CBitProcessorChain, format 1) with a
// sink that keeps every output block, for tests and tools that feed it soft
// symbols straight from a demodulator or a transmitter; and a judge of the
// blocks against the data fields that were sent.
#include "EmwinBitProcessor/BitProcessorChain.h"
#include "Include/EMWINBitProcessorStatus.h"
#include "Include/EMWINDemodConfig.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testtx
{

class OqpskBitPath : private CDecodedBlockSink
{
public:
    // The frame-sync settings of the bit-processor group (its defaults when
    // none are given).
    OqpskBitPath();
    explicit OqpskBitPath(const _EMWINBitProcessorConfig& settings);
    OqpskBitPath(const OqpskBitPath&) = delete;
    OqpskBitPath& operator=(const OqpskBitPath&) = delete;

    // One packet of soft symbols (in-phase first), any length.
    void Feed(const uint8_t* soft, size_t n);
    // The same in packets of `packet` bytes.
    void FeedInPackets(const std::vector<uint8_t>& soft, size_t packet);

    // Data fields of the good frames, in order.
    const std::vector<std::vector<uint8_t>>& Blocks() const { return m_blocks; }
    const _EMWINBitProcessorStatus& Status() const { return m_status; }
    const CBitProcessorChain& Chain() const { return m_chain; }

private:
    bool Output(const uint8_t* data, uint32_t length) override;
    uint32_t SerialBytesWritten() override { return m_bytes; }

    _EMWINBitProcessorStatus m_status{};
    CBitProcessorChain m_chain;
    std::vector<std::vector<uint8_t>> m_blocks;
    uint32_t m_bytes = 0;
};

// How output blocks compare with the frames sent (`expected` holds their
// data fields back to back, `frameBytes` each): a block is matched to a
// sent frame by its content; one that matches none is data never sent.
struct FrameMatch
{
    size_t matched = 0;         // blocks equal to a sent data field
    size_t foreign = 0;         // blocks equal to none
    size_t firstFrame = 0;      // index of the first frame matched (when any)
    bool inOrder = true;        // matched frames strictly increasing
    std::vector<size_t> frames; // the index matched by each matched block
};
FrameMatch MatchFrames(const std::vector<std::vector<uint8_t>>& blocks,
                       const std::vector<uint8_t>& expected, size_t frameBytes);

} // namespace testtx
