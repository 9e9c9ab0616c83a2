/*
 * Writes WAV files through CWaveFile and compares them byte for byte with images that ExpectedFile
 * assembles from the WAVE layout, so the writer is not checked with its own code. The usual path
 * is SetFormat or SetSampleRate, then Open, Write and Close, and the tests also take the steps out
 * of that order. The format has to be in place before Open, because a rate change is refused while
 * a file is held. The header appears with the first Write rather than with Open, which is why an
 * untouched file stays at zero bytes. The last test hands the finished files to sox, when it is
 * installed, as an independent reader.
 */
#include "Ravlin/WaveFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

class WaveFileTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty
    // directory path.
    void SetUp() override { ASSERT_FALSE(m_dir.Path().empty()); }

    std::string Path(const char* name) const { return m_dir.File(name); }

    testsupport::TempDir m_dir;
};

std::vector<uint8_t> ReadAll(const std::string& path)
{
    // A file that cannot be opened reads as an empty vector, the same as an empty file. Binary
    // mode keeps the bytes unchanged on every platform.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void Put(std::vector<uint8_t>& v, const char* four)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(four[i]));
}
void Put16(std::vector<uint8_t>& v, uint32_t x)
{
    // Low byte first, as RIFF requires; bits above 16 are dropped.
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    // 48000 is 0x0000BB80 and comes out as 80 BB 00 00.
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

// The file a correct writer produces, built field by field.
std::vector<uint8_t> ExpectedFile(uint16_t channels, uint32_t rate, uint32_t perSecond,
                                  uint16_t align, const std::vector<uint8_t>& samples)
{
    const uint32_t n = static_cast<uint32_t>(samples.size());
    std::vector<uint8_t> v;
    Put(v, "RIFF");
    // The RIFF size counts what follows its own field: 4 for WAVE, 24 for the format chunk, 8 for
    // the data chunk's header, then the samples and the pad. Three sample bytes give 36 + 3 + 1 =
    // 40, in a file of 48 bytes.
    Put32(v, 36 + n + (n & 1));
    Put(v, "WAVE");
    Put(v, "fmt ");
    Put32(v, 16);
    Put16(v, 1);
    Put16(v, channels);
    Put32(v, rate);
    Put32(v, perSecond);
    Put16(v, align);
    Put16(v, 16);
    Put(v, "data");
    // The data size leaves the pad byte out, so an odd count stays odd here while the RIFF size
    // above includes it.
    Put32(v, n);
    v.insert(v.end(), samples.begin(), samples.end());
    if (n & 1)
        v.push_back(0);
    return v;
}

std::vector<uint8_t> Ramp(size_t n)
{
    std::vector<uint8_t> v(n);
    // The step of 7 has no common factor with 256, so 256 neighbouring bytes all differ and a
    // lost, repeated or swapped block shows up in the comparison.
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + 1);
    return v;
}

// Consistent by hand: 2 channels of 16 bits are 4 bytes a frame, and 48000 x 4 = 192000 bytes a
// second.
const plat::PcmWaveFormat kStereo48k{1, 2, 48000, 192000, 4, 16};

} // namespace

TEST_F(WaveFileTest, HeaderIsExactAfterNBytes)
{
    struct Row
    {
        const char* what;
        bool stereo;
        size_t bytes;
        uint16_t channels;
        uint32_t rate, perSecond;
        uint16_t align;
        int writes;
    };
    // The header-only row still calls Write, with length 0, and expects the full 44 bytes. Calling
    // no Write at all gives an empty file instead.
    const Row rows[] = {
        {"mono 9600 Hz", false, 200, 1, 9600, 19200, 2, 1},
        {"stereo 48000 Hz in three writes", true, 96, 2, 48000, 192000, 4, 3},
        {"header only", false, 0, 1, 9600, 19200, 2, 1},
        {"odd byte count is padded", false, 3, 1, 9600, 19200, 2, 1},
    };
    for (const auto& r : rows)
    {
        // All rows use the same path, so bytes left from a longer earlier file would fail the
        // comparison.
        const std::string path = Path("dump.wav");
        const std::vector<uint8_t> samples = Ramp(r.bytes);
        {
            CWaveFile wave;
            if (r.stereo)
                wave.SetFormat(kStereo48k);
            else
                ASSERT_TRUE(wave.SetSampleRate(9600));
            ASSERT_EQ(wave.Open(path.c_str(), CWaveFile::kModeWrite), 0u) << r.what;
            const size_t part = r.bytes / r.writes;
            for (int i = 0; i < r.writes; ++i)
            {
                const size_t from = i * part;
                // The last write takes whatever the integer division left over, so the parts
                // always add up to r.bytes.
                const size_t len = i + 1 == r.writes ? r.bytes - from : part;
                wave.Write(samples.data() + from, static_cast<uint32_t>(len));
            }
            EXPECT_EQ(wave.Close(), 0u) << r.what;
        }
        EXPECT_EQ(ReadAll(path), ExpectedFile(r.channels, r.rate, r.perSecond, r.align, samples))
            << r.what;
    }
}

