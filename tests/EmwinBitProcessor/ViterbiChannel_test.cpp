// The Viterbi channel against the test transmitter (bytes -> NRZ-M -> code 5
// -> soft symbols), plus the bit packer and the differential decoder.
#include "EmwinBitProcessor/ViterbiChannel.h"

#include "tests/support/CodingTransmitter.h"
#include "tests/support/FrameTransmitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// Feeds `soft` in packets of `packet` symbols (the last one shorter) and
// returns everything the channel output.
Bytes Feed(CViterbiChannel& ch, std::span<const uint8_t> soft, size_t packet)
{
    Bytes out;
    for (size_t at = 0; at < soft.size(); at += packet)
    {
        const size_t len = std::min(packet, soft.size() - at);
        std::unique_ptr<uint8_t[]> bytes;
        uint32_t count = 0xDEAD;
        EXPECT_TRUE(ch.DecodeBuffer(soft.data() + at, static_cast<uint32_t>(len), bytes, count));
        EXPECT_EQ(bytes == nullptr, count == 0);
        if (count > 0)
            out.insert(out.end(), bytes.get(), bytes.get() + count);
    }
    return out;
}

bool IsPrefix(const Bytes& out, const Bytes& sent)
{
    return out.size() <= sent.size() && std::equal(out.begin(), out.end(), sent.begin());
}

// True when the last `tailBits` bits of `out` appear in `sent` at some bit
// offset, i.e. the channel decodes the stream again after a slip.
bool TailFoundInSent(const Bytes& out, const Bytes& sent, size_t tailBits)
{
    const Bytes o = testtx::BytesToBits(out);
    const Bytes s = testtx::BytesToBits(sent);
    if (o.size() < tailBits)
        return false;
    const auto tail = o.end() - static_cast<std::ptrdiff_t>(tailBits);
    return std::search(s.begin(), s.end(), tail, o.end()) != s.end();
}

} // namespace

TEST(BitPacker, PacksFirstBitHighestAndStartsAgainAfterAByte)
{
    CBitPacker p;
    const uint8_t bits[] = {1, 0, 1, 1, 0, 0, 1, 0};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(p.AddBit(bits[i]), i == 7) << "bit " << i;
    EXPECT_EQ(p.Byte(), 0xB2);
    EXPECT_FALSE(p.AddBit(3)); // only the low bit counts
    EXPECT_EQ(p.BitCount(), 1u);
    EXPECT_EQ(p.Byte(), 0x01);
}

TEST(DiffDecoder, ModesAsATable)
{
    struct Row
    {
        const char* what;
        bool setMode;
        uint32_t mode;
        uint32_t previousAfterSetMode;
        Bytes in;
        Bytes out;
    };
    const Row rows[] = {
        {"NRZ-M as constructed, previous 1", false, 0, 1, {1, 1, 0, 0}, {0, 0, 1, 0}},
        {"NRZ-M set again, previous 1", true, 1, 1, {0, 0, 1, 1}, {1, 0, 1, 0}},
        {"NRZ-S, previous 0", true, 2, 0, {0, 0, 1, 1}, {1, 1, 0, 1}},
        {"none passes bits", true, 0, 0, {1, 0, 1, 1}, {1, 0, 1, 1}},
        {"unknown mode gives zeros", true, 7, 1, {1, 0, 1, 1}, {0, 0, 0, 0}},
    };
    for (const Row& r : rows)
    {
        CDiffDecoder d;
        if (r.setMode)
        {
            EXPECT_TRUE(d.SetMode(r.mode)) << r.what;
        }
        EXPECT_EQ(d.PreviousBit(), r.previousAfterSetMode) << r.what;
        Bytes got;
        for (uint8_t b : r.in)
            got.push_back(d.Decode(b));
        EXPECT_EQ(got, r.out) << r.what;
    }

    // An unknown mode keeps the history, so going back to NRZ-S later
    // starts from the level it had.
    CDiffDecoder d;
    d.SetMode(2);
    d.Decode(1);
    d.SetMode(7);
    EXPECT_EQ(d.Decode(0), 0);
    EXPECT_EQ(d.PreviousBit(), 1u);
}

