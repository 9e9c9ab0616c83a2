#pragma once
// Frame synchroniser for the Viterbi-decoded byte stream of the OQPSK
// format: finds the CCSDS attached sync marker 0x1ACFFC1D (CCSDS 131.0-B) at
// any bit position, normal or complemented, confirms it over following
// frames, tracks it frame by frame, bridges missed markers and cuts the
// stream into frames that begin with the marker, realigned to bytes and
// complemented back.
//
// The state and every counter live in the caller's _EMWINFrameSyncStatus, so
// status readers see them and zeroing the status restarts the search.
// Lengths are bytes unless named bits.
#include "Include/EMWINBitProcessorStatus.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The states as stored in _EMWINFrameSyncStatus::SyncState.
enum class FrameSyncState : uint32_t
{
    NotStarted = 0,
    Search = 1,
    Verify = 2,
    Flywheel = 3,
    Locked = 4,
};
inline constexpr const char* kFrameSyncStateNames[] = {"not started", "search", "verify",
                                                       "flywheel", "locked"};
static_assert(std::size(kFrameSyncStateNames) == static_cast<size_t>(FrameSyncState::Locked) + 1);

class CFrameSync
{
public:
    // Largest bit-error threshold honoured: at 16 or more every position is
    // both a normal and an inverted match (32-bit marker), so a search would
    // lock onto anything.
    static constexpr uint8_t kMaxThreshold = 15;
    // Shortest frame whose marker check can read its 8-byte window and the
    // byte that realignment needs.
    static constexpr uint16_t kMinFrameLength = 9;

    // `status` is borrowed and must outlive the object (null: a private
    // block). Thresholds are bits allowed to differ from the marker; check
    // frames the further markers confirmed before locking; flywheel frames
    // the missed markers bridged before a new search.
    CFrameSync(_EMWINFrameSyncStatus* status, uint32_t marker, uint16_t frameLength,
               uint8_t searchThreshold, uint8_t checkThreshold, uint8_t checkFrames,
               uint8_t flywheelFrames);

    // The state read back from the status block; a value a caller wrote
    // outside the known states is taken as not started.
    FrameSyncState State() const;

    // One decoded block, dispatched by the state: a fresh search in the
    // block alone when not started; in search, the previous block's last
    // eight bytes and this block; otherwise appended and verified or
    // tracked. Keeps the last eight bytes of the stream for the next call.
    void ProcessBlock(const uint8_t* data, size_t length);

    // Looks for a new sync in `data`; true when a candidate was found and
    // its verification returned 1.
    bool Search(const uint8_t* data, size_t length);
    // 1 checks so far passed (or locked), 0 not enough bytes, -1 the last
    // check failed.
    int8_t Verify();
    // 1 the last frame position gave a frame, -1 synchronisation lost, 0 not
    // enough bytes.
    int8_t Track();
    // Appends the realigned frame at the front of the input to the output
    // (nothing when the input holds less than a frame).
    void EmitFrame();

    void AppendInput(const uint8_t* data, size_t length);
    size_t InputLength() const { return m_input.size() - m_inputHead; }

    // Finished frames waiting, and taking the oldest into `out` (at least
    // one frame length); false when none waits or `out` is too small.
    size_t FramesWaiting() const;
    bool TakeFrame(uint8_t* out, size_t outLength);

    uint16_t FrameLength() const { return m_frameLength; }
    uint8_t SearchThreshold() const { return m_searchThreshold; }
    uint8_t CheckThreshold() const { return m_checkThreshold; }
    const std::array<uint8_t, 8>& LastBytes() const { return m_lastBytes; }

private:
    struct Candidate
    {
        bool found = false;
        bool inverted = false;
        unsigned shift = 0;  // bits below the window's most significant bit
        unsigned errors = 0; // e(k), against the marker itself
    };

    unsigned MarkerErrors(uint64_t window, unsigned shift) const;
    // Tests the marker at the front of the input at BitShift against the
    // check threshold and records an accepted sync; false when it missed.
    bool CheckFront();
    void Accept(uint64_t window, unsigned shift, unsigned errors, bool inverted,
                bool countInverted);
    size_t CheckBytes() const;
    // A missed marker that ends the synchronisation: back to search, counted
    // as a loss; returns -1.
    int8_t LoseSync();
    // The alignment as stored; only its low three bits are a bit position,
    // whatever a caller wrote into the status.
    unsigned BitShift() const { return m_status->BitShift & 7u; }
    const uint8_t* Input() const { return m_input.data() + m_inputHead; }
    void DropInput(size_t n);
    void CompactInput();

    std::vector<uint8_t> m_input; // decoded bytes from the current sync position
    size_t m_inputHead = 0;
    std::vector<uint8_t> m_output; // finished frames, frame length each
    size_t m_outputHead = 0;
    std::array<uint8_t, 8> m_lastBytes{};
    std::vector<uint8_t> m_searchScratch;
    uint16_t m_frameLength;
    uint64_t m_marker; // upper 32 bits
    uint8_t m_searchThreshold;
    uint8_t m_checkThreshold;
    uint8_t m_checkFrames;
    uint8_t m_flywheelFrames;
    // Markers are checked at the expected bit position only (no slip
    // window); complemented markers are accepted.
    static constexpr bool kInvertedAllowed = true;
    _EMWINFrameSyncStatus m_ownStatus{};
    _EMWINFrameSyncStatus* m_status;
};
