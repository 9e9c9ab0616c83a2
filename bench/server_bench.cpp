// Broadcast of 884-byte blocks (one decoded-data block) to 5 loopback
// clients. Reports the producer's time per Broadcast call (the benchmark's
// own time), the slowest single call, the bytes the clients received per
// second and the bytes dropped for clients that fell behind. The second case
// has one client that never reads: the producer's time must not grow, since
// Broadcast never waits for a client.
#include "platform/thread.h"
#include "platform/winsock.h"
#include "source/ServerSocket.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{

// Measures what a broadcast costs the sender while five loopback clients are connected, optionally
// with some that never read. Each run starts its own server on a free port, connects the clients,
// waits until the server has registered them, and only then times the Broadcast calls. Reader
// threads count incoming bytes in the background, and the totals are collected before the server
// is stopped.
constexpr int32_t kBlock = 884;

uint16_t FreePort()
{
    plat::Socket s = plat::socket(plat::kAfInet, plat::kSockStream, 0);
    plat::SockAddrIn a;
    a.address = plat::HostToNet32(0x7F000001u);
    plat::bind(s, a);
    // The system picks the port at bind, and getsockname reads back which one it was.
    plat::getsockname(s, &a);
    plat::closesocket(s);
    return plat::NetToHost16(a.port);
}

class Reader
{
public:
    Reader(uint16_t port, bool reads) : m_reads(reads)
    {
        plat::SockAddrIn a;
        a.address = plat::HostToNet32(0x7F000001u);
        a.port = plat::HostToNet16(port);
        // Retries for about 2.5 seconds (500 x 5 ms) while the server is not yet accepting, with a
        // new socket for each attempt.
        for (int i = 0; i < 500; ++i)
        {
            m_socket = plat::socket(plat::kAfInet, plat::kSockStream, 0);
            if (plat::connect(m_socket, a) == 0)
            {
                break;
            }
            plat::closesocket(m_socket);
            m_socket = plat::kInvalidSocket;
            plat::Sleep(5);
        }
        // A client that doesn't read stays connected without a thread, so unread data piles up on
        // its connection.
        if (m_reads)
        {
            m_thread = std::thread([this] { Loop(); });
        }
    }
    ~Reader()
    {
        // The shutdown ends a blocked recv so that the join can return. The handle is closed last,
        // when the thread no longer uses it.
        plat::shutdown(m_socket, plat::kSdBoth);
        if (m_thread.joinable())
        {
            m_thread.join();
        }
        plat::closesocket(m_socket);
    }
    uint64_t Received() const { return m_received.load(); }

private:
    void Loop()
    {
        std::vector<char> buffer(1 << 16);
        for (;;)
        {
            int r = plat::recv(m_socket, buffer.data(), static_cast<int>(buffer.size()), 0);
            // 0 means the connection was closed and a negative value that it failed; both end the
            // thread.
            if (r <= 0)
            {
                return;
            }
            m_received.fetch_add(static_cast<uint64_t>(r));
        }
    }

    plat::Socket m_socket = plat::kInvalidSocket;
    bool m_reads;
    std::atomic<uint64_t> m_received{0};
    std::thread m_thread;
};

void BroadcastToFiveClients(benchmark::State& state)
{
    const int stalled = static_cast<int>(state.range(0));
    plat::WsaData data;
    plat::WSAStartup(0x0202, &data);
    const uint16_t port = FreePort();
    CServerSocket server(port, "127.0.0.1", 5, 5);
    server.Start();
    std::vector<std::unique_ptr<Reader>> readers;
    for (int i = 0; i < 5; ++i)
    {
        // With stalled = 1, client 0 never reads and clients 1 to 4 do.
        readers.push_back(std::make_unique<Reader>(port, i >= stalled));
    }
    // A connect can succeed before the server has counted the client, so this waits up to 2
    // seconds for all five. On a timeout the run goes on, and the "clients" counter shows the
    // number connected at the end.
    for (int i = 0; i < 1000 && server.GetConnectionCount() < 5; ++i)
    {
        plat::Sleep(2);
    }

    std::vector<uint8_t> block(kBlock, 0x5A);
    int64_t slowest = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        server.Broadcast(block.data(), kBlock);
        const auto t1 = std::chrono::steady_clock::now();
        slowest = std::max<int64_t>(
            slowest, std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Sampled right after the loop, so bytes still on their way to a reader are not included.
    uint64_t received = 0;
    for (auto& r : readers)
    {
        received += r->Received();
    }
    uint64_t dropped = 0;
    for (size_t i = 0; i < 5; ++i)
    {
        dropped += server.GetConnectionBytesDropped(i);
    }
    // Counts each block once, however many clients it goes to, whereas received_B_per_s adds up
    // all clients.
    state.SetBytesProcessed(state.iterations() * kBlock);
    state.counters["received_B_per_s"] = static_cast<double>(received) / seconds;
    state.counters["dropped_B"] = static_cast<double>(dropped);
    state.counters["slowest_call_ns"] = static_cast<double>(slowest);
    state.counters["clients"] = static_cast<double>(server.GetConnectionCount());
    server.Stop();
    // The destructors still make socket calls, so the readers must go before WSACleanup.
    readers.clear();
    plat::WSACleanup();
}

} // namespace

BENCHMARK(BroadcastToFiveClients)->Arg(0)->ArgName("stalled")->UseRealTime();
BENCHMARK(BroadcastToFiveClients)->Arg(1)->ArgName("stalled")->UseRealTime();
