// The data-source protocol as a client meets it, over real loopback
// connections: against the real fennick in the foreground (-debug) on the
// file device, and against the same loop run in-process.
#include "tests/datasource/DataSourceTestSupport.h"

#include <gtest/gtest.h>

using namespace dstest;
using namespace DataSource;

namespace
{

// The test parameter: every TEST_P below runs once against each kind, so it may use only what
// ServiceUnderTest offers.
enum class Kind
{
    Program,
    InProcess,
};

// The two kinds start differently: ProgramService launches its child in the constructor, while
// InProcessService does nothing until Start() puts the loop on a thread.
std::unique_ptr<ServiceUnderTest> MakeService(Kind kind, const Settings& settings)
{
    if (kind == Kind::Program)
    {
        return std::make_unique<ProgramService>(settings);
    }
    auto service = std::make_unique<InProcessService>(settings);
    service->Start();
    return service;
}

// Device 1, so that a device block's device byte is told apart from 0.
Settings Device1()
{
    Settings s;
    s.DeviceNumber = 1;
    return s;
}

// googletest builds a new fixture for each test, so each one meets a freshly started service: in
// STANDBY, with sequence numbers from 0 and one "awaiting connection" line in its log. The
// listening counts given to Connect() rely on that.
class ServiceProtocol : public testing::TestWithParam<Kind>
{
protected:
    void SetUp() override
    {
        service = MakeService(GetParam(), Device1());
        // A fatal failure in SetUp keeps the test body from running, so no test talks to a service
        // that never listened.
        ASSERT_TRUE(service->WaitListening());
    }

    // A client once the service listens for the count-th time.
    std::unique_ptr<ProtocolClient> Connect(size_t listening = 1)
    {
        // The count matters after a disconnect: the line logged at the first listen is still
        // there, so waiting for 1 would return at once, before the service listens again.
        EXPECT_TRUE(service->WaitListening(listening));
        auto client = std::make_unique<ProtocolClient>(service->Port());
        EXPECT_TRUE(client->Connected());
        return client;
    }

    // The next message that is not a data message. Data messages can be short:
    // a Close refused while recording resets the device, and the buffers it
    // gives back part-filled go out with what they hold.
    static std::optional<Message> NextNonData(ProtocolClient& client)
    {
        // Ends at the first other message, or with nothing when a read times out or the connection
        // ends. The time limit applies to one read, so a steady stream of data can keep the loop
        // going for longer.
        for (;;)
        {
            auto m = client.Read();
            if (!m || m->header.MessageType != kDataMessage)
            {
                return m;
            }
        }
    }
    // To be used in place of Ask() once STARTAI has succeeded: Ask() takes the very next message,
    // which may be a data message that was already on its way.
    static std::optional<Message> AskPastData(ProtocolClient& client,
                                              const std::vector<uint8_t>& request)
    {
        if (!client.Send(request))
        {
            return std::nullopt;
        }
        return NextNonData(client);
    }

    // Outlives the clients, which are locals of the test bodies, so they disconnect before the
    // service is torn down.
    std::unique_ptr<ServiceUnderTest> service;
};

// Becomes part of the test name, where googletest allows only letters, digits and underscores; the
// text with spaces is left to PrintTo.
std::string KindName(const testing::TestParamInfo<Kind>& info)
{
    return info.param == Kind::Program ? "Program" : "InProcess";
}

// googletest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Kind.
void PrintTo(Kind kind, std::ostream* out)
{
    *out << (kind == Kind::Program ? "fennick -debug" : "the loop in-process");
}

} // namespace

// With the empty prefix the tests are named like ServiceProtocol.DataFollowsTheRecording/Program,
// without a leading "Name/".
INSTANTIATE_TEST_SUITE_P(, ServiceProtocol, testing::Values(Kind::Program, Kind::InProcess),
                         KindName);

