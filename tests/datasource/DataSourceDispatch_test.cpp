// The service loop in-process: status reports, fatal errors and their exit
// codes, failing waits, the idle and incomplete-request limits, stopping
// while a client records. The protocol itself is tested against the real
// program in DataSourceProtocol_test.cpp.
#include "tests/datasource/DataSourceTestSupport.h"

#include "platform/service.h"

#include <gtest/gtest.h>

using namespace dstest;
using namespace DataSource;

namespace
{

constexpr uint32_t kAddressInUse = 10048; // WSAEADDRINUSE

// Reduces the reports to their states, in the order they were made, so that a whole run can be
// compared with one list. Taking back() of the result needs at least one report.
std::vector<uint32_t> States(const std::vector<TestHost::StatusReport>& reports)
{
    std::vector<uint32_t> states;
    for (const auto& r : reports)
    {
        states.push_back(r.state);
    }
    return states;
}

// Opens the device and starts recording; the first data message has come.
void Record(ProtocolClient& client)
{
    // The rate and the channel count go in before the device is opened, and each request must
    // succeed before the next is sent. The assertions end this helper but not the test that calls
    // it.
    ASSERT_TRUE(client.Succeeds(EncodeDaqRate(48000)));
    ASSERT_TRUE(client.Succeeds(EncodeChannelCount(2)));
    ASSERT_TRUE(client.Succeeds(Request(OPENDATASOURCE)));
    ASSERT_TRUE(client.Succeeds(Request(STARTAI)));
    const auto data = client.Read();
    ASSERT_TRUE(data);
    ASSERT_EQ(data->header.MessageType, kDataMessage);
}

// A dispatcher whose waits fail (or report an abandoned handle) a number of
// times before they work.
class FailingWaits : public CDataSourceDispatcher
{
public:
    // The first count waits return result; later ones reach the real wait. With a count of 3, the
    // fourth call is the first that looks at the handles.
    FailingWaits(CDataSourceHost& host, uint32_t result, uint32_t count)
        : CDataSourceDispatcher(host, tarvel_log), m_result(result), m_left(count)
    {
    }

protected:
    // A failing wait returns at once, without using up timeoutMs, so any pause between retries has
    // to come from the dispatcher itself.
    uint32_t Wait(CWaitList& list, uint32_t timeoutMs) override
    {
        if (m_left > 0)
        {
            --m_left;
            return m_result;
        }
        return CDataSourceDispatcher::Wait(list, timeoutMs);
    }

private:
    uint32_t m_result;
    uint32_t m_left;
};

} // namespace

TEST(DataSourceDispatch, ReportsStartRunningAndStopPending)
{
    InProcessService service;
    service.Start();
    // Stopping before the service listens could cut the run short and change the list of states
    // expected below.
    ASSERT_TRUE(service.WaitListening());
    EXPECT_TRUE(service.WaitLog("Server awaiting connection on port " +
                                std::to_string(service.Port())));
    service.Stop();
    EXPECT_TRUE(service.WaitLog("Stop event received"));
    const auto reports = service.host.Reports();
    // An assertion rather than an expectation, because the lines below index the first and third
    // report. The list ends with the pending stop: SERVICE_STOPPED is not among the dispatcher's
    // own reports.
    ASSERT_EQ(States(reports), (std::vector<uint32_t>{plat::SERVICE_START_PENDING,
                                                      plat::SERVICE_RUNNING,
                                                      plat::SERVICE_STOP_PENDING}));
    EXPECT_EQ(reports[0].waitHint, 3000u);
    EXPECT_EQ(reports[2].waitHint, 3000u);
    EXPECT_EQ(service.host.ExitCode(), 0u) << "a clean stop";
    EXPECT_EQ(service.Dispatcher().ListeningPort(), 0) << "the listening socket is closed";
}

TEST(DataSourceDispatch, StopWhileAClientRecordsEndsAtOnce)
{
    InProcessService service;
    service.Start();
    ASSERT_TRUE(service.WaitListening());
    ProtocolClient client(service.Port());
    Record(client);
    // Record has read a data message by now, so the stop arrives while data is streaming and not
    // while the service is idle.
    service.Stop();
    EXPECT_EQ(States(service.host.Reports()).back(), plat::SERVICE_STOP_PENDING);
    // Whatever data was under way, the connection then ends without a reply.
    EXPECT_TRUE(client.Socket().WaitClosed(5000));
}

