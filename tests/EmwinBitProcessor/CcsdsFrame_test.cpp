/*
 * Checks the decoding of 1024-byte CCSDS frames together with the bit buffer and bit packing
 * classes. Expected values are either literals or come from the testtx transmitter, which builds,
 * randomises and damages frames. A received frame goes through Derandomize first, then
 * CheckReedSolomon, which repairs the frame's own bytes, and only then through the header getters,
 * because the code words exist only once the randomising is undone. Bit offsets count from the
 * most significant bit of byte 0.
 */
#include "EmwinBitProcessor/BitBuffer.h"
#include "EmwinBitProcessor/BitField.h"
#include "EmwinBitProcessor/CcsdsFrame.h"

#include "tests/support/FrameTransmitter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{

TEST(Derandomizer, SequenceOfAZeroFrame)
{
    // Derandomising is an exclusive or, so zero bytes behind the marker turn into the bare
    // sequence, which can then be compared with literals.
    std::vector<uint8_t> zero(1024, 0);
    zero[0] = 0x1A;
    zero[1] = 0xCF;
    zero[2] = 0xFC;
    zero[3] = 0x1D;
    CCcsdsFrame frame(zero.data());
    frame.Derandomize();
    const uint8_t* b = frame.GetData();
    const uint8_t start[] = {0xFF, 0x48, 0x0E, 0xC0, 0x9A};
    for (unsigned i = 0; i < 5; ++i)
    {
        EXPECT_EQ(b[4 + i], start[i]) << "byte " << 4 + i;
        EXPECT_EQ(b[4 + 255 + i], start[i]) << "period 255, byte " << 4 + 255 + i;
    }
    // The first five bytes alone would not prove the period, so each byte that has a partner 255
    // places later is compared with it.
    for (unsigned i = 4; i + 255 < 1024; ++i)
        ASSERT_EQ(b[i], b[i + 255]) << "byte " << i;
    EXPECT_EQ(frame.GetSyncMarker(), ccsds::kSyncMarker) << "the marker is not randomised";
}

TEST(Derandomizer, MatchesTheTransmitterAndRestoresTheData)
{
    // The transmitter's own generator is a different formulation of the
    // same register.
    std::vector<uint8_t> a(1024, 0), b(1020, 0);
    // The buffer passed to Derandomize includes the 4 marker bytes and the transmitter's does not:
    // 1024 - 4 = 1020, hence the offset of 4 in the comparison.
    ccsds::Derandomize(a.data(), static_cast<uint32_t>(a.size()));
    testtx::Randomize(b);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), a.begin() + 4));

    const std::vector<uint8_t> data = testtx::RandomBytes(1024, 11);
    std::vector<uint8_t> twice = data;
    ccsds::Derandomize(twice.data(), 1024);
    // Without this check a Derandomize that did nothing would also pass the round trip below.
    EXPECT_NE(twice, data);
    ccsds::Derandomize(twice.data(), 1024);
    EXPECT_EQ(twice, data);

    // With 4 bytes or fewer nothing lies behind the marker, so the data must stay as it was.
    for (uint32_t length : {0u, 1u, 4u})
    {
        std::vector<uint8_t> tiny(4, 0x5A);
        ccsds::Derandomize(tiny.data(), length);
        EXPECT_EQ(tiny, std::vector<uint8_t>(4, 0x5A)) << length << " bytes";
    }
    // Passes simply by returning: a null pointer must not be read, even with a full frame length.
    ccsds::Derandomize(nullptr, 1024);
}

TEST(CcsdsFrame, DecodesATransmittedFrame)
{
    testtx::AosHeader h;
    h.spacecraft = 0xA5;
    h.virtualChannel = 12;
    h.counter = 0xABCDEF;
    h.dataPointer = 1000;
    const std::vector<uint8_t> data = testtx::RandomBytes(testtx::kDataFieldBytes, 12);
    std::vector<uint8_t> sent = testtx::BuildFrame(h, data);
    std::mt19937_64 rng(12);
    // Each of the 4 interleaved code words gets 10 wrong symbols, below the 16 that a (255,223)
    // code can correct, which gives the total of 40 expected below.
    for (unsigned i = 0; i < 4; ++i)
        testtx::InjectSymbolErrors(sent, i, testtx::RandomPositions(10, rng), rng);

    CCcsdsFrame frame(sent.data());
    frame.Derandomize();
    // False means the frame did not arrive intact, even if every error was corrected;
    // GetUncorrectableCount tells whether the repair succeeded.
    EXPECT_FALSE(frame.CheckReedSolomon());
    EXPECT_EQ(frame.GetCorrectedCount(), 40u);
    EXPECT_EQ(frame.GetUncorrectableCount(), 0u);
    EXPECT_EQ(frame.GetSyncMarker(), ccsds::kSyncMarker);
    EXPECT_EQ(frame.GetSpacecraftId(), 0xA5);
    EXPECT_EQ(frame.GetVirtualChannelId(), 12);
    EXPECT_EQ(frame.GetVcCounter(), 0xABCDEFu);
    EXPECT_EQ(frame.GetDataBits(), 1001u);
    // The data field starts at byte 12, behind the 4-byte marker and 8 bytes of header.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), frame.GetPointer(12)));
    EXPECT_TRUE(frame.CheckReedSolomon()) << "the corrections were applied in place";
}