// The replies share one counter whatever their type: 0 and 1 for the two settings, 2 for the
// status. A successful open restarts it, and its own reply already carries 0.
TEST_P(ServiceProtocol, OpenResetsTheSequenceNumbers)
{
    auto c = Connect();
    auto m = c->Ask(EncodeDaqRate(48000));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.SequenceNumber, 0);
    m = c->Ask(EncodeChannelCount(2));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.SequenceNumber, 1);
    m = c->Ask(Status("SERVICE"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.SequenceNumber, 2);

    m = c->Ask(Request(OPENDATASOURCE));
    ASSERT_TRUE(m && m->IsSuccess(OPENDATASOURCE));
    EXPECT_EQ(m->header.SequenceNumber, 0);
    m = c->Ask(Status("SERVICE"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.SequenceNumber, 1);
    EXPECT_EQ(m->StateName(), "IO_DEVICE_OPENED");
}

// The refusals come from two places: outside STANDBY the request changes nothing, while in STANDBY
// with the card still open it fails but leaves its value behind.
TEST_P(ServiceProtocol, RateAndChannelsChangeOnlyInStandby)
{
    auto c = Connect();
    ASSERT_TRUE(c->Succeeds(Request(OPENDATASOURCE)));
    EXPECT_TRUE(c->Fails(EncodeDaqRate(44100)));
    EXPECT_TRUE(c->Fails(EncodeChannelCount(1)));
    auto m = c->Ask(Status("X"));
    ASSERT_TRUE(m);
    // 50 bytes are a 2-byte name length, the 16 letters of IO_DEVICE_OPENED and the 32-byte device
    // block.
    EXPECT_EQ(m->header.BodyLength, 50u);
    EXPECT_EQ(m->StateName(), "IO_DEVICE_OPENED");
    EXPECT_EQ(m->Device().SampleRate, 48000u) << "nothing changed";
    EXPECT_EQ(m->Device().Channels, 2u);

    ASSERT_TRUE(c->Succeeds(Request(STARTAI)));
    // Data messages are on their way from here on, so the replies have to be picked out from among
    // them.
    m = AskPastData(*c, EncodeDaqRate(8000));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->IsFailure(DAQRATE));
    m = AskPastData(*c, Status("X"));
    ASSERT_TRUE(m);
    // 2 + 12 letters of TRANSMITTING + 32 = 46.
    EXPECT_EQ(m->header.BodyLength, 46u);
    EXPECT_EQ(m->StateName(), "TRANSMITTING");
    EXPECT_EQ(m->Device().SampleRate, 48000u);

    // Back in STANDBY with the card still open: the card refuses, but the
    // value stands in the configuration.
    m = AskPastData(*c, Request(STOPAI));
    ASSERT_TRUE(m && m->IsSuccess(STOPAI));
    m = AskPastData(*c, EncodeDaqRate(44100));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->IsFailure(DAQRATE));
    m = AskPastData(*c, Status("X"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->StateName(), "STANDBY");
    // 44100 comes from the request just refused; the 8000 refused while transmitting left no
    // trace.
    EXPECT_EQ(m->Device().SampleRate, 44100u);
}

