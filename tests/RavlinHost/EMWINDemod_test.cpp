// CEMWINDemod through libravlin.so as a host loads it: what the object does
// without a demodulator thread (defaults, status, debug capture, registry,
// format selection, logging).
#include "tests/RavlinHost/HostFixture.h"

#include <array>
#include <vector>

using namespace hosttest;

namespace
{

class EMWINDemodTest : public HostTest
{
};

// A caller's capture descriptor: two channels of ten samples, filled with a
// pattern the library must leave alone when it has nothing to copy.
struct CallerCapture
{
    std::array<std::array<int16_t, 10>, 2> buffers;
    std::array<_WaveformChannel, 2> channels;
    _WaveformDebugStatus descriptor;

    CallerCapture()
    {
        for (size_t i = 0; i < channels.size(); ++i)
        {
            buffers[i].fill(0x5555);
            channels[i].Data = buffers[i].data();
            channels[i].ElementSize = 2;
            channels[i].Capacity = 10;
        }
        descriptor.Channels = channels.data();
        descriptor.ChannelCount = 2;
        descriptor.SampleCount = 77;
        descriptor.TestPoint = 9;
    }
    bool Untouched() const
    {
        for (const auto& b : buffers)
            for (int16_t v : b)
                if (v != 0x5555)
                    return false;
        return true;
    }
};

// The defaults (an empty registry) with another Format.
_EMWINDemodConfig WithFormat(CEMWINDemod& demod, uint32_t format)
{
    _EMWINDemodConfig config;
    std::memset(&config, 0, sizeof config);
    demod.LoadConfigFromRegistry(&config);
    config.BitProcessor.Format = format;
    return config;
}

} // namespace

TEST_F(EMWINDemodTest, DefaultStatusWithoutDemodulator)
{
    CEMWINDemod demod;
    EXPECT_STREQ(demod.Version(), "1.1.002");

    const _EMWINDemodStatus expected = DefaultDemodStatus();
    _EMWINDemodStatus status;
    std::memset(&status, 0xAB, sizeof status);
    EXPECT_EQ(demod.GetStatus(&status), 0);
    EXPECT_TRUE(SameBytes(&status, &expected, sizeof status)) << "before Start";
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&status)[1183], 1);

    EXPECT_EQ(demod.GetStatus(nullptr), 0);
    EXPECT_EQ(demod.GetDebugStatus(nullptr), 0);
    EXPECT_EQ(demod.Configure(nullptr), 0);
    EXPECT_EQ(demod.Stop(), 0);

    std::memset(&status, 0xAB, sizeof status);
    demod.GetStatus(&status);
    EXPECT_TRUE(SameBytes(&status, &expected, sizeof status)) << "after Stop";
}

TEST_F(EMWINDemodTest, FormatTwoStartsNothing)
{
    CEMWINDemod demod;
    const _EMWINDemodConfig config = WithFormat(demod, 2);
    demod.Configure(&config);
    EXPECT_EQ(demod.Start(), 0);
    EXPECT_EQ(demod.ReInit(), 0);

    const _EMWINDemodStatus expected = DefaultDemodStatus();
    _EMWINDemodStatus status;
    std::memset(&status, 0xAB, sizeof status);
    demod.GetStatus(&status);
    EXPECT_TRUE(SameBytes(&status, &expected, sizeof status));

    // An empty capture is copied out: no samples, test point 0, the
    // caller's buffers as they were.
    CallerCapture capture;
    EXPECT_EQ(demod.GetDebugStatus(&capture.descriptor), 0);
    EXPECT_EQ(capture.descriptor.SampleCount, 0u);
    EXPECT_EQ(capture.descriptor.TestPoint, 0u);
    EXPECT_EQ(capture.descriptor.Channels, capture.channels.data());
    EXPECT_EQ(capture.descriptor.ChannelCount, 2u);
    EXPECT_TRUE(capture.Untouched());
    EXPECT_EQ(demod.Stop(), 0);
}

TEST_F(EMWINDemodTest, DebugStatusWithoutDemodulatorOfTheFormat)
{
    for (uint32_t format : {0u, 1u})
    {
        SCOPED_TRACE(format);
        CEMWINDemod demod;
        const _EMWINDemodConfig config = WithFormat(demod, format);
        demod.Configure(&config);
        CallerCapture capture;
        demod.GetDebugStatus(&capture.descriptor);
        EXPECT_EQ(capture.descriptor.SampleCount, 0u);
        EXPECT_EQ(capture.descriptor.TestPoint, 9u) << "only the count is set";
        EXPECT_TRUE(capture.Untouched());
    }
}

