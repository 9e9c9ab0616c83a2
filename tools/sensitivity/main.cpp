// emwin-oqpsk-sensitivity: data frames recovered against Eb/N0, the whole
// OQPSK receiver beside an ideal one, on the same frames and noise level.
//
// For each Eb/N0 the signal generator's recording (tests/support) goes
//   chain:  COqpskSampleProcessor (configured from a registry file, the
//           shipped one by default) -> the bit processor's decoding chain;
//   libfec: the same soft symbols -> libfec's viterbi27 (both symbol
//           pairings, for a quarter-turn carrier lock) -> marker search ->
//           libfec's decode_rs_ccsds;
//   ideal:  the generator's code bits through AWGN at that Eb/N0 as a
//           matched filter with exact timing and carrier delivers them ->
//           the bit processor's decoding chain.
// A frame counts when its data field equals the one sent; frames before
// --skip are left out, which gives the chain its acquisition.
#include "Ravlin/OqpskSampleProcessor.h"
#include "tests/support/CodingTransmitter.h"
#include "tests/support/FrameTransmitter.h"
#ifdef EMWIN_HAVE_LIBFEC
#include "tests/support/Libfec.h"
#endif
#include "tests/support/OqpskBitPath.h"
#include "tests/support/OqpskSignal.h"
#include "tests/support/RegistryConfig.h"
#include "tests/support/ViterbiTrial.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

constexpr size_t kDataBytes = testtx::kDataFieldBytes;

// The defaults are repeated by hand in the usage text, so change both together. As they stand they
// give 13 points, from 2 to 8 dB.
struct Settings
{
    double from = 2.0, to = 8.0, step = 0.5;
    size_t frames = 80;
    size_t skip = 16;
    double offsetHz = 0.0;
    double ppm = 0.0;
    uint32_t seed = 1;
    std::string registry; // EMWIN_REGISTRY file to configure from
};

void Usage()
{
    std::fputs("usage: emwin-oqpsk-sensitivity [options]\n"
               "  --from DB --to DB --step DB  Eb/N0 points (2, 8, 0.5), per bit into the\n"
               "                               rate-1/2 decoder\n"
               "  --frames N                   frames counted per point (80)\n"
               "  --skip N                     frames left to the acquisition (16)\n"
               "  --carrier-offset HZ          carrier offset (0)\n"
               "  --symbol-rate-offset PPM     transmitter clock error (0)\n"
               "  --seed N                     data and noise (1)\n"
               "  --config FILE                registry file to configure the chain from\n"
               "                               (default: config/oqpsk-48k.reg of the source)\n",
               stderr);
}

struct Counted
{
    size_t frames = 0;  // sent data fields recovered, from --skip on
    size_t foreign = 0; // blocks matching nothing sent
};

// Counts distinct frames with skip <= index < last. The set makes a frame that was delivered twice
// count once. The foreign count is not limited to that range: it covers the whole recording,
// acquisition included.
Counted Count(const std::vector<std::vector<uint8_t>>& blocks, const std::vector<uint8_t>& expected,
              size_t skip, size_t last)
{
    const testtx::FrameMatch m = testtx::MatchFrames(blocks, expected, kDataBytes);
    Counted c;
    c.foreign = m.foreign;
    std::set<size_t> seen;
    for (size_t f : m.frames)
        if (f >= skip && f < last)
            seen.insert(f);
    c.frames = seen.size();
    return c;
}

