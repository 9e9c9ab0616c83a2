#pragma once
// Shared by the decode library's tests: a scripted raw-symbol server, the
// record a program fills, the library loaded as a program loads it, and the
// clients of a data server that lets nobody count its clients from outside.
#include "EmwinBitProcessor/EmwinBitProcessor.h"
#include "Include/EMWINBitProcessorStatus.h"
#include "Ravlin/DemodTCPThread.h"
#include "decodelib/Kobrel.h"
#include "platform/module.h"
#include "platform/thread.h"
#include "platform/winsock.h"
#include "tests/support/Eventually.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace decodetest
{

using Bytes = std::vector<uint8_t>;
using testsupport::Client;

constexpr uint32_t kPatienceMs = 20000;
constexpr uint16_t kNoSerialLine = 250; // no such line: the serial output only retries

// A listening socket on 127.0.0.1 at an ephemeral port that a test scripts
// by hand: accepts with a deadline, so a failed test never hangs in one.
class RawServer
{
public:
    explicit RawServer(int backlog = 64)
    {
        m_socket = plat::socket(plat::kAfInet, plat::kSockStream, 0);
        plat::bind(m_socket, testsupport::LoopbackAddress(0));
        plat::listen(m_socket, backlog);
        plat::SockAddrIn a;
        plat::getsockname(m_socket, &a);
        m_port = plat::NetToHost16(a.port);
    }
    ~RawServer()
    {
        for (plat::Socket s : m_accepted)
            plat::closesocket(s);
        plat::closesocket(m_socket);
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    uint16_t Port() const { return m_port; }
    // Whether a connection waits to be accepted within timeoutMs.
    bool Pending(uint32_t timeoutMs)
    {
        pollfd p{m_socket, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(timeoutMs)) == 1;
    }
    // The accepted socket, kept open until Close or destruction;
    // kInvalidSocket when none came within timeoutMs.
    plat::Socket Accept(uint32_t timeoutMs = kPatienceMs)
    {
        if (!Pending(timeoutMs))
            return plat::kInvalidSocket;
        const plat::Socket s = plat::accept(m_socket, nullptr);
        if (s != plat::kInvalidSocket)
            m_accepted.push_back(s);
        return s;
    }
    // Sends every byte (blocking socket).
    static bool SendAll(plat::Socket s, const Bytes& bytes)
    {
        size_t at = 0;
        while (at < bytes.size())
        {
            const int n = plat::send(s, bytes.data() + at, static_cast<int>(bytes.size() - at), 0);
            if (n <= 0)
                return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }
    void Close(plat::Socket s)
    {
        std::erase(m_accepted, s);
        plat::closesocket(s);
    }

private:
    testsupport::WinsockScope m_winsock;
    plat::Socket m_socket = plat::kInvalidSocket;
    uint16_t m_port = 0;
    std::vector<plat::Socket> m_accepted;
};

// The settings a program fills: the bit processor's outputs on loopback and
// the raw-symbol server to connect to.
inline void FillSettings(_EMWINBitProcessorStruct& record, uint32_t format, uint16_t serialPort,
                         uint16_t dataPort, const char* demodHost, uint16_t demodPort)
{
    _EMWINBitProcessorConfig& s = record.Settings;
    s.Format = format;
    s.SerialPort = serialPort;
    std::strcpy(s.ServerHostIP, "127.0.0.1");
    s.TCPPort = dataPort;
    std::strncpy(s.DemodHostIP, demodHost, sizeof(s.DemodHostIP) - 1);
    s.DemodTCPPort = demodPort;
    s.SearchThreshold = 0;
    s.CheckLockThreshold = 6;
    s.CheckFrames = 0;
    s.FlyWheelFrames = 4;
}

// libkobrel.so loaded at run time, its entry points looked up by name.
class KobrelModule
{
public:
    using CreateFn = CKobrel* (*)(_EMWINBitProcessorStruct*);
    using DestroyFn = void (*)(CKobrel*);

    KobrelModule()
    {
        m_module = plat::LoadLibrary(KOBREL_LIBRARY);
        EXPECT_NE(m_module, nullptr) << plat::ModuleLastErrorText();
        create = reinterpret_cast<CreateFn>(Symbol("CreateDecodeLib"));
        destroy = reinterpret_cast<DestroyFn>(Symbol("DestroyDecodeLib"));
    }
    ~KobrelModule()
    {
        if (m_module != nullptr)
            plat::FreeLibrary(m_module);
    }
    KobrelModule(const KobrelModule&) = delete;
    KobrelModule& operator=(const KobrelModule&) = delete;

    bool Loaded() const { return m_module != nullptr && create != nullptr && destroy != nullptr; }
    void* Symbol(const char* name)
    {
        return m_module != nullptr ? plat::GetProcAddress(m_module, name) : nullptr;
    }

    CreateFn create = nullptr;
    DestroyFn destroy = nullptr;

private:
    plat::HMODULE m_module = nullptr;
};

// One object of the library, destroyed with DestroyDecodeLib.
struct KobrelDeleter
{
    KobrelModule* module;
    void operator()(CKobrel* k) const { module->destroy(k); }
};
using KobrelPtr = std::unique_ptr<CKobrel, KobrelDeleter>;

inline KobrelPtr MakeKobrel(KobrelModule& module, _EMWINBitProcessorStruct* record)
{
    return KobrelPtr(module.create(record), KobrelDeleter{&module});
}

// Clients of a bit processor's data server (5 from one address, 5 in all)
// that the server has all counted, so each receives every block from now
// on: a sixth client is accepted and shut down at once only when the five
// before it are in. Empty when that did not happen within timeoutMs.
inline std::vector<std::unique_ptr<Client>> ConnectAllFive(uint16_t port,
                                                           uint32_t timeoutMs = kPatienceMs)
{
    std::vector<std::unique_ptr<Client>> clients;
    const bool in = testsupport::Eventually(
        [&]
        {
            clients.clear();
            for (int i = 0; i < 6; ++i)
            {
                clients.push_back(std::make_unique<Client>(port));
                if (!clients.back()->Connected())
                    return false; // not listening yet
                // The server's listen queue holds two: a handshake beyond
                // that waits a second for its retry.
                plat::Sleep(10);
            }
            // The refused one shows its close; no data flows yet. A
            // handshake that the full listen queue delayed may make
            // another than the last the refused one.
            for (int round = 0; round < 250; ++round)
                for (size_t i = 0; i < clients.size(); ++i)
                    if (clients[i]->Readable(0))
                    {
                        if (!clients[i]->WaitClosed(1000))
                            return false;
                        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
                        return true;
                    }
                    else if (i + 1 == clients.size())
                        plat::Sleep(20);
            return false;
        },
        timeoutMs);
    if (!in)
        clients.clear();
    return clients;
}

// How far the feed may run ahead of what the library has received: well
// inside what one raw-output connection buffers, so no packet is dropped
// for a slow reader.
constexpr size_t kMaxAhead = 65536;

// Sends the soft symbols in packets through the raw output to the library
// and, the same packets, straight to a reference bit processor, pausing
// whenever the library falls kMaxAhead behind; true once the library has
// received every symbol.
inline bool FeedPaced(DemodTCPThread& raw, EmwinBitProcessor& reference, CKobrel& kobrel,
                      const Bytes& soft, size_t packet)
{
    for (size_t at = 0; at < soft.size(); at += packet)
    {
        const uint32_t n = static_cast<uint32_t>(std::min(packet, soft.size() - at));
        raw.Send(soft.data() + at, n);
        reference.Send(soft.data() + at, n, 0);
        if (at + n - kobrel.getNumReceivedSoftSyms() > kMaxAhead &&
            !testsupport::Eventually(
                [&] { return at + n - kobrel.getNumReceivedSoftSyms() <= kMaxAhead / 4; },
                kPatienceMs))
        {
            return false;
        }
    }
    return testsupport::Eventually([&] { return kobrel.getNumReceivedSoftSyms() == soft.size(); },
                                   kPatienceMs);
}

} // namespace decodetest