TEST(CcsdsFrame, NullFrameHeader)
{
    CCcsdsFrame frame(nullptr);
    ASSERT_EQ(frame.GetLength(), 1024u);
    const uint8_t* b = frame.GetData();
    const uint8_t head[] = {0x1A, 0xCF, 0xFC, 0x1D, 0x40, 0x00};
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(b[i], head[i]) << "byte " << i;
    for (unsigned i = 6; i < 1024; ++i)
        ASSERT_EQ(b[i], 0) << "byte " << i;
}

TEST(CcsdsFrame, DataBitsFromTheDataPointer)
{
    struct Row
    {
        uint16_t pointer;
        uint32_t bits;
    };
    // The data pointer names the last valid bit, so the count is pointer + 1, capped at the
    // field's 7072 bits: 7071 gives 7072, and 7072 would give 7073 but is capped. Two values are
    // special: 0x3FFF gives the whole field and 0x3FFE gives none.
    const Row rows[] = {
        {0x3FFF, 7072}, {0x3FFE, 0},  {0, 1},         {1000, 1001},
        {7071, 7072},   {7072, 7072}, {0x3FFD, 7072},
    };
    for (const Row& r : rows)
    {
        testtx::AosHeader h;
        h.dataPointer = r.pointer;
        const std::vector<uint8_t> sent = testtx::BuildFrame(h, {}, false);
        const CCcsdsFrame frame(sent.data());
        EXPECT_EQ(frame.GetDataBits(), r.bits) << "pointer " << r.pointer;
    }
}

TEST(CcsdsFrame, HeaderFieldsReadAndWrite)
{
    std::vector<uint8_t> bytes(1024, 0);
    // The spacecraft number straddles two bytes: the low 6 bits of 0x40 (000000) and the top 2 of
    // 0x7F (01) make 1, and the remaining 6 bits of 0x7F make virtual channel 63.
    bytes[4] = 0x40;
    bytes[5] = 0x7F;
    bytes[6] = 0x12;
    bytes[7] = 0x34;
    bytes[8] = 0x56;
    CCcsdsFrame frame(bytes.data());
    EXPECT_EQ(frame.GetVirtualChannelId(), 63);
    EXPECT_EQ(frame.GetVcCounter(), 0x123456u);
    EXPECT_EQ(frame.GetSpacecraftId(), 1);

    // A value wider than its field must not reach the neighbouring fields:
    // virtual channel 64 would otherwise set a spacecraft bit.
    frame.SetVirtualChannelId(64);
    EXPECT_EQ(frame.GetVirtualChannelId(), 0);
    EXPECT_EQ(frame.GetSpacecraftId(), 1);
    frame.SetVcCounter(0x1ABCDEF);
    EXPECT_EQ(frame.GetVcCounter(), 0xABCDEFu);
    // The counter fills bytes 6 to 8, so byte 9 shows whether a write ran past its end.
    EXPECT_EQ(frame.GetData()[9], 0);
    frame.SetFirstHeaderPointer(0xFFFF);
    EXPECT_EQ(frame.GetFirstHeaderPointer(), 0x7FFu);
    EXPECT_EQ(frame.GetData()[10], 0x07) << "bits 80-84 stay clear";
}

TEST(BitBuffer, FieldEdgeCases)
{
    struct Row
    {
        const char* what;
        std::vector<uint8_t> before;
        uint64_t value;
        uint32_t offset;
        uint32_t count;
        bool written;
        std::vector<uint8_t> after;
    };
    // The value's highest bit goes to the lowest offset: 5 is 101, and at bits 3 to 5 that gives
    // 00010100, or 0x14. A refused write must leave the buffer as it was.
    const Row rows[] = {
        {"3 bits at bit 3", {0x00}, 5, 3, 3, true, {0x14}},
        {"other bits of the byte kept", {0xFF}, 0, 3, 3, true, {0xE3}},
        {"value masked to its width", {0x00, 0x00}, 0x1FF, 4, 4, true, {0x0F, 0x00}},
        {"unaligned 32 bits span five bytes",
         {0xAA, 0, 0, 0, 0x55},
         0xFFFFFFFF,
         4,
         32,
         true,
         {0xAF, 0xFF, 0xFF, 0xFF, 0xF5}},
        {"whole last byte", {0x00, 0x00}, 0xAB, 8, 8, true, {0x00, 0xAB}},
        {"width 0 refused", {0x00}, 1, 0, 0, false, {0x00}},
        {"33 bits refused", std::vector<uint8_t>(8, 0), 1, 0, 33, false,
         std::vector<uint8_t>(8, 0)},
        {"ends one bit past the buffer", {0x00, 0x00}, 1, 9, 8, false, {0x00, 0x00}},
        {"starts past the buffer", {0x00}, 1, 8, 1, false, {0x00}},
        {"offset near 2^32", {0x00}, 1, 0xFFFFFFF0u, 32, false, {0x00}},
    };
    for (const Row& r : rows)
    {
        CBitBuffer buf(r.before.data(), static_cast<uint32_t>(r.before.size()));
        EXPECT_EQ(buf.SetField(r.value, r.offset, r.count), r.written) << r.what;
        const std::vector<uint8_t> got(buf.GetData(), buf.GetData() + buf.GetLength());
        EXPECT_EQ(got, r.after) << r.what;
        if (r.written)
        {
            // The shift needs 64 bits because a count of 32 is allowed.
            const uint64_t mask = (uint64_t{1} << r.count) - 1;
            EXPECT_EQ(buf.GetField(r.offset, r.count), r.value & mask) << r.what;
        }
        else
            EXPECT_EQ(buf.GetField(r.offset, r.count), 0u) << r.what;
    }

    const uint8_t five[] = {0x01, 0x23, 0x45, 0x67, 0x89};
    const CBitBuffer wide(five, 5);
    EXPECT_EQ(wide.GetField(4, 32), 0x12345678u) << "no bit of the first byte is lost";
    // Bit 7 is the last bit of the first byte, so the result is the 40-bit value 0x0123456789
    // shifted right by one.
    EXPECT_EQ(wide.GetField(7, 32), 0x91A2B3C4u);
    EXPECT_EQ(CBitBuffer().GetField(0, 1), 0u);
}

