#pragma once
// Fixture shared by the server's fast and slow tests: a server on a free
// loopback port and blocking test clients.
#include "source/ServerSocket.h"

#include "platform/debug_output.h"
#include "platform/thread.h"
#include "source/SocketConnection.h"
#include "tests/support/Eventually.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace testsupport;

namespace serverfixture
{

constexpr int32_t kBlock = 884;

// Block i: its number in the first four bytes, then a pattern.
std::vector<uint8_t> MakeBlock(uint32_t i)
{
    std::vector<uint8_t> b(kBlock);
    std::memcpy(b.data(), &i, 4);
    for (int k = 4; k < kBlock; ++k)
    {
        b[k] = static_cast<uint8_t>(i * 31 + k);
    }
    return b;
}

class ServerTest : public ::testing::Test
{
protected:
    void Make(int32_t perPeer, uint32_t total, std::string_view address = "127.0.0.1")
    {
        server = std::make_unique<CServerSocket>(port, address, perPeer, total);
    }
    void TearDown() override
    {
        if (server)
        {
            server->Stop();
        }
        clients.clear();
        server.reset();
        plat::socket_faults::Clear();
    }
    // Connects a client (retrying while the server is not yet listening)
    // and waits until the server counts it. Between two cycles the old
    // listener may still take a connection and then reset it uncounted as
    // it closes: such a client connects again.
    Client& Connect(uint32_t from = 0, bool counted = true)
    {
        const size_t before = server->GetConnectionCount();
        const size_t had = clients.size();
        for (int i = 0; i < 500 && clients.size() == had; ++i)
        {
            auto c = std::make_unique<Client>(port, from);
            if (!c->Connected())
            {
                plat::Sleep(5);
                continue;
            }
            if (counted)
            {
                // The server sends nothing before it counts a client, so a
                // readable socket here is one that was closed or reset.
                EXPECT_TRUE(Eventually(
                    [&] { return server->GetConnectionCount() == before + 1 || c->Readable(0); }));
                if (server->GetConnectionCount() != before + 1)
                {
                    continue;
                }
            }
            clients.push_back(std::move(c));
        }
        EXPECT_EQ(clients.size(), had + 1);
        if (clients.size() == had)
        {
            clients.push_back(std::make_unique<Client>(port, from)); // for the caller to fail on
        }
        return *clients.back();
    }

    WinsockScope winsock;
    // The server's port stays this test's for the whole test, also between
    // listening cycles, so a test running in parallel can never take it.
    PortHold portHold;
    uint16_t port = portHold.Port();
    std::unique_ptr<CServerSocket> server;
    std::vector<std::unique_ptr<Client>> clients;
};

} // namespace serverfixture