#ifdef EMWIN_HAVE_LIBFEC
// Frames libfec recovers from decoded bytes: the marker at any bit offset
// with up to 4 wrong bits, then de-randomising and four RS codewords.
void LibfecFrames(const std::vector<uint8_t>& bytes, const std::map<std::string, size_t>& index,
                  std::set<size_t>& found, size_t& foreign)
{
    const size_t bits = bytes.size() * 8;
    // Bits are numbered from the most significant bit of each byte, so bit 0 is the top bit of
    // byte 0.
    const auto bit = [&](size_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1u; };
    uint32_t window = 0;
    for (size_t i = 0; i < bits; ++i)
    {
        window = (window << 1) | bit(i);
        // The window holds 32 bits once i has reached 31. The XOR leaves a one wherever it differs
        // from the marker, so the popcount is the number of wrong bits.
        if (i < 31 || std::popcount(window ^ testtx::kMarker) > 4)
            continue;
        const size_t start = i + 1; // first bit after the marker
        // A frame body is 1020 bytes, four codewords of 255. If it does not fit here, no later
        // start can fit either, so the search ends.
        if (start + 1020 * 8 > bits)
            break;
        std::vector<uint8_t> block(1020);
        for (size_t k = 0; k < block.size(); ++k)
        {
            uint8_t v = 0;
            for (size_t b = 0; b < 8; ++b)
                v = static_cast<uint8_t>((v << 1) | bit(start + 8 * k + b));
            block[k] = v;
        }
        // Has to come before the Reed-Solomon step, since the codewords can be checked only once
        // the randomising is undone.
        testtx::Randomize(block);
        std::vector<uint8_t> frame(testtx::kTransferFrameBytes);
        bool ok = true;
        // The codewords are interleaved byte by byte: codeword 1 takes bytes 1, 5, 9 and so on up
        // to 1017. The data symbols go back to the same positions in frame and the parity is
        // dropped. The first codeword that cannot be corrected ends the loop.
        for (unsigned cw = 0; cw < testtx::kInterleave && ok; ++cw)
        {
            unsigned char s[testtx::kSymbolsPerCodeword];
            for (unsigned j = 0; j < testtx::kSymbolsPerCodeword; ++j)
                s[j] = block[cw + testtx::kInterleave * j];
            // libfec corrects s in place and returns the number of corrected symbols, or -1 when
            // there are too many errors. No erasures are given and the code is not shortened.
            ok = decode_rs_ccsds(s, nullptr, 0, 0) >= 0;
            for (unsigned j = 0; j < testtx::kDataSymbols; ++j)
                frame[cw + testtx::kInterleave * j] = s[j];
        }
        // The search resumes at the very next bit, so a false marker inside data does not hide a
        // true one that follows it.
        if (!ok)
            continue;
        // The data field begins 8 bytes into the frame and is looked up by its content, which also
        // gives the frame's number.
        const auto it = index.find(std::string(frame.begin() + 8, frame.begin() + 8 + kDataBytes));
        if (it == index.end())
            ++foreign;
        else
            found.insert(it->second);
        // Leaves i on the frame's last bit, and the loop's increment then moves to the next
        // marker. With a marker ending at bit 31, i becomes 8191 and the search goes on at 8192.
        i += 1020 * 8; // past this frame
        window = 0;
    }
}

Counted CountLibfec(const std::vector<uint8_t>& soft, const std::vector<uint8_t>& expected,
                    size_t skip, size_t last)
{
    // Maps the content of each sent data field to its frame number. An incomplete field at the end
    // is left out, and of two equal fields the first keeps its number.
    std::map<std::string, size_t> index;
    for (size_t f = 0; (f + 1) * kDataBytes <= expected.size(); ++f)
        index.emplace(std::string(expected.begin() + static_cast<long>(f * kDataBytes),
                                  expected.begin() + static_cast<long>((f + 1) * kDataBytes)),
                      f);
    // Both pairings: as delivered, and one symbol on with each pair's first
    // symbol inverted, which undoes a quarter-turn lock (the bit
    // processor's slip).
    std::vector<uint8_t> slipped;
    // The soft symbols a, b, c, d become 255 - b, c, 255 - d: one symbol is dropped and the first
    // of each new pair is inverted.
    for (size_t k = 1; k < soft.size(); ++k)
        slipped.push_back((k - 1) % 2 == 0 ? static_cast<uint8_t>(255 - soft[k]) : soft[k]);
    // Both passes share this set, so a frame that decodes in both pairings counts once. Their
    // foreign frames are added up.
    std::set<size_t> found;
    Counted c;
    LibfecFrames(testtx::DecodeWithLibfec(soft), index, found, c.foreign);
    LibfecFrames(testtx::DecodeWithLibfec(slipped), index, found, c.foreign);
    for (size_t f : found)
        c.frames += f >= skip && f < last;
    return c;
}
#else
// Has the signature of the libfec version, so main can call it without a condition of its own.
Counted CountLibfec(const std::vector<uint8_t>&, const std::vector<uint8_t>&, size_t, size_t)
{
    return {}; // built without libfec: the column reads 0
}
#endif

