// The frame synchroniser on two kinds of input.
//
// Random: any marker, frame length and thresholds, the stream in blocks of
// any size, with status resets and stray state values between them. Only
// memory safety and the hand-out rules are checked.
//
// Clean: frames that begin with the marker (contents from a seeded
// generator, so the fuzzer cannot plant false markers), behind a stretch of
// noise, delayed by 0..7 bits and possibly complemented, cut into blocks
// where the fuzzer likes. With thresholds of at most 2 bits and at least one
// check frame a false lock is out of reach, so every frame that comes out
// must be a sent frame, in order, none twice. A candidate that cannot be
// checked before its block ends gives way to any later one in the block, so
// frames may be missed when the stream is cut; as one block, it must give
// exactly the sent frames after the ones the verification used.
#include "EmwinBitProcessor/CcsdsFrame.h"
#include "EmwinBitProcessor/FrameSync.h"
#include "fuzz/FuzzCheck.h"
#include "tests/support/FrameTransmitter.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// Hands out every waiting frame, checking the hand-out rules on the way.
std::vector<Bytes> TakeAll(CFrameSync& sync)
{
    std::vector<Bytes> frames;
    Bytes frame(sync.FrameLength());
    FUZZ_REQUIRE(!sync.TakeFrame(frame.data(), frame.size() - 1));
    const size_t waiting = sync.FramesWaiting();
    for (size_t i = 0; i < waiting; ++i)
    {
        FUZZ_REQUIRE(sync.TakeFrame(frame.data(), frame.size()));
        frames.push_back(frame);
    }
    FUZZ_REQUIRE(sync.FramesWaiting() == 0);
    FUZZ_REQUIRE(!sync.TakeFrame(frame.data(), frame.size()));
    return frames;
}

void CheckStoredState(const _EMWINFrameSyncStatus& status)
{
    // Every block leaves one of the working states behind.
    FUZZ_REQUIRE(status.SyncState >= static_cast<uint32_t>(FrameSyncState::Search) &&
                 status.SyncState <= static_cast<uint32_t>(FrameSyncState::Locked));
}

void RandomStream(FuzzedDataProvider& in)
{
    const uint32_t marker =
        in.ConsumeBool() ? ccsds::kSyncMarker : in.ConsumeIntegral<uint32_t>();
    const auto frameLength = in.ConsumeIntegralInRange<uint16_t>(0, 1100);
    const auto searchThreshold = in.ConsumeIntegral<uint8_t>();
    const auto checkThreshold = in.ConsumeIntegral<uint8_t>();
    const auto checkFrames = in.ConsumeIntegral<uint8_t>();
    const auto flywheelFrames = in.ConsumeIntegral<uint8_t>();
    _EMWINFrameSyncStatus status{};
    CFrameSync sync(&status, marker, frameLength, searchThreshold, checkThreshold, checkFrames,
                    flywheelFrames);
    FUZZ_REQUIRE(sync.FrameLength() >= CFrameSync::kMinFrameLength);

    while (in.remaining_bytes() > 0)
    {
        switch (in.ConsumeIntegralInRange<int>(0, 7))
        {
        case 0:
            status = {};
            break;
        case 1:
            status.SyncState = in.ConsumeIntegral<uint32_t>();
            status.BitShift = in.ConsumeIntegral<uint8_t>();
            break;
        case 2:
            sync.ProcessBlock(nullptr, in.ConsumeIntegral<uint16_t>());
            CheckStoredState(status);
            break;
        default:
        {
            const Bytes block = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 4096));
            sync.ProcessBlock(block.data(), block.size());
            CheckStoredState(status);
            TakeAll(sync);
            break;
        }
        }
    }
}

void CleanStream(FuzzedDataProvider& in)
{
    const auto frameLength = in.ConsumeIntegralInRange<uint16_t>(CFrameSync::kMinFrameLength, 1100);
    const auto frameCount = in.ConsumeIntegralInRange<size_t>(1, 8);
    const auto noiseBytes = in.ConsumeIntegralInRange<size_t>(0, 3000);
    const auto delay = in.ConsumeIntegralInRange<unsigned>(0, 7);
    const bool inverted = in.ConsumeBool();
    const auto searchThreshold = in.ConsumeIntegralInRange<uint8_t>(0, 2);
    const auto checkThreshold = in.ConsumeIntegralInRange<uint8_t>(0, 2);
    const auto checkFrames = in.ConsumeIntegralInRange<uint8_t>(1, 3);
    const auto flywheelFrames = in.ConsumeIntegral<uint8_t>();
    const auto seed = in.ConsumeIntegral<uint64_t>();

    Bytes stream = testtx::RandomBytes(noiseBytes, seed);
    std::vector<Bytes> sent;
    for (size_t i = 0; i < frameCount; ++i)
    {
        Bytes frame = testtx::RandomBytes(frameLength, seed + 1 + i);
        for (unsigned b = 0; b < 4; ++b)
            frame[b] = static_cast<uint8_t>(ccsds::kSyncMarker >> (24 - 8 * b));
        stream.insert(stream.end(), frame.begin(), frame.end());
        sent.push_back(std::move(frame));
    }
    stream = testtx::DelayBits(stream, delay);
    if (inverted)
        stream = testtx::Complement(stream);

    _EMWINFrameSyncStatus status{};
    CFrameSync sync(&status, ccsds::kSyncMarker, frameLength, searchThreshold, checkThreshold,
                    checkFrames, flywheelFrames);
    std::vector<Bytes> got;
    size_t blocks = 0;
    for (size_t at = 0; at < stream.size(); ++blocks)
    {
        const size_t n = in.remaining_bytes() > 0
                             ? in.ConsumeIntegralInRange<size_t>(0, stream.size() - at)
                             : stream.size() - at;
        sync.ProcessBlock(stream.data() + at, n);
        at += n;
        for (Bytes& f : TakeAll(sync))
            got.push_back(std::move(f));
    }

    size_t next = 0; // the first sent frame the next one out may be
    for (const Bytes& f : got)
    {
        while (next < sent.size() && sent[next] != f)
            ++next;
        FUZZ_REQUIRE(next < sent.size());
        ++next;
    }
    if (blocks == 1)
    {
        const size_t expected = frameCount > checkFrames ? frameCount - checkFrames : 0;
        FUZZ_REQUIRE(got.size() == expected);
        for (size_t i = 0; i < got.size(); ++i)
            FUZZ_REQUIRE(got[i] == sent[checkFrames + i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool())
        CleanStream(in);
    else
        RandomStream(in);
    return 0;
}
