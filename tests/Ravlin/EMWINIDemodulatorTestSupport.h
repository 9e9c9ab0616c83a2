#pragma once
// What the FSK demodulator thread's fast and slow tests share: the thread
// with short connection pauses and a way to hand it buffers directly, the
// shipped configuration pointed at this test's ports, the same chain run on
// the same buffers as the oracle of what the thread must hand on, the bit
// processor's descrambler and deframer on the oracle's packets, and a
// fixture with real outputs.
#include "EmwinBitProcessor/Descrambler.h"
#include "Include/DataSourceProtocol.h"
#include "Ravlin/EMWINIDemodulator.h"
#include "Ravlin/FskSampleProcessor.h"
#include "tests/support/Eventually.h"
#include "tests/support/FskSignal.h"
#include "tests/support/Loopback.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/ScriptedDataSource.h"
#include "tests/support/ShippedConfig.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace idemod
{

using Bytes = std::vector<uint8_t>;

// The serial port the tests' bit processors write to (a pseudo-terminal).
constexpr uint32_t kComPort = 7;
constexpr uint32_t kPatienceMs = 20000;

class Demodulator : public CEMWINIDemodulator
{
public:
    Demodulator() { SetPauses(10, 40); }
    // The thread calls this object's overrides; it ends before they go.
    ~Demodulator() override { Stop(); }

    // One data-message body through ProcessBuffer, as the thread does with
    // a received one (for tests that drive the object without its thread).
    void Feed(std::span<const int16_t> iq)
    {
        const uint32_t bytes = static_cast<uint32_t>(iq.size() * 2);
        ASSERT_TRUE(m_inputMessage.Resize(bytes));
        uint8_t* header = m_inputMessage.GetData();
        std::memset(header, 0, DataSource::kHeaderSize);
        header[0] = static_cast<uint8_t>(DataSource::kDataMessage);
        std::memcpy(header + 8, &bytes, 4);
        uint8_t* body = m_inputMessage.GetBody();
        for (size_t k = 0; k < iq.size(); ++k)
        {
            const uint16_t v = static_cast<uint16_t>(iq[k]);
            body[2 * k] = static_cast<uint8_t>(v & 0xFF);
            body[2 * k + 1] = static_cast<uint8_t>(v >> 8);
        }
        ProcessBuffer();
    }
    // What the thread does before each buffer.
    void Configure(const _EMWINDemodConfig& config)
    {
        CConfigHolder holder(config);
        SetConfig(holder);
    }
    _EMWINDemodStatus Status()
    {
        CStatusHolder s;
        GetStatus(s);
        return s.Get();
    }
};

inline _EMWINDemodConfig Shipped(const char* file)
{
    const testsupport::ShippedConfig c = testsupport::LoadShippedConfig(file);
    EXPECT_TRUE(c.loaded) << file;
    return c.config;
}

// The shipped file with this test's data source, decoded-data port, raw
// port and serial port.
inline _EMWINDemodConfig TestConfig(const char* file, uint16_t dataSourcePort)
{
    _EMWINDemodConfig c = Shipped(file);
    std::strcpy(c.DataSourceClient.DataSourceHostName, "127.0.0.1");
    c.DataSourceClient.TCPPortNumber = dataSourcePort;
    c.BitProcessor.SerialPort = kComPort;
    c.BitProcessor.TCPPort = testsupport::FreeLoopbackPort();
    c.DemodService.RawTCPOutPortNumber = testsupport::FreeLoopbackPort();
    return c;
}

// The data messages of a recording, `pairs` pairs a body, back to back.
inline Bytes DataMessages(std::span<const int16_t> iq, size_t pairs)
{
    Bytes all;
    for (size_t at = 0; at < iq.size(); at += 2 * pairs)
    {
        const size_t n = std::min(2 * pairs, iq.size() - at);
        Bytes body(2 * n);
        for (size_t k = 0; k < n; ++k)
        {
            const uint16_t v = static_cast<uint16_t>(iq[at + k]);
            body[2 * k] = static_cast<uint8_t>(v & 0xFF);
            body[2 * k + 1] = static_cast<uint8_t>(v >> 8);
        }
        const Bytes m = testsupport::ScriptedDataSource::DataMessage(body);
        all.insert(all.end(), m.begin(), m.end());
    }
    return all;
}

struct Collect : CSoftSymbolSink
{
    Bytes bytes;
    void Put(uint8_t b) override { bytes.push_back(b); }
};

// The chain on its own with the same configuration and buffers: every
// symbol (raw) and those the gate let through (symbols).
struct Oracle
{
    Bytes symbols;
    Bytes raw;
};
inline Oracle RunChain(const _EMWINDemodConfig& config, std::span<const int16_t> iq, size_t pairs)
{
    Collect symbols, raw;
    CFskSampleProcessor chain;
    chain.SetSinks(&symbols, &raw);
    chain.ApplyConfig(config, true);
    for (size_t at = 0; at < iq.size(); at += 2 * pairs)
    {
        chain.ApplyConfig(config, false);
        chain.ProcessSamples(iq.data() + at, std::min(2 * pairs, iq.size() - at));
    }
    return {std::move(symbols.bytes), std::move(raw.bytes)};
}

// The whole packets of `size` bytes a stream of soft bytes makes.
inline Bytes WholePackets(const Bytes& soft, size_t size)
{
    return Bytes(soft.begin(), soft.begin() + static_cast<long>(soft.size() / size * size));
}

// What the FSK bit processor makes of soft bytes handed on in packets cut
// at the given lengths (the rest in packets of the last length).
inline Bytes Deframe(const Bytes& soft, const std::vector<size_t>& cuts)
{
    CDescrambler descrambler;
    CAsyncDeframer deframer(1);
    Bytes chars;
    size_t at = 0;
    for (size_t k = 0; at < soft.size(); ++k)
    {
        const size_t n = std::min(cuts[std::min(k, cuts.size() - 1)], soft.size() - at);
        const Bytes bits = descrambler.Descramble(soft.data() + at, n);
        Bytes out;
        deframer.Deframe(bits.data(), bits.size(), out);
        chars.insert(chars.end(), out.begin(), out.end());
        at += n;
    }
    return chars;
}

// A 16-bit PCM WAV file as the bit dump writes it.
struct Wav
{
    bool valid = false;
    uint16_t formatTag = 0, channels = 0, blockAlign = 0, bits = 0;
    uint32_t rate = 0, bytesPerSecond = 0;
    Bytes data;
};
inline Wav ReadWav(const std::string& path)
{
    Wav w;
    std::ifstream in(path, std::ios::binary);
    const Bytes f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto u16 = [&](size_t at) { return static_cast<uint16_t>(f[at] | (f[at + 1] << 8)); };
    const auto u32 = [&](size_t at)
    { return static_cast<uint32_t>(u16(at) | (u16(at + 2) << 16)); };
    if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0 ||
        std::memcmp(f.data() + 8, "WAVE", 4) != 0)
        return w;
    for (size_t at = 12; at + 8 <= f.size();)
    {
        const uint32_t size = u32(at + 4);
        if (at + 8 + size > f.size())
            return w;
        if (std::memcmp(f.data() + at, "fmt ", 4) == 0 && size >= 16)
        {
            w.formatTag = u16(at + 8);
            w.channels = u16(at + 10);
            w.rate = u32(at + 12);
            w.bytesPerSecond = u32(at + 16);
            w.blockAlign = u16(at + 20);
            w.bits = u16(at + 22);
        }
        else if (std::memcmp(f.data() + at, "data", 4) == 0)
        {
            w.data.assign(f.begin() + static_cast<long>(at + 8),
                          f.begin() + static_cast<long>(at + 8 + size));
            w.valid = w.formatTag != 0;
        }
        at += 8 + size + (size & 1);
    }
    return w;
}

