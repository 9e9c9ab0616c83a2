/*
 * Checks how a six-channel capture stores sample sets and hands them to another record without
 * running past either side's buffers, and how the sample array manages its memory. Fill stores
 * values that encode channel and set, CopyOut passes them on, and CallerRecord's preset elements
 * show what was left alone. The allocation tests arm a shared counter that the replaced operator
 * new[] counts down; it must be set directly before the call under test and put back to -1
 * afterwards.
 */
#include "Ravlin/DebugCapture.h"
#include "Ravlin/SampleArray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

// Lets a test make the next n-th nothrow array allocation fail, so the
// capture's handling of missing buffers runs for real.
namespace
{
// -1 switches the failure off; a value n lets n allocations through and fails the one after them.
std::atomic<int> g_failArrayNew{-1};
}

// Replaces the library's function for the whole program, so it has to stand outside the unnamed
// namespace.
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    int k = g_failArrayNew.load();
    // A failed exchange reloads k, so threads allocating at once each take their own count.
    // Starting from 4, calls see 4, 3, 2, 1 and then 0, which fails and leaves -1, so one
    // allocation fails per arming.
    while (k >= 0 && !g_failArrayNew.compare_exchange_weak(k, k - 1))
    {
    }
    if (k == 0)
        return nullptr;
    try
    {
        // Uses the throwing form, so delete[] frees the memory as usual, and turns its exception
        // into the null that nothrow callers expect.
        return ::operator new[](n);
    }
    catch (...)
    {
        return nullptr;
    }
}

namespace
{

// 0x7777 is 30583, above the largest value Fill can store in a full capture, 5 * 5000 + 4999 =
// 29999, so it cannot be mistaken for a sample.
constexpr int16_t kUntouched = 0x7777;

// Unique for sets below 5000 and within int16_t: channel 3, set 99 gives 15099.
int16_t Value(uint32_t channel, uint32_t set) { return static_cast<int16_t>(channel * 5000 + set); }

void Fill(CDebugCapture& c, uint32_t sets)
{
    for (uint32_t s = 0; s < sets; ++s)
    {
        int16_t v[6];
        for (uint32_t ch = 0; ch < 6; ++ch)
            v[ch] = Value(ch, s);
        c.Store(v);
    }
}

// A caller's record: its own channel array and buffers, pre-set so that
// untouched elements show.
struct CallerRecord
{
    CallerRecord(uint32_t count, uint32_t capacity)
        : buffers(count, std::vector<int16_t>(capacity, kUntouched)), channels(count)
    {
        // The record points into these vectors, so they must not be resized, and a copy of this
        // struct would still point at the first one's memory.
        for (uint32_t i = 0; i < count; ++i)
            channels[i] = {buffers[i].data(), 2, capacity};
        record.Channels = channels.data();
        record.ChannelCount = count;
        // Junk counts, so a CopyOut that forgets to write them is noticed.
        record.SampleCount = 0xDEAD;
        record.TestPoint = 0xBEEF;
    }
    std::vector<std::vector<int16_t>> buffers;
    std::vector<_WaveformChannel> channels;
    _WaveformDebugStatus record;
};

} // namespace

TEST(DebugCapture, CopyOutCutsToBothRecords)
{
    struct Row
    {
        const char* what;
        uint32_t sets;
        uint32_t destChannels;
        uint32_t destCapacity;
        int nullDataChannel; // -1: none
        uint32_t copiedChannels;
        uint32_t copiedElements;
    };
    // Copied channels and elements are the smaller of both sides: 5000 sets into a capacity of 100
    // copy 100.
    const Row rows[] = {
        {"three of six channels", 40, 3, 5000, -1, 3, 40},
        {"capacity 100 after 5000 sets", 5000, 6, 100, -1, 6, 100},
        {"more channels than captured", 10, 8, 50, -1, 6, 10},
        {"a channel without a buffer", 10, 6, 50, 2, 6, 10},
        {"nothing captured", 0, 6, 50, -1, 6, 0},
    };
    for (const auto& r : rows)
    {
        CDebugCapture capture;
        Fill(capture, r.sets);
        capture.SetTestPoint(4);
        CallerRecord dest(r.destChannels, r.destCapacity);
        if (r.nullDataChannel >= 0)
            dest.channels[r.nullDataChannel].Data = nullptr;

        ASSERT_TRUE(capture.CopyOut(&dest.record)) << r.what;
        // The count is what was captured, not what was copied, so a reader must also respect
        // Capacity.
        EXPECT_EQ(dest.record.SampleCount, r.sets) << r.what;
        EXPECT_EQ(dest.record.TestPoint, 4u) << r.what;
        EXPECT_EQ(dest.record.ChannelCount, r.destChannels) << r.what;
        for (uint32_t ch = 0; ch < r.destChannels; ++ch)
        {
            EXPECT_EQ(dest.channels[ch].Capacity, r.destCapacity) << r.what;
            EXPECT_EQ(dest.channels[ch].ElementSize, 2u) << r.what;
            // A channel without a buffer is skipped, and those after it are still copied.
            const bool copied = ch < r.copiedChannels && static_cast<int>(ch) != r.nullDataChannel;
            for (uint32_t s = 0; s < r.destCapacity; ++s)
            {
                const int16_t want = copied && s < r.copiedElements ? Value(ch, s) : kUntouched;
                ASSERT_EQ(dest.buffers[ch][s], want) << r.what << " channel " << ch << " set " << s;
            }
        }
    }
}

