// The raw symbol output when another program holds its port.
#include "Ravlin/DemodTCPThread.h"

#include "platform/debug_output.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogToCapture.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testsupport::Eventually;

// The failure is logged once, the server is tried again while packets pass,
// and it serves as soon as the port is free.
TEST(DemodTCPThreadServer, PortInUseIsRetried)
{
    testsupport::WinsockScope winsock;
    testsupport::LogToCapture logToCapture;
    plat::DebugOutputCapture log;
    auto blocker = std::make_unique<testsupport::Listener>();
    _DemodTCPControlStruct control{};
    control.Enable = 1;
    control.Port = blocker->Port();
    std::unique_ptr<DemodTCPThread> raw(DemodTCPThread::Create(&control));
    ASSERT_NE(raw, nullptr);

    std::atomic<bool> done{false};
    std::thread demodulator(
        [&]
        {
            const std::vector<uint8_t> packet(100, 0x5A);
            while (!done.load())
            {
                raw->Send(packet.data(), static_cast<uint32_t>(packet.size()));
                plat::Sleep(20);
            }
        });
    const std::string line =
        "C:\\Projects\\EMWIN\\Ravlin\\DemodTCPThread : Server socket on port " +
        std::to_string(control.Port) + " ended (bind): WSAEADDRINUSE; retrying\n";
    EXPECT_TRUE(Eventually([&] { return log.Contains(line); }, 10000));
    plat::Sleep(2500); // two more attempts
    EXPECT_EQ(log.Count(line), 1u);

    blocker.reset();
    // Patient: on a busy machine the retries that follow can be slow.
    const auto client = testsupport::ConnectCounted(
        control.Port, [&] { return raw->GetConnectionCount(); }, 1, 30000);
    ASSERT_NE(client, nullptr);
    const std::vector<uint8_t> got = client->Read(1000, 10000);
    EXPECT_EQ(got, std::vector<uint8_t>(1000, 0x5A));
    done = true;
    demodulator.join();
}
