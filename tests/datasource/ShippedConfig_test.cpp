// The data source's half of each shipped configuration (config/*.reg): its
// "\Data Source" key reads whole, it records at the rate its demodulator
// asks for, and its port is the one the demodulator's data-source client
// connects to.
#include "datasource/DataSourceConfig.h"
#include "platform/registry.h"
#include "tests/support/TempRegistry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace
{

TEST(ShippedConfig, DataSourceKeyReadsWhole)
{
    const struct
    {
        const char* file;
        uint32_t bufferSize; // 100 ms of stereo 16-bit frames
        uint32_t rate;
    } cases[] = {
        {"oqpsk-48k.reg", 19200, 48000},
        {"fsk-9600-48k.reg", 19200, 48000},
        {"fsk-1200-12k.reg", 4800, 12000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        emwin_test::TempRegistry reg;
        std::ifstream in(std::string(EMWIN_SOURCE_DIR "/config/") + c.file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        ASSERT_FALSE(text.str().empty());
        reg.Write(text.str());

        _EMWINDataSourceConfig record{};
        CDataSourceConfig config;
        EXPECT_EQ(config.Load(record), 0) << "every value present";
        EXPECT_EQ(record.BufferSize, c.bufferSize);
        EXPECT_EQ(record.DAQChannel, 2u);
        EXPECT_EQ(record.DAQRATE, c.rate);
        EXPECT_EQ(record.DAQSampleSize, 16u);

        // The demodulator's side, read as plain values.
        const std::string base = "SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002";
        const auto dword = [&](const std::string& key, const char* name)
        {
            plat::RegHandle k = nullptr;
            uint32_t value = 0;
            uint32_t size = sizeof value;
            EXPECT_EQ(plat::RegOpenKey(key.c_str(), &k), plat::kErrorSuccess) << key;
            EXPECT_EQ(plat::RegQueryValue(k, name, nullptr, &value, &size), plat::kErrorSuccess)
                << name;
            plat::RegCloseKey(k);
            return value;
        };
        EXPECT_EQ(record.PortNumber, dword(base + "\\Data Source Client", "TCPPortNumber"));
        const bool fsk = dword(base + "\\Bit Processor", "Format") == 0;
        EXPECT_EQ(record.DAQRATE,
                  dword(base + (fsk ? "\\FSK Demod" : "\\OQPSK Demod"), "FESampleRate"));
    }
}

} // namespace
