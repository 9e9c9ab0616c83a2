#pragma once
// The OQPSK demodulator thread with its real surroundings, for its fast and
// slow tests: the scripted data source on loopback sending the signal
// generator's recording in the data source's 100 ms buffers, the shipped
// configuration aimed at this test's own ports, a pseudo-terminal as the
// serial line, loopback clients of the data and raw servers, and a folder
// of the test's own as the current folder (the dump files go there). The
// reference is the same recording through the chain and the bit
// processor's decoding chain in this thread, in the same packets.
#include "EmwinBitProcessor/EmwinBitProcessor.h"
#include "Ravlin/EMWINNDemodulator.h"
#include "Ravlin/OqpskSampleProcessor.h"
#include "platform/debug_output.h"
#include "tests/support/Eventually.h"
#include "tests/support/FrameTransmitter.h"
#include "tests/support/LogToCapture.h"
#include "tests/support/Loopback.h"
#include "tests/support/OqpskBitPath.h"
#include "tests/support/OqpskSignal.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/ScriptedDataSource.h"
#include "tests/support/ShippedConfig.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace oqpsktest
{

using Bytes = std::vector<uint8_t>;
constexpr size_t kBufferPairs = 4800; // the shipped data source's 19200-byte buffers
constexpr uint32_t kComPort = 9;
constexpr uint32_t kPatienceMs = 20000;
constexpr size_t kAll = size_t{1} << 24; // a read that takes whatever comes

// The demodulator with short settle and retry pauses, so that reconnects
// take a fraction of a second.
class TestDemodulator : public CEMWINNDemodulator
{
public:
    explicit TestDemodulator(bool shortPauses = true)
    {
        if (shortPauses)
            SetPauses(20, 200);
    }
    // The most derived class stops the thread, before any destructor
    // changes the object's virtual table under it.
    ~TestDemodulator() override { Stop(); }
};

// The folder of the test's own as the current folder while it lives (each
// test runs in a process of its own under ctest).
class CurrentFolder
{
public:
    explicit CurrentFolder(const std::string& path)
    {
        char old[4096];
        if (getcwd(old, sizeof old) != nullptr)
            m_old = old;
        EXPECT_EQ(chdir(path.c_str()), 0) << path;
    }
    ~CurrentFolder()
    {
        if (!m_old.empty())
        {
            EXPECT_EQ(chdir(m_old.c_str()), 0);
        }
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::string m_old;
};

// A recording's samples as data message bodies of kBufferPairs pairs.
inline std::vector<Bytes> Buffers(const std::vector<int16_t>& samples, size_t pairs = kBufferPairs)
{
    std::vector<Bytes> out;
    for (size_t at = 0; at < samples.size(); at += 2 * pairs)
    {
        const size_t n = std::min(2 * pairs, samples.size() - at);
        Bytes body(2 * n);
        for (size_t k = 0; k < n; ++k)
        {
            const auto v = static_cast<uint16_t>(samples[at + k]);
            body[2 * k] = static_cast<uint8_t>(v & 0xFF);
            body[2 * k + 1] = static_cast<uint8_t>(v >> 8);
        }
        out.push_back(std::move(body));
    }
    return out;
}

// What the demodulator must output for a recording: the chain's soft bytes
// and the decoded stream of the packets that filled.
struct Reference
{
    Bytes soft;   // every symbol period's two bytes
    Bytes packed; // whole packets of soft bytes, as the bit processor gets them
    std::vector<Bytes> blocks;
    Bytes stream; // the blocks joined
};

struct Collect : COqpskSymbolSink
{
    Bytes bytes;
    void PutSymbolPair(uint8_t i, uint8_t q) override
    {
        bytes.push_back(i);
        bytes.push_back(q);
    }
};

inline Reference Demodulate(const std::vector<Bytes>& buffers, const _EMWINDemodConfig& config,
                            uint32_t packet)
{
    COqpskSampleProcessor chain;
    Collect sink;
    chain.SetSinks(&sink, nullptr);
    chain.ApplyConfig(config, true);
    for (const Bytes& b : buffers)
    {
        chain.ApplyConfig(config, false);
        chain.ProcessBytes(b.data(), b.size());
    }
    Reference r;
    r.soft = std::move(sink.bytes);
    r.packed.assign(r.soft.begin(),
                    r.soft.begin() + static_cast<std::ptrdiff_t>(r.soft.size() / packet * packet));
    testtx::OqpskBitPath bits(config.BitProcessor);
    bits.FeedInPackets(r.packed, packet);
    r.blocks = bits.Blocks();
    for (const Bytes& b : r.blocks)
        r.stream.insert(r.stream.end(), b.begin(), b.end());
    return r;
}

// A decoded stream cut into data fields.
inline std::vector<Bytes> DataFields(const Bytes& stream)
{
    const size_t n = testtx::kDataFieldBytes;
    std::vector<Bytes> blocks;
    for (size_t at = 0; at + n <= stream.size(); at += n)
        blocks.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(at + n));
    return blocks;
}

// The hard decisions of soft bytes, eight to a byte, first in the MSB.
inline Bytes PackHard(const Bytes& soft)
{
    Bytes out;
    for (size_t at = 0; at + 8 <= soft.size(); at += 8)
    {
        uint8_t v = 0;
        for (size_t k = 0; k < 8; ++k)
            v = static_cast<uint8_t>((v << 1) | (soft[at + k] >= 128 ? 1 : 0));
        out.push_back(v);
    }
    return out;
}

inline testtx::OqpskRecording Record(double seconds, std::optional<double> ebN0 = std::nullopt,
                                     uint64_t seed = 1, double offsetHz = 0.0)
{
    testtx::OqpskSignalSettings s;
    s.ebN0Db = ebN0;
    s.noiseSeed = seed;
    s.carrierOffsetHz = offsetHz;
    return testtx::MakeOqpskRecording(s, seconds);
}

class OqpskDemodTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const testsupport::ShippedConfig shipped = testsupport::LoadShippedConfig("oqpsk-48k.reg");
        s_loaded = shipped.loaded;
        s_shipped = shipped.config;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_loaded) << "config/oqpsk-48k.reg";
        ASSERT_TRUE(m_pty.Valid());
        m_link.PointAt(m_pty.SlavePath());
    }
    void TearDown() override
    {
        m_clients.clear();
        m_demod.reset();
    }

    // The shipped configuration on this test's ports and serial line.
    _EMWINDemodConfig Config(bool rawEnable = false) const
    {
        _EMWINDemodConfig c = s_shipped;
        std::strcpy(c.DataSourceClient.DataSourceHostName, "127.0.0.1");
        c.DataSourceClient.TCPPortNumber = m_source.Port();
        c.BitProcessor.SerialPort = kComPort;
        std::strcpy(c.BitProcessor.ServerHostIP, "127.0.0.1");
        c.BitProcessor.TCPPort = m_dataPort;
        c.DemodService.RawTCPOutEnable = rawEnable ? 1 : 0;
        c.DemodService.RawTCPOutPortNumber = m_rawPort;
        return c;
    }

    // Creates, configures and resumes the demodulator; returns once it has
    // asked the data source to start.
    TestDemodulator& Start(const _EMWINDemodConfig& config, bool shortPauses = true)
    {
        const auto codes = m_source.Codes();
        const size_t starts =
            static_cast<size_t>(std::count(codes.begin(), codes.end(), DataSource::STARTAI));
        m_demod = std::make_unique<TestDemodulator>(shortPauses);
        m_demod->SetConfig(CConfigHolder(config));
        m_demod->Resume();
        EXPECT_TRUE(m_source.WaitForCode(DataSource::STARTAI, starts + 1, kPatienceMs));
        return *m_demod;
    }
    // The demodulator and its clients gone, for a test that starts another.
    void Restart()
    {
        m_clients.clear();
        m_demod.reset();
    }
    void Configure(const _EMWINDemodConfig& config) { m_demod->SetConfig(CConfigHolder(config)); }

    // A data client the bit processor's server has counted, so it receives
    // every block from now on.
    testsupport::Client& ConnectData()
    {
        return CountedClient(m_dataPort, [this] { return m_demod->GetDataClientCount(); });
    }
    testsupport::Client& ConnectRaw(uint16_t port = 0)
    {
        return CountedClient(port != 0 ? port : m_rawPort,
                             [this] { return m_demod->GetRawClientCount(); });
    }

    void Send(const std::vector<Bytes>& buffers, size_t from = 0, size_t to = SIZE_MAX)
    {
        for (size_t k = from; k < std::min(to, buffers.size()); ++k)
            ASSERT_TRUE(m_source.SendData(buffers[k])) << "buffer " << k;
    }

    // The same, each buffer sent once the one before was processed (its
    // status published), so that a configuration handed over next applies
    // from the buffer after them.
    void SendProcessed(const std::vector<Bytes>& buffers, size_t from, size_t to)
    {
        for (size_t k = from; k < std::min(to, buffers.size()); ++k)
        {
            const double dr = Status().Oqpsk.DR;
            ASSERT_TRUE(m_source.SendData(buffers[k])) << "buffer " << k;
            ASSERT_TRUE(
                testsupport::Eventually([&] { return Status().Oqpsk.DR != dr; }, kPatienceMs))
                << "buffer " << k << " processed";
        }
    }

    _EMWINDemodStatus Status() const
    {
        CStatusHolder h;
        m_demod->GetStatus(h);
        return h.Get();
    }

    // Sends buffers of a single 16-bit value until the status satisfies
    // done: each is a buffer that the status follows, but holds no I/Q pair,
    // so the chain's input stream goes on unbroken.
    bool StatusBecomes(const std::function<bool(const _EMWINDemodStatus&)>& done)
    {
        const Bytes noPair(2, 0);
        return testsupport::Eventually(
            [&]
            {
                if (done(Status()))
                    return true;
                m_source.SendData(noPair);
                return done(Status());
            },
            kPatienceMs);
    }

    static inline bool s_loaded = false;
    static inline _EMWINDemodConfig s_shipped{};

    testsupport::WinsockScope m_winsock;
    plat::DebugOutputCapture m_log;
    testsupport::LogToCapture m_logToCapture;
    testsupport::TempDir m_folder;
    CurrentFolder m_cwd{m_folder.Path()};
    PseudoTerminal m_pty;
    ComPortLink m_link{kComPort};
    testsupport::ScriptedDataSource m_source;
    uint16_t m_dataPort = testsupport::FreeLoopbackPort();
    uint16_t m_rawPort = OtherFreePort({m_dataPort});
    std::vector<std::unique_ptr<testsupport::Client>> m_clients;
    std::unique_ptr<TestDemodulator> m_demod;

    // For each {PacketSize, effective size}: the decoded stream is the
    // same whatever the cut (but for what the last part packet holds
    // back), and the raw output shows the cut, since it sends only whole
    // packets.
    void ExpectPacketCuts(const std::vector<std::pair<uint32_t, uint32_t>>& rows)
    {
        const testtx::OqpskRecording rec = Record(3.0);
        const std::vector<Bytes> buffers = Buffers(rec.samples);
        const size_t frame = testtx::kDataFieldBytes;
        // In packets of 1 every symbol is decoded.
        const Bytes stream = Demodulate(buffers, Config(), 1).stream;
        ASSERT_GE(stream.size(), (rec.completeFrames - 4) * frame);
        for (const auto& [packetSize, effective] : rows)
        {
            SCOPED_TRACE(packetSize);
            _EMWINDemodConfig config = Config(true);
            config.DemodService.PacketSize = packetSize;
            const Reference ref = Demodulate(buffers, config, effective);
            ASSERT_LE(ref.stream.size(), stream.size());
            EXPECT_TRUE(std::equal(ref.stream.begin(), ref.stream.end(), stream.begin()));
            EXPECT_GE(ref.stream.size() + 2 * frame, stream.size());

            Start(config);
            testsupport::Client& data = ConnectData();
            testsupport::Client& raw = ConnectRaw();
            Send(buffers);
            EXPECT_EQ(raw.Read(ref.packed.size(), kPatienceMs), ref.packed);
            EXPECT_FALSE(raw.Readable(300)) << "the last part packet waits";
            EXPECT_EQ(data.Read(ref.stream.size(), kPatienceMs), ref.stream);
            Restart();
        }
    }

    // A free loopback port other than those given.
    static uint16_t OtherFreePort(std::initializer_list<uint16_t> taken)
    {
        for (;;)
        {
            const uint16_t p = testsupport::FreeLoopbackPort();
            if (std::find(taken.begin(), taken.end(), p) == taken.end())
                return p;
        }
    }

private:
    testsupport::Client& CountedClient(uint16_t port, const std::function<size_t()>& count)
    {
        auto c = testsupport::ConnectCounted(port, count, count() + 1, kPatienceMs);
        EXPECT_NE(c, nullptr) << "no client could connect to " << port;
        m_clients.push_back(c ? std::move(c) : std::make_unique<testsupport::Client>(port));
        return *m_clients.back();
    }
};

} // namespace oqpsktest
