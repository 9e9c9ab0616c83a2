#include "datasource/SoundCard.h"
#include "tests/support/TestWav.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

using namespace plat;
using Clock = std::chrono::steady_clock;

// The whole path a receiver without a sound card takes: EMWIN_WAVEIN names a
// recording, and the card delivers it at the pace of its sample rate.
TEST(FileDeviceSoundCardTest, OneSecondRecordingArrivesInOrderInRealTime)
{
    testsupport::TempDir dir;
    const uint32_t rate = 8000;
    std::vector<int16_t> samples(rate);
    for (uint32_t i = 0; i < rate; ++i)
    {
        samples[i] = static_cast<int16_t>(i);
    }
    const std::string path = dir.File("one-second.wav");
    ASSERT_TRUE(testwav::WritePcm16(path, 1, rate, samples));
    setenv("EMWIN_WAVEIN", ("file:" + path).c_str(), 1);
    WaveInReloadSources();
    ASSERT_EQ(GetWaveInDeviceName(0), "File one-second.wav");

    Event dataReady(false, false);
    DaqConfig config;
    config.Channels = 1;
    config.SampleRate = rate;
    config.BitsPerSample = 16;
    config.BytesPerSample = 2;
    config.BufferSize = 1600; // a tenth of a second
    config.DataReadyEvent = &dataReady;
    CSoundCard card;
    DaqConfig wrongRate = config;
    wrongRate.SampleRate = 48000;
    EXPECT_EQ(card.Configure(&wrongRate), -1) << "only the recording's own format";
    ASSERT_EQ(card.Configure(&config), 1);
    ASSERT_EQ(card.Open(), 1);
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(card.Start(), 1);

    std::vector<int16_t> got;
    std::vector<Clock::duration> arrivals;
    std::vector<int16_t> buffer(config.BufferSize / 2);
    while (got.size() < rate + 800) // once round and into the second pass
    {
        ASSERT_EQ(WaitForSingleObject(dataReady, 2000), kWaitObject0);
        uint32_t n = 0;
        while (card.IsCurrentBufferDone())
        {
            ASSERT_EQ(card.Read(buffer.data(), &n), 1);
            ASSERT_EQ(n, config.BufferSize);
            got.insert(got.end(), buffer.begin(), buffer.end());
            arrivals.push_back(Clock::now() - start);
        }
    }
    EXPECT_EQ(card.Stop(), 1);
    EXPECT_EQ(card.Close(), 1);
    unsetenv("EMWIN_WAVEIN");
    WaveInReloadSources();

    for (size_t i = 0; i < got.size(); ++i)
    {
        ASSERT_EQ(got[i], static_cast<int16_t>(i % rate)) << "sample " << i;
    }
    using std::chrono::milliseconds;
    // Each buffer is a tenth of a second of samples: it cannot be ready
    // before its time, and a tick (10 ms) and scheduling make it late by a
    // little only.
    for (size_t k = 0; k < arrivals.size(); ++k)
    {
        EXPECT_GE(arrivals[k], milliseconds(100 * (k + 1))) << "buffer " << k;
        EXPECT_LT(arrivals[k], milliseconds(100 * (k + 1) + 250)) << "buffer " << k;
    }
}