TEST(ViterbiChannel, HoldsBackWhatDoesNotMakeABlock)
{
    // Packet lengths after construction, then the held-back count and the
    // bytes out after each. A start-up block needs 56 codewords and yields
    // (N - 48) bits, later blocks need 48 and yield N bits (in whole bytes,
    // the rest carried).
    struct Row
    {
        const char* what;
        std::vector<uint32_t> packets;
        std::vector<uint32_t> held;
        std::vector<uint32_t> bytes;
    };
    const Row rows[] = {
        {"111 then 1", {111, 1}, {111, 0}, {0, 1}},
        {"odd start-up block keeps its last symbol", {113}, {1}, {1}},
        {"short later packet waits", {112, 95}, {0, 95}, {1, 0}},
        {"and completes 48 codewords", {112, 95, 1}, {0, 95, 0}, {1, 0, 6}},
        {"odd later packet", {112, 97}, {0, 1}, {1, 6}},
        {"carried bits come out later", {124, 100}, {0, 0}, {1, 7}},
    };
    const Bytes sent = testtx::RandomBytes(64, 7);
    const Bytes soft = testtx::Transmit(sent);
    for (const Row& r : rows)
    {
        CViterbiChannel ch;
        Bytes out;
        size_t at = 0;
        for (size_t i = 0; i < r.packets.size(); ++i)
        {
            std::unique_ptr<uint8_t[]> bytes;
            uint32_t count = 0;
            ASSERT_TRUE(ch.DecodeBuffer(soft.data() + at, r.packets[i], bytes, count));
            at += r.packets[i];
            EXPECT_EQ(ch.HeldBackCount(), r.held[i]) << r.what << ", packet " << i;
            EXPECT_EQ(count, r.bytes[i]) << r.what << ", packet " << i;
            out.insert(out.end(), bytes.get(), bytes.get() + count);
        }
        EXPECT_EQ(out, Bytes(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(out.size())))
            << r.what;
        EXPECT_EQ(ch.DecodedBits(), 8 * out.size()) << r.what;
        EXPECT_EQ(ch.SymbolErrors(), 0u) << r.what;
    }
}

TEST(ViterbiChannel, OutputDoesNotDependOnPacketSizes)
{
    const Bytes sent = testtx::RandomBytes(3000, 11);
    const Bytes soft = testtx::Transmit(sent);
    for (size_t packet : {size_t{1}, size_t{2}, size_t{47}, size_t{1024}, size_t{16384}})
    {
        CViterbiChannel ch;
        const Bytes out = Feed(ch, soft, packet);
        // All but the last decision depth (48 bits), the carry and at most
        // 95 held-back symbols come out.
        EXPECT_GE(out.size(), sent.size() - 13) << "packet " << packet;
        EXPECT_TRUE(IsPrefix(out, sent)) << "packet " << packet;
        EXPECT_EQ(ch.SymbolErrors(), 0u) << "packet " << packet;
        EXPECT_EQ(ch.DecodedBits(), 8 * out.size()) << "packet " << packet;
    }
}

TEST(ViterbiChannel, PacketLongerThanOneBlockIsSplit)
{
    // Just past the split length, so the last piece must be cut short to
    // keep a whole block behind it.
    const size_t symbols = 2 * (size_t{CViterbiChannel::kMaxBlockCodewords} + 20);
    const Bytes sent = testtx::RandomBytes(symbols / 16, 13);
    const Bytes soft = testtx::Transmit(sent);
    CViterbiChannel whole;
    const Bytes a = Feed(whole, soft, soft.size());
    CViterbiChannel pieces;
    const Bytes b = Feed(pieces, soft, 16384);
    EXPECT_TRUE(IsPrefix(a, sent));
    EXPECT_TRUE(IsPrefix(b, sent));
    EXPECT_GE(a.size(), sent.size() - 7);
    EXPECT_EQ(whole.HeldBackCount(), 0u);
    EXPECT_EQ(whole.SymbolErrors(), 0u);
}

TEST(ViterbiChannel, ZeroAndHalfRotationsDecodeWithoutASlip)
{
    const Bytes sent = testtx::RandomBytes(2000, 17);
    const Bytes soft = testtx::Transmit(sent);
    for (int degrees : {0, 180})
    {
        CViterbiChannel ch;
        Bytes out = Feed(ch, testtx::Rotate(soft, degrees), 1000);
        ASSERT_GE(out.size(), sent.size() - 7);
        // Inverted, NRZ-M gets every bit right but the first, whose level
        // before it was taken as 1.
        if (degrees == 180)
            out[0] ^= 0x80;
        EXPECT_EQ(out, Bytes(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(out.size())))
            << degrees;
        EXPECT_EQ(ch.SymbolErrors(), 0u) << degrees;
    }
}

