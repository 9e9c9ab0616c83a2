/*
 * Builds the pseudo-random sequence at compile time, XORs it onto frames, and reads or sets header
 * fields through the bit buffer that CCcsdsFrame inherits. On a received frame Derandomize must
 * run before CheckReedSolomon, since the code block is only valid with the sequence removed, and
 * the header is best read after both. Derandomize is its own inverse, so a second call would
 * scramble the frame again.
 */
#include "EmwinBitProcessor/CcsdsFrame.h"

#include <algorithm>
#include <bit>

namespace ccsds
{

namespace
{

constexpr std::array<uint8_t, 255> MakeSequence()
{
    // Fibonacci register of x^8 + x^7 + x^5 + x^3 + 1: the output is the
    // low bit, the feedback (parity of taps 0xA9) enters at the top.
    std::array<uint8_t, 255> seq{};
    unsigned r = 0xFF;
    for (auto& byte : seq)
    {
        unsigned v = 0;
        for (int b = 0; b < 8; ++b)
        {
            v = (v << 1) | (r & 1u);
            const unsigned taps = r & 0xA9u;
            const unsigned feedback = static_cast<unsigned>(std::popcount(taps) & 1);
            r = (feedback << 7) | (r >> 1);
        }
        byte = static_cast<uint8_t>(v);
    }
    return seq;
}

constexpr std::array<uint8_t, 255> kSequence = MakeSequence();
// The first byte is the all-ones start value shifted out; the others depend on taps and bit order,
// so a slip in either breaks the build.
static_assert(kSequence[0] == 0xFF && kSequence[1] == 0x48 && kSequence[2] == 0x0E &&
              kSequence[3] == 0xC0 && kSequence[4] == 0x9A);

// Header fields, as (first bit, bit count).
constexpr uint32_t kMarkerBit = 0, kMarkerWidth = 32;
constexpr uint32_t kVersionBit = 32, kVersionWidth = 2;
constexpr uint32_t kSpacecraftBit = 34, kSpacecraftWidth = 8;
constexpr uint32_t kVcidBit = 42, kVcidWidth = 6;
constexpr uint32_t kCounterBit = 48, kCounterWidth = 24;
constexpr uint32_t kDataPointerBit = 82, kDataPointerWidth = 14;
// These are the low 11 bits of the 14-bit data pointer at bits 82-95, so SetFirstHeaderPointer
// also changes what GetDataBits returns.
constexpr uint32_t kFirstHeaderBit = 85, kFirstHeaderWidth = 11;

} // namespace

const std::array<uint8_t, 255>& PseudoRandomSequence()
{
    return kSequence;
}

void Derandomize(uint8_t* bytes, uint32_t length, uint32_t from)
{
    if (bytes == nullptr)
        return;
    for (uint32_t i = from, k = 0; i < length; ++i)
    {
        bytes[i] ^= kSequence[k];
        // With the default start, a 1024-byte frame has 1020 = 4 * 255 bytes to cover, exactly
        // four periods.
        k = k + 1 == kSequence.size() ? 0 : k + 1;
    }
}

} // namespace ccsds

using namespace ccsds;

CCcsdsFrame::CCcsdsFrame(const uint8_t* frame)
    : CBitBuffer(frame, kFrameBytes), CReedSolomonDecoder(8, 16, 112, 11, 0, 4, kMarkerBytes, true)
{
    // The base constructor leaves the buffer empty for a null pointer, and SetField refuses an
    // empty buffer, so Resize has to come first.
    if (frame == nullptr)
    {
        Resize(kFrameBytes);
        SetField(kSyncMarker, kMarkerBit, kMarkerWidth);
        SetField(1, kVersionBit, kVersionWidth);
        SetField(0, kSpacecraftBit, kSpacecraftWidth);
    }
}

void CCcsdsFrame::Derandomize()
{
    ccsds::Derandomize(GetData(), GetLength());
}

bool CCcsdsFrame::CheckReedSolomon()
{
    return DecodeBlock(GetData(), GetLength());
}

uint32_t CCcsdsFrame::GetSyncMarker() const
{
    return GetField(kMarkerBit, kMarkerWidth);
}

uint8_t CCcsdsFrame::GetVersion() const
{
    return static_cast<uint8_t>(GetField(kVersionBit, kVersionWidth));
}

uint8_t CCcsdsFrame::GetSpacecraftId() const
{
    return static_cast<uint8_t>(GetField(kSpacecraftBit, kSpacecraftWidth));
}

uint8_t CCcsdsFrame::GetVirtualChannelId() const
{
    return static_cast<uint8_t>(GetField(kVcidBit, kVcidWidth));
}

uint32_t CCcsdsFrame::GetVcCounter() const
{
    return GetField(kCounterBit, kCounterWidth);
}

uint32_t CCcsdsFrame::GetFirstHeaderPointer() const
{
    return GetField(kFirstHeaderBit, kFirstHeaderWidth);
}

uint32_t CCcsdsFrame::GetDataBits() const
{
    const uint32_t p = GetField(kDataPointerBit, kDataPointerWidth);
    if (p == kAllDataValid)
        return kDataFieldBits;
    if (p == kNoValidData)
        return 0;
    // The pointer names the last valid bit, counted from 0: 799 gives 800 bits, and 9000 is cut to
    // 7072.
    return std::min(p + 1, kDataFieldBits);
}

void CCcsdsFrame::SetVirtualChannelId(uint32_t value)
{
    SetField(value, kVcidBit, kVcidWidth);
}

void CCcsdsFrame::SetVcCounter(uint32_t value)
{
    // Only the low 24 bits are stored, so 0x1000000 is written as 0.
    SetField(value, kCounterBit, kCounterWidth);
}

void CCcsdsFrame::SetFirstHeaderPointer(uint32_t value)
{
    SetField(value, kFirstHeaderBit, kFirstHeaderWidth);
}
