#include "EmwinBitProcessor/FrameGuard.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr uint32_t kCounterMask = 0xFFFFFF; // the 24-bit virtual channel frame counter
} // namespace

CFrameGuard::CFrameGuard() : m_holding(std::make_unique<std::array<HeldFrame, kVirtualChannels>>())
{
}

bool CFrameGuard::Holding(uint8_t virtualChannel) const
{
    return virtualChannel < kVirtualChannels && (*m_holding)[virtualChannel].valid;
}

bool CFrameGuard::Continues(const Frame& frame, const Anchor& anchor)
{
    if (!anchor.valid || frame.spacecraft != anchor.spacecraft)
        return false;
    const uint32_t step = (frame.counter - anchor.counter) & kCounterMask;
    // Frames of stream since the anchor, and one more for a counter that
    // runs ahead of the clock's rounding.
    const uint64_t elapsed = frame.clockTo > anchor.clock ? frame.clockTo - anchor.clock : 0;
    const uint64_t widest = std::min<uint64_t>(elapsed + 1, kMaxStep);
    return step >= 1 && step <= widest;
}

CFrameGuard::Decision CFrameGuard::Offer(const Frame& frame, const uint8_t* bytes)
{
    Decision d;
    if (frame.version != kAosVersion || frame.virtualChannel >= kVirtualChannels ||
        bytes == nullptr)
    {
        ++m_rejected;
        return d;
    }
    Anchor& anchor = m_anchors[frame.virtualChannel];
    HeldFrame& held = (*m_holding)[frame.virtualChannel];

    const bool confirmsHeld = held.valid && Continues(frame, AnchorOf(held.frame));
    const bool continuesAnchor = Continues(frame, anchor);
    if (held.valid)
    {
        if (confirmsHeld)
        {
            d.released = held.bytes.data();
            d.releasedFrame = held.frame;
            anchor = AnchorOf(held.frame);
        }
        else if (frame.trusted || continuesAnchor)
        {
            // The channel went on without it: the held frame was not the
            // stream's.
            ++m_rejected;
        }
        else
        {
            // Neither confirms the other; the newer one waits instead.
            ++m_rejected;
            held.frame = frame;
            std::memcpy(held.bytes.data(), bytes, kFrameBytes);
            ++m_held;
            return d;
        }
        held.valid = false;
    }
    if (frame.trusted || continuesAnchor || confirmsHeld)
    {
        anchor = AnchorOf(frame);
        d.pass = true;
        return d;
    }
    held.valid = true;
    held.frame = frame;
    std::memcpy(held.bytes.data(), bytes, kFrameBytes);
    ++m_held;
    return d;
}
