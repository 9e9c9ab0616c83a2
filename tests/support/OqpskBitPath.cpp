#include "tests/support/OqpskBitPath.h"

#include "EmwinBitProcessor/CcsdsFrame.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace testtx
{

OqpskBitPath::OqpskBitPath(const Settings& s)
    : m_sync(&m_status, ccsds::kSyncMarker, ccsds::kFrameBytes, s.searchThreshold,
             s.checkLockThreshold, s.checkFrames, s.flywheelFrames)
{
}

void OqpskBitPath::Feed(const uint8_t* soft, size_t n)
{
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t count = 0;
    m_channel.DecodeBuffer(soft, static_cast<uint32_t>(n), bytes, count);
    if (count != 0)
    {
        m_sync.ProcessBlock(bytes.get(), count);
    }
    uint8_t frame[ccsds::kFrameBytes];
    while (m_sync.TakeFrame(frame, sizeof frame))
    {
        ++m_syncedFrames;
        Frame(frame);
    }
    const uint32_t total = m_channel.DecodedBitsTotal();
    if (total - m_goodFrameMark > kSlipBits)
    {
        if (total > m_goodFrameMark)
        {
            m_channel.SlipBit();
        }
        m_goodFrameMark = total;
    }
}

void OqpskBitPath::Frame(const uint8_t* bytes)
{
    CCcsdsFrame frame(bytes);
    frame.Derandomize();
    if (!frame.CheckReedSolomon())
    {
        m_correctedSymbols += frame.GetCorrectedCount();
        if (frame.GetCorrectedCount() != 0)
        {
            ++m_correctedFrames;
        }
        if (frame.GetUncorrectableCount() != 0)
        {
            ++m_uncorrectableFrames;
            return;
        }
    }
    m_goodFrameMark = m_channel.DecodedBitsTotal();
    if (frame.GetVirtualChannelId() == ccsds::kFillVirtualChannel)
    {
        return;
    }
    const uint32_t n = frame.GetDataBits() / 8;
    const uint8_t* data = frame.GetData() + ccsds::kDataFieldOffset;
    m_blocks.emplace_back(data, data + n);
}

FrameMatch MatchFrames(const std::vector<std::vector<uint8_t>>& blocks,
                       const std::vector<uint8_t>& expected, size_t frameBytes)
{
    std::map<std::string, size_t> index;
    for (size_t f = 0; frameBytes != 0 && (f + 1) * frameBytes <= expected.size(); ++f)
    {
        index.emplace(std::string(expected.begin() + static_cast<long>(f * frameBytes),
                                  expected.begin() + static_cast<long>((f + 1) * frameBytes)),
                      f);
    }
    FrameMatch m;
    bool any = false;
    size_t last = 0;
    for (const auto& b : blocks)
    {
        const auto it = index.find(std::string(b.begin(), b.end()));
        if (it == index.end())
        {
            ++m.foreign;
            continue;
        }
        if (!any)
        {
            m.firstFrame = it->second;
        }
        else if (it->second <= last)
        {
            m.inOrder = false;
        }
        any = true;
        last = it->second;
        ++m.matched;
    }
    return m;
}

} // namespace testtx
