/*
 * Takes each block of soft symbols through the decoder for its format and hands the resulting
 * bytes to the sink, updating the borrowed status block on the way. In OQPSK one block may
 * complete several frames or none: ProcessOqpsk drains the synchroniser, HandleFrame corrects and
 * judges each frame, and PassFrame counts and outputs what the guard lets through. The slip rule
 * runs last, so a good frame in the current block has already moved the mark it measures from.
 */
#include "EmwinBitProcessor/BitProcessorChain.h"

#include "EmwinBitProcessor/CcsdsFrame.h"
#include "platform/debug_output.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>

namespace
{
constexpr uint32_t kFrameBits = 8192;
constexpr uint8_t kFillChannel = 63;
constexpr uint32_t kCounterMask = 0xFFFFFF;
} // namespace

// The initialiser of m_checkThreshold calls into m_sync, which works because m_sync is declared
// earlier in the class and is therefore constructed first. Keep that order when moving members.
CBitProcessorChain::CBitProcessorChain(uint32_t format, const _EMWINBitProcessorConfig& settings,
                                       _EMWINBitProcessorStatus* status)
    : m_format(format), m_status(status),
      m_sync(&status->FrameSync, kSyncMarker, kFrameLength, settings.SearchThreshold,
             settings.CheckLockThreshold, settings.CheckFrames, settings.FlyWheelFrames),
      m_checkThreshold(m_sync.CheckThreshold())
{
    m_channel.SetMonitor(kMonitorWindow, kMonitorThreshold);
}

bool CBitProcessorChain::Process(const uint8_t* soft, uint32_t length, CDecodedBlockSink& sink)
{
    if (soft == nullptr)
        return false;
    if (m_format == kFsk)
        return ProcessFsk(soft, length, sink);
    if (m_format == kOqpsk)
        return ProcessOqpsk(soft, length, sink);
    return false;
}

void CBitProcessorChain::ResetStatus()
{
    std::memset(m_status, 0, sizeof(*m_status));
    m_channel.ResetStatistics();
}

bool CBitProcessorChain::ProcessFsk(const uint8_t* soft, uint32_t length, CDecodedBlockSink& sink)
{
    const std::vector<uint8_t> bits = m_descrambler.Descramble(soft, length);
    if (!m_deframer.Deframe(bits.data(), bits.size(), m_characters))
        return false;
    if (!sink.Output(m_characters.data(), static_cast<uint32_t>(m_characters.size())))
        return false;
    m_status->NBytesFsk = sink.SerialBytesWritten();
    return true;
}

bool CBitProcessorChain::ProcessOqpsk(const uint8_t* soft, uint32_t length, CDecodedBlockSink& sink)
{
    const uint32_t slipsBefore = m_channel.Slips();
    const uint32_t bitsBefore = m_channel.DecodedBitsTotal();
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t count = 0;
    // Out of memory loses this packet's symbols; the stream goes on.
    m_channel.DecodeBuffer(soft, length, bytes, count);
    // Frames cannot be placed exactly within the block, so each gets a clock range from the stream
    // position before and after it. Example: with 8000 bits so far and 400 new ones, blockStart is
    // 0 and blockEnd is 8400 / 8192 = 1, so the second frame ever taken gets the range 2 to 3.
    const uint64_t blockStart = m_streamBits / kFrameBits;
    // The unsigned 32-bit difference stays right when the channel's total wraps; m_streamBits
    // collects it in 64 bits.
    m_streamBits += m_channel.DecodedBitsTotal() - bitsBefore;
    const uint64_t blockEnd = m_streamBits / kFrameBits;

    if (count > 0)
    {
        bool synced = true;
        try
        {
            m_sync.ProcessBlock(bytes.get(), count);
        }
        catch (const std::exception&)
        {
            // The synchroniser could not grow its buffers: this block
            // yields no frame.
            synced = false;
        }
        while (synced && m_sync.TakeFrame(m_frame.data(), m_frame.size()))
        {
            ++m_status->SyncedFrames;
            ++m_framesTaken;
            HandleFrame(m_frame.data(), m_framesTaken + blockStart, m_framesTaken + blockEnd, sink);
        }
    }
    RefreshViterbiStatus();
    ApplySlipRule();
    return count > 0 || m_channel.Slips() != slipsBefore;
}

