// The data-source client against the scripted data source on loopback.
#include "tests/Include/DataSourceClientTestSupport.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScriptedDataSource.h"

#include <gtest/gtest.h>

#include <chrono>

using dsctest::Pattern;
using dsctest::TestClient;
using dsctest::WaitForLog;
using testsupport::ScriptedDataSource;
using Action = ScriptedDataSource::Action;
using Bytes = std::vector<uint8_t>;

namespace
{

// Sets only the kind; the other fields keep their defaults. A caller that needs certain failure
// bytes sets failureBody afterwards.
Action Reply(Action::Kind kind)
{
    Action a;
    a.kind = kind;
    return a;
}

// Builds a reply that carries the given message type instead of the one that belongs to the
// request. Passing the request's own code would make it look like an ordinary answer.
Action WrongType(uint16_t type)
{
    Action a;
    a.kind = Action::Type;
    a.type = type;
    return a;
}

class DataSourceClientTest : public ::testing::Test
{
protected:
    // Connects to the fixture's server and resumes the client before returning it. The caller owns
    // the result; held in a local of the test body, it is destroyed before the server and the log
    // capture.
    std::unique_ptr<TestClient> StartClient(bool iq = false, uint32_t rate = 48000)
    {
        auto client = std::make_unique<TestClient>("127.0.0.1", server.Port(), iq, rate);
        client->Resume();
        return client;
    }

    // Destruction runs from the bottom up: the server goes first and the capture last, so lines
    // logged while the server shuts down still have a capture to go to.
    plat::DebugOutputCapture log;
    dsctest::LogToCapture logToCapture;
    ScriptedDataSource server;
};

} // namespace

TEST(DataSourceMessage, ResizeKeepsTheHeaderAndZeroesTheRest)
{
    CDataSourceMessage m;
    EXPECT_EQ(m.GetBodyLength(), 0u);
    // A message with an empty body is still 12 bytes long, because the header is always part of
    // the buffer.
    ASSERT_TRUE(m.Resize(0));
    EXPECT_EQ(m.GetSize(), 12u);
    EXPECT_EQ(m.GetBodyLength(), 0u);
    DataSource::DataSourceHeader h;
    h.MessageType = 2;
    h.BodyLength = 3;
    // The header is written while the buffer holds nothing else. The type read back after the next
    // Resize shows that growing the buffer carried the header over.
    DataSource::EncodeHeader(h, m.GetData());
    ASSERT_TRUE(m.Resize(3));
    EXPECT_EQ(m.GetBody(), m.GetData() + 12);
    EXPECT_EQ(m.GetBodyLength(), 3u);
    EXPECT_EQ(m.GetMessageType(), 2u);
    // Marks a body byte so that the growth from 3 to 8 can be checked both ways: byte 0 must
    // survive, and the added bytes 3 to 7 must be zero.
    m.GetBody()[0] = 0xAA;
    ASSERT_TRUE(m.Resize(8));
    EXPECT_EQ(m.GetBody()[0], 0xAA);
    for (int i = 3; i < 8; ++i)
    {
        EXPECT_EQ(m.GetBody()[i], 0) << i;
    }
    // In 32 bits 12 + 0xFFFFFFFF wraps to 11, which would pass for a tiny buffer. The refused call
    // must also leave the message as it was, at 12 + 8 = 20 bytes.
    EXPECT_FALSE(m.Resize(0xFFFFFFFFu)) << "12 + length must not wrap";
    EXPECT_EQ(m.GetSize(), 20u);
}

