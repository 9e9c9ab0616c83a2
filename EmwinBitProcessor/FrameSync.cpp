/*
 * Finds a 32-bit marker in a byte stream, at any bit position and in either polarity, and cuts the
 * stream into byte-aligned frames of fixed length. ProcessBlock picks the step from the state:
 * search for a candidate, verification by markers one frame apart, then tracking, which can bridge
 * misses. Blocks may be cut anywhere, because incomplete frames wait in the input buffer and the
 * search keeps the stream's last bytes. Finished frames queue in the output buffer until
 * TakeFrame; a new search candidate empties that queue, so they must be taken after each block.
 */
#include "EmwinBitProcessor/FrameSync.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace
{

constexpr unsigned kMarkerBits = 32;
constexpr uint64_t kMarkerMask = 0xFFFFFFFFull << 32; // the compared bits of a window
constexpr unsigned kWindowBytes = 8;
constexpr unsigned kWindowStep = 4; // bytes between search windows
constexpr unsigned kMaxShift = 32;  // bits; shift 32 is the next window's 0

uint64_t Window(const uint8_t* p)
{
    uint64_t w = 0;
    for (unsigned i = 0; i < kWindowBytes; ++i)
        w = (w << 8) | p[i];
    return w;
}

} // namespace

// The status block is working state as well as a report: SyncState, VerifyCount, FlywheelCount and
// Inverted are read back from it, so clearing it from outside changes how the next block is
// handled. The marker sits in the upper half of 64 bits to line up with a shifted window.
CFrameSync::CFrameSync(_EMWINFrameSyncStatus* status, uint32_t marker, uint16_t frameLength,
                       uint8_t searchThreshold, uint8_t checkThreshold, uint8_t checkFrames,
                       uint8_t flywheelFrames)
    : m_frameLength(std::max(frameLength, kMinFrameLength)), m_marker(uint64_t{marker} << 32),
      m_searchThreshold(std::min(searchThreshold, kMaxThreshold)),
      m_checkThreshold(std::min(checkThreshold, kMaxThreshold)), m_checkFrames(checkFrames),
      m_flywheelFrames(flywheelFrames), m_status(status ? status : &m_ownStatus)
{
}

FrameSyncState CFrameSync::State() const
{
    const uint32_t s = m_status->SyncState;
    return s <= static_cast<uint32_t>(FrameSyncState::Locked) ? static_cast<FrameSyncState>(s)
                                                              : FrameSyncState::NotStarted;
}

// Counts differing bits among the 32 that start `shift` bits into the window. 0 is a perfect match
// and 32 a perfect inverted one, so one count judges both polarities.
unsigned CFrameSync::MarkerErrors(uint64_t window, unsigned shift) const
{
    return static_cast<unsigned>(std::popcount(((window << shift) ^ m_marker) & kMarkerMask));
}

void CFrameSync::Accept(uint64_t window, unsigned shift, unsigned errors, bool inverted,
                        bool countInverted)
{
    const uint32_t bits = static_cast<uint32_t>((window << shift) >> 32);
    _EMWINFrameSyncStatus& st = *m_status;
    st.SyncWord = inverted ? ~bits : bits;
    // An inverted marker that differs in 31 of 32 bits has 32 - 31 = 1 real error.
    st.BitErrors = static_cast<uint8_t>(inverted ? kMarkerBits - errors : errors);
    st.Inverted = inverted ? 1 : 0;
    if (inverted && countInverted)
        ++st.InvertedSyncs;
    if (st.BitErrors != 0)
        ++st.ErroredSyncs;
}

// Looks only at the known bit position. Window reads eight bytes without a length check, so
// callers first wait for CheckBytes(). A miss leaves Inverted as it was, and a bridged frame
// therefore takes the polarity of the last match.
bool CFrameSync::CheckFront()
{
    const uint64_t w = Window(Input());
    const unsigned shift = BitShift();
    const unsigned e = MarkerErrors(w, shift);
    const bool normal = e <= m_checkThreshold;
    const bool inverted = !normal && kInvertedAllowed && e >= kMarkerBits - m_checkThreshold;
    if (!normal && !inverted)
        return false;
    Accept(w, shift, e, inverted, true);
    return true;
}

size_t CFrameSync::CheckBytes() const
{
    // Realigning a frame that starts inside a byte reads one byte beyond it.
    return size_t{m_frameLength} + (BitShift() != 0 ? 1 : 0);
}

// Moves only the head, so a loop can drop frame after frame and let CompactInput shift the
// remainder once.
void CFrameSync::DropInput(size_t n)
{
    m_inputHead += std::min(n, InputLength());
}

void CFrameSync::CompactInput()
{
    if (m_inputHead == 0)
        return;
    m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(m_inputHead));
    m_inputHead = 0;
}