TEST(DataSourceDispatch, APortInUseStopsTheServiceWithTheError)
{
    // A listener of the test's own holds the port.
    testsupport::WinsockScope winsock;
    const plat::Socket holder = plat::socket(plat::kAfInet, plat::kSockStream, plat::kIpProtoTcp);
    ASSERT_EQ(plat::bind(holder, plat::SockAddrIn{}), 0);
    ASSERT_EQ(plat::listen(holder, 1), 0);
    plat::SockAddrIn bound;
    // The system chose the port at the bind, so it has to be asked for. It comes back in network
    // byte order, while the settings take host order: without the conversion, 5021 would turn into
    // 40211 on a little-endian machine.
    ASSERT_EQ(plat::getsockname(holder, &bound), 0);
    Settings settings;
    settings.Port = plat::NetToHost16(bound.port);

    InProcessService service(settings);
    service.Start();
    EXPECT_TRUE(service.Ended());
    EXPECT_TRUE(service.Reported("CDataSourceDispatchDef::ServiceStart - OPEN FAILED - Unable to "
                                 "create tcp_ip socket, shutting down"));
    // The exit code is the socket error itself, so the cause can be read from the service's status
    // and not just from the log.
    EXPECT_EQ(service.host.ExitCode(), kAddressInUse);
    EXPECT_EQ(States(service.host.Reports()).back(), plat::SERVICE_STOP_PENDING);
    // Held until the service has ended; closed earlier, the port would be free and the start could
    // succeed.
    plat::closesocket(holder);
}