TEST_P(ServiceProtocol, StopWhileNotRecordingFailsAndLeavesStandby)
{
    auto c = Connect();
    EXPECT_TRUE(c->Fails(Request(STOPAI)));
    auto m = c->Ask(Status("SERVICE"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->StateName(), "STANDBY");

    ASSERT_TRUE(c->Succeeds(Request(OPENDATASOURCE)));
    // The state was IO_DEVICE_OPENED before this request, so the STANDBY read below is the doing
    // of the failed STOPAI.
    EXPECT_TRUE(c->Fails(Request(STOPAI)));
    m = c->Ask(Status("SERVICE"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->StateName(), "STANDBY") << "whatever the card said";
}

TEST_P(ServiceProtocol, UnlistedCodesGetNoReply)
{
    auto c = Connect();
    for (uint16_t code : {0, 4, 6, 9, 14, 20})
    {
        SCOPED_TRACE(code);
        ASSERT_TRUE(c->Send(Request(code)));
        // The same code with a body: its three bytes must be consumed as well, or they would be
        // taken for the start of the next request's header.
        ASSERT_TRUE(c->Send(Request(code, {1, 2, 3})));
        // The next message answers the STATUS that follows.
        const auto m = c->Ask(Status("SERVICE"));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->header.MessageType, kStatusMessage);
        EXPECT_EQ(m->StateName(), "STANDBY");
    }
}

TEST_P(ServiceProtocol, StatusNamesChooseTheBlocks)
{
    const struct
    {
        // The start of "IO" selects the device block alone, the start of "SERVICE" the state block
        // alone, and a name that is neither gets both. "IOX" goes past "IO" and so counts as
        // neither. In STANDBY the state block has 2 + 7 = 9 bytes, and both blocks together 9 + 32
        // = 41.
        const char* name;
        uint32_t bodyLength;
        // The device number 1 from Device1() when a device block is sent, 0 for the state block
        // alone.
        uint8_t deviceByte;
    } cases[] = {
        {"IO", 32, 1}, {"", 32, 1},       {"I", 32, 1},       {"SERVICE", 9, 0},
        {"SERV", 9, 0}, {"X", 41, 1},     {"IOX", 41, 1},
    };
    auto c = Connect();
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        const auto m = c->Ask(Status(k.name));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->header.MessageType, kStatusMessage);
        EXPECT_EQ(m->header.BodyLength, k.bodyLength);
        EXPECT_EQ(m->header.DeviceByte, k.deviceByte);
    }
    const auto io = c->Ask(Status("IO"));
    ASSERT_TRUE(io);
    const DeviceBlock d = io->Device();
    // The IO body is the device block alone, so the card's ten-letter name sits at bytes 2 to 11,
    // just before the channel count at 12.
    EXPECT_EQ(std::string(io->body.begin() + 2, io->body.begin() + 12), "SOUND_CARD");
    EXPECT_EQ(d.Channels, 2);
    EXPECT_EQ(d.SampleRate, 48000u);
    EXPECT_EQ(d.BitsPerSample, 16);
    // Counted for one channel: 16 bits are 2 bytes, though a stereo frame takes 4.
    EXPECT_EQ(d.BytesPerSample, 2);
    EXPECT_EQ(d.DeviceNumber, 1);
    EXPECT_EQ(d.BufferSize, 4096u);
}

TEST_P(ServiceProtocol, StateBlocksFollowTheDevice)
{
    auto c = Connect();
    ASSERT_TRUE(c->Succeeds(Request(OPENDATASOURCE)));
    auto m = c->Ask(Status("X"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.BodyLength, 50u);
    ASSERT_TRUE(c->Succeeds(Request(STARTAI)));
    m = AskPastData(*c, Status("SERVICE"));
    ASSERT_TRUE(m);
    // The state block alone: 2 + 12 letters of TRANSMITTING.
    EXPECT_EQ(m->header.BodyLength, 14u);
    EXPECT_EQ(m->StateName(), "TRANSMITTING");
    m = AskPastData(*c, Request(CLOSEDATASOURCE));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->IsFailure(CLOSEDATASOURCE)) << "the card is recording";
    m = AskPastData(*c, Status("SERVICE"));
    ASSERT_TRUE(m);
    // The close was refused, yet the state has left TRANSMITTING, just as after a failed STOPAI.
    EXPECT_EQ(m->StateName(), "STANDBY");
}