void CBitProcessorChain::HandleFrame(const uint8_t* synced, uint64_t clockFrom, uint64_t clockTo,
                                     CDecodedBlockSink& sink)
{
    uint32_t marker = 0;
    for (uint32_t i = 0; i < ccsds::kMarkerBytes; ++i)
        marker = (marker << 8) | synced[i];
    // Counts differing bits: a received marker of 0x1ACFFC1C gives 1.
    const unsigned markerErrors = static_cast<unsigned>(std::popcount(marker ^ kSyncMarker));

    CCcsdsFrame frame(synced);
    frame.Derandomize();
    uint32_t corrected = 0;
    if (!frame.CheckReedSolomon())
    {
        _EMWINBitProcessorStatus& st = *m_status;
        corrected = frame.GetCorrectedCount();
        st.CE += corrected;
        if (corrected != 0)
            ++st.CorrectedFrames;
        const uint32_t uncorrectable = frame.GetUncorrectableCount();
        st.UE += uncorrectable;
        if (uncorrectable != 0)
        {
            ++st.UncorrectableFrames;
            // Leaves before m_goodFrameMark moves, so a long run of uncorrectable frames still
            // leads to a slip.
            return;
        }
    }
    m_goodFrameMark = m_channel.DecodedBitsTotal();

    CFrameGuard::Frame f;
    f.version = frame.GetVersion();
    f.spacecraft = frame.GetSpacecraftId();
    f.virtualChannel = frame.GetVirtualChannelId();
    f.counter = frame.GetVcCounter();
    // A frame the flywheel bridged shows its missed marker here: the
    // synchroniser checks the same bits against the same threshold.
    f.trusted = markerErrors <= m_checkThreshold && corrected == 0;
    f.clockFrom = clockFrom;
    f.clockTo = clockTo;
    const CFrameGuard::Decision d = m_guard.Offer(f, frame.GetData());
    // A released frame goes out ahead of the current one. The guard is offered bytes that are
    // already derandomised and corrected, so the released ones are only wrapped again, not decoded
    // a second time.
    if (d.released != nullptr)
    {
        const CCcsdsFrame released(d.released);
        PassFrame(d.releasedFrame, released, sink);
    }
    if (d.pass)
        PassFrame(f, frame, sink);
}

void CBitProcessorChain::PassFrame(const CFrameGuard::Frame& f, const CCcsdsFrame& frame,
                                   CDecodedBlockSink& sink)
{
    _EMWINBitProcessorStatus& st = *m_status;
    _EMWINVirtualChannelStatus& e = st.VirtualChannels[f.virtualChannel];
    const uint32_t c = f.counter;
    // The first frame of a channel only sets the starting point; without this case its counter
    // would be compared with the zeroed LastCounter and could count as a gap.
    if (e.Seen == 0)
    {
        e.Seen = 1;
        e.LastCounter = c;
        e.MissingFrames = 0;
        e.GapEvents = 0;
    }
    else
    {
        if (c != ((e.LastCounter + 1) & kCounterMask))
        {
            ++e.GapEvents;
            ++st.GapEvents;
            // Frames missing between the two counters, modulo 2^24. From 10 to 13 gives 2 (11 and
            // 12). From 0xFFFFFE to 1 takes the second branch and also gives 2 (0xFFFFFF and 0).
            const uint32_t gap =
                c > e.LastCounter ? c - e.LastCounter - 1 : c - e.LastCounter + kCounterMask;
            e.MissingFrames += gap;
            st.MissingFrames += gap;
        }
        e.LastCounter = c;
    }

    // Placed after the counter check, so gaps on the fill channel are included in the totals.
    if (f.virtualChannel == kFillChannel)
    {
        ++st.FillFrames;
        return;
    }
    const uint8_t* data = frame.GetData() + ccsds::kDataFieldOffset;
    // A full data field is 7072 / 8 = 884 bytes; when the bit count is no multiple of 8, the bits
    // of the last partial byte are not output.
    if (sink.Output(data, frame.GetDataBits() / 8))
        st.NBytes = sink.SerialBytesWritten();
}

void CBitProcessorChain::RefreshViterbiStatus()
{
    _EMWINBitProcessorStatus& st = *m_status;
    st.DecodedBits = m_channel.DecodedBits();
    st.VSYBE = m_channel.SymbolErrors();
    st.VSYNCE = m_channel.Slips();
    // The decoder bounds its estimate; a value that is not a number would
    // still poison every reader's arithmetic, so it never gets in.
    const double esN0 = m_channel.GetEsN0();
    if (std::isfinite(esN0))
        st.AvgEsN0 = esN0;
}

void CBitProcessorChain::ApplySlipRule()
{
    const uint32_t total = m_channel.DecodedBitsTotal();
    // kSlipAfterBits is 81920, or 10 * 8192. The difference is unsigned, so it also holds across a
    // wrap of the total.
    if (total - m_goodFrameMark <= kSlipAfterBits)
        return;
    plat::OutputDebugString("5 failed attempts\n");
    // A total below the mark has wrapped: the mark only moves on.
    if (total > m_goodFrameMark)
    {
        plat::OutputDebugString("Forcing bitslip\n");
        m_channel.SlipBit();
    }
    // Restarts the measurement, giving the new symbol alignment another 81920 bits to produce a
    // good frame before the next slip.
    m_goodFrameMark = total;
}
