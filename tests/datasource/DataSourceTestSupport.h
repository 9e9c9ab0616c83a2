#pragma once
// What the tests of the data source service share: its settings in a
// registry of the test's own, a recording for the file device, a protocol
// client on a real loopback connection, and the service loop run in-process
// on a thread of the test (with a host that records the status reports).
#include "Include/DataSourceProtocol.h"
#include "datasource/DataSourceDispatch.h"
#include "tests/datasource/DataSourceTestHost.h"
#include "platform/debug_output.h"
#include "platform/eventlog.h"
#include "platform/wavein.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogToCapture.h"
#include "tests/support/Loopback.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/TestWav.h"
#include "source/LogFacility.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <sys/wait.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dstest
{

using DataSource::DataSourceHeader;

// The "\Data Source" values the service reads at start.
struct Settings
{
    uint32_t BufferSize = 4096;
    uint32_t Channels = 2;
    uint32_t Rate = 48000;
    uint32_t SampleSize = 16;
    uint32_t Port = 0;
    uint32_t DeviceNumber = 0;
};

inline std::string SettingsText(const Settings& s)
{
    char text[600];
    std::snprintf(text, sizeof text,
                  "REGEDIT4\n\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002\\Data Source]\n"
                  "\"BufferSize\"=dword:%08x\n"
                  "\"DAQChannel\"=dword:%08x\n"
                  "\"DAQRATE\"=dword:%08x\n"
                  "\"DAQSampleSize\"=dword:%08x\n"
                  "\"PortNumber\"=dword:%08x\n"
                  "\"DeviceNumber\"=dword:%08x\n",
                  s.BufferSize, s.Channels, s.Rate, s.SampleSize, s.Port, s.DeviceNumber);
    return text;
}

// A port no socket is bound to just now (bound to 0, read back, closed).
inline uint16_t FreePort()
{
    testsupport::WinsockScope winsock;
    const plat::Socket s = plat::socket(plat::kAfInet, plat::kSockStream, plat::kIpProtoTcp);
    plat::SockAddrIn any;
    plat::bind(s, any);
    plat::SockAddrIn bound;
    plat::getsockname(s, &bound);
    plat::closesocket(s);
    return plat::NetToHost16(bound.port);
}

// A 16-bit stereo recording at 48 kHz of one second of pseudo-random
// samples, so that every stretch of the stream tells where it came from.
struct Recording
{
    explicit Recording(const std::string& path, uint32_t rate = 48000, uint16_t channels = 2)
        : Path(path)
    {
        const std::vector<int16_t> samples =
            testwav::NoiseSamples(static_cast<size_t>(rate) * channels, 0x2545F491u);
        EXPECT_TRUE(testwav::WritePcm16(path, channels, rate, samples));
        Bytes.resize(samples.size() * 2);
        for (size_t i = 0; i < samples.size(); ++i)
        {
            Bytes[2 * i] = static_cast<uint8_t>(samples[i]);
            Bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
        }
    }
    // Whether data continues the recording (played in a loop from its
    // start) at byte offset *at, which then moves on.
    bool Continues(const std::vector<uint8_t>& data, uint64_t* at) const
    {
        for (uint8_t b : data)
        {
            if (b != Bytes[*at % Bytes.size()])
            {
                return false;
            }
            ++*at;
        }
        return true;
    }

    std::string Path;
    std::vector<uint8_t> Bytes;
};

// ---- Requests and messages -------------------------------------------------

inline std::vector<uint8_t> Request(uint16_t code, std::vector<uint8_t> body = {})
{
    return DataSource::EncodeRequest(code, body);
}

inline std::vector<uint8_t> Named(std::vector<uint8_t> fields, const std::string& name)
{
    fields.insert(fields.end(), name.begin(), name.end());
    return fields;
}

inline std::vector<uint8_t> ConfigureStatus(int16_t enable, int16_t periodMs, const std::string& name)
{
    std::vector<uint8_t> body(8, 0);
    DataSource::PutU16(body.data(), static_cast<uint16_t>(enable));
    DataSource::PutU16(body.data() + 2, static_cast<uint16_t>(periodMs));
    DataSource::PutU16(body.data() + 4, static_cast<uint16_t>(name.size()));
    return Request(DataSource::CONFIGURE_STATUS, Named(body, name));
}

inline std::vector<uint8_t> Status(const std::string& name)
{
    std::vector<uint8_t> body(2, 0);
    DataSource::PutU16(body.data(), static_cast<uint16_t>(name.size()));
    return Request(DataSource::STATUS, Named(body, name));
}

struct Message
{
    DataSourceHeader header;
    std::vector<uint8_t> body;

    bool IsSuccess(uint16_t code) const
    {
        return header.MessageType == code && header.BodyLength == 0;
    }
    // A failure reply: two zero bytes, which match no request code.
    bool IsFailure(uint16_t code) const
    {
        return header.MessageType == code && body == std::vector<uint8_t>{0, 0};
    }
    // The state name of a status message's state block ("" without one).
    std::string StateName() const
    {
        if (body.size() < 2 || body.size() == DataSource::kDeviceBlockSize)
        {
            return "";
        }
        const size_t n = DataSource::GetU16(body.data());
        return n + 2 <= body.size() ? std::string(body.begin() + 2, body.begin() + 2 + n) : "";
    }
    // The device block of a status message (the last 32 bytes).
    DataSource::DeviceBlock Device() const
    {
        DataSource::DeviceBlock d;
        if (body.size() >= DataSource::kDeviceBlockSize)
        {
            const uint8_t* p = body.data() + body.size() - DataSource::kDeviceBlockSize;
            d.Channels = DataSource::GetU16(p + 12);
            d.SampleRate = DataSource::GetU32(p + 16);
            d.BitsPerSample = DataSource::GetU16(p + 20);
            d.BytesPerSample = DataSource::GetU16(p + 22);
            d.DeviceNumber = DataSource::GetU16(p + 24);
            d.BufferSize = DataSource::GetU32(p + 28);
        }
        return d;
    }
};

// The client side of one connection, with blocking reads that give up.
class ProtocolClient
{
public:
    explicit ProtocolClient(uint16_t port) : m_client(port) {}

    bool Connected() const { return m_client.Connected(); }
    testsupport::Client& Socket() { return m_client; }

    bool Send(const std::vector<uint8_t>& bytes)
    {
        return plat::send(m_client.Handle(), bytes.data(), static_cast<int>(bytes.size()), 0) ==
               static_cast<int>(bytes.size());
    }
    // One message: its header, then exactly BodyLength bytes.
    std::optional<Message> Read(uint32_t timeoutMs = 5000)
    {
        const std::vector<uint8_t> head = m_client.Read(DataSource::kHeaderSize, timeoutMs);
        if (head.size() != DataSource::kHeaderSize)
        {
            return std::nullopt;
        }
        Message m;
        m.header = DataSource::DecodeHeader(head.data());
        m.body = m_client.Read(m.header.BodyLength, timeoutMs);
        if (m.body.size() != m.header.BodyLength)
        {
            return std::nullopt;
        }
        return m;
    }
    // Sends a request and reads the next message.
    std::optional<Message> Ask(const std::vector<uint8_t>& request, uint32_t timeoutMs = 5000)
    {
        if (!Send(request))
        {
            return std::nullopt;
        }
        return Read(timeoutMs);
    }
    bool Succeeds(const std::vector<uint8_t>& request)
    {
        const auto m = Ask(request);
        return m && m->IsSuccess(DataSource::GetU16(request.data()));
    }
    bool Fails(const std::vector<uint8_t>& request)
    {
        const auto m = Ask(request);
        return m && m->IsFailure(DataSource::GetU16(request.data()));
    }
    // Nothing arrives within ms.
    bool Silent(uint32_t ms) { return !m_client.Readable(ms); }

private:
    testsupport::Client m_client;
};

// ---- The service under test -------------------------------------------------

// How long to wait for the service to reach a state: a program started on a
// machine busy with other tests (or under a sanitizer) may take seconds to
// listen. A passing test never waits this long.
constexpr uint32_t kServiceWaitMs = 30000;

// The loop in-process or the real program: what the protocol tests need.
class ServiceUnderTest
{
public:
    virtual ~ServiceUnderTest() = default;
    virtual uint16_t Port() const = 0;
    // Whether the service has begun listening count times (once at start,
    // again after every connection that ended).
    virtual bool WaitListening(size_t count = 1, uint32_t timeoutMs = kServiceWaitMs) = 0;
    virtual bool WaitLog(const std::string& line, size_t count = 1,
                         uint32_t timeoutMs = kServiceWaitMs) = 0;
    virtual const Recording& Played() const = 0;
};

// ---- The loop in-process ---------------------------------------------------

// The loop on a thread of the test, its settings in a registry of the
// test's own, the file device playing a recording as device 0, and the log
// and the event log captured.
class InProcessService : public ServiceUnderTest
{
public:
    // Device 0 and 1 both play the recording. SoundCardError.txt goes to the
    // working folder, so the test works in a folder of its own.
    explicit InProcessService(Settings settings = {}) : m_settings(settings)
    {
        if (m_settings.Port == 0)
        {
            m_settings.Port = FreePort();
        }
        registry.Write(SettingsText(m_settings));
        plat::WaveInSetSources({plat::MakeFileWaveInSource(recording.Path),
                                plat::MakeFileWaveInSource(recording.Path)});
        char cwd[4096];
        EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
        m_oldFolder = cwd;
        EXPECT_EQ(chdir(folder.Path().c_str()), 0);
    }
    ~InProcessService() override
    {
        Stop();
        plat::WaveInReloadSources();
        EXPECT_EQ(chdir(m_oldFolder.c_str()), 0);
    }

    // The dispatcher to run: tests may give one with seams of their own.
    void Start(std::unique_ptr<CDataSourceDispatcher> dispatcher = nullptr)
    {
        m_dispatcher = dispatcher ? std::move(dispatcher)
                                  : std::make_unique<CDataSourceDispatcher>(host, tarvel_log);
        m_thread = std::thread(
            [this]
            {
                m_dispatcher->ServiceStart();
                m_done = true;
            });
    }
    void Stop()
    {
        if (m_thread.joinable())
        {
            host.SignalStop();
            m_thread.join();
        }
    }
    // Whether the loop returned on its own within timeoutMs.
    bool Ended(uint32_t timeoutMs = 5000)
    {
        if (!m_thread.joinable())
        {
            return true;
        }
        if (!testsupport::Eventually([&] { return m_done.load(); }, timeoutMs))
        {
            return false;
        }
        m_thread.join();
        return true;
    }

    uint16_t Port() const override { return static_cast<uint16_t>(m_settings.Port); }
    const Recording& Played() const override { return recording; }
    bool WaitListening(size_t count = 1, uint32_t timeoutMs = kServiceWaitMs) override
    {
        return testsupport::Eventually(
            [&] { return LogCount("Server awaiting connection on port") >= count; }, timeoutMs);
    }
    bool WaitLog(const std::string& line, size_t count = 1,
                 uint32_t timeoutMs = kServiceWaitMs) override
    {
        return testsupport::Eventually([&] { return LogCount(line) >= count; }, timeoutMs);
    }
    // Log entries that hold text.
    size_t LogCount(const std::string& text) const
    {
        size_t n = 0;
        for (const std::string& line : log.Lines())
        {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    // Whether an event-log entry holds text.
    bool Reported(const std::string& text) const
    {
        for (const plat::EventRecord& r : events.Records())
        {
            for (const std::string& s : r.strings)
            {
                if (s.find(text) != std::string::npos)
                {
                    return true;
                }
            }
        }
        return false;
    }
    bool WaitReported(const std::string& text, uint32_t timeoutMs = 5000) const
    {
        return testsupport::Eventually([&] { return Reported(text); }, timeoutMs);
    }
    CDataSourceDispatcher& Dispatcher() { return *m_dispatcher; }

    emwin_test::TempRegistry registry;
    testsupport::TempDir folder;
    Recording recording{folder.File("input.wav")};
    plat::DebugOutputCapture log;
    plat::EventLogCapture events;
    TestHost host;

private:
    testsupport::LogToCapture m_logToCapture;
    Settings m_settings;
    std::string m_oldFolder;
    std::unique_ptr<CDataSourceDispatcher> m_dispatcher;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// ---- The real program -------------------------------------------------------

// fennick (by default in the foreground, -debug) with its settings in a
// registry of the test's own and the file device playing a recording as
// device 0 and 1. A thread of the fixture keeps reading the program's
// output, so a chatty program never blocks on a full pipe.
class ProgramService : public ServiceUnderTest
{
public:
    explicit ProgramService(Settings settings = {}, std::vector<std::string> args = {"-debug"})
        : m_settings(settings)
    {
        if (m_settings.Port == 0)
        {
            m_settings.Port = FreePort();
        }
        registry.Write(SettingsText(m_settings));
        std::vector<std::string> argv = {EMWIN_FENNICK};
        argv.insert(argv.end(), args.begin(), args.end());
        m_child = std::make_unique<testsupport::ChildProcess>(
            EMWIN_FENNICK, argv,
            std::vector<std::string>{"EMWIN_WAVEIN=file:" + recording.Path + ";file:" +
                                     recording.Path});
        m_reader = std::thread(
            [this]
            {
                while (!m_stopReading.load())
                {
                    // Reads for up to 50 ms; returns at once after the end.
                    if (!m_child->WaitForOutput(std::string(1, '\0'), 50))
                    {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_output = m_child->Output();
                }
            });
    }
    ~ProgramService() override { StopReading(); }

    uint16_t Port() const override { return static_cast<uint16_t>(m_settings.Port); }
    const Recording& Played() const override { return recording; }
    bool WaitListening(size_t count = 1, uint32_t timeoutMs = kServiceWaitMs) override
    {
        return WaitLog("Server awaiting connection on port " + std::to_string(Port()), count,
                       timeoutMs);
    }
    bool WaitLog(const std::string& text, size_t count = 1,
                 uint32_t timeoutMs = kServiceWaitMs) override
    {
        return testsupport::Eventually([&] { return OutputCount(text) >= count; }, timeoutMs);
    }
    std::string Output()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_output;
    }
    size_t OutputCount(const std::string& text)
    {
        const std::string out = Output();
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
        {
            ++n;
        }
        return n;
    }
    void Signal(int sig) { m_child->Signal(sig); }
    // The exit status, -N after signal N, or nothing while it still runs.
    std::optional<int> WaitExit(uint32_t timeoutMs = 10000)
    {
        StopReading();
        const int status = m_child->Wait(timeoutMs);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_output = m_child->Output();
        }
        if (status < 0)
        {
            return std::nullopt;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

    emwin_test::TempRegistry registry;
    testsupport::TempDir folder;
    Recording recording{folder.File("input.wav")};

private:
    void StopReading()
    {
        m_stopReading = true;
        if (m_reader.joinable())
        {
            m_reader.join();
        }
    }

    Settings m_settings;
    std::unique_ptr<testsupport::ChildProcess> m_child;
    std::mutex m_lock;
    std::string m_output;
    std::atomic<bool> m_stopReading{false};
    std::thread m_reader;
};

} // namespace dstest
