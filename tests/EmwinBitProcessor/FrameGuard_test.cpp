// The frame guard as a table of frame sequences: what goes out, in what
// order, and what is refused.
#include "EmwinBitProcessor/FrameGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

// One frame as a row offers it. T and S fill the fields by position, so their order here matters,
// and a field they leave out keeps its default.
struct Offer
{
    uint8_t vc;
    uint32_t counter;
    bool trusted;
    uint64_t clock; // both ends of the frame's clock range
    uint8_t spacecraft = 0;
    uint8_t version = 1;
};

using Out = std::vector<std::pair<uint8_t, uint32_t>>; // (channel, counter) passed on

struct Row
{
    const char* what;
    std::vector<Offer> offers;
    Out out;
    // Guard's total at the end of the row. A frame still held then counts neither here nor in out,
    // like S(3, 1, 5) in the row on separate channels.
    uint64_t rejected;
};

// T: trusted, S: suspect (corrected or bridged).
Offer T(uint8_t vc, uint32_t counter, uint64_t clock, uint8_t scid = 0)
{
    return {vc, counter, true, clock, scid};
}
Offer S(uint8_t vc, uint32_t counter, uint64_t clock, uint8_t scid = 0)
{
    return {vc, counter, false, clock, scid};
}

} // namespace