TEST_F(WaveFileTest, SampleRateOnlyBeforeOpenAndForPcm)
{
    CWaveFile wave;
    plat::PcmWaveFormat f;
    wave.GetFormat(f);
    // The initial format works out at 88200 / 44100 = 2 bytes a frame.
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.nAvgBytesPerSec, 88200u);

    ASSERT_TRUE(wave.SetSampleRate(9600));
    wave.GetFormat(f);
    EXPECT_EQ(f.nSamplesPerSec, 9600u);
    EXPECT_EQ(f.nAvgBytesPerSec, 19200u);

    const std::string path = Path("a.wav");
    ASSERT_EQ(wave.Open(path.c_str(), CWaveFile::kModeWrite), 0u);
    EXPECT_FALSE(wave.SetSampleRate(48000));
    wave.GetFormat(f);
    EXPECT_EQ(f.nSamplesPerSec, 9600u);
    wave.Close();

    plat::PcmWaveFormat other = kStereo48k;
    // Any tag but 1 is not PCM. The file is closed by now, so the tag alone causes the refusal
    // below.
    other.wFormatTag = 3;
    wave.SetFormat(other);
    EXPECT_FALSE(wave.SetSampleRate(9600));
    wave.GetFormat(f);
    EXPECT_EQ(f.nSamplesPerSec, 48000u);
}

TEST_F(WaveFileTest, SampleRateSetsBytesPerSecondForEveryChannelCount)
{
    struct Row
    {
        const char* what;
        plat::PcmWaveFormat format;
        uint32_t rate;
        bool accepted;
        uint32_t perSecond;
    };
    // The accepted rows expect the new rate times the bytes per frame: 9600 x 4 = 38400, 11025 x 2
    // = 22050 and 44100 x 12 = 529200.
    const Row rows[] = {
        {"16-bit stereo", kStereo48k, 9600, true, 38400},
        {"8-bit stereo", {1, 2, 48000, 96000, 2, 8}, 11025, true, 22050},
        {"16-bit, 6 channels", {1, 6, 48000, 576000, 12, 16}, 44100, true, 529200},
        // 4 bytes a frame at 2^31 frames a second pass 32 bits: refused,
        // the format kept.
        {"16-bit stereo, too fast", kStereo48k, 0x80000000u, false, 192000},
    };
    for (const Row& r : rows)
    {
        CWaveFile wave;
        wave.SetFormat(r.format);
        EXPECT_EQ(wave.SetSampleRate(r.rate), r.accepted) << r.what;
        plat::PcmWaveFormat f;
        wave.GetFormat(f);
        EXPECT_EQ(f.nSamplesPerSec, r.accepted ? r.rate : r.format.nSamplesPerSec) << r.what;
        EXPECT_EQ(f.nAvgBytesPerSec, r.perSecond) << r.what;
        EXPECT_EQ(f.nChannels, r.format.nChannels) << r.what;
    }
}

TEST_F(WaveFileTest, OpenAndCloseWithoutWriteLeavesAnEmptyFile)
{
    const std::string path = Path("empty.wav");
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // Open has to truncate it.
    std::ofstream(path, std::ios::binary) << "old contents";
    CWaveFile wave;
    ASSERT_EQ(wave.Open(path.c_str(), CWaveFile::kModeWrite), 0u);
    EXPECT_EQ(wave.Close(), 0u);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    // With no file held, a second Close does nothing and still returns 0.
    EXPECT_EQ(wave.Close(), 0u);
}

TEST_F(WaveFileTest, FailedOpenHoldsNothingAndWritesNothing)
{
    CWaveFile wave;
    // Open returns 1 on failure and 0 on success; here the parent directory does not exist.
    EXPECT_EQ(wave.Open(Path("missing/dir.wav").c_str(), CWaveFile::kModeWrite), 1u);
    EXPECT_FALSE(wave.IsOpen());
    const uint8_t b[4] = {};
    wave.Write(b, 4);
    EXPECT_FALSE(wave.HeaderWritten());
    EXPECT_EQ(wave.Close(), 0u);

    // Modes other than write and read only report whether a file is held.
    EXPECT_EQ(wave.Open(Path("x.wav").c_str(), 2), 1u);
    EXPECT_FALSE(std::filesystem::exists(Path("x.wav")));
    ASSERT_EQ(wave.Open(Path("x.wav").c_str(), CWaveFile::kModeWrite), 0u);
    // The 0 means that x.wav is still held. It does not mean that y.wav was opened.
    EXPECT_EQ(wave.Open(Path("y.wav").c_str(), 2), 0u);
    EXPECT_TRUE(wave.IsOpen());
}