TEST(SharedDemodData, RecordsCrossWhole)
{
    CSharedDemodData shared;
    CConfigHolder out;
    // A nonzero start value, so the zero expected below can only come from GetConfig writing to
    // the holder.
    out.Get().DataSourceClient.TCPPortNumber = 99;
    shared.GetConfig(out);
    EXPECT_EQ(out.Get().DataSourceClient.TCPPortNumber, 0u) << "zero after construction";

    CConfigHolder in;
    // Filling the raw bytes gives every field and any padding a known value, so one memcmp covers
    // the whole record and finds a member left out of the copy.
    std::memset(&in.Get(), 0x5A, sizeof in.Get());
    shared.SetConfig(in);
    shared.GetConfig(out);
    EXPECT_EQ(0, std::memcmp(&in.Get(), &out.Get(), sizeof(_EMWINDemodConfig)));

    CStatusHolder status;
    // A different pattern from the configuration's, so bytes of one record turning up in the other
    // would not compare equal.
    std::memset(&status.Get(), 0xA5, sizeof status.Get());
    shared.SetStatus(status);
    CStatusHolder back;
    shared.GetStatus(back);
    EXPECT_EQ(0, std::memcmp(&status.Get(), &back.Get(), sizeof(_EMWINDemodStatus)));
}

TEST_F(DataSourceClientTest, RequestsGoOutInOrderWithTheirExactBytesAndDataFlows)
{
    struct Row
    {
        bool iq;
        uint8_t channels;
    };
    for (const Row row : {Row{false, 1}, Row{true, 2}})
    {
        SCOPED_TRACE(row.iq ? "IQInput 1" : "IQInput 0");
        ScriptedDataSource source;
        const Bytes first = Pattern(640, 1);
        const Bytes second = Pattern(640, 2);
        Action start;
        // The first data message follows the start reply without the test having to act. The
        // second is sent by hand once the first has been processed.
        start.thenSend = {ScriptedDataSource::DataMessage(first)};
        source.Script(DataSource::STARTAI, start);
        TestClient client("127.0.0.1", source.Port(), row.iq, 44100);
        client.Resume();
        ASSERT_TRUE(client.WaitForBuffers(1));
        ASSERT_TRUE(source.SendData(second));
        ASSERT_TRUE(client.WaitForBuffers(2));

        const auto requests = source.Requests();
        ASSERT_EQ(requests.size(), 4u);
        // Each image is a 12-byte header with the type in front and the body length at offset 8,
        // then the body. The rate 44100 is 0xAC44 and goes out low byte first as 44 AC 00 00. The
        // channel count is a 16-bit value, 1 or 2 depending on IQ.
        const Bytes want[] = {
            {5, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x44, 0xAC, 0, 0},
            {13, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, row.channels, 0},
            {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        };
        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ(requests[i].raw, want[i]) << "request " << i;
        }
        const auto buffers = client.Buffers();
        EXPECT_EQ(buffers[0].body, first);
        EXPECT_EQ(buffers[1].body, second);
        EXPECT_EQ(client.GetState(), CDataSourceClient::kReceiving);
        // One connection in total, so both buffers came over the connection on which the four
        // requests were sent.
        EXPECT_EQ(source.Connections(), 1);
    }
    // The capture is not cleared between the rows, so these lines may come from either. The
    // channel count 2 can only come from the IQ row.
    EXPECT_TRUE(log.Contains("Sent SetDAQRate request...44100\n"));
    EXPECT_TRUE(log.Contains("Sent SetChannelCnt request...2\n"));
    EXPECT_TRUE(log.Contains("Server responded with 2\n"));
}