TEST(DataSourceDispatch, SettingsTheServiceCannotRunWithAreRefusedAtStart)
{
    // Each case spoils one setting and leaves the others usable, so the refusal can be put down to
    // that one. The limits are met closely: 10485761 is 10 * 1024 * 1024 + 1. Port 70000 would
    // become 4464 if it were cut to 16 bits, so it must be checked before it is narrowed. The
    // expected text carries the name and the value of the setting.
    const struct
    {
        const char* what;
        Settings settings;
        const char* text;
    } cases[] = {
        {"port above 65535", {4096, 2, 48000, 16, 70000, 0}, "PortNumber 70000"},
        {"no buffer", {0, 2, 48000, 16, 1, 0}, "BufferSize 0"},
        {"buffer above 10 MiB", {10485761, 2, 48000, 16, 1, 0}, "BufferSize 10485761"},
        {"no sample size", {4096, 2, 48000, 0, 1, 0}, "DAQSampleSize 0"},
        {"12-bit samples", {4096, 2, 48000, 12, 1, 0}, "DAQSampleSize 12"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A refused start ends the service, so each case needs a new one.
        InProcessService service(c.settings);
        service.Start();
        ASSERT_TRUE(service.Ended());
        EXPECT_TRUE(service.Reported(c.text));
        EXPECT_EQ(service.host.ExitCode(), CDataSourceDispatcher::kBadSettingsExitCode);
        EXPECT_EQ(States(service.host.Reports()),
                  (std::vector<uint32_t>{plat::SERVICE_START_PENDING, plat::SERVICE_STOP_PENDING}))
            << "never running";
    }
}

TEST(DataSourceDispatch, AFailedWaitIsReportedAndRetried)
{
    // The second result stands for an abandoned handle at index 2. It is neither the failure code
    // nor a signalled handle, and must take the same path of report and retry.
    for (uint32_t result : {plat::kWaitFailed, CDataSourceDispatcher::kWaitAbandoned0 + 2})
    {
        SCOPED_TRACE(result);
        InProcessService service;
        // Three failures stay below the ten in a row that make the service give up, so it recovers
        // here.
        service.Start(std::make_unique<FailingWaits>(service.host, result, 3));
        ASSERT_TRUE(service.WaitListening());
        ProtocolClient client(service.Port());
        EXPECT_TRUE(client.Succeeds(EncodeDaqRate(48000))) << "served after the failures";
        EXPECT_TRUE(service.Reported("CDataSourceDispatchDef::ServiceStart - Wait failed"));
        EXPECT_EQ(service.events.Records().size(), 1u) << "reported once, not at every retry";
        service.Stop();
        EXPECT_EQ(service.host.ExitCode(), 0u);
    }
}

TEST(DataSourceDispatch, AWaitThatKeepsFailingStopsTheService)
{
    InProcessService service;
    // Far more failures than the service tolerates, so the wait cannot recover before the service
    // gives up. Ten at 100 ms take about one second, well within the ten seconds allowed below.
    service.Start(std::make_unique<FailingWaits>(service.host, plat::kWaitFailed, 1000000));
    // Paced: ten failures 100 ms apart, not a spin at real-time priority.
    ASSERT_TRUE(service.Ended(10000));
    EXPECT_TRUE(
        service.Reported("CDataSourceDispatchDef::ServiceStart - Wait keeps failing, shutting down"));
    EXPECT_NE(service.host.ExitCode(), 0u);
    EXPECT_EQ(States(service.host.Reports()).back(), plat::SERVICE_STOP_PENDING);
}

TEST(DataSourceDispatch, ASilentClientIsDroppedUnlessItRecords)
{
    InProcessService service;
    service.Start();
    ASSERT_TRUE(service.WaitListening());
    // Set before the first client connects, so that 300 ms applies to all three connections below.
    service.Dispatcher().SetIdleLimit(300);

    // Connected and silent: dropped, and the next client is served.
    ProtocolClient silent(service.Port());
    ASSERT_TRUE(silent.Connected());
    EXPECT_TRUE(silent.Socket().WaitClosed(5000));
    EXPECT_TRUE(service.WaitReported("No request from the client"));
    // The number counts how often the service has begun to listen: once at the start and once more
    // after each client that is dropped. Waiting for it keeps the next client from connecting too
    // early.
    ASSERT_TRUE(service.WaitListening(2));

    // A request made at the start does not last for ever either.
    ProtocolClient idle(service.Port());
    ASSERT_TRUE(idle.Succeeds(EncodeDaqRate(48000)));
    EXPECT_TRUE(idle.Socket().WaitClosed(5000));
    ASSERT_TRUE(service.WaitListening(3));

    // A recording client sends nothing more and is kept.
    ProtocolClient recording(service.Port());
    Record(recording);
    // 0.8 s is more than twice the idle limit of 300 ms, so a recording client that was counted as
    // silent would lose its connection within this loop.
    for (int i = 0; i < 40; ++i) // about 0.8 s of data
    {
        const auto data = recording.Read();
        ASSERT_TRUE(data) << "message " << i;
        ASSERT_EQ(data->header.MessageType, kDataMessage);
    }
    // After STOPAI it is counted again from that request.
    ASSERT_TRUE(recording.Send(Request(STOPAI)));
    EXPECT_TRUE(recording.Socket().WaitClosed(5000));
}

TEST(DataSourceDispatch, ARequestThatStopsHalfWayEndsTheConnection)
{
    // The first case sends 5 bytes and the second 14, and then both stay silent with the
    // connection open. The service has to end it by its own time limit, as the client does not
    // close.
    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"short header", {DAQRATE, 0, 0, 0, 0}},
        {"short body", {DAQRATE, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x80, 0xBB}},
    };
    InProcessService service;
    service.Start();
    ASSERT_TRUE(service.WaitListening());
    // This limit covers the rest of a request that has begun; SetIdleLimit covers the wait for a
    // request and is left alone here.
    service.Dispatcher().SetRequestRestLimit(300);
    size_t listening = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProtocolClient client(service.Port());
        ASSERT_TRUE(client.Send(c.bytes));
        size_t before = 0;
        // WaitClosed reports through before how many bytes came ahead of the close, so 0 means
        // that not even an error reply was sent.
        EXPECT_TRUE(client.Socket().WaitClosed(5000, &before));
        EXPECT_EQ(before, 0u) << "no reply to half a request";
        // One service takes both cases, so the count goes to 2 after the first and 3 after the
        // second.
        ASSERT_TRUE(service.WaitListening(++listening));
    }
    EXPECT_TRUE(service.Reported("Incomplete request"));
    // A complete request on a new connection succeeds, which shows that the bytes of the broken
    // ones were not carried over into it.
    ProtocolClient next(service.Port());
    EXPECT_TRUE(next.Succeeds(EncodeDaqRate(48000)));
}
