// The data source's half of the shipped configuration (config/oqpsk-48k.reg):
// its "\Data Source" key reads whole, and its port is the one the
// demodulator's data-source client connects to.
#include "datasource/DataSourceConfig.h"
#include "tests/support/TempRegistry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace
{

TEST(ShippedConfig, DataSourceKeyReadsWhole)
{
    emwin_test::TempRegistry reg;
    std::ifstream in(EMWIN_SOURCE_DIR "/config/oqpsk-48k.reg", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    reg.Write(text.str());

    _EMWINDataSourceConfig record{};
    CDataSourceConfig config;
    EXPECT_EQ(config.Load(record), 0) << "every value present";
    EXPECT_EQ(record.BufferSize, 19200u) << "100 ms of 48 kHz stereo 16-bit";
    EXPECT_EQ(record.DAQChannel, 2u);
    EXPECT_EQ(record.DAQRATE, 48000u);
    EXPECT_EQ(record.DAQSampleSize, 16u);
    EXPECT_EQ(record.PortNumber, 5021u) << "the Data Source Client's TCPPortNumber";
}

} // namespace