// Opening again while a file is held finishes that file first instead of
// leaking its handle with the sizes still zero.
TEST_F(WaveFileTest, ReopenCompletesTheFirstFile)
{
    const std::string first = Path("first.wav");
    const std::string second = Path("second.wav");
    const std::vector<uint8_t> a = Ramp(8);
    const std::vector<uint8_t> b = Ramp(4);
    {
        CWaveFile wave;
        ASSERT_TRUE(wave.SetSampleRate(9600));
        ASSERT_EQ(wave.Open(first.c_str(), CWaveFile::kModeWrite), 0u);
        wave.Write(a.data(), 8);
        // The format survives the reopen, so the second file also carries 9600 Hz without another
        // SetSampleRate.
        ASSERT_EQ(wave.Open(second.c_str(), CWaveFile::kModeWrite), 0u);
        wave.Write(b.data(), 4);
    } // the destructor closes the second one
    EXPECT_EQ(ReadAll(first), ExpectedFile(1, 9600, 19200, 2, a));
    EXPECT_EQ(ReadAll(second), ExpectedFile(1, 9600, 19200, 2, b));
}

// A file opened for reading gets neither a header nor samples: writing a
// header there fails, and samples without one would corrupt the file.
TEST_F(WaveFileTest, ReadModeNeverWrites)
{
    const std::string path = Path("keep.wav");
    std::ofstream(path, std::ios::binary) << "keep";
    CWaveFile wave;
    ASSERT_EQ(wave.Open(path.c_str(), CWaveFile::kModeRead), 0u);
    const uint8_t b[4] = {9, 9, 9, 9};
    wave.Write(b, 4);
    // The second write matters: after the failed header attempt, it must not go on to send bare
    // samples.
    wave.Write(b, 4);
    EXPECT_FALSE(wave.HeaderWritten());
    EXPECT_NE(wave.Close(), 0u);
    EXPECT_EQ(ReadAll(path), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

// The files must read back in a standard tool, not only in our own reader.
TEST_F(WaveFileTest, SoxReadsTheFile)
{
    // A missing sox skips the test rather than failing it.
    if (std::system("command -v sox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox is not installed";
    struct Row
    {
        const char* what;
        bool stereo;
        const char* channels;
        const char* rate;
        const char* samples;
    };
    // sox counts samples per channel: 960 bytes / 2 and 1920 bytes / 4 both give 480.
    const Row rows[] = {
        {"mono 9600", false, "1", "9600", "480"},
        {"stereo 48000", true, "2", "48000", "480"},
    };
    for (const auto& r : rows)
    {
        const std::string path = Path("sox.wav");
        {
            CWaveFile wave;
            if (r.stereo)
                wave.SetFormat(kStereo48k);
            else
                ASSERT_TRUE(wave.SetSampleRate(9600));
            ASSERT_EQ(wave.Open(path.c_str(), CWaveFile::kModeWrite), 0u);
            const std::vector<uint8_t> s = Ramp(r.stereo ? 1920 : 960);
            wave.Write(s.data(), static_cast<uint32_t>(s.size()));
            ASSERT_EQ(wave.Close(), 0u);
        }
        auto ask = [&](const char* option)
        {
            // Error text is merged into the output, so a sox failure appears in the failed
            // comparison. A pipe that cannot be opened gives an empty string, which matches none
            // of the expected values.
            const std::string cmd = std::string("sox --i ") + option + " '" + path + "' 2>&1";
            std::FILE* p = popen(cmd.c_str(), "r");
            std::string out;
            char buf[256];
            while (p && std::fgets(buf, sizeof buf, p))
                out += buf;
            if (p)
                pclose(p);
            while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
                out.pop_back();
            return out;
        };
        EXPECT_EQ(ask("-c"), r.channels) << r.what;
        EXPECT_EQ(ask("-r"), r.rate) << r.what;
        EXPECT_EQ(ask("-s"), r.samples) << r.what;
        EXPECT_EQ(ask("-b"), "16") << r.what;
        EXPECT_EQ(ask("-e"), "Signed Integer PCM") << r.what;
    }
}
