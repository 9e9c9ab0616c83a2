// The signal generator's command line for the FSK format: the recording it
// writes (16-bit stereo WAV, I left, Q right) decodes, through the chain
// configured from the shipped configuration, to the byte stream it writes
// beside it; settings it cannot honour are refused before any file is made.
// Its payload, for both formats: readable bulletins unless random bytes are
// asked for.

#include "EmwinBitProcessor/Descrambler.h"
#include "Ravlin/FskSampleProcessor.h"
#include "tests/support/FskSignal.h"
#include "tests/support/ShippedConfig.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

// A file that cannot be opened gives an empty vector, not an error; the size assertions in the
// tests are what catch it.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes promote to int, so the top one is widened to uint32_t first: shifted by 24, a value of
// 0x80 or more would not fit in int. The bytes 80 BB 00 00 give 48000. There is no bounds check:
// at + 3 must lie inside b.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Runs the generator through the shell, so args is split at spaces and paths must come quoted. The
// result is the exit status, or -1 when the command did not exit normally, which equals neither
// the 0 nor the 2 that the tests expect.
int Siggen(const std::string& args)
{
    const std::string command = std::string("'") + EMWIN_SIGGEN + "' " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Keeps the soft symbols in the order the chain emits them, so that the test can descramble them
// in one go afterwards.
struct Collect : CSoftSymbolSink
{
    std::vector<uint8_t> bytes;
    void Put(uint8_t b) override { bytes.push_back(b); }
};

TEST(Siggen, FskRecordingDecodesToTheExpectedBytes)
{
    struct Row
    {
        const char* config;
        const char* args;
    };
    // The first row runs without noise but with both offsets, the second with noise and a negative
    // carrier offset. The --rate value has to agree with the named configuration, which the sample
    // rate check below confirms.
    const Row rows[] = {
        {"fsk-1200-12k.reg",
         "--rate 12000 --seconds 8 --carrier-offset 80 --symbol-rate-offset 200"},
        {"fsk-9600-48k.reg", "--rate 48000 --seconds 5 --carrier-offset -600 --ebn0 16 --seed 3"},
    };
    for (const Row& r : rows)
    {
        testsupport::TempDir dir;
        const std::string wav = dir.File("fsk.wav");
        const std::string expected = dir.File("fsk.bin");
        ASSERT_EQ(Siggen(std::string("--format fsk ") + r.args + " --out '" + wav +
                         "' --expected '" + expected + "'"),
                  0)
            << r.args;
        const std::vector<uint8_t> file = ReadFile(wav);
        // Everything below reads the header at fixed offsets, so a shorter file has to end the
        // test here.
        ASSERT_GE(file.size(), 44u);
        ASSERT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
        ASSERT_EQ(std::memcmp(file.data() + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(Le16(file, 20), 1) << "PCM";
        EXPECT_EQ(Le16(file, 22), 2) << "stereo: I and Q";
        EXPECT_EQ(Le16(file, 34), 16);
        ASSERT_EQ(std::memcmp(file.data() + 36, "data", 4), 0);
        const uint32_t rate = Le32(file, 24);
        const uint32_t bytes = Le32(file, 40);
        // The samples must run exactly to the end of the file; the loop that feeds the chain
        // relies on this, as it takes all bytes from 44 on as samples.
        ASSERT_EQ(file.size(), 44u + bytes);

        const testsupport::ShippedConfig shipped = testsupport::LoadShippedConfig(r.config);
        ASSERT_TRUE(shipped.loaded);
        EXPECT_EQ(rate, shipped.config.FskDemod.FESampleRate) << r.args;
        CFskSampleProcessor chain;
        Collect symbols;
        chain.SetSinks(&symbols, nullptr);
        chain.ApplyConfig(shipped.config, true);
        // The data chunk as buffers from the data source: raw little-endian
        // bytes, 16384 at a time.
        for (size_t at = 44; at < file.size(); at += 16384)
            chain.ProcessBuffer(file.data() + at, std::min<size_t>(16384, file.size() - at));

        // Undoes the transmitter's steps in reverse: the descrambler turns soft symbols into line
        // bits, and the deframer takes the characters out of their start and stop bits.
        CDescrambler descrambler;
        CAsyncDeframer deframer(1);
        const std::vector<uint8_t> bits =
            descrambler.Descramble(symbols.bytes.data(), symbols.bytes.size());
        std::vector<uint8_t> chars;
        deframer.Deframe(bits.data(), bits.size(), chars);
        const std::vector<uint8_t> sent = ReadFile(expected);
        // At ten line bits a character, 8 s at 1200 Bd carry about 960 bytes, so this floor
        // catches a truncated stream.
        ASSERT_GT(sent.size(), 400u) << r.args;
        const testtx::CharacterMatch m = testtx::MatchCharacters(sent, chars);
        // The three checks work together: the skipped characters and the matching run account for
        // the whole output, the run is longer than a third of the stream, and it ends within two
        // bytes of the stream's end. For 960 bytes sent, the run must exceed 320 and reach byte
        // 958. Characters lost at the start, while the receiver settles, are therefore tolerated,
        // but errors later are not.
        EXPECT_EQ(m.skipped + m.run, chars.size()) << r.args;
        EXPECT_GT(m.run, sent.size() / 3) << r.args;
        EXPECT_GE(m.sentAt + m.run + 2, sent.size()) << r.args;
    }
}

TEST(Siggen, FskRefusesWhatItCannotMake)
{
    struct Row
    {
        const char* what;
        const char* args;
    };
    // Worked limits: 48000 / 1200 is 40 samples a symbol, more than 22, and 7000 exceeds 12000 /
    // 2. The tune frequency of 5800 is itself below 6000, so that row is refused only if the tone
    // spacing is taken into account.
    const Row rows[] = {
        {"below 1/22 of the sample rate", "--rate 48000 --symbol-rate 1200"},
        {"above half the sample rate", "--rate 12000 --symbol-rate 7000"},
        {"a tone beyond the band", "--rate 12000 --set FEInitialTuneFreq=5800"},
        {"an unknown setting", "--rate 12000 --set FSKdeltaX=3"},
        {"a setting that is no number", "--rate 12000 --set FSKDeltaF=wide"},
        {"no tone spacing", "--rate 12000 --set FSKDeltaF=0"},
    };
    for (const Row& r : rows)
    {
        // A fresh directory for each row, so that the check for a leftover file cannot see one
        // from an earlier row.
        testsupport::TempDir dir;
        const std::string wav = dir.File("fsk.wav");
        EXPECT_EQ(Siggen(std::string("--format fsk ") + r.args + " --out '" + wav + "'"), 2)
            << r.what;
        EXPECT_FALSE(std::filesystem::exists(wav)) << r.what;
    }
}

TEST(Siggen, RefusesNumbersThatAreNotFinite)
{
    // strtod reads these; a NaN Eb/N0 once gave a clean recording.
    const char* const formats[] = {"oqpsk", "fsk --rate 12000"};
    const char* const rows[] = {
        "--ebn0 nan",           "--ebn0 inf",   "--ebn0 -inf", "--ebn0 NAN(1)",
        "--seconds inf",        "--seconds nan", "--carrier-offset inf",
        "--symbol-rate-offset nan", "--amplitude nan",
    };
    // The text of a format is pasted in after --format, which is how the FSK entry brings its own
    // --rate along.
    for (const char* format : formats)
    {
        for (const char* r : rows)
        {
            testsupport::TempDir dir;
            const std::string wav = dir.File("out.wav");
            // A valid --seconds 1 follows the row's option. In the rows that set --seconds
            // themselves the later value must not rescue the bad one: the refusal has to hold
            // although the option is given again.
            EXPECT_EQ(Siggen(std::string("--format ") + format + " " + r + " --seconds 1 --out '" +
                             wav + "'"),
                      2)
                << format << ": " << r;
            EXPECT_FALSE(std::filesystem::exists(wav)) << format << ": " << r;
        }
    }
}

TEST(Siggen, PayloadIsReadableBulletinsUnlessRandomIsAsked)
{
    struct Row
    {
        const char* what;
        const char* args;
        bool text;
    };
    const Row rows[] = {
        {"OQPSK, default", "--format oqpsk --seconds 4", true},
        {"OQPSK, seed 7", "--format oqpsk --seconds 4 --seed 7 --payload text", true},
        {"FSK 1200 Bd", "--format fsk --rate 12000 --seconds 8", true},
        {"OQPSK, random", "--format oqpsk --seconds 4 --payload random", false},
        {"FSK, random", "--format fsk --rate 12000 --seconds 8 --payload random", false},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        testsupport::TempDir dir;
        const std::string wav = dir.File("s.wav");
        const std::string expected = dir.File("s.bin");
        ASSERT_EQ(Siggen(std::string(r.args) + " --out '" + wav + "' --expected '" + expected + "'"),
                  0);
        const std::vector<uint8_t> sent = ReadFile(expected);
        ASSERT_GT(sent.size(), 800u);
        size_t readable = 0;
        // Counts 0x20 to 0x7E and the newline, 96 of the 256 byte values. Uniformly random bytes
        // thus come out about 37.5 % readable, clearly under the half allowed below, while text
        // must reach 100 %.
        for (uint8_t b : sent)
            readable += (b >= 0x20 && b < 0x7F) || b == '\n' ? 1 : 0;
        const std::string text(sent.begin(), sent.end());
        if (!r.text)
        {
            EXPECT_LT(readable, sent.size() / 2);
            continue;
        }
        EXPECT_EQ(readable, sent.size()) << "printable ASCII and line ends only";
        // Searching backwards from position 0 can match at the very start alone, so this is a
        // starts-with test.
        EXPECT_EQ(text.rfind("ZCZC ", 0), 0u) << "opens with a bulletin";
        EXPECT_NE(text.find("NATIONAL WEATHER SERVICE "), std::string::npos);
        EXPECT_NE(text.find("BULLETIN 00001\n"), std::string::npos);
        // Every bulletin has a number of its own, so a receiver's output
        // can be placed in the stream by one.
        size_t bulletins = 0;
        for (size_t at = text.find("\nBULLETIN "); at != std::string::npos;
             at = text.find("\nBULLETIN ", at + 1))
        {
            // Sixteen characters are the ten of the search text, five digits and the line end. A
            // heading cut off by the end of the stream comes out shorter and is not counted.
            const std::string line = text.substr(at, 16);
            if (line.size() == 16)
            {
                // The first check rules out an earlier copy of this heading, the next one a later
                // copy.
                EXPECT_EQ(text.find(line), at) << line;
                EXPECT_EQ(text.find(line, at + 1), std::string::npos) << line;
                ++bulletins;
            }
        }
        // Integer division: a payload of under 1200 bytes needs none here, and the check for
        // number 00001 covers it.
        EXPECT_GE(bulletins, sent.size() / 1200);
    }

    // The same seed makes the same text; another seed other text.
    testsupport::TempDir dir;
    // Every call overwrites the same two files, so the bytes are read back and returned before the
    // next call runs.
    const auto payload = [&](const char* seed)
    {
        const std::string wav = dir.File("p.wav");
        const std::string expected = dir.File("p.bin");
        EXPECT_EQ(Siggen(std::string("--format fsk --rate 12000 --seconds 4 --seed ") + seed +
                         " --out '" + wav + "' --expected '" + expected + "'"),
                  0);
        return ReadFile(expected);
    };
    EXPECT_EQ(payload("3"), payload("3"));
    EXPECT_NE(payload("3"), payload("4"));
}

} // namespace