TEST_F(EMWINDemodTest, RegistryLoadAndSave)
{
    CEMWINDemod demod;
    _EMWINDemodConfig config;
    std::memset(&config, 0xCD, sizeof config);

    // An empty store: false, and every field its default.
    EXPECT_FALSE(demod.LoadConfigFromRegistry(&config));
    EXPECT_EQ(config.BitProcessor.Format, 1u);
    EXPECT_EQ(config.DataSourceClient.TCPPortNumber, 5021u);
    EXPECT_STREQ(config.DataSourceClient.DataSourceHostName, "127.0.0.1");
    EXPECT_EQ(config.BitProcessor.TCPPort, 18000);
    EXPECT_EQ(config.Reserved260[0], 0) << "reserved bytes are zero, not left over";
    EXPECT_FALSE(demod.LoadConfigFromRegistry(nullptr));
    EXPECT_TRUE(m_registry.Read().empty()) << "loading writes nothing";

    // Saved and loaded back whole.
    config.BitProcessor.Format = 0;
    config.DataSourceClient.TCPPortNumber = 6000;
    config.OqpskDemod.FETunerFrequency = 0.125;
    config.DemodService.PacketSize = 4096;
    config.DemodService.BitsPerSymbol = 2;
    std::snprintf(config.BitProcessor.ServerHostIP, sizeof config.BitProcessor.ServerHostIP, "%s",
                  "10.1.2.3");
    EXPECT_TRUE(demod.SaveConfigToRegistry(&config));
    _EMWINDemodConfig loaded;
    std::memset(&loaded, 0, sizeof loaded);
    EXPECT_TRUE(demod.LoadConfigFromRegistry(&loaded));
    EXPECT_TRUE(SameBytes(&loaded, &config, sizeof config));

    // A null record saves nothing.
    const std::string before = m_registry.Read();
    EXPECT_FALSE(demod.SaveConfigToRegistry(nullptr));
    EXPECT_EQ(m_registry.Read(), before);

    // A store that cannot be written: the failure is reported, not hidden.
    m_registry.Write("not a registry file\n");
    EXPECT_FALSE(demod.SaveConfigToRegistry(&config));
    EXPECT_EQ(m_registry.Read(), "not a registry file\n");
    EXPECT_FALSE(demod.LoadConfigFromRegistry(&loaded));
}

TEST_F(EMWINDemodTest, LoadsTheShippedConfiguration)
{
    UseShippedConfig("oqpsk-48k.reg");
    CEMWINDemod demod;
    _EMWINDemodConfig config;
    std::memset(&config, 0, sizeof config);
    EXPECT_TRUE(demod.LoadConfigFromRegistry(&config));
    EXPECT_EQ(config.BitProcessor.Format, 1u);
    EXPECT_EQ(config.OqpskDemod.FESampleRate, 48000u);
    EXPECT_EQ(config.DataSourceClient.TCPPortNumber, 5021u);
    EXPECT_EQ(config.DemodService.PacketSize, 4096u);
    EXPECT_EQ(config.SymbolTrack.SymbolRateNominal, 0x5fd70a3du) << "the OQPSK symbol track group";
}

TEST_F(EMWINDemodTest, SelectDemodFormat)
{
    CEMWINDemod demod;
    // No "\Bit Processor" key: false, and nothing is created.
    EXPECT_FALSE(demod.SelectDemodFormat(FSK));
    EXPECT_TRUE(m_registry.Read().empty());

    // A key without all its values: false, and the key stays as it was.
    const std::string partial = "REGEDIT4\n\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002\\Bit "
                                "Processor]\n\"Format\"=dword:00000001\n";
    m_registry.Write(partial);
    EXPECT_FALSE(demod.SelectDemodFormat(FSK));
    EXPECT_EQ(m_registry.Read(), partial);

    // A whole group: Format changes, nothing else does.
    UseShippedConfig("oqpsk-48k.reg");
    _EMWINDemodConfig before;
    demod.LoadConfigFromRegistry(&before);
    EXPECT_TRUE(demod.SelectDemodFormat(FSK));
    _EMWINDemodConfig after;
    demod.LoadConfigFromRegistry(&after);
    EXPECT_EQ(after.BitProcessor.Format, 0u);
    after.BitProcessor.Format = before.BitProcessor.Format;
    // The symbol track group follows the stored Format; everything before it
    // and the bit processor group must be unchanged.
    EXPECT_TRUE(SameBytes(&after, &before, offsetof(_EMWINDemodConfig, SymbolTrack)));
    EXPECT_TRUE(SameBytes(&after.BitProcessor, &before.BitProcessor, sizeof before.BitProcessor));
    EXPECT_TRUE(SameBytes(&after.DemodService, &before.DemodService, sizeof before.DemodService));

    EXPECT_TRUE(demod.SelectDemodFormat(static_cast<EMWINFormat>(7)));
    demod.LoadConfigFromRegistry(&after);
    EXPECT_EQ(after.BitProcessor.Format, 7u) << "any number is stored as it is";
}

TEST_F(EMWINDemodTest, LoggingOpensAndClosesTheFile)
{
    CEMWINDemod demod;
    if (!LogToFile(demod))
    {
        GTEST_SKIP() << "the library's log was closed for good by an earlier test of this process";
    }
    EXPECT_TRUE(OpenInThisProcess(LogPath()));
    // Nothing to stop: nothing logged.
    EXPECT_EQ(demod.Stop(), 0);
    EXPECT_EQ(Log(), "");

    demod.EnableLogging(false);
    EXPECT_FALSE(OpenInThisProcess(LogPath()));
    demod.EnableLogging(true);
    EXPECT_TRUE(OpenInThisProcess(LogPath()));

    // Destroying any object closes the library's log file for every object,
    // and for good.
    {
        CEMWINDemod other;
    }
    EXPECT_FALSE(OpenInThisProcess(LogPath()));
    std::filesystem::remove(LogPath());
    demod.EnableLogging(false);
    demod.EnableLogging(true);
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
}