// Soft bytes as the dump stores them: one 16-bit little-endian sample each.
inline Bytes AsSamples(const Bytes& soft)
{
    Bytes out;
    for (uint8_t b : soft)
    {
        out.push_back(b);
        out.push_back(0);
    }
    return out;
}

// Outputs for a demodulator: the serial line on a pseudo-terminal, a
// working folder of the test's own (where "BitDump.wav" goes), clients of
// the data and raw servers.
class Fixture : public ::testing::Test
{
protected:
    using Client = testsupport::Client;

    void SetUp() override
    {
        ASSERT_TRUE(m_pty.Valid());
        m_link.PointAt(m_pty.SlavePath());
        m_oldFolder = std::filesystem::current_path();
        std::filesystem::current_path(m_folder.Path());
    }
    void TearDown() override
    {
        Drop();
        std::filesystem::current_path(m_oldFolder);
    }
    void Drop()
    {
        m_clients.clear();
        m_demod.reset();
    }

    // Configured and applied as Run does before its first buffer, with the
    // thread never started.
    Demodulator& Direct(const _EMWINDemodConfig& c, bool bitProcessor)
    {
        m_demod = std::make_unique<Demodulator>();
        m_demod->Configure(c);
        m_demod->ApplyConfig(true);
        if (bitProcessor)
        {
            m_demod->StartBitProcessor();
            EXPECT_TRUE(m_demod->HasBitProcessor());
        }
        return *m_demod;
    }
    // The thread, connected to the data source, with the clients of both
    // servers counted before any data flows.
    Demodulator& Running(const _EMWINDemodConfig& c, bool rawClient,
                         std::unique_ptr<Demodulator> demod = nullptr)
    {
        m_demod = demod ? std::move(demod) : std::make_unique<Demodulator>();
        m_demod->Configure(c);
        m_demod->Resume();
        EXPECT_TRUE(testsupport::Eventually(
            [&] { return m_demod->HasBitProcessor() && m_demod->HasRawOutput(); }, kPatienceMs));
        m_data = &Connect(c.BitProcessor.TCPPort, [&] { return m_demod->GetDataClientCount(); });
        if (rawClient)
            m_raw = &Connect(static_cast<uint16_t>(c.DemodService.RawTCPOutPortNumber),
                             [&] { return m_demod->GetRawClientCount(); });
        return *m_demod;
    }
    Client& Connect(uint16_t port, const std::function<size_t()>& count)
    {
        auto client = testsupport::ConnectCounted(port, count, 1);
        EXPECT_NE(client, nullptr) << "no client on port " << port;
        m_clients.push_back(client ? std::move(client) : std::make_unique<Client>(port));
        return *m_clients.back();
    }
    Wav Dump() const { return ReadWav(m_folder.File("BitDump.wav")); }
    // Switches the dump off, which closes the file.
    void CloseDump(_EMWINDemodConfig& c)
    {
        c.DemodService.DebugDumpEnable = 0;
        m_demod->Configure(c);
        m_demod->ApplyConfig(false);
    }

    testsupport::WinsockScope m_winsock;
    PseudoTerminal m_pty;
    ComPortLink m_link{kComPort};
    testsupport::TempDir m_folder;
    std::filesystem::path m_oldFolder;
    std::vector<std::unique_ptr<Client>> m_clients;
    Client* m_data = nullptr;
    Client* m_raw = nullptr;
    std::unique_ptr<Demodulator> m_demod;
};

} // namespace idemod