TEST_P(ServiceProtocol, DataFollowsTheRecording)
{
    auto c = Connect();
    ASSERT_TRUE(c->Succeeds(EncodeDaqRate(48000)));
    ASSERT_TRUE(c->Succeeds(EncodeChannelCount(2)));
    ASSERT_TRUE(c->Succeeds(Request(OPENDATASOURCE)));
    const auto start = c->Ask(Request(STARTAI));
    ASSERT_TRUE(start && start->IsSuccess(STARTAI));
    // The open took 0 and this reply 1, so the data messages below count on from 2.
    EXPECT_EQ(start->header.SequenceNumber, 1);
    uint64_t at = 0;
    for (uint16_t i = 0; i < 20; ++i)
    {
        const auto m = c->Read();
        ASSERT_TRUE(m) << "message " << i;
        EXPECT_EQ(m->header.MessageType, kDataMessage);
        // Data messages carry 0 here although the service records from device 1.
        EXPECT_EQ(m->header.DeviceByte, 0);
        EXPECT_EQ(m->header.SequenceNumber, i + 2);
        ASSERT_EQ(m->header.BodyLength, 4096u);
        // Starting from offset 0 also proves that no samples are lost between STARTAI and the
        // first message. Twenty messages make 81920 bytes, less than the 192000 of the one-second
        // recording, so the comparison doesn't wrap.
        ASSERT_TRUE(service->Played().Continues(m->body, &at)) << "message " << i;
    }
}

TEST_P(ServiceProtocol, CloseWhileRecordingSendsNoUnrecordedData)
{
    // CLOSEDATASOURCE without STOPAI, as a demodulator stops: refused, yet
    // the device is reset, which gives every queued buffer back. Whatever
    // data follows must still be the recording, never empty buffers.
    auto c = Connect();
    ASSERT_TRUE(c->Succeeds(EncodeDaqRate(48000)));
    ASSERT_TRUE(c->Succeeds(EncodeChannelCount(2)));
    ASSERT_TRUE(c->Succeeds(Request(OPENDATASOURCE)));
    ASSERT_TRUE(c->Succeeds(Request(STARTAI)));
    uint64_t at = 0;
    for (int i = 0; i < 3; ++i)
    {
        const auto m = c->Read();
        ASSERT_TRUE(m && m->header.MessageType == kDataMessage);
        // Moves the offset on, so that the loop after the close checks the stream from exactly
        // where this one stopped.
        ASSERT_TRUE(service->Played().Continues(m->body, &at)) << "message " << i;
    }
    ASSERT_TRUE(c->Send(Request(CLOSEDATASOURCE)));
    bool replied = false;
    size_t after = 0;
    // Runs until half a second passes without a message. The refusal may stand before, between or
    // after the last data messages, so it is noted and skipped wherever it comes.
    while (auto m = c->Read(500))
    {
        if (m->IsFailure(CLOSEDATASOURCE))
        {
            replied = true;
            continue;
        }
        ASSERT_EQ(m->header.MessageType, kDataMessage);
        // The length may be less than 4096, since a buffer given back part-filled goes out with
        // what it holds, but it must not be zero.
        ASSERT_GT(m->header.BodyLength, 0u);
        ASSERT_TRUE(service->Played().Continues(m->body, &at)) << "data message " << after;
        ++after;
    }
    EXPECT_TRUE(replied);
    EXPECT_LE(after, 2u) << "at most what was recorded before the reset";
    const auto status = c->Ask(Status("SERVICE"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->StateName(), "STANDBY");
}

TEST_P(ServiceProtocol, ASecondClientWaitsUntilTheFirstHasGone)
{
    auto first = Connect();
    ASSERT_TRUE(first->Succeeds(EncodeDaqRate(48000)));
    ProtocolClient second(service->Port());
    // The system completes the handshake for a queued connection before the service accepts it, so
    // being connected doesn't yet mean being served.
    ASSERT_TRUE(second.Connected()) << "taken into the listen queue";
    ASSERT_TRUE(second.Send(Status("SERVICE")));
    EXPECT_TRUE(second.Silent(300)) << "not served";
    EXPECT_TRUE(first->Succeeds(EncodeChannelCount(2))) << "the first is served on";

    first.reset();
    // The queued connection goes with the old listening socket; a new
    // attempt is served.
    EXPECT_TRUE(second.Socket().WaitClosed(5000));
    // The second listen follows the end of the first connection; without waiting for it the
    // attempt could come too early.
    auto third = Connect(2);
    EXPECT_TRUE(third->Succeeds(EncodeDaqRate(48000)));
}

TEST_P(ServiceProtocol, AClientThatVanishesLeavesStandbyForTheNext)
{
    // Each pass makes two connections, so the listens used are 1 and 2 in the first pass, 3 and 4
    // in the second.
    size_t listening = 1;
    for (bool reset : {false, true})
    {
        SCOPED_TRACE(reset ? "reset" : "closed");
        auto c = Connect(listening);
        ASSERT_TRUE(c->Succeeds(Request(OPENDATASOURCE)));
        ASSERT_TRUE(c->Succeeds(Request(STARTAI)));
        // Makes sure the capture is delivering data when the client disappears.
        ASSERT_TRUE(c->Read());
        // Gone without CLOSEDATASOURCE.
        if (reset)
        {
            c->Socket().Reset();
        }
        // For the "closed" case this alone ends the connection.
        c.reset();
        auto next = Connect(++listening);
        EXPECT_TRUE(next->Succeeds(EncodeDaqRate(48000)));
        EXPECT_TRUE(next->Succeeds(EncodeChannelCount(2)));
        const auto m = next->Ask(Status("SERVICE"));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->StateName(), "STANDBY");
        EXPECT_TRUE(next->Succeeds(Request(OPENDATASOURCE))) << "the card was closed";
        // The service handles one client at a time, so this one has to go before the next pass can
        // connect.
        next.reset();
        ++listening;
    }
}