void CFrameSync::AppendInput(const uint8_t* data, size_t length)
{
    if (data == nullptr || length == 0)
        return;
    CompactInput();
    m_input.insert(m_input.end(), data, data + length);
}

// True when Verify locked or the last whole frame it checked matched. A candidate without a whole
// frame yet makes Verify return 0 and the search goes on; unless a later candidate replaces it, it
// stays in m_input, in state Verify, for the next block.
bool CFrameSync::Search(const uint8_t* data, size_t length)
{
    _EMWINFrameSyncStatus& st = *m_status;
    st.SyncState = static_cast<uint32_t>(FrameSyncState::Search);
    st.VerifyCount = 0;
    st.FlywheelCount = 0;
    if (data == nullptr)
        return false;

    const unsigned T = m_searchThreshold;
    for (size_t o = 0; o + kWindowBytes <= length; o += kWindowStep)
    {
        const uint64_t w = Window(data + o);
        Candidate c;
        if (T == 0)
        {
            for (unsigned k = 0; k <= kMaxShift; ++k)
            {
                const unsigned e = MarkerErrors(w, k);
                if (e == 0 || (kInvertedAllowed && e == kMarkerBits))
                {
                    c = {true, e != 0, k, e};
                    break;
                }
            }
            if (c.found && c.inverted)
                ++st.InvertedSyncs;
        }
        else
        {
            // Every shift is examined; the last one taken wins, but once an
            // inverted candidate was taken a normal one no longer replaces it.
            bool invertedTaken = false;
            for (unsigned k = 0; k <= kMaxShift; ++k)
            {
                const unsigned e = MarkerErrors(w, k);
                if (e <= T && !invertedTaken)
                    c = {true, false, k, e};
                else if (kInvertedAllowed && e >= kMarkerBits - T)
                {
                    c = {true, true, k, e};
                    invertedTaken = true;
                    ++st.InvertedSyncs;
                }
            }
        }
        if (!c.found)
            continue;

        // Inverted candidates were already counted above, so Accept must not count this one again.
        Accept(w, c.shift, c.errors, c.inverted, false);
        // A marker 13 bits into the window at o = 8 starts in byte 8 + 13 / 8 = 9, with a bit
        // shift of 5.
        const size_t s = o + c.shift / 8;
        st.SyncState = static_cast<uint32_t>(FrameSyncState::Verify);
        st.BitShift = static_cast<uint8_t>(c.shift % 8);
        st.ByteOffset = static_cast<uint16_t>(s % m_frameLength);
        st.VerifyCount = 0;
        st.FlywheelCount = 0;
        m_input.assign(data + s, data + length);
        m_inputHead = 0;
        m_output.clear();
        m_outputHead = 0;
        if (Verify() == 1)
            return true;
    }
    return false;
}

// Returns 1 when locked or when the last frame checked matched, 0 when no whole frame was there,
// -1 when the last one missed. The candidate's own marker counts too: with m_checkFrames = 2 the
// third match locks, and its frame is the first one emitted.
int8_t CFrameSync::Verify()
{
    _EMWINFrameSyncStatus& st = *m_status;
    if (m_checkFrames == 0)
    {
        // Nothing is consumed here, so Track checks and emits the candidate's own frame.
        st.SyncState = static_cast<uint32_t>(FrameSyncState::Locked);
        return 1;
    }
    st.SyncState = static_cast<uint32_t>(FrameSyncState::Verify);
    st.FlywheelCount = 0;
    const size_t need = CheckBytes();
    int8_t result = 0;
    while (InputLength() >= need)
    {
        if (CheckFront())
        {
            st.SyncState = static_cast<uint32_t>(FrameSyncState::Verify);
            if (st.VerifyCount >= m_checkFrames)
            {
                if (st.VerifyCount < UINT8_MAX)
                    ++st.VerifyCount;
                EmitFrame();
                DropInput(m_frameLength);
                st.SyncState = static_cast<uint32_t>(FrameSyncState::Locked);
                CompactInput();
                return 1;
            }
            ++st.VerifyCount;
            result = 1;
        }
        else
        {
            // A miss does not end the loop: the next whole frame is checked on the same grid, and
            // the last one decides the state and the result.
            result = LoseSync();
        }
        DropInput(m_frameLength);
    }
    CompactInput();
    return result;
}

int8_t CFrameSync::LoseSync()
{
    m_status->SyncState = static_cast<uint32_t>(FrameSyncState::Search);
    ++m_status->LostSyncCount;
    return -1;
}