// Rate and channel-count results are not acted on; their failure replies
// carry two body bytes that must be read as that reply's body and not as
// the start of the next reply.
TEST_F(DataSourceClientTest, FailedRateOrChannelCountGoesOnOnTheSameConnection)
{
    struct Row
    {
        const char* what;
        bool failRate;
        bool failCount;
        std::array<uint8_t, 2> failureBody;
    };
    // Each body looks like a message type. In the first row 13 0 is the code of CHANNELCNT, the
    // very type the next reply must carry; in the second 1 0 is OPENDATASOURCE. If the two bytes
    // stayed in the stream, the next header would start two bytes early and still show the
    // expected type, while its length field would be read from the wrong place.
    const Row rows[] = {
        {"rate refused", true, false, {13, 0}},
        {"channel count refused", false, true, {1, 0}},
        {"both refused", true, true, {2, 0}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        ScriptedDataSource source;
        Action fail = Reply(Action::Failure);
        fail.failureBody = row.failureBody;
        if (row.failRate)
        {
            source.Script(DataSource::DAQRATE, fail);
        }
        if (row.failCount)
        {
            source.Script(DataSource::CHANNELCNT, fail);
        }
        Action start;
        start.thenSend = {ScriptedDataSource::DataMessage(Pattern(100, 3))};
        source.Script(DataSource::STARTAI, start);
        TestClient client("127.0.0.1", source.Port(), false);
        client.Resume();
        // A buffer arrives only if each later header was read from its right offset, so this also
        // shows that the failure bodies were consumed.
        ASSERT_TRUE(client.WaitForBuffers(1));
        // All four requests went out on the first connection; the refused ones were neither
        // repeated nor followed by a close request.
        EXPECT_EQ(source.Codes(1), (std::vector<uint16_t>{5, 13, 1, 2}));
        EXPECT_EQ(source.Connections(), 1);
        EXPECT_EQ(client.Buffers()[0].body, Pattern(100, 3));
    }
}

// A failure reply's body bytes are undefined; in practice they are the
// previous request's body (01 00 after CHANNELCNT 1, 02 00 after CHANNELCNT
// 2), which a reader that takes them as the type sees as success.
TEST_F(DataSourceClientTest, AFailedOrWrongReplyEndsTheConnection)
{
    struct Row
    {
        const char* what;
        uint16_t code;
        Action action;
        bool iq;
        std::vector<uint16_t> sent; // on the first connection
    };
    // The expected codes also fix when the close request, 10, is due. It follows a failed start,
    // because the open before it had succeeded, and is absent when the open itself failed.
    const Row rows[] = {
        {"OPEN refused after CHANNELCNT 1",
         DataSource::OPENDATASOURCE,
         Reply(Action::Failure),
         false,
         {5, 13, 1}},
        {"START refused after CHANNELCNT 2",
         DataSource::STARTAI,
         Reply(Action::Failure),
         true,
         {5, 13, 1, 2, 10}},
        {"OPEN answered with another type",
         DataSource::OPENDATASOURCE,
         WrongType(3),
         false,
         {5, 13, 1}},
        {"START answered with another type",
         DataSource::STARTAI,
         WrongType(1),
         false,
         {5, 13, 1, 2, 10}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        ScriptedDataSource source;
        source.Script(row.code, row.action);
        TestClient client("127.0.0.1", source.Port(), row.iq);
        client.Resume();
        ASSERT_TRUE(source.WaitForConnections(2)) << "reconnects after the failure";
        // A row that fails at the start has already sent one STARTAI on the first connection, so
        // the one from the retry is the second. A row that fails at the open sends its first
        // STARTAI on the retry.
        ASSERT_TRUE(
            source.WaitForCode(DataSource::STARTAI, row.code == DataSource::STARTAI ? 2 : 1));
        EXPECT_EQ(source.Codes(1), row.sent);
        EXPECT_EQ(source.Disconnections(), 1) << "the client closed the first connection";
        EXPECT_TRUE(client.Buffers().empty());
    }
}

// A reply announcing a body longer than any message leaves no way to find
// the next message. The rate result is not acted on, so a client that read
// on would take what follows (here replies to the next requests and a data
// message) as the rest of the exchange.
TEST_F(DataSourceClientTest, AReplyBodyTooLongForAnyMessageEndsTheConnection)
{
    // The server keeps quiet on the rate request, so that the reply to it can be put together by
    // hand below.
    server.Script(DataSource::DAQRATE, Reply(Action::Silent));
    auto client = StartClient();
    ASSERT_TRUE(server.WaitForCode(DataSource::DAQRATE));
    Bytes stream(DataSource::kHeaderSize);
    DataSource::DataSourceHeader h;
    h.MessageType = DataSource::DAQRATE;
    // One byte over the limit. Only the header is sent and no such body follows, so the refusal
    // has to come from the length alone.
    h.BodyLength = DataSource::kMaxDataBody + 1;
    DataSource::EncodeHeader(h, stream.data());
    // Replies to the three remaining requests, in the order the client would make them. A client
    // that went on would find each answer waiting and get as far as the data message.
    for (uint16_t code : {DataSource::CHANNELCNT, DataSource::OPENDATASOURCE, DataSource::STARTAI})
    {
        const Bytes reply = ScriptedDataSource::Message(code, {});
        stream.insert(stream.end(), reply.begin(), reply.end());
    }
    const Bytes data = ScriptedDataSource::DataMessage(Pattern(64, 9));
    stream.insert(stream.end(), data.begin(), data.end());
    ASSERT_TRUE(server.Send(stream));

    ASSERT_TRUE(server.WaitForConnections(2)) << "reconnects";
    // The rate request is the only one on the first connection. A further code here would mean
    // that the client had read past the bad header.
    EXPECT_EQ(server.Codes(1), (std::vector<uint16_t>{DataSource::DAQRATE}));
    EXPECT_TRUE(WaitForLog(log, "..\\Include\\DataSourceClient : Invalid BodyLength\n"));
    EXPECT_TRUE(client->Buffers().empty());
}

TEST_F(DataSourceClientTest, DataRightBehindTheStartReplyIsProcessed)
{
    const Bytes first = Pattern(300, 4);
    Action start;
    // Reply and data go out together, so the read that gets the 12 reply bytes can find the data
    // already waiting. Those bytes must be kept for the receive loop.
    start.sameSegment = ScriptedDataSource::DataMessage(first);
    server.Script(DataSource::STARTAI, start);
    auto client = StartClient();
    ASSERT_TRUE(client->WaitForBuffers(1));
    ASSERT_TRUE(server.SendData(Pattern(300, 5)));
    ASSERT_TRUE(client->WaitForBuffers(2));
    EXPECT_EQ(client->Buffers()[0].body, first);
    EXPECT_EQ(client->Buffers()[1].body, Pattern(300, 5));
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(DataSourceClientTest, MessagesSplitAcrossSendsAreReassembled)
{
    const Bytes body = Pattern(1000, 6);
    Action start;
    start.sameSegment = ScriptedDataSource::DataMessage(body);
    // Inside the reply header, inside the data header, inside the body.
    start.splits = {5, 12 + 7, 12 + 12 + 500};
    start.splitPauseMs = 100;
    server.Script(DataSource::STARTAI, start);
    auto client = StartClient();
    ASSERT_TRUE(client->WaitForBuffers(1));
    // This message has no reply in front of it, so 3 and 11 both split its header, and 400 falls
    // 388 bytes into the body.
    ASSERT_TRUE(server.Send(ScriptedDataSource::DataMessage(body), {3, 11, 400}, 100));
    ASSERT_TRUE(client->WaitForBuffers(2));
    EXPECT_EQ(client->Buffers()[0].body, body);
    EXPECT_EQ(client->Buffers()[1].body, body);
    EXPECT_EQ(server.Connections(), 1);
    // The 100 ms pauses are far shorter than the client's read wait, so an unfinished header or
    // body must not be reported as an error.
    EXPECT_FALSE(log.Contains("Read Event Error"));
}

TEST_F(DataSourceClientTest, ANonDataMessageWhileReceivingClosesAndReconnects)
{
    auto client = StartClient();
    ASSERT_TRUE(server.WaitForCode(DataSource::STARTAI));
    ASSERT_TRUE(server.SendData(Pattern(64, 7)));
    ASSERT_TRUE(client->WaitForBuffers(1));
    const Bytes status = DataSource::EncodeStatusBody(DataSource::StatusMode::StateOnly,
                                                      DataSource::DeviceState::TRANSMITTING, {});
    // A well-formed message of the wrong kind: its length is valid, so only the type can make the
    // client give up the connection.
    ASSERT_TRUE(server.Send(ScriptedDataSource::Message(DataSource::kStatusMessage, status)));
    ASSERT_TRUE(server.WaitForConnections(2));
    ASSERT_TRUE(server.WaitForCode(DataSource::STARTAI, 2));
    // The first connection ends with the close request, 10. The second has none, since it is still
    // receiving when the codes are read.
    EXPECT_EQ(server.Codes(1), (std::vector<uint16_t>{5, 13, 1, 2, 10}));
    EXPECT_EQ(server.Codes(2), (std::vector<uint16_t>{5, 13, 1, 2}));
    EXPECT_EQ(client->Buffers().size(), 1u);
}

TEST_F(DataSourceClientTest, BodyLengthLimits)
{
    struct Row
    {
        uint32_t length;
        bool accepted;
    };
    // The limit itself is accepted and one byte more is not. Zero is refused too, so a data
    // message needs at least one body byte.
    for (const Row row : {Row{DataSource::kMaxDataBody, true},
                          Row{DataSource::kMaxDataBody + 1, false}, Row{0, false}})
    {
        SCOPED_TRACE(row.length);
        ScriptedDataSource source;
        // Both refused rows wait for the same line. Without the clearing, the last row would be
        // satisfied by the line the row before it left behind.
        log.Clear();
        TestClient client("127.0.0.1", source.Port(), false);
        client.Resume();
        ASSERT_TRUE(source.WaitForCode(DataSource::STARTAI));
        if (row.accepted)
        {
            ASSERT_TRUE(source.SendData(Pattern(row.length, 8)));
            // A body of the greatest length takes longer to arrive, hence the wider limit.
            ASSERT_TRUE(client.WaitForBuffers(1, 20000));
            EXPECT_EQ(client.Buffers()[0].body.size(), row.length);
            EXPECT_TRUE(client.Buffers()[0].body == Pattern(row.length, 8));
            EXPECT_EQ(source.Connections(), 1);
        }
        else
        {
            // The header alone: the client must refuse before reading a body.
            Bytes header(12);
            DataSource::DataSourceHeader h;
            h.MessageType = DataSource::kDataMessage;
            h.BodyLength = row.length;
            DataSource::EncodeHeader(h, header.data());
            ASSERT_TRUE(source.Send(header));
            // The device was open when the bad header came, so the client says goodbye with a
            // close request before it reconnects.
            ASSERT_TRUE(source.WaitForCode(DataSource::CLOSEDATASOURCE));
            EXPECT_TRUE(WaitForLog(log, "..\\Include\\DataSourceClient : Invalid BodyLength\n"));
            EXPECT_TRUE(client.Buffers().empty());
        }
    }
}

TEST_F(DataSourceClientTest, TheInputBufferGrowsOnlyForALargerBody)
{
    auto client = StartClient();
    ASSERT_TRUE(server.WaitForCode(DataSource::STARTAI));
    // The buffer grows for 100, for the first 5000 and for the first 6000, which makes the three
    // log lines expected below. The repeated sizes and the 200 fit into what is already there.
    const size_t sizes[] = {100, 5000, 5000, 200, 6000, 6000};
    for (size_t n : sizes)
    {
        // The seed is the low byte of the size: 5000 gives 136 and 6000 gives 112. Each size thus
        // has its own pattern, and the 200-byte body would show bytes left over from the 5000
        // before it.
        ASSERT_TRUE(server.SendData(Pattern(n, static_cast<uint8_t>(n))));
    }
    ASSERT_TRUE(client->WaitForBuffers(6));
    EXPECT_EQ(log.Count("Resizing input message buffer\n"), 3u);
    const auto buffers = client->Buffers();
    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(buffers[i].body, Pattern(sizes[i], static_cast<uint8_t>(sizes[i]))) << i;
    }
}

TEST_F(DataSourceClientTest, StopDuringAReplyWaitEndsAtOnce)
{
    server.Script(DataSource::OPENDATASOURCE, Reply(Action::Silent));
    auto client = StartClient();
    ASSERT_TRUE(server.WaitForCode(DataSource::OPENDATASOURCE));
    // Logged once the request is out, right before the reply wait.
    ASSERT_TRUE(WaitForLog(log, "Sent Open device request...\n"));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(client->Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
    // A wait ended by the stop logs 0, the index of the signalled event, and not the 258 of a wait
    // that ran out.
    EXPECT_TRUE(log.Contains("Unexpected error in WaitAckInputSocket:0\n"));
    // The open was never confirmed, so the stop sends no close request.
    EXPECT_EQ(server.Codes(), (std::vector<uint16_t>{5, 13, 1}));
}

TEST_F(DataSourceClientTest, StopWhileReceivingStillSendsClose)
{
    auto client = StartClient();
    ASSERT_TRUE(server.WaitForCode(DataSource::STARTAI));
    ASSERT_TRUE(server.SendData(Pattern(10, 9)));
    // Once a buffer has been processed the client is past the start reply, so the stop meets it in
    // the receive loop.
    ASSERT_TRUE(client->WaitForBuffers(1));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(client->Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
    ASSERT_TRUE(server.WaitForCode(DataSource::CLOSEDATASOURCE));
    // The codes of all connections together: the close comes last and no new connection follows
    // the stop.
    EXPECT_EQ(server.Codes(), (std::vector<uint16_t>{5, 13, 1, 2, 10}));
}

TEST_F(DataSourceClientTest, ThePeerEndingTheConnectionLeadsToAReconnect)
{
    for (bool reset : {false, true})
    {
        SCOPED_TRACE(reset ? "reset" : "close");
        ScriptedDataSource source;
        TestClient client("127.0.0.1", source.Port(), false);
        client.Resume();
        ASSERT_TRUE(source.WaitForCode(DataSource::STARTAI));
        ASSERT_TRUE(source.SendData(Pattern(10, 10)));
        ASSERT_TRUE(client.WaitForBuffers(1));
        // An orderly close ends the client's read without an error, while a reset makes it fail.
        // Both must lead to the same reconnect.
        ASSERT_TRUE(reset ? source.ResetClient() : source.CloseClient());
        ASSERT_TRUE(source.WaitForCode(DataSource::STARTAI, 2));
        ASSERT_TRUE(source.SendData(Pattern(10, 11)));
        // The client's list of buffers runs on across connections, so the first buffer after the
        // reconnect is the second in total.
        ASSERT_TRUE(client.WaitForBuffers(2));
        EXPECT_EQ(client.Buffers()[1].body, Pattern(10, 11));
        EXPECT_EQ(source.Codes(2), (std::vector<uint16_t>{5, 13, 1, 2}));
    }
}

TEST_F(DataSourceClientTest, ARequestAnsweredByCloseOrResetFailsAndRetries)
{
    for (auto kind : {Action::Close, Action::Reset})
    {
        ScriptedDataSource source;
        // The action is used up by the first open request. The second connection gets an ordinary
        // reply, which is why a STARTAI can arrive at all.
        source.Script(DataSource::OPENDATASOURCE, Reply(kind));
        TestClient client("127.0.0.1", source.Port(), false);
        client.Resume();
        ASSERT_TRUE(source.WaitForCode(DataSource::STARTAI));
        // The peer ended the connection before the open was confirmed, so again no close request
        // is made.
        EXPECT_EQ(source.Codes(1), (std::vector<uint16_t>{5, 13, 1}));
        EXPECT_EQ(source.Codes(2), (std::vector<uint16_t>{5, 13, 1, 2}));
    }
}

TEST_F(DataSourceClientTest, AConfigurationChangeIsAppliedBeforeTheNextBuffer)
{
    auto client = StartClient(false, 48000);
    ASSERT_TRUE(server.WaitForCode(DataSource::STARTAI));
    ASSERT_TRUE(server.SendData(Pattern(10, 12)));
    // The first buffer must be through before the change; otherwise it could already be processed
    // with the new rate.
    ASSERT_TRUE(client->WaitForBuffers(1));
    // Host, port and IQ stay the same, so only the rate differs. The second buffer is sent after
    // this call and must be processed with 24000.
    client->SetConfig(TestClient::MakeConfig("127.0.0.1", server.Port(), false, 24000));
    ASSERT_TRUE(server.SendData(Pattern(10, 13)));
    ASSERT_TRUE(client->WaitForBuffers(2));
    EXPECT_EQ(client->Buffers()[0].rate, 48000u);
    EXPECT_EQ(client->Buffers()[1].rate, 24000u);
}

TEST_F(DataSourceClientTest, ConnectFailuresAreLoggedAndRetried)
{
    struct Row
    {
        const char* what;
        std::string host;
        uint32_t port;
        const char* error;
    };
    // Held, so no test running beside this one can start listening on it.
    const testsupport::PortHold closed;
    // The second row adds 0x10000 to the port of the running server. Cut to 16 bits, that would be
    // the server's own port and the connect would succeed, so the client has to refuse the full
    // value. Ports that cannot be connected to give 10049, a refused connect gives 10061.
    const Row rows[] = {
        {"nothing listening", "127.0.0.1", closed.Port(), "Connection Error:10061\n"},
        {"port beyond 16 bits", "127.0.0.1", 0x10000u + server.Port(), "Connection Error:10049\n"},
        {"port 0", "127.0.0.1", 0, "Connection Error:10049\n"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // The count of 2 below has to come from this row's client alone, and two rows expect the
        // same error line.
        log.Clear();
        TestClient client(row.host, row.port, false);
        client.Resume();
        EXPECT_TRUE(WaitForLog(log, row.error, 5000, 2)) << "a second attempt follows";
        client.Stop();
    }
    // Shows that the port beyond 16 bits was not cut down to this server's port.
    EXPECT_EQ(server.Connections(), 0);
}

TEST_F(DataSourceClientTest, AHostNameIsResolved)
{
    TestClient client("localhost", server.Port(), false);
    client.Resume();
    ASSERT_TRUE(server.WaitForCode(DataSource::STARTAI));
    EXPECT_EQ(server.Connections(), 1);
}

// A request that could not go out whole is finished, not dropped: a send
// that would block sends nothing, a short send only its first bytes.
TEST_F(DataSourceClientTest, ARequestIsSentWholeAfterABlockedOrShortSend)
{
    struct Row
    {
        const char* what;
        // The lambdas below capture nothing, so they convert to a plain function pointer. Each
        // arms a fault for a single send, on whichever socket makes it.
        void (*arm)();
    };
    const Row rows[] = {
        {"would block",
         [] {
             plat::socket_faults::FailSends(plat::socket_faults::kAnySocket, plat::kWsaEWouldBlock,
                                            1);
         }},
        {"short send",
         [] { plat::socket_faults::LimitSends(plat::socket_faults::kAnySocket, 5, 1); }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        ScriptedDataSource source;
        // The server sends nothing before the first request, so the first
        // send in the process is the client's DAQRATE.
        row.arm();
        TestClient client("127.0.0.1", source.Port(), false);
        client.Resume();
        ASSERT_TRUE(source.WaitForCode(DataSource::STARTAI));
        // The faults apply to the whole process, not to one socket, so they are cleared before the
        // next row arms its own.
        plat::socket_faults::Clear();
        // Counted over all connections: a request sent twice or a reconnect would add codes here.
        EXPECT_EQ(source.Codes(), (std::vector<uint16_t>{5, 13, 1, 2}));
        // Compared byte for byte, because a resend from the wrong offset could leave the code
        // right and still spoil the body. 48000 is 0xBB80, low byte first.
        EXPECT_EQ(source.Requests()[0].raw,
                  (Bytes{5, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x80, 0xBB, 0, 0}));
    }
}
