// The FSK format: the payload (bulletin text or random bytes) as 8N1 characters, scrambled as the broadcast
// scrambles them, sent as continuous-phase FSK (tests/support/FskSignal.h).
//
// Settings (--set NAME=VALUE), named as the demodulator's registry values:
//   FSKDeltaF          Hz, tones at the centre +- this (symbol rate / 2)
//   FEInitialTuneFreq  Hz, the centre (1.25 x symbol rate)
// The symbol rate defaults to 9600 Bd from 48000 Hz up and to 1200 Bd below;
// the defaults then match config/fsk-9600-48k.reg and config/fsk-1200-12k.reg.
// Frequencies are as the receiver sees them: it works on the conjugate of
// the recorded pair, so the recording holds I = cos, Q = -sin of the signal.
#include "tools/siggen/Siggen.h"

#include "tools/siggen/Bulletins.h"

#include "tests/support/FskSignal.h"
#include "tests/support/TestWav.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace siggen
{

namespace
{

bool ParseSetting(const std::string& text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && std::isfinite(out);
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

} // namespace

int GenerateFsk(const Options& o)
{
    const double rate = o.sampleRate;
    testtx::FskSignalSpec spec;
    spec.sampleRate = rate;
    spec.symbolRate = o.symbolRate.value_or(rate >= 48000 ? 9600.0 : 1200.0);
    spec.deltaF = spec.symbolRate / 2;
    spec.centreHz = spec.symbolRate * 1.25;
    spec.carrierOffsetHz = o.carrierOffsetHz;
    spec.symbolRateOffsetPpm = o.symbolRateOffsetPpm;
    spec.amplitude = o.amplitude;
    spec.ebn0Db = o.ebn0Db;
    spec.seed = o.seed;
    for (const auto& [name, value] : o.extra)
    {
        double v = 0;
        if (!ParseSetting(value, v))
        {
            std::fprintf(stderr, "emwin-siggen: bad value for %s: %s\n", name.c_str(),
                         value.c_str());
            return 2;
        }
        if (name == "FSKDeltaF" && v > 0)
            spec.deltaF = v;
        else if (name == "FEInitialTuneFreq")
            spec.centreHz = v;
        else
        {
            std::fprintf(stderr,
                         "emwin-siggen: %s=%s: the fsk settings are FSKDeltaF (> 0) and "
                         "FEInitialTuneFreq\n",
                         name.c_str(), value.c_str());
            return 2;
        }
    }

    // The receiver's resampler makes two outputs a symbol from 2 to 22
    // input pairs a symbol.
    if (spec.symbolRate < rate / 22 || spec.symbolRate > rate / 2)
    {
        std::fprintf(stderr,
                     "emwin-siggen: a symbol rate of %g Bd at %u Hz is outside %g to %g Bd "
                     "(2 to 22 samples a symbol)\n",
                     spec.symbolRate, o.sampleRate, rate / 22, rate / 2);
        return 2;
    }
    const double top = spec.centreHz + spec.carrierOffsetHz + spec.deltaF;
    const double bottom = spec.centreHz + spec.carrierOffsetHz - spec.deltaF;
    if (top >= rate / 2 || bottom <= -rate / 2)
    {
        std::fprintf(stderr, "emwin-siggen: the tones (%g and %g Hz) must lie within +-%g Hz\n",
                     bottom, top, rate / 2);
        return 2;
    }
    // A WAV file's sizes are 32-bit; 4 bytes a pair.
    const double pairs = std::round(o.seconds * rate);
    if (pairs * 4 > 4294967295.0 - 44)
    {
        std::fprintf(stderr, "emwin-siggen: %g s at %u Hz does not fit in a WAV file\n", o.seconds,
                     o.sampleRate);
        return 2;
    }

    std::vector<uint8_t> text;
    if (o.payload == "text")
    {
        text = BulletinText(testtx::FskCharactersFor(spec, o.seconds), o.seed);
    }
    const testtx::FskRecording rec = testtx::MakeFskRecording(spec, o.seconds, o.seed, text);
    if (!testwav::WritePcm16(o.wavPath, 2, o.sampleRate, rec.iq))
    {
        std::fprintf(stderr, "emwin-siggen: cannot write %s\n", o.wavPath.c_str());
        return 1;
    }
    if (!o.expectedPath.empty() && !WriteBytes(o.expectedPath, rec.bytes))
    {
        std::fprintf(stderr, "emwin-siggen: cannot write %s\n", o.expectedPath.c_str());
        return 1;
    }
    std::printf(
        "emwin-siggen: %s: %zu pairs at %u Hz, %zu characters at %g Bd, tones %g and %g Hz\n",
        o.wavPath.c_str(), rec.iq.size() / 2, o.sampleRate, rec.bytes.size(), spec.symbolRate,
        bottom, top);
    return 0;
}

} // namespace siggen