TEST_P(ServiceProtocol, MalformedRequestsFailAndChangeNothing)
{
    std::vector<uint8_t> oversized = Request(DAQRATE, std::vector<uint8_t>(5000, 0));
    // Puts a usable rate into the first four body bytes. A service that cut the body to its buffer
    // and obeyed the rest would show 8000 in the status below instead of 48000.
    PutU32(oversized.data() + kHeaderSize, 8000); // a rate the request would set
    std::vector<uint8_t> unlistedOversized = Request(4, std::vector<uint8_t>(20000, 0x55));
    const struct
    {
        const char* what;
        // Numbers are written low byte first: 0x40, 0x1F is the lower half of 8000, 0xF4, 1 a
        // period of 500 ms, and 0xFF, 0xFF a name length of -1. The name lengths 7 and 9 claim
        // more than the one and two letters that follow.
        std::vector<uint8_t> bytes;
        int reply; // the failing request's code, or -1 for no reply at all
    } cases[] = {
        {"DAQRATE without a body", Request(DAQRATE), DAQRATE},
        {"DAQRATE with 2 of its 4 bytes", Request(DAQRATE, {0x40, 0x1F}), DAQRATE},
        {"CHANNELCNT with 1 of its 2 bytes", Request(CHANNELCNT, {1}), CHANNELCNT},
        {"CONFIGURE_STATUS cut after Enable 1", Request(CONFIGURE_STATUS, {1, 0, 0xF4, 1}),
         CONFIGURE_STATUS},
        {"CONFIGURE_STATUS name past the body",
         Request(CONFIGURE_STATUS, {1, 0, 0xF4, 1, 7, 0, 0, 0, 'S'}), CONFIGURE_STATUS},
        {"STATUS without a body", Request(STATUS), STATUS},
        {"STATUS with a negative name length", Request(STATUS, {0xFF, 0xFF, 'I', 'O'}), STATUS},
        {"STATUS name past the body", Request(STATUS, {9, 0, 'I', 'O'}), STATUS},
        {"DAQRATE body beyond the buffer", oversized, DAQRATE},
        {"unlisted code with a body beyond the buffer", unlistedOversized, -1},
    };
    // One connection serves all the cases, so bytes left over from one of them would spoil the
    // next.
    auto c = Connect();
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(c->Send(k.bytes));
        if (k.reply >= 0)
        {
            const auto m = c->Read();
            ASSERT_TRUE(m);
            EXPECT_TRUE(m->IsFailure(static_cast<uint16_t>(k.reply)));
        }
        // Whatever was sent is used up: the next request is served, and the
        // configuration is as it was.
        const auto m = c->Ask(Status("X"));
        ASSERT_TRUE(m);
        ASSERT_EQ(m->header.MessageType, kStatusMessage);
        // 41 bytes mean that the state is still STANDBY: 2 + 7 + 32.
        EXPECT_EQ(m->header.BodyLength, 41u);
        EXPECT_EQ(m->Device().SampleRate, 48000u);
        EXPECT_EQ(m->Device().Channels, 2u);
    }
    // A negative status period is refused and stores nothing: STATUS is
    // still answered at once.
    EXPECT_TRUE(c->Fails(ConfigureStatus(1, -500, "SERVICE")));
    const auto m = c->Ask(Status("IO"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.BodyLength, 32u);
}

