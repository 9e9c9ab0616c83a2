// emwin-siggen: writes a recording of the broadcast (16-bit stereo WAV, I on
// the left, Q on the right) and, beside it, the byte stream a receiver should
// decode from it.
#include "tools/siggen/Siggen.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// Goes to standard error both after --help, where main returns 0, and after an unknown option,
// where it returns 2. The defaults in brackets repeat those set in siggen::Options and have to
// change with them.
void Usage()
{
    std::fputs(
        "usage: emwin-siggen [options]\n"
        "  --format oqpsk|fsk        signal format (oqpsk)\n"
        "  --rate HZ                 sample rate (48000)\n"
        "  --seconds S               length of the recording (10)\n"
        "  --symbol-rate BD          symbol rate (the format's default)\n"
        "  --symbol-rate-offset PPM  transmitter clock error (0)\n"
        "  --carrier-offset HZ       carrier offset (0)\n"
        "  --amplitude A             peak of the clean signal, 0..1 (0.5)\n"
        "  --ebn0 DB                 add white noise at this Eb/N0 (none)\n"
        "  --seed N                  noise and payload seed (1)\n"
        "  --payload text|random     made-up weather bulletins, or random bytes (text)\n"
        "  --out FILE                the WAV file (siggen.wav)\n"
        "  --expected FILE           write the expected decoded bytes here\n"
        "  --set NAME=VALUE          a setting of the chosen format\n"
        "oqpsk: 17970 symbols/s; --set rolloff=R (root-raised-cosine, 0.5), phase=DEG (0),\n"
        "  signal=off (the noise alone). The WAV holds left I, right -Q of the baseband\n"
        "  I + jQ (its conjugate, as the demodulator negates Q), so the file's own\n"
        "  spectrum is mirrored. Eb/N0 is per bit into the rate-1/2 decoder. The\n"
        "  expected file gets the 884-byte data field of every whole frame.\n",
        stderr);
}

// strtod also takes "nan" and "inf", which no setting means: a NaN Eb/N0
// compared false everywhere and made a clean recording named as noisy.
bool ParseDouble(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    // Rejects text with no number in it and text with anything after the number, such as "5x".
    // `out` is written even on failure, so callers must look at the result first.
    return end != text && *end == '\0' && std::isfinite(out);
}

// Decimal only. Unlike ParseDouble, it leaves `out` untouched when it fails.
bool ParseUnsigned(const char* text, uint32_t& out)
{
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    // strtoul accepts a minus sign and wraps the value round, hence the test of the first
    // character. Where unsigned long has 64 bits, the range test stops 4294967296 from becoming 0
    // in the cast.
    if (end == text || *end != '\0' || v > 0xFFFFFFFFul || text[0] == '-')
    {
        return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

} // namespace

// Fills the options from left to right, then hands them to the chosen format's generator and
// returns its status. A faulty command line ends with 2 before any generator runs. A repeated
// option replaces the earlier value.
int main(int argc, char** argv)
{
    siggen::Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help")
        {
            Usage();
            return 0;
        }
        if (i + 1 >= argc)
        {
            std::fprintf(stderr, "emwin-siggen: %s needs a value\n", a.c_str());
            return 2;
        }
        // Takes the next argument as the value whatever it looks like, so "--out --help" names a
        // file "--help".
        const char* v = argv[++i];
        double d = 0;
        bool ok = true;
        // `ok` starts true, so plain strings such as the format and the paths pass unchecked here.
        // The optional members are parsed through `d`, since ParseDouble needs a plain double;
        // they are assigned even when parsing fails, but main then returns before using them.
        if (a == "--format") o.format = v;
        else if (a == "--rate") ok = ParseUnsigned(v, o.sampleRate) && o.sampleRate > 0;
        else if (a == "--seconds") ok = ParseDouble(v, o.seconds) && o.seconds > 0;
        else if (a == "--symbol-rate") { ok = ParseDouble(v, d) && d > 0; o.symbolRate = d; }
        else if (a == "--symbol-rate-offset") ok = ParseDouble(v, o.symbolRateOffsetPpm);
        else if (a == "--carrier-offset") ok = ParseDouble(v, o.carrierOffsetHz);
        else if (a == "--amplitude") ok = ParseDouble(v, o.amplitude) && o.amplitude > 0 && o.amplitude <= 1;
        else if (a == "--ebn0") { ok = ParseDouble(v, d); o.ebn0Db = d; }
        else if (a == "--seed") ok = ParseUnsigned(v, o.seed);
        else if (a == "--payload") ok = (o.payload = v) == "text" || o.payload == "random";
        else if (a == "--out") o.wavPath = v;
        else if (a == "--expected") o.expectedPath = v;
        else if (a == "--set")
        {
            // Splits at the first '=', so a value may contain more of them: "rolloff=0.5" stores
            // "0.5" under "rolloff". An empty name is refused, an empty value is stored. Whether
            // the name exists is left to the generator.
            const char* eq = std::strchr(v, '=');
            ok = eq != nullptr && eq != v;
            if (ok) o.extra[std::string(v, eq)] = eq + 1;
        }
        else
        {
            std::fprintf(stderr, "emwin-siggen: unknown option %s\n", a.c_str());
            Usage();
            return 2;
        }
        if (!ok)
        {
            std::fprintf(stderr, "emwin-siggen: bad value for %s: %s\n", a.c_str(), v);
            return 2;
        }
    }
    // The format is compared only after the loop, so --format may come before or after the --set
    // options meant for it.
    if (o.format == "oqpsk") return siggen::GenerateOqpsk(o);
    if (o.format == "fsk") return siggen::GenerateFsk(o);
    std::fprintf(stderr, "emwin-siggen: unknown format %s (oqpsk or fsk)\n", o.format.c_str());
    return 2;
}
