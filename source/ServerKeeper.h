#pragma once
// Keeps a threaded TCP server listening. The server's loop ends by itself
// when it cannot bind or listen (another program holds the port), and
// nothing would start it again: the output would stay dead for as long as
// its owner runs, which for a service is months. The owner's thread calls
// Check whenever it passes by (once per block it handles); a loop found
// ended is restarted at most once per retry interval, and the failure is
// logged once, until the server has listened again.
//
// Not thread-safe: the owner's thread, which also starts and stops the
// server, calls everything.
#include <chrono>
#include <cstdint>
#include <string>

class CServerSocket;

class CServerKeeper
{
public:
    static constexpr uint32_t kRetryMs = 1000;
    // How often a Check looks at the server at all: each look costs a lock
    // and a poll, and the owner may pass by tens of thousands of times a
    // second.
    static constexpr uint32_t kLookMs = 50;

    // `source`: the owner's source path, the start of the log line.
    explicit CServerKeeper(std::string source, uint32_t retryMs = kRetryMs);

    // The owner has just started the server.
    void Started();
    void Check(CServerSocket& server);

    // The server is stopped and waits for its retry.
    bool Down() const { return m_down; }

private:
    using Clock = std::chrono::steady_clock;

    std::string m_source;
    std::chrono::milliseconds m_retry;
    Clock::time_point m_lastStart = Clock::now();
    Clock::time_point m_lastLook = Clock::now();
    bool m_down = false;
    bool m_logged = false;
};