TEST(DebugCapture, NullRecordIsRefused)
{
    CDebugCapture capture;
    EXPECT_FALSE(capture.CopyOut(nullptr));

    // A record that names channels but gives no array only gets the counts.
    _WaveformDebugStatus noArray{nullptr, 6, 0, 0};
    Fill(capture, 3);
    EXPECT_TRUE(capture.CopyOut(&noArray));
    EXPECT_EQ(noArray.SampleCount, 3u);
}

TEST(DebugCapture, FullCaptureIgnoresFurtherSets)
{
    CDebugCapture capture;
    Fill(capture, 5000);
    ASSERT_EQ(capture.SampleCount(), 5000u);
    const int16_t more[6] = {1, 2, 3, 4, 5, 6};
    capture.Store(more);
    EXPECT_EQ(capture.SampleCount(), 5000u);
    for (uint32_t ch = 0; ch < 6; ++ch)
        EXPECT_EQ(capture.Channel(ch)->Data[4999], Value(ch, 4999));

    capture.Reset();
    capture.Store(more);
    EXPECT_EQ(capture.SampleCount(), 1u);
    EXPECT_EQ(capture.Channel(5)->Data[0], 6);
}

// The published capture receives the working one's whole record and hands it
// on; a published record that claims more sets than its buffers hold is cut
// to what it holds.
TEST(DebugCapture, WorkingToPublishedToCaller)
{
    CDebugCapture working;
    // Deliberately smaller than the working capture, so its count will exceed its capacity.
    CDebugCapture published(6, 100);
    Fill(working, 5000);
    working.SetTestPoint(2);
    ASSERT_TRUE(working.CopyOut(published.Record()));
    // Resetting the source shows that the published capture holds its own copy.
    working.Reset();
    EXPECT_EQ(published.SampleCount(), 5000u);
    EXPECT_EQ(published.TestPoint(), 2u);
    EXPECT_EQ(published.Channel(0)->Capacity, 100u);

    CallerRecord caller(6, 5000);
    ASSERT_TRUE(published.CopyOut(&caller.record));
    EXPECT_EQ(caller.record.SampleCount, 5000u);
    // Three limits meet here, count 5000, source capacity 100 and caller capacity 5000; the
    // smallest wins, so index 99 is the last one copied.
    EXPECT_EQ(caller.buffers[3][99], Value(3, 99));
    EXPECT_EQ(caller.buffers[3][100], kUntouched);
}

TEST(DebugCapture, MissingBuffersAreNeverStoredInto)
{
    struct Row
    {
        const char* what;
        int failingAllocation; // 0: the channel array, 1 + i: channel i's buffer
        bool allocated;
        uint32_t channels;
    };
    const Row rows[] = {
        {"channel array", 0, false, 0},
        {"first channel buffer", 1, true, 6},
        {"fourth channel buffer", 4, true, 6},
    };
    for (const auto& r : rows)
    {
        g_failArrayNew = r.failingAllocation;
        CDebugCapture capture(6, 5000);
        // Switched off before anything else allocates, so the failure stays within the
        // constructor.
        g_failArrayNew = -1;
        EXPECT_EQ(capture.ChannelCount(), r.channels) << r.what;
        EXPECT_EQ(capture.Record()->Channels != nullptr, r.allocated) << r.what;
        Fill(capture, 10);
        // One missing buffer stops storing for all channels, so the count stays 0.
        EXPECT_EQ(capture.SampleCount(), 0u) << r.what;
        CallerRecord dest(6, 10);
        EXPECT_TRUE(capture.CopyOut(&dest.record)) << r.what;
        EXPECT_EQ(dest.record.SampleCount, 0u) << r.what;
    }

    CDebugCapture freed;
    freed.Free();
    g_failArrayNew = 0;
    EXPECT_FALSE(freed.Allocate(6, 5000));
    g_failArrayNew = -1;
    Fill(freed, 10);
    EXPECT_EQ(freed.SampleCount(), 0u);
    // A failed allocation is not final: a later one works, and its capacity of 20 cuts the 30
    // sets.
    EXPECT_TRUE(freed.Allocate(6, 20));
    Fill(freed, 30);
    EXPECT_EQ(freed.SampleCount(), 20u);
}

TEST(SampleArray, AllocateKeepsABufferOfTheSameByteSize)
{
    CSampleArray a;
    ASSERT_TRUE(a.Allocate(4, 2));
    uint8_t* first = a.Data();
    // Also 8 bytes, so the call keeps the old buffer together with its old shape: count 4 and
    // element size 2, not 2 and 4.
    ASSERT_TRUE(a.Allocate(2, 4));
    EXPECT_EQ(a.Data(), first);
    EXPECT_EQ(a.Count(), 4u);
    EXPECT_EQ(a.ElementSize(), 2u);
    ASSERT_TRUE(a.Allocate(5, 2));
    EXPECT_EQ(a.Count(), 5u);
    EXPECT_EQ(a.Bytes(), 10u);

    _WaveformChannel record;
    // Ownership moves to the record, which must be attached again for the memory to be freed.
    a.Detach(record);
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_EQ(record.Capacity, 5u);
    CSampleArray b;
    b.Attach(record); // b frees it
    EXPECT_EQ(b.Bytes(), 10u);

    // CopyFrom never runs past its own buffer.
    const std::vector<uint8_t> source(64, 0xAB);
    // Offers 64 bytes to a 10-byte buffer; byte 9 is the last one written.
    b.CopyFrom(source.data(), 32, 2);
    EXPECT_EQ(b.Data()[9], 0xAB);
    b.CopyFrom(nullptr, 32, 2);
}
