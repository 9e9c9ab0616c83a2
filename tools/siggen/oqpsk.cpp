// The OQPSK broadcast for emwin-siggen: the test transmitter's frames, coding
// and signal halves (tests/support), written as a 16-bit stereo recording
// and, beside it, the decoded byte stream a receiver should deliver.
//
// I/Q convention of the file: left = I, right = -Q of the transmitted
// baseband I + jQ (the file holds its conjugate), because the demodulator
// negates its Q input. Read with the ordinary I + jQ convention the file's
// spectrum is mirrored: --carrier-offset F puts the signal at -F in the
// file and at +F where the demodulator works.
#include "tools/siggen/Siggen.h"

#include "tools/siggen/Bulletins.h"

#include "tests/support/FrameTransmitter.h"
#include "tests/support/OqpskSignal.h"
#include "tests/support/TestWav.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace siggen
{

namespace
{

constexpr double kDefaultSymbolRate = 17970.0;

bool ParseNumber(const std::string& text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && std::isfinite(out);
}

// The format's own settings (--set NAME=VALUE).
bool ApplyExtra(const Options& o, testtx::OqpskSignalSettings& s)
{
    for (const auto& [name, value] : o.extra)
    {
        double v = 0.0;
        if (name == "rolloff" && ParseNumber(value, v) && v >= 0.0 && v <= 1.0)
            s.rollOff = v;
        else if (name == "phase" && ParseNumber(value, v))
            s.carrierPhaseDegrees = v;
        else if (name == "signal" && (value == "on" || value == "off"))
            s.signalOn = value == "on";
        else
        {
            std::fprintf(stderr,
                         "emwin-siggen: bad oqpsk setting %s=%s (rolloff=0..1, phase=degrees, "
                         "signal=on|off)\n",
                         name.c_str(), value.c_str());
            return false;
        }
    }
    return true;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
    {
        std::fprintf(stderr, "emwin-siggen: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed)
    {
        std::fprintf(stderr, "emwin-siggen: writing %s failed\n", path.c_str());
    }
    return ok && closed;
}

} // namespace

int GenerateOqpsk(const Options& o)
{
    testtx::OqpskSignalSettings s;
    s.sampleRate = o.sampleRate;
    s.symbolRate = o.symbolRate.value_or(kDefaultSymbolRate);
    s.symbolRateOffsetPpm = o.symbolRateOffsetPpm;
    s.carrierOffsetHz = o.carrierOffsetHz;
    s.amplitude = o.amplitude;
    s.ebN0Db = o.ebn0Db;
    s.noiseSeed = o.seed;
    if (!ApplyExtra(o, s))
    {
        return 2;
    }
    // Two-sided bandwidth of the shaped signal plus the offset must fit the
    // complex band of the recording.
    const double occupied = s.symbolRate * (1.0 + s.rollOff) / 2.0 + std::fabs(s.carrierOffsetHz);
    if (!(occupied < s.sampleRate / 2.0))
    {
        std::fprintf(stderr,
                     "emwin-siggen: %.0f symbols/s with roll-off %.2f and offset %.0f Hz do not "
                     "fit %u Hz of sample rate\n",
                     s.symbolRate, s.rollOff, s.carrierOffsetHz, s.sampleRate);
        return 2;
    }
    if (o.seconds * s.sampleRate > 2.0e9)
    {
        std::fputs("emwin-siggen: the recording would not fit a WAV file\n", stderr);
        return 2;
    }

    std::vector<uint8_t> text;
    if (o.payload == "text")
    {
        text = BulletinText(testtx::OqpskFramesFor(s, o.seconds) * testtx::kDataFieldBytes, o.seed);
    }
    const testtx::OqpskRecording r = testtx::MakeOqpskRecording(s, o.seconds, o.seed, text);
    if (!testwav::WritePcm16(o.wavPath, 2, s.sampleRate, r.samples))
    {
        std::fprintf(stderr, "emwin-siggen: cannot write %s\n", o.wavPath.c_str());
        return 1;
    }
    if (!o.expectedPath.empty())
    {
        // The data fields of the frames wholly inside the recording; none
        // when only noise was written.
        std::vector<uint8_t> expected;
        if (s.signalOn)
        {
            expected.assign(
                r.payload.expected.begin(),
                r.payload.expected.begin() +
                    static_cast<std::ptrdiff_t>(r.completeFrames * testtx::kDataFieldBytes));
        }
        if (!WriteBytes(o.expectedPath, expected))
        {
            return 1;
        }
    }
    std::printf("%s: %.1f s, %u Hz, %zu frames of %zu data bytes\n", o.wavPath.c_str(), o.seconds,
                s.sampleRate, s.signalOn ? r.completeFrames : size_t{0}, testtx::kDataFieldBytes);
    return 0;
}

} // namespace siggen