int8_t CFrameSync::Track()
{
    _EMWINFrameSyncStatus& st = *m_status;
    const size_t need = CheckBytes();
    int8_t result = 0;
    while (InputLength() >= need)
    {
        st.SyncState = static_cast<uint32_t>(FrameSyncState::Locked);
        if (CheckFront())
        {
            st.FlywheelCount = 0;
            EmitFrame();
            result = 1;
        }
        else if (m_flywheelFrames == 0)
        {
            result = LoseSync();
        }
        else
        {
            st.SyncState = static_cast<uint32_t>(FrameSyncState::Flywheel);
            // Held at 255 rather than wrapping: a wrap would start bridging
            // again in the middle of a long loss.
            if (st.FlywheelCount < UINT8_MAX)
                ++st.FlywheelCount;
            // With m_flywheelFrames = 2 the first two misses in a row are still emitted and the
            // third loses sync. A match sets the count back to 0.
            if (st.FlywheelCount <= m_flywheelFrames)
            {
                ++st.FlywheelTotal;
                EmitFrame();
                result = 1;
            }
            else
            {
                result = LoseSync();
            }
        }
        // Drops one byte less than CheckBytes() asks for when the frame is shifted; that byte also
        // begins the next frame.
        DropInput(m_frameLength);
    }
    CompactInput();
    return result;
}

void CFrameSync::EmitFrame()
{
    const unsigned b = BitShift();
    if (InputLength() < CheckBytes())
        return;
    const uint8_t* in = Input();
    const uint8_t flip = m_status->Inverted ? 0xFF : 0x00;
    const size_t at = m_output.size();
    m_output.resize(at + m_frameLength);
    uint8_t* out = m_output.data() + at;
    if (b == 0)
    {
        for (size_t i = 0; i < m_frameLength; ++i)
            out[i] = static_cast<uint8_t>(in[i] ^ flip);
    }
    else
    {
        for (size_t i = 0; i < m_frameLength; ++i)
        {
            // With b = 3, the bytes A5 C3 give A5C3 << 3 = 52E18, then 52E after the right shift;
            // the cast keeps 2E, dropping the three bits that belong to the previous output byte.
            const unsigned pair = (unsigned{in[i]} << 8) | in[i + 1];
            out[i] = static_cast<uint8_t>(((pair << b) >> 8) ^ flip);
        }
    }
}

size_t CFrameSync::FramesWaiting() const
{
    return (m_output.size() - m_outputHead) / m_frameLength;
}

bool CFrameSync::TakeFrame(uint8_t* out, size_t outLength)
{
    if (out == nullptr || outLength < m_frameLength || FramesWaiting() == 0)
        return false;
    std::memcpy(out, m_output.data() + m_outputHead, m_frameLength);
    m_outputHead += m_frameLength;
    if (m_outputHead == m_output.size())
    {
        m_output.clear();
        m_outputHead = 0;
    }
    else if (m_outputHead >= 16 * size_t{m_frameLength})
    {
        // Taken frames are erased only once 16 have piled up, so the waiting ones are not moved on
        // each call.
        m_output.erase(m_output.begin(),
                       m_output.begin() + static_cast<std::ptrdiff_t>(m_outputHead));
        m_outputHead = 0;
    }
    return true;
}

void CFrameSync::ProcessBlock(const uint8_t* data, size_t length)
{
    if (data == nullptr)
        length = 0;
    switch (State())
    {
    case FrameSyncState::NotStarted:
        if (Search(data, length))
            Track();
        break;
    case FrameSyncState::Search:
        // The kept bytes go in front so that a marker split between two blocks is still found
        // whole.
        m_searchScratch.assign(m_lastBytes.begin(), m_lastBytes.end());
        if (length != 0)
            m_searchScratch.insert(m_searchScratch.end(), data, data + length);
        if (Search(m_searchScratch.data(), m_searchScratch.size()))
            Track();
        break;
    case FrameSyncState::Verify:
        AppendInput(data, length);
        // A result of 1 can also mean that verification is still under way. Track then finds no
        // whole frame left and leaves the state at Verify; after a lock it emits the frames still
        // buffered.
        if (Verify() == 1)
            Track();
        break;
    case FrameSyncState::Flywheel:
    case FrameSyncState::Locked:
        AppendInput(data, length);
        Track();
        break;
    }

    // The last eight bytes of the stream; a short block shifts the kept ones.
    if (length >= m_lastBytes.size())
        std::memcpy(m_lastBytes.data(), data + length - m_lastBytes.size(), m_lastBytes.size());
    else if (length != 0)
    {
        // A block of 3 bytes moves the newest 5 kept bytes to the front and fills the last 3
        // places.
        std::memmove(m_lastBytes.data(), m_lastBytes.data() + length, m_lastBytes.size() - length);
        std::memcpy(m_lastBytes.data() + m_lastBytes.size() - length, data, length);
    }
}