TEST(BitBuffer, GrowShrinkAndCopy)
{
    CBitBuffer buf;
    EXPECT_EQ(buf.GetData(), nullptr);
    const uint8_t a[] = {1, 2, 3};
    EXPECT_EQ(buf.Append(a, 3), 3u);
    // Append returns the new length, so a null source leaves it at 3 whatever the count.
    EXPECT_EQ(buf.Append(nullptr, 5), 3u);
    EXPECT_EQ(buf.Append(a, 2), 5u);
    buf.Resize(7);
    EXPECT_EQ(std::vector<uint8_t>(buf.GetData(), buf.GetData() + 7),
              (std::vector<uint8_t>{1, 2, 3, 1, 2, 0, 0}));
    buf.Resize(2);
    EXPECT_EQ(buf.GetLength(), 2u);
    // An index equal to the length is accepted as the end position; one further gives null.
    EXPECT_EQ(buf.GetPointer(2), buf.GetData() + 2);
    EXPECT_EQ(buf.GetPointer(3), nullptr);

    CBitBuffer copy;
    EXPECT_EQ(copy.Assign(buf), 2u);
    EXPECT_EQ(copy.GetData()[1], 2);
    // Assigning a buffer to itself must not lose its contents.
    EXPECT_EQ(copy.Assign(copy), 2u);
    buf.Resize(0);
    EXPECT_EQ(buf.GetData(), nullptr);
    EXPECT_EQ(copy.Clear(), 0u);
    EXPECT_EQ(copy.GetLength(), 0u);

    // A frame given a short buffer reads its fields as 0 and decodes nothing
    // beyond its bytes.
    CCcsdsFrame frame(nullptr);
    // The buffer was cleared above, so the frame shrinks from 1024 bytes to 0 and all 4 code words
    // count as uncorrectable.
    EXPECT_EQ(frame.Assign(copy), 0u);
    EXPECT_EQ(frame.GetVcCounter(), 0u);
    EXPECT_FALSE(frame.CheckReedSolomon());
    EXPECT_EQ(frame.GetUncorrectableCount(), 4u);
    frame.Derandomize();
}

TEST(BitField, PackBits)
{
    const uint8_t src[] = {1, 0, 0, 0, 0, 1, 1, 0, 9, 9, 9, 9, 0, 0, 0, 0, 1, 1};
    uint8_t dst[3] = {0xEE, 0xEE, 0xEE};
    // With false the first bit of a group is the lowest: ones at positions 0, 5 and 6 give 1 + 32
    // + 64 = 0x61. With true it is the highest, giving 0x86. A source value of 9 still yields a
    // single 1 bit. The 18 values make two groups, and the last two are left over.
    CBitField::PackBits(dst, src, sizeof src, false);
    EXPECT_EQ(dst[0], 0x61);
    EXPECT_EQ(dst[1], 0x0F);
    EXPECT_EQ(dst[2], 0xEE) << "a partial group packs nothing";
    CBitField::PackBits(dst, src, 16, true);
    EXPECT_EQ(dst[0], 0x86);
    EXPECT_EQ(dst[1], 0xF0);
    CBitField::PackBits(dst, src, 7, true);
    EXPECT_EQ(dst[0], 0x86);

    const CBitField reversed(10, 4);
    EXPECT_EQ(reversed.Width(), 1u) << "a first bit above the last is the last";
    // Bit 4 lies in byte 0; a first bit kept at 10 would give byte 1.
    EXPECT_EQ(reversed.FirstByte(), 0u);
}

} // namespace