// Returns false only for an unreadable file. An incomplete one earns a warning on stderr and the
// run goes on, so the results then depend on defaults as well.
bool Load(const Settings& s, _EMWINDemodConfig& config)
{
    const std::string path =
        s.registry.empty() ? std::string(EMWIN_SOURCE_DIR "/config/oqpsk-48k.reg") : s.registry;
    switch (testsupport::LoadRegistryConfig(path, config))
    {
    case testsupport::RegistryConfigResult::Complete:
        return true;
    case testsupport::RegistryConfigResult::Incomplete:
        std::fprintf(stderr, "emwin-oqpsk-sensitivity: %s is incomplete; defaults fill in\n",
                     path.c_str());
        return true;
    case testsupport::RegistryConfigResult::Unreadable:
        break;
    }
    std::fprintf(stderr, "emwin-oqpsk-sensitivity: cannot read %s\n", path.c_str());
    return false;
}

// Flattens the pairs to I, Q, I, Q. Both decoding paths take this order, and the libfec slip
// relies on it to know which symbol comes first in a pair.
struct Sink : COqpskSymbolSink
{
    std::vector<uint8_t> bytes;
    void PutSymbolPair(uint8_t i, uint8_t q) override
    {
        bytes.push_back(i);
        bytes.push_back(q);
    }
};

} // namespace