TEST(ViterbiChannel, QuarterRotationsDecodeAfterOneSlip)
{
    // The slip must drop the right symbol: the packet's first when nothing is
    // held back, else the first held-back one. Either way the pairing moves
    // on by one symbol.
    const Bytes sent = testtx::RandomBytes(2500, 19);
    const Bytes soft = testtx::Transmit(sent);
    for (int degrees : {90, 270})
    {
        const Bytes rotated = testtx::Rotate(soft, degrees);
        for (size_t slipAt : {size_t{0}, size_t{8000}, size_t{8001}, size_t{8049}})
        {
            CViterbiChannel ch;
            const auto head = std::span<const uint8_t>(rotated).first(slipAt);
            Feed(ch, head, 1000);
            if (slipAt >= 8000)
            {
                EXPECT_GT(ch.SymbolErrors(), 500u) << degrees << " at " << slipAt;
            }
            EXPECT_EQ(ch.HeldBackCount() > 0, slipAt % 2 == 1);
            const uint32_t errorsBefore = ch.SymbolErrors();
            EXPECT_EQ(ch.SlipBit(), 1u);
            const Bytes out = Feed(ch, std::span<const uint8_t>(rotated).subspan(slipAt), 1000);
            EXPECT_EQ(ch.Slips(), 1u);
            EXPECT_TRUE(ch.FirstSymbolInverted());
            // After the restart the K - 1 bits before the first block may
            // disagree with what was received (12 symbols), and the 42 zero
            // bits re-encode against a zeroed store with the first symbol
            // inverted (42 more).
            EXPECT_LE(ch.SymbolErrors() - errorsBefore, 54u) << degrees << " at " << slipAt;
            EXPECT_TRUE(TailFoundInSent(out, sent, 8 * (out.size() - 16)))
                << degrees << " at " << slipAt;
        }
    }
}

TEST(ViterbiChannel, TwoSlipsShiftByOneCodewordAndRestoreTheInversion)
{
    const Bytes sent = testtx::RandomBytes(1500, 23);
    const Bytes soft = testtx::Transmit(sent);
    const std::span<const uint8_t> all(soft);
    CViterbiChannel ch;
    Feed(ch, all.first(4000), 4000);
    EXPECT_EQ(ch.SlipBit(), 1u);
    Feed(ch, all.subspan(4000, 2000), 1000);
    EXPECT_TRUE(ch.FirstSymbolInverted());
    EXPECT_GT(ch.SymbolErrors(), 100u); // pairing off by one symbol
    EXPECT_EQ(ch.SlipBit(), 2u);
    const uint32_t errorsBefore = ch.SymbolErrors();
    const Bytes out = Feed(ch, all.subspan(6000), 1000);
    EXPECT_FALSE(ch.FirstSymbolInverted());
    EXPECT_EQ(ch.Slips(), 2u);
    EXPECT_LE(ch.SymbolErrors() - errorsBefore, 12u);
    EXPECT_TRUE(TailFoundInSent(out, sent, 8 * (out.size() - 16)));

    // With a packet between slips the counter reads 1, 2, 1, 2.
    EXPECT_EQ(ch.SlipBit(), 1u);
    Feed(ch, all.first(100), 100);
    EXPECT_EQ(ch.SlipBit(), 2u);

    // Two slips with no packet between drop one symbol only.
    CViterbiChannel twice;
    twice.SlipBit();
    twice.SlipBit();
    Feed(twice, all.first(113), 113);
    EXPECT_EQ(twice.Slips(), 1u);
    EXPECT_TRUE(twice.FirstSymbolInverted());
    EXPECT_EQ(twice.HeldBackCount(), 0u);
}

