#pragma once
// The last check before a transfer frame leaves the bit processor: does
// the frame belong to the stream at all?
//
// Why the Reed-Solomon check is not enough: the pseudo-random sequence's
// four interleaved columns are themselves codewords and the code is cyclic,
// so a frame read k whole bytes off the true grid (after bytes were lost or
// gained in the decoded stream, or after a false lock) is only about k / 4
// symbols per codeword away from a codeword. For k up to 64 the decoder
// "corrects" it into the true frame's contents rotated by k bytes, with a
// header made of other bytes. Such frames come from a flywheel that bridges
// the old grid or from a marker found in data; both need corrections.
//
// So a frame is taken at its word only when it is trusted: its marker
// matched where the grid expected it and no symbol needed correcting. Any
// other frame must continue its virtual channel: same spacecraft, and a
// frame counter a little ahead of the channel's last one, no further ahead
// than the frames that can have passed since (a forged counter is random in
// 2^24). A frame that cannot be judged yet (its channel has no anchor, or
// the counter jumped) is held back, one per channel, and goes out once the
// channel's next frame continues it; a held frame that nothing continues is
// rejected. Every frame must carry transfer-frame version 1 (AOS).
//
// Not thread-safe: the bit processor's thread calls everything.
#include <array>
#include <cstdint>
#include <memory>

class CFrameGuard
{
public:
    static constexpr uint32_t kVirtualChannels = 64;
    static constexpr uint8_t kAosVersion = 1;
    static constexpr uint32_t kFrameBytes = 1024;
    // Widest counter step accepted as a continuation, in frames: beyond it
    // (about half an hour of stream) a channel must confirm itself again
    // with two frames in a row.
    static constexpr uint32_t kMaxStep = 4096;

    // What the guard reads of a frame that passed the Reed-Solomon check.
    struct Frame
    {
        uint8_t version = 0;
        uint8_t spacecraft = 0;
        uint8_t virtualChannel = 0; // 0..63
        uint32_t counter = 0;       // 24 bits
        bool trusted = false;       // marker where expected and no symbol corrected
        // The frame's place on a clock that advances by at least one per
        // frame of stream: `clockFrom` is never later than the frame,
        // `clockTo` never earlier (the bit processor knows the stream
        // position only to within the decoded block that held the frame).
        uint64_t clockFrom = 0;
        uint64_t clockTo = 0;
    };

    struct Decision
    {
        // A frame held earlier on the same channel that this one confirmed:
        // it goes out first. Valid until the next Offer.
        const uint8_t* released = nullptr;
        Frame releasedFrame;
        bool pass = false; // the offered frame goes out (after the released one)
    };

    CFrameGuard();

    // Offers one frame of kFrameBytes bytes (kept when held).
    Decision Offer(const Frame& frame, const uint8_t* bytes);

    uint64_t Rejected() const { return m_rejected; }
    uint64_t Held() const { return m_held; } // frames ever held back
    bool Holding(uint8_t virtualChannel) const;

private:
    struct Anchor
    {
        bool valid = false;
        uint8_t spacecraft = 0;
        uint32_t counter = 0;
        uint64_t clock = 0;
    };
    struct HeldFrame
    {
        bool valid = false;
        Frame frame;
        std::array<uint8_t, kFrameBytes> bytes{};
    };

    static bool Continues(const Frame& frame, const Anchor& anchor);
    static Anchor AnchorOf(const Frame& frame)
    {
        return {true, frame.spacecraft, frame.counter, frame.clockFrom};
    }

    std::array<Anchor, kVirtualChannels> m_anchors{};
    // 64 KiB, so kept off the stack of whoever owns the guard.
    std::unique_ptr<std::array<HeldFrame, kVirtualChannels>> m_holding;
    uint64_t m_rejected = 0;
    uint64_t m_held = 0;
};
