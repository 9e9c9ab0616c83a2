// The FSK test signal against an independent detector: an ideal
// non-coherent receiver (one symbol's correlation with each tone) must see
// the bits that were sent, and at a chosen Eb/N0 the bit error rate of
// non-coherent orthogonal FSK, 1/2 exp(-Eb / 2N0); so the noise is
// calibrated, the tones sit where the receiver expects them and the
// symbol clock runs at the rate asked for.

#include "tests/support/FrameTransmitter.h"
#include "tests/support/FskSignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <optional>
#include <vector>

namespace
{

constexpr double kTwoPi = 6.283185307179586;

// Hard decisions of an ideal detector: for symbol k the samples whose
// symbol index is k, correlated with both tones in the receiver's view
// (the conjugate of the recorded pair).
std::vector<uint8_t> Detect(const std::vector<int16_t>& iq, const testtx::FskSignalSpec& spec,
                            size_t symbols)
{
    const double perPair =
        spec.symbolRate * (1 + spec.symbolRateOffsetPpm * 1e-6) / spec.sampleRate;
    const double f = spec.centreHz + spec.carrierOffsetHz;
    std::vector<std::complex<double>> up(symbols), low(symbols);
    for (size_t n = 0; n < iq.size() / 2; ++n)
    {
        const size_t k = static_cast<size_t>(std::floor(static_cast<double>(n) * perPair));
        if (k >= symbols)
            break;
        const std::complex<double> x(iq[2 * n], -iq[2 * n + 1]);
        const double t = static_cast<double>(n) / spec.sampleRate;
        up[k] += x * std::polar(1.0, -kTwoPi * (f + spec.deltaF) * t);
        low[k] += x * std::polar(1.0, -kTwoPi * (f - spec.deltaF) * t);
    }
    std::vector<uint8_t> bits(symbols);
    for (size_t k = 0; k < symbols; ++k)
        bits[k] = std::abs(low[k]) > std::abs(up[k]) ? 1 : 0;
    return bits;
}

size_t Errors(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    size_t e = 0;
    for (size_t k = 0; k < a.size(); ++k)
        e += a[k] != b[k] ? 1 : 0;
    return e;
}

TEST(FskSignal, AnIdealDetectorSeesTheBitsAtTheTheoreticalErrorRate)
{
    struct Row
    {
        const char* what;
        double sampleRate, symbolRate, centre, offset, ppm;
        std::optional<double> ebn0;
        double ber; // expected, 0 for none
    };
    const Row rows[] = {
        {"1200 Bd clean", 12000, 1200, 1500, 0, 0, std::nullopt, 0},
        {"9600 Bd clean, offsets", 48000, 9600, 12000, -700, 500, std::nullopt, 0},
        {"1200 Bd, 8 dB", 12000, 1200, 1500, 0, 0, 8.0, 0.5 * std::exp(-std::pow(10, 0.8) / 2)},
        {"9600 Bd, 7 dB", 48000, 9600, 12000, 300, 0, 7.0, 0.5 * std::exp(-std::pow(10, 0.7) / 2)},
    };
    const std::vector<uint8_t> bits = []
    {
        const std::vector<uint8_t> bytes = testtx::RandomBytes(5000, 9);
        std::vector<uint8_t> v;
        for (uint8_t b : bytes)
            for (int i = 0; i < 8; ++i)
                v.push_back((b >> i) & 1);
        return v;
    }();
    for (const Row& r : rows)
    {
        testtx::FskSignalSpec spec;
        spec.sampleRate = r.sampleRate;
        spec.symbolRate = r.symbolRate;
        spec.deltaF = r.symbolRate / 2; // orthogonal over a symbol
        spec.centreHz = r.centre;
        spec.carrierOffsetHz = r.offset;
        spec.symbolRateOffsetPpm = r.ppm;
        spec.amplitude = 0.25;
        spec.ebn0Db = r.ebn0;
        spec.seed = 4;
        const size_t pairs = static_cast<size_t>(bits.size() * r.sampleRate / r.symbolRate);
        const size_t symbols = std::min(bits.size(), testtx::FskSymbolsIn(pairs, spec));
        ASSERT_GT(symbols, 39000u) << r.what;
        const std::vector<int16_t> iq = testtx::FskModulate(bits, spec, pairs);
        const std::vector<uint8_t> seen = Detect(iq, spec, symbols);
        const size_t errors =
            Errors(seen, std::vector<uint8_t>(bits.begin(), bits.begin() + symbols));
        if (r.ber == 0)
        {
            EXPECT_EQ(errors, 0u) << r.what;
            continue;
        }
        // 40000 bits: several hundred errors expected, within 15 %.
        const double expected = r.ber * static_cast<double>(symbols);
        EXPECT_NEAR(static_cast<double>(errors), expected, 0.15 * expected) << r.what;
    }
}

TEST(FskSignal, SymbolsFitTheRecordingAndSamplesStayInRange)
{
    testtx::FskSignalSpec spec;
    spec.symbolRateOffsetPpm = 1000;
    EXPECT_EQ(testtx::FskSymbolsIn(12000, spec), 1201u);
    spec.symbolRateOffsetPpm = -1000;
    EXPECT_EQ(testtx::FskSymbolsIn(12000, spec), 1198u) << "1198.8 whole symbols";

    // 8N1 characters: 10 line bits each, as many as fit.
    spec.symbolRateOffsetPpm = 0;
    const testtx::FskRecording rec = testtx::MakeFskRecording(spec, 1.0, 2);
    EXPECT_EQ(rec.bytes.size(), 120u);
    EXPECT_EQ(rec.lineBits.size(), 1200u);
    EXPECT_EQ(rec.iq.size(), 24000u);

    // Full scale with strong noise: limited, not wrapped.
    spec.amplitude = 1.0;
    spec.ebn0Db = -10.0;
    const std::vector<int16_t> loud = testtx::FskModulate(rec.lineBits, spec, 12000);
    size_t atLimit = 0;
    for (int16_t s : loud)
        atLimit += (s == 32767 || s == -32768) ? 1 : 0;
    EXPECT_GT(atLimit, 1000u);
    EXPECT_EQ(testtx::ToSample(1e9), 32767);
    EXPECT_EQ(testtx::ToSample(-1e9), -32768);
    EXPECT_EQ(testtx::ToSample(std::nan("")), -32768);
    EXPECT_EQ(testtx::ToSample(-2.5), -3);
}

} // namespace