TEST(FrameGuard, SequencesAsATable)
{
    // T leaves the version at 1, so the two refused versions, one below and one above it, are set
    // by hand.
    Offer version0 = T(0, 1, 1);
    version0.version = 0;
    Offer version2 = T(0, 2, 2);
    version2.version = 2;
    // Where a counter stands still, 5 is held, 3 displaces it (one refused), then 6 continues the
    // 5 that was passed and 3 is dropped (two refused). The last two rows share clock 100000, far
    // ahead, so only the cap separates them: a step of kMaxStep passes at once, one more has to be
    // held and confirmed.
    const Row rows[] = {
        {"trusted frames pass whatever their counters",
         {T(0, 5, 1), T(0, 9, 2), T(0, 9, 3)},
         {{0, 5}, {0, 9}, {0, 9}},
         0},
        {"a version other than AOS is refused, trusted or not",
         {version0, version2, T(0, 3, 3)},
         {{0, 3}},
         2},
        {"a suspect frame that continues its channel passes",
         {T(0, 5, 1), S(0, 6, 3)},
         {{0, 5}, {0, 6}},
         0},
        {"lost frames in between are allowed as far as the clock went",
         {T(0, 5, 1), S(0, 9, 4)},
         {{0, 5}, {0, 9}},
         0},
        {"a counter further ahead than the clock is held and refused when the channel goes on",
         {T(0, 5, 1), S(0, 100, 3), T(0, 6, 4)},
         {{0, 5}, {0, 6}},
         1},
        {"a counter that stands still or goes back is held",
         {T(0, 5, 1), S(0, 5, 2), S(0, 3, 3), S(0, 6, 4)},
         {{0, 5}, {0, 6}},
         2},
        {"another spacecraft does not continue the channel",
         {T(0, 5, 1), S(0, 6, 2, 9), S(0, 7, 3)},
         {{0, 5}, {0, 7}},
         1},
        {"a first suspect frame waits for the next one of its channel",
         {S(0, 5, 1), S(0, 6, 3)},
         {{0, 5}, {0, 6}},
         0},
        {"a held frame nothing continues gives way to a newer one",
         {S(0, 5, 1), S(0, 500, 2), S(0, 501, 4)},
         {{0, 500}, {0, 501}},
         1},
        {"a counter that jumped is taken once the next frame confirms the jump",
         {T(0, 5, 1), S(0, 1000, 3), S(0, 1001, 5)},
         {{0, 5}, {0, 1000}, {0, 1001}},
         0},
        {"a trusted frame confirms a held one", {S(0, 5, 1), T(0, 7, 5)}, {{0, 5}, {0, 7}}, 0},
        {"channels are judged each on its own",
         {S(1, 5, 1), S(2, 7, 2), S(1, 6, 3), S(2, 8, 4), S(3, 1, 5)},
         {{1, 5}, {1, 6}, {2, 7}, {2, 8}},
         0},
        {"the counter wraps at 2^24", {T(0, 0xFFFFFF, 1), S(0, 0, 3)}, {{0, 0xFFFFFF}, {0, 0}}, 0},
        {"after a long outage a channel confirms itself again",
         {T(0, 5, 1), S(0, 5 + CFrameGuard::kMaxStep + 1, 100000),
          S(0, 5 + CFrameGuard::kMaxStep + 2, 100002)},
         {{0, 5}, {0, 5 + CFrameGuard::kMaxStep + 1}, {0, 5 + CFrameGuard::kMaxStep + 2}},
         0},
        {"a step as wide as the cap still continues",
         {T(0, 5, 1), S(0, 5 + CFrameGuard::kMaxStep, 100000)},
         {{0, 5}, {0, 5 + CFrameGuard::kMaxStep}},
         0},
    };
    for (const Row& row : rows)
    {
        // A new guard for each row, since channel history, held frames and the refused count carry
        // over from offer to offer.
        CFrameGuard guard;
        Out out;
        for (const Offer& o : row.offers)
        {
            CFrameGuard::Frame f;
            f.version = o.version;
            f.spacecraft = o.spacecraft;
            f.virtualChannel = o.vc;
            f.counter = o.counter;
            f.trusted = o.trusted;
            f.clockFrom = o.clock;
            f.clockTo = o.clock;
            // The frame's content is marked with its channel and the low byte of its counter, so a
            // released copy can be matched to its header. Counter 1000 leaves 232 here.
            uint8_t bytes[CFrameGuard::kFrameBytes] = {};
            bytes[0] = o.vc;
            bytes[1] = static_cast<uint8_t>(o.counter);
            const CFrameGuard::Decision d = guard.Offer(f, bytes);
            // One offer can yield two frames. With S(0, 5, 1) then S(0, 6, 3), the second call
            // releases 5 and passes 6. The released one is older and must be recorded first, or
            // out would read 6, 5.
            if (d.released != nullptr)
            {
                out.emplace_back(d.releasedFrame.virtualChannel, d.releasedFrame.counter);
                // The held copy is the frame as offered.
                EXPECT_EQ(d.released[0], d.releasedFrame.virtualChannel) << row.what;
                EXPECT_EQ(d.released[1], static_cast<uint8_t>(d.releasedFrame.counter)) << row.what;
            }
            if (d.pass)
                out.emplace_back(o.vc, o.counter);
        }
        EXPECT_EQ(out, row.out) << row.what;
        EXPECT_EQ(guard.Rejected(), row.rejected) << row.what;
    }
}

TEST(FrameGuard, ClockRangeOfABlockCountsFromItsStart)
{
    // Two frames decoded in one large block share a clock range: the later
    // one is judged from the earlier one's start, so a frame lost between
    // them inside the block does not make the later one a stranger.
    CFrameGuard guard;
    // The counter goes up by 30 between the frames. From start to start, or end to end, the clock
    // moves only 2, but from a's start at 100 to b's end at 162 it moves 62, which leaves room for
    // the step.
    CFrameGuard::Frame a;
    a.version = 1;
    a.counter = 10;
    a.trusted = true;
    a.clockFrom = 100;
    a.clockTo = 160;
    uint8_t bytes[CFrameGuard::kFrameBytes] = {};
    EXPECT_TRUE(guard.Offer(a, bytes).pass);
    // Copying keeps channel and spacecraft the same, so only counter, trust and clock differ.
    CFrameGuard::Frame b = a;
    b.counter = 40;
    b.trusted = false;
    b.clockFrom = 102;
    b.clockTo = 162;
    EXPECT_TRUE(guard.Offer(b, bytes).pass);
    // The suspect frame went straight out, and nothing was kept waiting for a successor.
    EXPECT_FALSE(guard.Holding(0));
}
