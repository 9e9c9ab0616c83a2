/*
 * Runs soft symbols through the decoding chain and judges what comes out. Feed passes this object
 * to the chain as the sink, Output stores the blocks, and MatchFrames looks them up by content
 * among the data fields sent.
 */
#include "tests/support/OqpskBitPath.h"

#include <algorithm>
#include <map>
#include <string>

namespace testtx
{

namespace
{

_EMWINBitProcessorConfig DefaultSettings()
{
    _EMWINBitProcessorConfig c{};
    c.Format = CBitProcessorChain::kOqpsk;
    c.SearchThreshold = 0;
    c.CheckLockThreshold = 6;
    c.CheckFrames = 0;
    c.FlyWheelFrames = 4;
    return c;
}

} // namespace

OqpskBitPath::OqpskBitPath() : OqpskBitPath(DefaultSettings()) {}

OqpskBitPath::OqpskBitPath(const _EMWINBitProcessorConfig& settings)
    : m_chain(CBitProcessorChain::kOqpsk, settings, &m_status)
{
}

void OqpskBitPath::Feed(const uint8_t* soft, size_t n)
{
    m_chain.Process(soft, static_cast<uint32_t>(n), *this);
}

void OqpskBitPath::FeedInPackets(const std::vector<uint8_t>& soft, size_t packet)
{
    // packet must not be 0, or the loop would not advance.
    for (size_t at = 0; at < soft.size(); at += packet)
    {
        Feed(soft.data() + at, std::min(packet, soft.size() - at));
    }
}

bool OqpskBitPath::Output(const uint8_t* data, uint32_t length)
{
    m_blocks.emplace_back(data, data + length);
    m_bytes += length;
    return true;
}

FrameMatch MatchFrames(const std::vector<std::vector<uint8_t>>& blocks,
                       const std::vector<uint8_t>& expected, size_t frameBytes)
{
    std::map<std::string, size_t> index;
    // The zero check keeps the loop finite; a partial frame at the end is left out.
    for (size_t f = 0; frameBytes != 0 && (f + 1) * frameBytes <= expected.size(); ++f)
    {
        const auto from = expected.begin() + static_cast<std::ptrdiff_t>(f * frameBytes);
        // emplace keeps the first index of equal frames: if frames 0 and 1 are identical, both
        // blocks match 0 and inOrder turns false.
        index.emplace(std::string(from, from + static_cast<std::ptrdiff_t>(frameBytes)), f);
    }
    FrameMatch m;
    for (const auto& b : blocks)
    {
        const auto it = index.find(std::string(b.begin(), b.end()));
        if (it == index.end())
        {
            ++m.foreign;
            continue;
        }
        if (m.frames.empty())
        {
            m.firstFrame = it->second;
        }
        else if (it->second <= m.frames.back())
        {
            m.inOrder = false;
        }
        m.frames.push_back(it->second);
        ++m.matched;
    }
    return m;
}

} // namespace testtx
