// The data-source client's reading of replies and data messages, through
// its own thread and a real loopback connection: the input is everything
// the data source sends after accepting the client, followed by an orderly
// close. The client must consume it without crashing or hanging, and hand
// on exactly the data-message bodies that the exchange allows:
//
//   the DAQRATE and CHANNELCNT replies (success or not), the OPENDATASOURCE
//   and STARTAI replies (both success: the request's type, no body), then
//   data messages (type 2, 1 to 10 MiB of body) until anything else.
//
// A reply whose body is larger than any data message leaves the stream
// unusable: nothing behind it may be taken as data.
#include "Include/DataSourceClient.h"
#include "fuzz/FuzzCheck.h"
#include "tests/support/Loopback.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

class FuzzClient : public CDataSourceClient
{
public:
    explicit FuzzClient(uint16_t port) : m_port(port)
    {
        // No settle pause; after the one connection the retry pause outlasts
        // the run, so the client never comes back.
        SetPauses(0, 600000);
    }
    ~FuzzClient() override { Stop(); }

    std::string GetDataSourceHostName() override { return "127.0.0.1"; }
    uint32_t GetTCPPortNumber() override { return m_port; }
    uint32_t GetDAQRate() override { return 48000; }
    uint32_t GetChannelCnt() override { return 1; }

    void ProcessBuffer() override
    {
        const uint8_t* body = m_inputMessage.GetBody();
        std::lock_guard<std::mutex> guard(m_lock);
        m_bodies.emplace_back(body, body + m_inputMessage.GetBodyLength());
    }

    std::vector<Bytes> Bodies()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_bodies;
    }

private:
    uint16_t m_port;
    std::mutex m_lock;
    std::vector<Bytes> m_bodies;
};

// What the exchange allows the client to take from the stream.
class Expected
{
public:
    Expected(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    std::vector<Bytes> Bodies()
    {
        std::vector<Bytes> bodies;
        bool ok = true;
        Reply(DataSource::DAQRATE, ok);
        Reply(DataSource::CHANNELCNT, ok);
        if (!Reply(DataSource::OPENDATASOURCE, ok) || !Reply(DataSource::STARTAI, ok))
            return bodies;
        while (ok && Left() >= DataSource::kHeaderSize)
        {
            const DataSource::DataSourceHeader h = DataSource::DecodeHeader(m_data + m_at);
            if (h.MessageType != DataSource::kDataMessage || h.BodyLength == 0 ||
                h.BodyLength > DataSource::kMaxDataBody ||
                Left() - DataSource::kHeaderSize < h.BodyLength)
                break;
            const uint8_t* body = m_data + m_at + DataSource::kHeaderSize;
            bodies.emplace_back(body, body + h.BodyLength);
            m_at += DataSource::kHeaderSize + h.BodyLength;
        }
        return bodies;
    }

private:
    size_t Left() const { return m_size - m_at; }

    // True when the reply is the request's success; ok turns false once the
    // stream has ended or become unusable.
    bool Reply(uint16_t code, bool& ok)
    {
        if (!ok || Left() < DataSource::kHeaderSize)
        {
            ok = false;
            return false;
        }
        const DataSource::DataSourceHeader h = DataSource::DecodeHeader(m_data + m_at);
        if (h.BodyLength > DataSource::kMaxDataBody ||
            Left() - DataSource::kHeaderSize < h.BodyLength)
        {
            ok = false;
            return false;
        }
        m_at += DataSource::kHeaderSize + h.BodyLength;
        return DataSource::IsSuccessReply(h, code);
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

testsupport::Listener& TheListener()
{
    static testsupport::Listener listener;
    return listener;
}

// Sends everything (until the client drops the connection), closes the
// sending direction and reads until the client has closed its end.
void Serve(plat::Socket s, const uint8_t* data, size_t size)
{
    size_t sent = 0;
    while (sent < size)
    {
        const int n = plat::send(s, data + sent, static_cast<int>(size - sent), 0);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    plat::shutdown(s, plat::kSdSend);
    uint8_t scrap[512];
    while (plat::recv(s, scrap, sizeof scrap, 0) > 0)
    {
    }
    plat::closesocket(s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    testsupport::Listener& listener = TheListener();
    auto client = std::make_unique<FuzzClient>(listener.Port());
    client->Resume();
    const plat::Socket s = listener.Accept();
    FUZZ_REQUIRE(s != plat::kInvalidSocket);
    Serve(s, data, size);
    client->Stop();

    const std::vector<Bytes> got = client->Bodies();
    const std::vector<Bytes> expected = Expected(data, size).Bodies();
    FUZZ_REQUIRE(got == expected);
    return 0;
}
