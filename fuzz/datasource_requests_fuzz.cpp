// The data source service's request handling: the service loop
// (CDataSourceDispatcher) runs for the whole run on a thread of its own,
// listening on a loopback port, with the file device playing a recording of
// pseudo-random samples. The input is everything one client sends once it is
// being served, after a first byte that says how long the client then
// waits: from 0xF0 on, 2 ms for every step beyond 0xF0, so that recording
// can get under way (the file device delivers every 10 ms); below, not at
// all, which keeps most inputs quick. The client then closes its sending
// side and reads until the service closes the connection. Checked, beyond memory safety:
//
//   - the service closes the connection within a few seconds (no hang);
//   - what it sent is whole messages, and its replies are, in order, one for
//     every whole request it acts on (every listed code but a well-formed
//     STATUS, which is answered with a status message), each a success (no
//     body) or a failure (two zero bytes);
//   - every data-message body is a stretch of the recording as played, in
//     whole frames: no byte that was not recorded goes out;
//   - afterwards a new client is served: a status request is answered and
//     the capture settings can be put back (DAQRATE, CHANNELCNT), so no input
//     leaves the service unusable or bends the next input's starting point.
#include "Include/DataSourceProtocol.h"
#include "datasource/DataSourceDispatch.h"
#include "fuzz/FuzzCheck.h"
#include "platform/eventlog.h"
#include "platform/wavein.h"
#include "source/LogFacility.h"
#include "tests/datasource/DataSourceTestHost.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestWav.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace
{

using namespace DataSource;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Small capture buffers, so that a body beyond the message buffer (and its
// dropping) is within reach of short inputs.
constexpr uint32_t kBufferSize = 512;
constexpr uint32_t kBodyCapacity =
    kBufferSize > CDataSourceDispatcher::kMinBodyCapacity ? kBufferSize
                                                          : CDataSourceDispatcher::kMinBodyCapacity;
constexpr uint32_t kRate = 48000;
constexpr uint16_t kChannels = 2;
constexpr uint32_t kFrameBytes = 2u * kChannels;
constexpr uint32_t kCloseLimitMs = 10000;

struct Message
{
    DataSourceHeader header;
    Bytes body;
};

// One second of pseudo-random stereo samples, and where each frame's first
// eight bytes stand in it, so that a data body can be placed.
struct Recording
{
    explicit Recording(const std::string& path)
    {
        const std::vector<int16_t> samples =
            testwav::NoiseSamples(static_cast<size_t>(kRate) * kChannels, 0x9E3779B9u);
        FUZZ_REQUIRE(testwav::WritePcm16(path, kChannels, kRate, samples));
        for (int16_t v : samples)
        {
            bytes.push_back(static_cast<uint8_t>(v));
            bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        }
        for (size_t at = 0; at < bytes.size(); at += kFrameBytes)
        {
            frameAt.emplace(Key(at), at);
        }
    }

    uint64_t Key(size_t at) const
    {
        uint64_t k = 0;
        for (size_t i = 0; i < 8; ++i)
        {
            k = (k << 8) | bytes[(at + i) % bytes.size()];
        }
        return k;
    }

    // Whether body is whole frames played in order from some frame of the
    // recording (which plays in a loop).
    bool Holds(const Bytes& body) const
    {
        if (body.empty() || body.size() % kFrameBytes != 0)
        {
            return false;
        }
        uint64_t k = 0;
        for (size_t i = 0; i < 8; ++i)
        {
            k = (k << 8) | body[i % body.size()];
        }
        // A body of one frame has no eight bytes of its own; it is searched.
        if (body.size() < 8)
        {
            for (size_t at = 0; at < bytes.size(); at += kFrameBytes)
            {
                if (std::equal(body.begin(), body.end(), bytes.begin() + static_cast<long>(at)))
                    return true;
            }
            return false;
        }
        const auto found = frameAt.find(k);
        if (found == frameAt.end())
        {
            return false;
        }
        for (size_t i = 0; i < body.size(); ++i)
        {
            if (body[i] != bytes[(found->second + i) % bytes.size()])
                return false;
        }
        return true;
    }

    Bytes bytes;
    std::unordered_map<uint64_t, size_t> frameAt;
};

class Service
{
public:
    Service()
    {
        // The loop's reports would go to syslog, thousands of them.
        // (SoundCardError.txt lands in the working folder: scripts/fuzz runs
        // every target in a folder of its own.)
        plat::SetEventLogAvailable(false);
        char text[600];
        std::snprintf(text, sizeof text,
                      "REGEDIT4\n\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002\\Data "
                      "Source]\n"
                      "\"BufferSize\"=dword:%08x\n\"DAQChannel\"=dword:%08x\n"
                      "\"DAQRATE\"=dword:%08x\n\"DAQSampleSize\"=dword:00000010\n"
                      "\"PortNumber\"=dword:%08x\n\"DeviceNumber\"=dword:00000000\n",
                      kBufferSize, kChannels, kRate, port.Port());
        std::FILE* f = std::fopen(registryPath.c_str(), "w");
        FUZZ_REQUIRE(f != nullptr && std::fputs(text, f) >= 0 && std::fclose(f) == 0);
        plat::WaveInSetSources({plat::MakeFileWaveInSource(recordingPath)});
        dispatcher = std::make_unique<CDataSourceDispatcher>(host, tarvel_log);
        thread = std::thread([this] { dispatcher->ServiceStart(); });
    }
    ~Service()
    {
        host.SignalStop();
        thread.join();
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    testsupport::TempDir folder;
    std::string registryPath = folder.File("registry.reg");
    testsupport::ScopedEnv registryVariable{"EMWIN_REGISTRY", registryPath};
    std::string recordingPath = folder.File("recording.wav");
    Recording recording{recordingPath};
    // Bound but not listening, so nobody else takes the port between the
    // loop's listening sockets.
    testsupport::PortHold port;
    dstest::TestHost host;
    std::unique_ptr<CDataSourceDispatcher> dispatcher;
    std::thread thread;
};

Service& TheService()
{
    static Service service;
    return service;
}

// The client's end of one connection.
class Connection
{
public:
    explicit Connection(uint16_t port) : m_client(port) {}

    bool Connected() const { return m_client.Connected(); }

    bool Send(const uint8_t* data, size_t size)
    {
        size_t sent = 0;
        while (sent < size)
        {
            const int n = plat::send(m_client.Handle(), data + sent,
                                     static_cast<int>(size - sent), 0);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    bool Send(const Bytes& bytes) { return Send(bytes.data(), bytes.size()); }

    // The next whole message, or nothing when the connection ended or
    // timeoutMs passed.
    std::optional<Message> Read(uint32_t timeoutMs)
    {
        const Bytes head = m_client.Read(kHeaderSize, timeoutMs);
        if (head.size() != kHeaderSize)
        {
            m_leftover = head.size();
            return std::nullopt;
        }
        Message m;
        m.header = DecodeHeader(head.data());
        // Nothing the service sends is longer than its message buffer.
        FUZZ_REQUIRE(m.header.BodyLength <= kBodyCapacity);
        m.body = m_client.Read(m.header.BodyLength, timeoutMs);
        FUZZ_REQUIRE(m.body.size() == m.header.BodyLength);
        return m;
    }

    // Reads every message until the service closes the connection; false
    // when it does not close within the limit.
    bool ReadToClose(std::vector<Message>& messages)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kCloseLimitMs);
        while (Clock::now() < deadline)
        {
            if (std::optional<Message> m = Read(kCloseLimitMs))
            {
                messages.push_back(std::move(*m));
                continue;
            }
            // A message cut short is a message the client cannot use.
            FUZZ_REQUIRE(m_leftover == 0);
            return m_client.WaitClosed(0);
        }
        return false;
    }

    void CloseSending() { plat::shutdown(m_client.Handle(), plat::kSdSend); }
    bool WaitClosed() { return m_client.WaitClosed(kCloseLimitMs); }

private:
    testsupport::Client m_client;
    size_t m_leftover = 0;
};

bool IsStatusAnswer(const Message& m)
{
    return m.header.MessageType == kStatusMessage && m.header.BodyLength != 0 &&
           m.header.BodyLength != kFailureReplyBody;
}

// A connection the service serves: connects (again while the loop is
// between listening sockets, or while an old listening socket took the
// connection and closed) until a status request is answered.
std::unique_ptr<Connection> Served(uint16_t port)
{
    const Bytes status = EncodeRequest(STATUS, Bytes{0, 0});
    const auto deadline = Clock::now() + std::chrono::milliseconds(kCloseLimitMs);
    while (Clock::now() < deadline)
    {
        auto c = std::make_unique<Connection>(port);
        if (c->Connected() && c->Send(status))
        {
            if (std::optional<Message> m = c->Read(2000); m && IsStatusAnswer(*m))
                return c;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
}

// The replies the service owes for the input, by code, in order.
std::vector<uint16_t> RepliesOwed(const uint8_t* data, size_t size)
{
    std::vector<uint16_t> owed;
    size_t at = 0;
    while (size - at >= kHeaderSize)
    {
        const DataSourceHeader h = DecodeHeader(data + at);
        if (h.BodyLength > size - at - kHeaderSize)
            break;
        const bool oversized = h.BodyLength > kBodyCapacity;
        const std::span<const uint8_t> body(data + at + kHeaderSize, h.BodyLength);
        at += kHeaderSize + h.BodyLength;
        if (!IsKnownRequest(h.MessageType))
            continue;
        // A well-formed STATUS gets a status message (or, with periodic
        // status on, nothing); a malformed one a failure reply.
        if (h.MessageType == STATUS && !oversized && ParseStatusName(body))
            continue;
        owed.push_back(h.MessageType);
    }
    return owed;
}

// Classifies what the service sent: replies by code; every data body must be
// recorded sound.
std::vector<uint16_t> CheckMessages(const std::vector<Message>& messages, const Recording& rec)
{
    std::vector<uint16_t> replies;
    for (const Message& m : messages)
    {
        const uint16_t type = m.header.MessageType;
        const uint32_t length = m.header.BodyLength;
        const bool replyShape =
            length == 0 || (length == kFailureReplyBody && m.body == Bytes{0, 0});
        if (type == kDataMessage && !replyShape)
        {
            FUZZ_REQUIRE(rec.Holds(m.body));
        }
        else if (type == kStatusMessage && !replyShape)
        {
            // 32; 9, 18, 14; or 41, 50, 46 bytes (Include/DataSourceProtocol.h).
            FUZZ_REQUIRE(length == 32 || length == 9 || length == 18 || length == 14 ||
                         length == 41 || length == 50 || length == 46);
        }
        else
        {
            FUZZ_REQUIRE(replyShape && IsKnownRequest(type));
            replies.push_back(type);
        }
    }
    return replies;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Service& service = TheService();
    const uint16_t port = service.port.Port();

    if (size == 0)
        return 0;
    const uint32_t lingerMs = data[0] >= 0xF0 ? (data[0] - 0xF0u) * 2u : 0u;
    ++data;
    --size;

    std::unique_ptr<Connection> c = Served(port);
    FUZZ_REQUIRE(c != nullptr);
    FUZZ_REQUIRE(c->Send(data, size));
    if (lingerMs != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
    c->CloseSending();
    std::vector<Message> messages;
    FUZZ_REQUIRE(c->ReadToClose(messages));
    c.reset();
    const std::vector<uint16_t> replies = CheckMessages(messages, service.recording);
    const std::vector<uint16_t> owed = RepliesOwed(data, size);
    if (replies != owed)
    {
        std::fprintf(stderr, "replies:");
        for (uint16_t code : replies)
            std::fprintf(stderr, " %u", code);
        std::fprintf(stderr, "\nowed:   ");
        for (uint16_t code : owed)
            std::fprintf(stderr, " %u", code);
        std::fprintf(stderr, "\n");
    }
    FUZZ_REQUIRE(replies == owed);

    // Still serving; the capture settings back as configured.
    std::unique_ptr<Connection> probe = Served(port);
    FUZZ_REQUIRE(probe != nullptr);
    FUZZ_REQUIRE(probe->Send(EncodeDaqRate(kRate)));
    const std::optional<Message> rate = probe->Read(kCloseLimitMs);
    FUZZ_REQUIRE(rate && rate->header.MessageType == DAQRATE);
    FUZZ_REQUIRE(probe->Send(EncodeChannelCount(kChannels)));
    const std::optional<Message> channels = probe->Read(kCloseLimitMs);
    FUZZ_REQUIRE(channels && IsSuccessReply(channels->header, CHANNELCNT));
    probe->CloseSending();
    FUZZ_REQUIRE(probe->WaitClosed());
    return 0;
}
