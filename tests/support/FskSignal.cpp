/*
 * Turns line bits into noisy 16-bit FSK I/Q samples and scores what a receiver makes of them.
 * MakeFskRecording chains the sending side: bytes are framed as characters, scrambled and
 * modulated, and the bytes and line bits are kept as the reference. MatchCharacters scores decoded
 * bytes against those bytes, and CountLineErrors scores soft symbols against those line bits. The
 * rate from SymbolsPerPair decides both how many characters are sent and which bit a sample
 * carries, so the two agree.
 */
#include "tests/support/FskSignal.h"

#include "tests/support/FrameTransmitter.h"
#include "tests/support/FskTransmitter.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace testtx
{

namespace
{

constexpr double kTwoPi = 6.283185307179586;
constexpr double kFullScale = 32767.0;

// Box–Muller on mt19937_64's raw output: the same numbers with any standard
// library, unlike std::normal_distribution.
class Gaussian
{
public:
    explicit Gaussian(uint64_t seed) : m_rng(seed) {}
    // Two independent standard normal values.
    void Pair(double& a, double& b)
    {
        // The shift keeps the top 53 bits, as many as a double holds exactly; adding 1 rules out
        // zero, whose logarithm would be infinite.
        const double u1 = (static_cast<double>(m_rng() >> 11) + 1.0) * 0x1.0p-53; // (0, 1]
        const double u2 = static_cast<double>(m_rng() >> 11) * 0x1.0p-53;         // [0, 1)
        const double r = std::sqrt(-2.0 * std::log(u1));
        a = r * std::cos(kTwoPi * u2);
        b = r * std::sin(kTwoPi * u2);
    }

private:
    std::mt19937_64 m_rng;
};

double SymbolsPerPair(const FskSignalSpec& spec)
{
    // 1200 symbols per second at 12000 pairs per second give 0.1 symbol per pair; an offset of 100
    // ppm makes it 0.10001.
    return spec.symbolRate * (1.0 + spec.symbolRateOffsetPpm * 1e-6) / spec.sampleRate;
}

} // namespace

int16_t ToSample(double v)
{
    const double r = std::round(v);
    // Written as a negated comparison so that NaN lands here too; converting NaN to an integer
    // would be undefined.
    if (!(r > -32768.0))
        return -32768;
    if (r > 32767.0)
        return 32767;
    return static_cast<int16_t>(r);
}

size_t FskSymbolsIn(size_t pairs, const FskSignalSpec& spec)
{
    return static_cast<size_t>(std::floor(static_cast<double>(pairs) * SymbolsPerPair(spec)));
}

std::vector<int16_t> FskModulate(std::span<const uint8_t> lineBits, const FskSignalSpec& spec,
                                 size_t pairs)
{
    std::vector<int16_t> iq(2 * pairs);
    const double perPair = SymbolsPerPair(spec);
    const double a = spec.amplitude * kFullScale;
    double sigma = 0.0;
    if (spec.ebn0Db)
    {
        // Complex noise variance A^2 x (samples per symbol) / (Eb/N0), half
        // of it on each rail.
        const double ebn0 = std::pow(10.0, *spec.ebn0Db / 10.0);
        // With the default amplitude and rates, a is 16383.5 and a symbol lasts 10 pairs, so at 10
        // dB sigma is a / sqrt(2), about 11585.
        sigma = std::sqrt(a * a / (perPair * ebn0) / 2.0);
    }
    Gaussian noise(spec.seed);
    // Phase in cycles, kept in [0, 1) so it never loses precision.
    double phase = 0.0;
    for (size_t n = 0; n < pairs; ++n)
    {
        // Computed from n by multiplication, so rounding errors do not add up over a long signal.
        // At 0.1 symbol per pair, pairs 0 to 9 carry bit 0 and pair 10 starts bit 1.
        const size_t k = static_cast<size_t>(std::floor(static_cast<double>(n) * perPair));
        const uint8_t bit = lineBits.empty()      ? 0
                            : k < lineBits.size() ? lineBits[k]
                                                  : lineBits.back();
        const double tone = (bit & 1) ? -spec.deltaF : spec.deltaF;
        double i = a * std::cos(kTwoPi * phase);
        double q = -a * std::sin(kTwoPi * phase); // recorded as the conjugate
        if (sigma > 0.0)
        {
            double ni = 0.0, nq = 0.0;
            noise.Pair(ni, nq);
            i += sigma * ni;
            q += sigma * nq;
        }
        iq[2 * n] = ToSample(i);
        iq[2 * n + 1] = ToSample(q);
        // Not reset at a symbol boundary: a new bit changes only the slope of the phase.
        phase += (spec.centreHz + spec.carrierOffsetHz + tone) / spec.sampleRate;
        // floor also lifts a negative phase back into range: -0.05 becomes 0.95.
        phase -= std::floor(phase);
    }
    return iq;
}

void AddNoise(std::span<int16_t> iq, double sigma, uint64_t seed)
{
    Gaussian noise(seed);
    for (size_t n = 0; n + 1 < iq.size(); n += 2)
    {
        double ni = 0.0, nq = 0.0;
        noise.Pair(ni, nq);
        iq[n] = ToSample(iq[n] + sigma * ni);
        iq[n + 1] = ToSample(iq[n + 1] + sigma * nq);
    }
}

size_t FskCharactersFor(const FskSignalSpec& spec, double seconds)
{
    const size_t pairs = static_cast<size_t>(std::llround(seconds * spec.sampleRate));
    // Rounded down: one second at 1200 symbols per second gives 120 characters; symbols left over
    // are filled by the last bit's tone.
    return FskSymbolsIn(pairs, spec) / 10; // start, 8 data, stop
}

FskRecording MakeFskRecording(const FskSignalSpec& spec, double seconds, uint64_t payloadSeed,
                              std::span<const uint8_t> data)
{
    FskRecording r;
    const size_t pairs = static_cast<size_t>(std::llround(seconds * spec.sampleRate));
    const size_t chars = FskCharactersFor(spec, seconds);
    if (data.empty())
    {
        r.bytes = RandomBytes(chars, payloadSeed);
    }
    else
    {
        r.bytes.resize(chars);
        for (size_t i = 0; i < chars; ++i)
        {
            r.bytes[i] = data[i % data.size()];
        }
    }
    // FrameAsync's defaults, one stop bit and no idle bits, make the 10 bits per character that
    // FskCharactersFor divides by; the two must change together.
    r.lineBits = FskScramble(FrameAsync(r.bytes));
    r.iq = FskModulate(r.lineBits, spec, pairs);
    return r;
}

FskSignalSpec FskSpecFor(const _EMWINDemodConfig& config)
{
    FskSignalSpec spec;
    const _EMWINFskDemodConfig& fsk = config.FskDemod;
    spec.sampleRate = fsk.FESampleRate;
    spec.deltaF = fsk.FSKDeltaF;
    spec.centreHz = fsk.FEInitialTuneFreq;
    // A rate word of 429496730 at 12000 pairs per second is about 1200.0000011 symbols per second,
    // which rounds to 1200.
    spec.symbolRate =
        std::round(config.SymbolTrack.SymbolRateNominal * spec.sampleRate / 4294967296.0 * 1000.0) /
        1000.0;
    return spec;
}

namespace
{

constexpr size_t kChunk = 16;

size_t Matches(std::span<const uint8_t> sent, size_t at, std::span<const uint8_t> decoded)
{
    size_t m = 0;
    for (size_t j = 0; j < decoded.size() && at + j < sent.size(); ++j)
        m += sent[at + j] == decoded[j] ? 1 : 0;
    return m;
}

// The sent position whose next characters best match `window`, searched
// in [from, to]; the number of matches in `best`.
size_t Align(std::span<const uint8_t> sent, std::span<const uint8_t> window, size_t from, size_t to,
             size_t& best)
{
    size_t at = from;
    best = 0;
    for (size_t o = from; o <= to && o < sent.size(); ++o)
    {
        const size_t m = Matches(sent, o, window);
        // Strictly greater, so the earliest of equally good positions wins; when nothing matches,
        // from is returned with best at 0.
        if (m > best)
        {
            best = m;
            at = o;
        }
    }
    return at;
}

} // namespace

CharacterMatch MatchCharacters(std::span<const uint8_t> sent, std::span<const uint8_t> decoded,
                               size_t maxSkip)
{
    CharacterMatch r;
    // Recovered characters, run by run; a run that does not fit near where
    // the last one ended (characters lost or made up) is looked for anew.
    bool aligned = false;
    size_t next = 0;
    for (size_t k = 0; k < decoded.size(); k += kChunk)
    {
        const auto window = decoded.subspan(k, std::min(kChunk, decoded.size() - k));
        size_t best = 0;
        size_t at = 0;
        // The expected place is tried first, within 8 characters either way, which is cheap and
        // keeps a repeating payload from matching at a distant copy.
        if (aligned)
            at = Align(sent, window, next > 8 ? next - 8 : 0, next + 8, best);
        if (best < window.size() / 2)
            at = Align(sent, window, 0, sent.size(), best);
        // A quarter, rounded up, must match: 4 of 16, or 2 of a last run of 5. A run below that
        // adds nothing and leaves next unchanged.
        if (best >= (window.size() + 3) / 4)
        {
            r.recovered += best;
            next = at + kChunk;
            aligned = true;
        }
    }
    // The exact run: found from an 8-character key, then extended.
    for (size_t skip = 0; skip <= maxSkip && skip + 8 <= decoded.size(); ++skip)
    {
        const auto key = decoded.subspan(skip, 8);
        // std::search gives the first occurrence, so a key that repeats is placed at its earliest
        // copy.
        const auto it = std::search(sent.begin(), sent.end(), key.begin(), key.end());
        if (it == sent.end())
            continue;
        const size_t at = static_cast<size_t>(it - sent.begin());
        size_t n = 0;
        while (skip + n < decoded.size() && at + n < sent.size() &&
               decoded[skip + n] == sent[at + n])
            ++n;
        if (n > r.run)
        {
            r.run = n;
            r.skipped = skip;
            r.sentAt = at;
        }
    }
    return r;
}

LineErrors CountLineErrors(std::span<const uint8_t> lineBits, std::span<const uint8_t> soft)
{
    constexpr size_t kRun = 64;
    LineErrors r;
    bool aligned = false;
    // Line-bit index minus soft index; signed, since slips can take it below zero.
    long offset = 0;
    for (size_t k = 0; k + kRun <= soft.size(); k += kRun)
    {
        // The first run is placed by a search over the whole stream.
        const long from = aligned ? offset - 3 : -static_cast<long>(k);
        const long to = aligned ? offset + 3 : static_cast<long>(lineBits.size());
        // 64 symbols cannot give 65 errors, so this value means that no candidate position lay
        // wholly within the line bits.
        size_t best = kRun + 1;
        long bestOffset = offset;
        for (long o = from; o <= to; ++o)
        {
            const long start = static_cast<long>(k) + o;
            if (start < 0 || start + static_cast<long>(kRun) > static_cast<long>(lineBits.size()))
                continue;
            size_t e = 0;
            for (size_t j = 0; j < kRun; ++j)
            {
                const uint8_t hard = soft[k + j] < 128 ? 1 : 0;
                e += hard != lineBits[static_cast<size_t>(start) + j] ? 1 : 0;
            }
            if (e < best)
            {
                best = e;
                bestOffset = o;
            }
        }
        if (best > kRun)
            break; // past the end of what was sent
        // A move from offset 5 to 7 counts as one slip, however many symbols it spans.
        if (aligned && bestOffset != offset)
            ++r.slips;
        offset = bestOffset;
        aligned = true;
        r.errors += best;
        r.bits += kRun;
    }
    return r;
}

} // namespace testtx
