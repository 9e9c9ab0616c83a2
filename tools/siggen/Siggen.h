#pragma once
// The signal generator's options: what a recording of the broadcast, as a
// sound card would deliver it, is made of. Each signal format reads the
// common members and may take its own settings from `extra` ("--set
// name=value" on the command line).
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace siggen
{

struct Options
{
    std::string format = "oqpsk";           // "oqpsk" or "fsk"
    uint32_t sampleRate = 48000;            // Hz
    double seconds = 10.0;                  // length of the recording
    std::optional<double> symbolRate;       // symbols/s; the format's default when unset
    double symbolRateOffsetPpm = 0.0;       // transmitter clock error
    double carrierOffsetHz = 0.0;           // carrier against the nominal tuning
    double amplitude = 0.5;                 // peak of the clean signal, full scale 1.0
    std::optional<double> ebn0Db;           // AWGN at this Eb/N0; none when unset
    uint32_t seed = 1;                      // noise and payload
    std::string payload = "text";           // "text" (bulletins) or "random" bytes
    std::string wavPath = "siggen.wav";     // the recording
    std::string expectedPath;               // the expected decoded byte stream; none when empty
    std::map<std::string, std::string> extra;
};

// Each returns 0 on success, else prints the reason to standard error and
// returns a non-zero exit status.
int GenerateOqpsk(const Options& options);
int GenerateFsk(const Options& options);

} // namespace siggen