TEST(ViterbiChannel, EmptyPacketChangesNothingAndASlipMayConsumeAWholePacket)
{
    const Bytes sent = testtx::RandomBytes(1500, 29);
    const Bytes rotated = testtx::Rotate(testtx::Transmit(sent), 90);
    const std::span<const uint8_t> all(rotated);

    // An empty packet (null or not) leaves a pending slip pending and the
    // held-back symbols as they are.
    CViterbiChannel ch;
    Feed(ch, all.first(4001), 4001);
    ch.SlipBit();
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t count = 7;
    EXPECT_TRUE(ch.DecodeBuffer(rotated.data(), 0, bytes, count));
    EXPECT_TRUE(ch.DecodeBuffer(nullptr, 0, bytes, count));
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_TRUE(ch.SlipPending());
    EXPECT_EQ(ch.Slips(), 0u);
    EXPECT_EQ(ch.HeldBackCount(), 1u);
    Bytes out = Feed(ch, all.subspan(4001), 1000);
    EXPECT_EQ(ch.Slips(), 1u);
    EXPECT_TRUE(TailFoundInSent(out, sent, 8 * (out.size() - 16)));

    // With nothing held back, a one-symbol packet is the symbol the slip
    // drops: nothing is decoded or held, and the next packet is in step.
    CViterbiChannel one;
    Feed(one, all.first(4000), 4000);
    ASSERT_EQ(one.HeldBackCount(), 0u);
    one.SlipBit();
    const uint32_t bits = one.DecodedBits();
    EXPECT_TRUE(one.DecodeBuffer(rotated.data() + 4000, 1, bytes, count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(one.SlipPending());
    EXPECT_EQ(one.Slips(), 1u);
    EXPECT_EQ(one.HeldBackCount(), 0u);
    EXPECT_EQ(one.DecodedBits(), bits);
    const uint32_t errorsBefore = one.SymbolErrors();
    out = Feed(one, all.subspan(4001), 1000);
    EXPECT_LE(one.SymbolErrors() - errorsBefore, 54u);
    EXPECT_TRUE(TailFoundInSent(out, sent, 8 * (out.size() - 16)));
}

TEST(ViterbiChannel, ErrorCountersFollowTheNoiseAndResetKeepsEsN0)
{
    // Seeds fixed: 101 and 102. The re-encoding check counts hard-decision
    // symbol errors, so the estimate is Es/N0 = Eb/N0 - 3.01 dB (rate 1/2).
    const Bytes sent = testtx::RandomBytes(12000, 31);
    struct Result
    {
        uint32_t errors;
        double esN0;
    };
    std::vector<Result> results;
    for (const auto& [ebN0, seed] : {std::pair{3.0, 101}, std::pair{6.0, 102}})
    {
        CViterbiChannel ch;
        EXPECT_EQ(ch.GetEsN0(), 43.0);
        const Bytes out = Feed(ch, testtx::TransmitNoisy(sent, ebN0, seed), 16384);
        EXPECT_EQ(ch.DecodedBits(), 8 * out.size());
        EXPECT_NEAR(ch.GetEsN0(), ebN0 - 10 * std::log10(2.0), 0.5) << ebN0;
        results.push_back({ch.SymbolErrors(), ch.GetEsN0()});
    }
    EXPECT_GT(results[0].errors, results[1].errors);
    EXPECT_GT(results[1].errors, 0u);

    // The statistics restart from the baselines; the estimate and the
    // decoded-bits total stay.
    CViterbiChannel ch;
    const Bytes noisy = testtx::TransmitNoisy(sent, 4.0, 103);
    const std::span<const uint8_t> all(noisy);
    // Two slips leave the pairing one codeword on, so decoding goes on.
    ch.SlipBit();
    Feed(ch, all.first(1000), 1000);
    ch.SlipBit();
    Feed(ch, all.subspan(1000, 99000), 16384);
    ASSERT_EQ(ch.Slips(), 2u);
    const double esN0 = ch.GetEsN0();
    const uint32_t total = ch.DecodedBitsTotal();
    ASSERT_LT(esN0, 43.0);
    ch.ResetStatistics();
    EXPECT_EQ(ch.SymbolErrors(), 0u);
    EXPECT_EQ(ch.Slips(), 0u);
    EXPECT_EQ(ch.DecodedBits(), 0u);
    EXPECT_EQ(ch.GetEsN0(), esN0);
    EXPECT_EQ(ch.DecodedBitsTotal(), total);
    const Bytes more = Feed(ch, all.subspan(100000), 16384);
    EXPECT_EQ(ch.DecodedBits(), 8 * more.size());
    EXPECT_EQ(ch.DecodedBitsTotal(), total + 8 * more.size());
    EXPECT_GT(ch.SymbolErrors(), 0u);
}
