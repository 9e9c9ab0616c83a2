// Checks the test transmitter's coding against libfec's K = 7 decoder, so
// that decoder tests built on it start from a trusted reference.
#include "tests/support/CodingTransmitter.h"
#include "tests/support/FrameTransmitter.h"

#include <gtest/gtest.h>

#ifdef EMWIN_HAVE_LIBFEC
#include "tests/support/Libfec.h"
#endif

using namespace testtx;

namespace
{

#ifdef EMWIN_HAVE_LIBFEC
// Decodes code bits of a terminated frame (6 zero tail bits) with libfec.
std::vector<uint8_t> FecDecode(std::span<const uint8_t> soft, size_t dataBits)
{
    int polys[2] = {0x6d, 0x4f};
    set_viterbi27_polynomial(polys);
    void* vp = create_viterbi27(static_cast<int>(dataBits));
    init_viterbi27(vp, 0);
    std::vector<uint8_t> symbols(soft.begin(), soft.end());
    update_viterbi27_blk(vp, symbols.data(), static_cast<int>(dataBits + 6));
    std::vector<uint8_t> out(dataBits / 8);
    chainback_viterbi27(vp, out.data(), static_cast<unsigned>(dataBits), 0);
    delete_viterbi27(vp);
    return out;
}
#endif

} // namespace

TEST(CodingTransmitter, NrzmAndPacking)
{
    // With the receiver's initial level 1, NRZ-M decoding of 1,1,0,0 gives
    // 0,0,1,0; so encoding 0,0,1,0 from level 1 gives 1,1,0,0.
    const std::vector<uint8_t> data = {0, 0, 1, 0};
    EXPECT_EQ(NrzmEncode(data, 1), (std::vector<uint8_t>{1, 1, 0, 0}));
    EXPECT_EQ(BitsToBytes(std::vector<uint8_t>{1, 0, 1, 1, 0, 0, 1, 0}),
              (std::vector<uint8_t>{0xB2}));
    const auto bytes = RandomBytes(33, 1);
    EXPECT_EQ(BitsToBytes(BytesToBits(bytes)), bytes);
}

TEST(CodingTransmitter, EncoderImpulseResponseIsTheGenerators)
{
    // A single 1 followed by zeros walks through the register: symbol pair
    // k is bit k of each generator.
    std::vector<uint8_t> bits(7, 0);
    bits[0] = 1;
    const auto code = ConvEncode(bits);
    for (unsigned k = 0; k < 7; ++k)
    {
        EXPECT_EQ(code[2 * k], (0155u >> k) & 1) << k;
        EXPECT_EQ(code[2 * k + 1], (0117u >> k) & 1) << k;
    }
}

TEST(CodingTransmitter, RotationsAsAReceiverSeesThem)
{
    const std::vector<uint8_t> s = {10, 20, 30, 40, 50, 60};
    EXPECT_EQ(Rotate(s, 0), s);
    EXPECT_EQ(Rotate(s, 180), (std::vector<uint8_t>{245, 235, 225, 215, 205, 195}));
    EXPECT_EQ(Rotate(s, 90), (std::vector<uint8_t>{235, 30, 215, 50, 195}));
    EXPECT_EQ(Rotate(s, 270), (std::vector<uint8_t>{20, 225, 40, 205, 60}));
    EXPECT_THROW(Rotate(s, 45), std::invalid_argument);
}

#ifdef EMWIN_HAVE_LIBFEC
TEST(CodingTransmitter, LibfecDecodesCleanAndNoisySymbols)
{
    const auto data = RandomBytes(200, 7);
    std::vector<uint8_t> bits = BytesToBits(data);
    bits.insert(bits.end(), 6, 0); // terminate the trellis for libfec
    const auto code = ConvEncode(bits);

    EXPECT_EQ(FecDecode(ToSoft(code), data.size() * 8), data);

    // At 5 dB the decoded bit error rate is far below 1e-3.
    const auto noisy = ToSoftNoisy(code, 5.0, 0.5, 42);
    const auto decoded = FecDecode(noisy, data.size() * 8);
    EXPECT_LE(CountBitErrors(BytesToBits(decoded), BytesToBits(data)), 1u);

    // The channel really is noisy: hard decisions disagree with the code bits.
    size_t raw = 0;
    for (size_t i = 0; i < code.size(); ++i)
        raw += (noisy[i] >= 128) != (code[i] == 1);
    EXPECT_GT(raw, 10u);
}
#endif
