/*
 * Produces repeatable OQPSK test recordings from seeds and signal settings. MakeOqpskRecording
 * works out how many frames fill the requested time, has MakeOqpskPayload build and encode them,
 * and passes the code bits to ModulateOqpsk. That function sums tabulated pulses for each rail,
 * rotates the result by the carrier, and runs over the signal twice: once to measure it, once to
 * write scaled and noisy samples. The frame count and the modulator use the same
 * symbols-per-sample formula, so a change to one must be made in the other.
 */
#include "tests/support/OqpskSignal.h"

#include "tests/support/CodingTransmitter.h"
#include "tests/support/FrameTransmitter.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace testtx
{

namespace
{

constexpr double kPi = 3.141592653589793;
constexpr int kSpan = 8;         // pulse length either side, symbols
constexpr int kResolution = 512; // pulse table points per symbol
// Also the number of symbols per frame: the rate-1/2 code makes two code bits of each frame bit,
// and a symbol carries two code bits.
constexpr size_t kBitsPerFrame = kFrameBytes * 8;

// Root-raised-cosine pulse of roll-off b at t symbols from its centre,
// unit energy per symbol.
double RootRaisedCosine(double t, double b)
{
    // Without roll-off the general formula below would divide by b, so the plain sinc is used.
    if (b <= 0.0)
    {
        return t == 0.0 ? 1.0 : std::sin(kPi * t) / (kPi * t);
    }
    // The general formula is 0/0 at the centre; this is its limit. With b = 0.5 it gives 0.5 +
    // 2/pi, about 1.137.
    if (t == 0.0)
    {
        return 1.0 - b + 4.0 * b / kPi;
    }
    const double edge = 1.0 / (4.0 * b);
    // At |t| = 1/(4b) the factor 1 - x * x vanishes, so the limit is returned instead. The table
    // does reach this point: for b = 0.5 it is t = 0.5, entry (0.5 + 8) * 512 = 4352.
    if (std::fabs(std::fabs(t) - edge) < 1e-9)
    {
        return b / std::sqrt(2.0) *
               ((1.0 + 2.0 / kPi) * std::sin(kPi / (4.0 * b)) +
                (1.0 - 2.0 / kPi) * std::cos(kPi / (4.0 * b)));
    }
    const double x = 4.0 * b * t;
    return (std::sin(kPi * t * (1.0 - b)) + x * std::cos(kPi * t * (1.0 + b))) /
           (kPi * t * (1.0 - x * x));
}

class PulseTable
{
public:
    // 8194 entries: 0 to 8192 cover -8 to +8 symbols inclusive. The last one is there for a t just
    // under 8 whose sum t + kSpan rounds up to 16, because interpolation then reads entries 8192
    // and 8193.
    explicit PulseTable(double rollOff) : m_table(2 * kSpan * kResolution + 2)
    {
        for (size_t i = 0; i < m_table.size(); ++i)
        {
            const double t = static_cast<double>(i) / kResolution - kSpan;
            m_table[i] = RootRaisedCosine(t, rollOff);
        }
    }
    double operator()(double t) const
    {
        // Written as a negated range test so that a NaN also returns 0 here and never reaches the
        // conversion to an index.
        if (!(t > -kSpan && t < kSpan))
        {
            return 0.0;
        }
        const double x = (t + kSpan) * kResolution;
        const size_t i = static_cast<size_t>(x);
        const double f = x - static_cast<double>(i);
        return m_table[i] + f * (m_table[i + 1] - m_table[i]);
    }

private:
    std::vector<double> m_table;
};

// One rail at time u (symbols): the sum of its levels' pulses, the rail's
// symbols centred at k + offset.
double Rail(std::span<const uint8_t> codeBits, unsigned rail, double u, double offset,
            const PulseTable& p)
{
    const size_t symbols = codeBits.size() / 2;
    const double centre = u - offset;
    // Only pulses within kSpan of the centre are summed. For centre = 100.25 that is k = 93 to
    // 108, sixteen symbols. With no code bits last is -1 and the rail is 0; the cast to long
    // before the subtraction keeps that from wrapping round.
    const long first = std::max(0L, static_cast<long>(std::ceil(centre - kSpan)));
    const long last = std::min(static_cast<long>(symbols) - 1, static_cast<long>(centre + kSpan));
    double v = 0.0;
    for (long k = first; k <= last; ++k)
    {
        const double level = codeBits[2 * static_cast<size_t>(k) + rail] ? 1.0 : -1.0;
        v += level * p(centre - static_cast<double>(k));
    }
    return v;
}

} // namespace

OqpskPayload MakeOqpskPayload(size_t frames, uint64_t seed, uint32_t firstCounter,
                              std::span<const uint8_t> given)
{
    OqpskPayload p;
    p.frameCount = frames;
    p.frames.reserve(frames * kFrameBytes);
    p.expected.reserve(frames * kDataFieldBytes);
    for (size_t f = 0; f < frames; ++f)
    {
        AosHeader h;
        // The counter is kept to 24 bits, so 0xFFFFFF is followed by 0.
        h.counter = (firstCounter + static_cast<uint32_t>(f)) & 0xFFFFFFu;
        std::vector<uint8_t> data;
        if (given.empty())
        {
            // Each frame gets its own seed value. Payload seeds 1 and 2 do not meet until frame
            // 1000003 of the first.
            data = RandomBytes(kDataFieldBytes, seed * 1000003u + f);
        }
        else
        {
            data.resize(kDataFieldBytes);
            for (size_t i = 0; i < kDataFieldBytes; ++i)
            {
                // The position runs on across frames. With 1000 given bytes and 884 per frame,
                // frame 1 starts at byte 884 and is back at byte 0 from its own byte 116.
                data[i] = given[(f * kDataFieldBytes + i) % given.size()];
            }
        }
        const std::vector<uint8_t> frame = BuildFrame(h, data);
        p.frames.insert(p.frames.end(), frame.begin(), frame.end());
        p.expected.insert(p.expected.end(), data.begin(), data.end());
    }
    // The whole run is encoded in one go, not frame by frame, so the encoders are not restarted at
    // frame boundaries.
    p.codeBits = ConvEncode(NrzmEncode(BytesToBits(p.frames)));
    return p;
}

std::vector<int16_t> ModulateOqpsk(std::span<const uint8_t> codeBits, const OqpskSignalSettings& s,
                                   size_t pairs)
{
    std::vector<int16_t> out(2 * pairs, 0);
    // Unusable rates, a NaN symbol rate included, give silence of the requested length instead of
    // a division by zero.
    if (s.sampleRate == 0 || !(s.symbolRate > 0.0))
    {
        return out;
    }
    const PulseTable pulse(s.rollOff);
    // With the default settings 17970 / 48000 = 0.374375, or about 2.67 samples per symbol.
    const double symbolsPerSample =
        s.symbolRate * (1.0 + s.symbolRateOffsetPpm * 1e-6) / s.sampleRate;
    const double radiansPerSample = 2.0 * kPi * s.carrierOffsetHz / s.sampleRate;
    const double phase0 = s.carrierPhaseDegrees * kPi / 180.0;
    // Gives sample n before scaling and noise, as (i + jq) turned by the carrier angle. Time and
    // angle are computed from n and not accumulated, so both passes get identical values and no
    // rounding error builds up.
    const auto clean = [&](size_t n, double& re, double& im)
    {
        const double u = static_cast<double>(n) * symbolsPerSample;
        const double i = Rail(codeBits, 0, u, 0.0, pulse);
        const double q = Rail(codeBits, 1, u, 0.5, pulse); // half a symbol behind
        const double a = phase0 + radiansPerSample * static_cast<double>(n);
        const double c = std::cos(a);
        const double sn = std::sin(a);
        re = i * c - q * sn;
        im = i * sn + q * c;
    };

    // First pass: the peak of either rail and the mean power while symbols
    // are on the air, which fix the scale and the noise.
    double peak = 0.0;
    double power = 0.0;
    size_t powered = 0;
    const double symbols = static_cast<double>(codeBits.size() / 2);
    for (size_t n = 0; n < pairs; ++n)
    {
        double re = 0.0, im = 0.0;
        clean(n, re, im);
        peak = std::max({peak, std::fabs(re), std::fabs(im)});
        // Silence after the last symbol is left out, as it would pull down the mean power and make
        // the noise too weak for the requested Eb/N0.
        if (static_cast<double>(n) * symbolsPerSample < symbols)
        {
            power += re * re + im * im;
            ++powered;
        }
    }
    // The peak is taken after the carrier rotation, so it bounds the values really written:
    // amplitude 0.5 puts the largest clean one at 16383.5. An all-zero signal keeps scale 0.
    const double scale = peak > 0.0 ? s.amplitude * 32767.0 / peak : 0.0;
    double sigma = 0.0;
    if (s.ebN0Db && powered > 0)
    {
        // Es = power x samples per symbol; complex noise of N0 per sample,
        // N0 / 2 per rail; Es/N0 = Eb/N0 for one decoder bit per symbol.
        const double es = power / static_cast<double>(powered) * scale * scale / symbolsPerSample;
        // Decibels to a ratio: 10 dB gives 10, hence sigma = sqrt(es / 20).
        const double ebN0 = std::pow(10.0, *s.ebN0Db / 10.0);
        sigma = std::sqrt(es / (2.0 * ebN0));
    }

    std::mt19937_64 rng(s.noiseSeed);
    std::normal_distribution<double> noise(0.0, 1.0);
    // Noise of infinite deviation (an Eb/N0 far below any use) times a
    // normal draw of 0 is a NaN, whose conversion would be undefined.
    const auto quantise = [](double v)
    {
        const double r = std::round(v);
        return std::isnan(r) ? int16_t{0} : static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
    };
    for (size_t n = 0; n < pairs; ++n)
    {
        double re = 0.0, im = 0.0;
        clean(n, re, im);
        // Only the signal is muted. Sigma and the order of the noise draws stay the same, so the
        // noise matches, draw for draw, that of a recording with the signal on.
        const double gain = s.signalOn ? scale : 0.0;
        re *= gain;
        im *= gain;
        if (sigma > 0.0)
        {
            re += sigma * noise(rng);
            im += sigma * noise(rng);
        }
        out[2 * n] = quantise(re);
        out[2 * n + 1] = quantise(-im); // stored conjugated
    }
    return out;
}

namespace
{

size_t PairsIn(const OqpskSignalSettings& s, double seconds)
{
    return static_cast<size_t>(std::llround(std::max(seconds, 0.0) * s.sampleRate));
}

// The zero-rate test avoids 0/0, whose NaN would then be converted to a frame count.
double SymbolsIn(const OqpskSignalSettings& s, size_t pairs)
{
    return s.sampleRate == 0 ? 0.0
                             : static_cast<double>(pairs) * s.symbolRate *
                                   (1.0 + s.symbolRateOffsetPpm * 1e-6) / s.sampleRate;
}

} // namespace

// The extra frame covers the part left by rounding down, so the symbols do not run out before the
// recording ends. Even a length of zero yields one frame.
size_t OqpskFramesFor(const OqpskSignalSettings& s, double seconds)
{
    return static_cast<size_t>(SymbolsIn(s, PairsIn(s, seconds)) / kBitsPerFrame) + 1;
}

OqpskRecording MakeOqpskRecording(const OqpskSignalSettings& s, double seconds,
                                  uint64_t payloadSeed, std::span<const uint8_t> data)
{
    OqpskRecording r;
    const size_t pairs = PairsIn(s, seconds);
    // For 10 s at the default settings: 480000 pairs carry 179700 symbols, 179700 / 8192 = 21.9
    // makes 22 frames sent, and (179700 - 8) / 8192 leaves 21 complete.
    const double symbols = SymbolsIn(s, pairs);
    const size_t frames = OqpskFramesFor(s, seconds);
    r.payload = MakeOqpskPayload(frames, payloadSeed != 0 ? payloadSeed : s.noiseSeed, 0, data);
    // A frame is complete with its last symbol and the pulse tail behind it.
    r.completeFrames =
        symbols > kSpan ? std::min(frames, static_cast<size_t>((symbols - kSpan) / kBitsPerFrame))
                        : 0;
    r.samples = ModulateOqpsk(r.payload.codeBits, s, pairs);
    return r;
}

std::vector<uint8_t> IdealOqpskSoftSymbols(std::span<const uint8_t> codeBits,
                                           std::optional<double> ebN0Db, uint64_t seed)
{
    if (!ebN0Db)
    {
        return ToSoft(codeBits);
    }
    return ToSoftNoisy(codeBits, *ebN0Db, 0.5, seed);
}

} // namespace testtx