int main(int argc, char** argv)
{
    Settings s;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help")
        {
            Usage();
            return 0;
        }
        // Apart from help, every option takes a value, so an option at the end of the line is an
        // error.
        if (i + 1 >= argc)
        {
            Usage();
            return 2;
        }
        const char* v = argv[++i];
        char* end = nullptr;
        const double d = std::strtod(v, &end);
        // The whole text must be a number: "5x" and an empty string both fail. The value of
        // --config is a path and is exempt. A number outside an option's range, such as --step 0,
        // matches no branch and ends in the usage text.
        const bool number = end != v && *end == '\0';
        if (a == "--config")
            s.registry = v;
        else if (!number)
        {
            std::fprintf(stderr, "emwin-oqpsk-sensitivity: bad value for %s: %s\n", a.c_str(), v);
            return 2;
        }
        else if (a == "--from")
            s.from = d;
        else if (a == "--to")
            s.to = d;
        else if (a == "--step" && d > 0)
            s.step = d;
        else if (a == "--frames" && d >= 1 && d <= 100000)
            s.frames = static_cast<size_t>(d);
        else if (a == "--skip" && d >= 0 && d <= 100000)
            s.skip = static_cast<size_t>(d);
        else if (a == "--carrier-offset")
            s.offsetHz = d;
        else if (a == "--symbol-rate-offset")
            s.ppm = d;
        else if (a == "--seed" && d >= 0 && d <= 4294967295.0)
            s.seed = static_cast<uint32_t>(d);
        else
        {
            Usage();
            return 2;
        }
    }
    _EMWINDemodConfig config{};
    if (!Load(s, config))
        return 1;

    std::printf("Eb/N0 per bit into the rate-1/2 decoder; frames %zu to %zu of each recording\n",
                s.skip, s.skip + s.frames - 1);
    std::printf(
        "Eb/N0 dB | ideal symbols | chain | chain, libfec decoding | first carrier lock, s\n");
    std::printf(
        "---------+---------------+-------+------------------------+---------------------\n");
    // The small margin keeps the last point when repeated adding of a step such as 0.1 lands just
    // above --to.
    for (double ebN0 = s.from; ebN0 <= s.to + 1e-9; ebN0 += s.step)
    {
        testtx::OqpskSignalSettings sig;
        sig.ebN0Db = ebN0;
        sig.carrierOffsetHz = s.offsetHz;
        sig.symbolRateOffsetPpm = s.ppm;
        sig.noiseSeed = s.seed;
        // One frame is 1024 bytes with its marker, so 8192 bits, 16384 code bits at rate 1/2, and
        // 8192 symbols of two bits. One frame more than needed is recorded; with the defaults that
        // makes 97.
        const double seconds = (s.skip + s.frames + 1) * 8192.0 / sig.symbolRate;
        const testtx::OqpskRecording r = testtx::MakeOqpskRecording(sig, seconds);
        // Frames that the recording does not hold completely must not count as lost.
        const size_t last = std::min(s.skip + s.frames, r.completeFrames);

        // A new receiver for every point, so that each one acquires from scratch and the lock time
        // is comparable between rows.
        COqpskSampleProcessor chain;
        Sink sink;
        chain.SetSinks(&sink, nullptr);
        chain.ApplyConfig(config, true);
        double lockSeconds = -1.0; // first carrier lock
        bool locked = false;
        const size_t buffer = 2 * 4800;
        for (size_t at = 0; at < r.samples.size(); at += buffer)
        {
            chain.ApplyConfig(config, false);
            chain.Process(r.samples.data() + at, std::min(buffer, r.samples.size() - at));
            // The lock is looked at once a buffer, after processing, so the time is that of the
            // buffer's end and can be late by up to one buffer. Halving turns samples into pairs.
            if (chain.IsCarrierLocked() && lockSeconds < 0)
                lockSeconds = static_cast<double>(at + buffer) / 2.0 / sig.sampleRate;
            locked = chain.IsCarrierLocked();
        }
        // The packet size falls back to 1024 when the configuration gives 0. The ideal path below
        // uses the same size and settings but an object of its own, so no decoder state passes
        // between the two.
        testtx::OqpskBitPath chainBits(config.BitProcessor);
        const size_t packet =
            config.DemodService.PacketSize ? config.DemodService.PacketSize : 1024;
        chainBits.FeedInPackets(sink.bytes, packet);
        const Counted viaChain = Count(chainBits.Blocks(), r.payload.expected, s.skip, last);
        const Counted viaLibfec = CountLibfec(sink.bytes, r.payload.expected, s.skip, last);

        testtx::OqpskBitPath idealBits(config.BitProcessor);
        idealBits.FeedInPackets(testtx::IdealOqpskSoftSymbols(r.payload.codeBits, ebN0, s.seed),
                                packet);
        const Counted ideal = Count(idealBits.Blocks(), r.payload.expected, s.skip, last);

        // The values are unsigned: if the recording ends before --skip, the plain difference would
        // wrap to a huge number.
        const size_t counted = last > s.skip ? last - s.skip : 0;
        std::printf("%8.1f | %6zu / %-4zu | %5zu | %22zu | ", ebN0, ideal.frames, counted,
                    viaChain.frames, viaLibfec.frames);
        if (lockSeconds >= 0)
            std::printf("%.1f%s", lockSeconds, locked ? "" : ", unlocked at the end");
        else
            std::printf("never");
        // Shown only when something was found, in the order of the table's columns: ideal, chain,
        // libfec.
        if (viaChain.foreign + viaLibfec.foreign + ideal.foreign != 0)
            std::printf("  foreign: %zu %zu %zu", ideal.foreign, viaChain.foreign,
                        viaLibfec.foreign);
        std::printf("\n");
        // Lets finished rows appear at once when the output goes to a file or pipe, as a sweep can
        // take long.
        std::fflush(stdout);
    }
    return 0;
}