TEST_P(ServiceProtocol, RequestsInPiecesAndBackToBack)
{
    auto c = Connect();
    const std::vector<uint8_t> rate = EncodeDaqRate(48000);
    // The 16 bytes, a 12-byte header and a 4-byte rate, go out as five pieces of 3 and one of 1,
    // so the cuts fall within both header and body.
    for (size_t at = 0; at < rate.size(); at += 3)
    {
        ASSERT_TRUE(c->Send({rate.begin() + static_cast<ptrdiff_t>(at),
                             rate.begin() + static_cast<ptrdiff_t>(std::min(at + 3, rate.size()))}));
        // Gives the service time to receive a piece by itself; sent without a pause, the pieces
        // could arrive joined.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto m = c->Read();
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->IsSuccess(DAQRATE));

    std::vector<uint8_t> both = EncodeChannelCount(2);
    const std::vector<uint8_t> status = Status("SERVICE");
    both.insert(both.end(), status.begin(), status.end());
    // Both requests leave in one send: the service must answer the second from bytes it may
    // already have read along with the first.
    ASSERT_TRUE(c->Send(both));
    m = c->Read();
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->IsSuccess(CHANNELCNT));
    m = c->Read();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.MessageType, kStatusMessage);
}

TEST_P(ServiceProtocol, RequestsSentBeforeAnOrderlyCloseAreAnswered)
{
    // A client that sends its last requests and at once closes its sending
    // side: the close must not overtake them. A request cut short by the
    // close is dropped.
    auto c = Connect();
    std::vector<uint8_t> bytes;
    const std::vector<uint8_t> partial = Status("IO");
    for (const std::vector<uint8_t>& r :
         {EncodeChannelCount(2), EncodeDaqRate(48000), Status("SERVICE"), Request(OPENDATASOURCE),
          Request(CLOSEDATASOURCE), std::vector<uint8_t>(partial.begin(), partial.begin() + 5)})
    {
        // Joined into one send, so the close follows directly behind all of the requests. The last
        // piece, 5 bytes of a STATUS, is shorter than a header.
        bytes.insert(bytes.end(), r.begin(), r.end());
    }
    ASSERT_TRUE(c->Send(bytes));
    // Closes only the sending direction, so the replies can still be read.
    ASSERT_EQ(plat::shutdown(c->Socket().Handle(), plat::kSdSend), 0);

    // Replies are expected in the order of the requests, with the status between these two and the
    // open and close.
    for (const uint16_t code : {CHANNELCNT, DAQRATE})
    {
        const auto m = c->Read();
        ASSERT_TRUE(m) << code;
        EXPECT_TRUE(m->IsSuccess(code)) << code;
    }
    const auto status = c->Read();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->header.MessageType, kStatusMessage);
    EXPECT_EQ(status->StateName(), "STANDBY");
    for (const uint16_t code : {OPENDATASOURCE, CLOSEDATASOURCE})
    {
        const auto m = c->Read();
        ASSERT_TRUE(m) << code;
        EXPECT_TRUE(m->IsSuccess(code)) << code;
    }
    size_t more = 0;
    EXPECT_TRUE(c->Socket().WaitClosed(5000, &more));
    // Nothing came after the reply to CLOSEDATASOURCE, so the cut-off STATUS got neither an answer
    // nor a failure.
    EXPECT_EQ(more, 0u);
}
