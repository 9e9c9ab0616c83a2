#pragma once
// A scripted data-source server on 127.0.0.1 for the tests of the
// data-source client and of the demodulators: it speaks the data-source
// protocol, answers each request as its script says (success, failure with
// chosen body bytes, a wrong type, no answer, close, reset), can put more
// bytes behind a reply in the same segment, split what it sends across
// several sends, and sends data messages of chosen bodies on request.
//
// One connection is served at a time; a new one replaces the old. Every
// request received is recorded with its connection number, and every
// accept and disconnect is counted, so a test can wait for the client to
// reach a point and then look at what it sent.
#include "Include/DataSourceProtocol.h"
#include "platform/winsock.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace testsupport
{

class ScriptedDataSource
{
public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<uint8_t>;

    struct Action
    {
        enum Kind
        {
            Success, // the request's code, no body
            Failure, // the request's code, 2 body bytes
            Type,    // a reply header of another type, no body
            Silent,  // no reply at all
            Close,   // close the connection instead of replying
            Reset,   // reset the connection instead of replying
        };
        Kind kind = Success;
        uint16_t type = 0; // for Type
        // Failure body; unset: the first two bytes of the last request body
        // that had any (what a real server's buffer still holds), else 0 0.
        std::optional<std::array<uint8_t, 2>> failureBody;
        // Sent in the same send right behind the reply.
        Bytes sameSegment;
        // Offsets into reply + sameSegment at which the send is cut, with a
        // pause between the pieces.
        std::vector<size_t> splits;
        uint32_t splitPauseMs = 50;
        // Sent one per send after the reply (data messages, typically).
        std::vector<Bytes> thenSend;
    };

    struct Request
    {
        uint16_t code = 0;
        Bytes raw; // header and body as received
        Bytes body;
        int connection = 0; // 1 for the first accepted connection
    };

    // port 0: an ephemeral port.
    explicit ScriptedDataSource(uint16_t port = 0);
    ~ScriptedDataSource();
    ScriptedDataSource(const ScriptedDataSource&) = delete;
    ScriptedDataSource& operator=(const ScriptedDataSource&) = delete;

    uint16_t Port() const { return m_port; }

    // The answer to the next request of code (queued in order); when the
    // queue of a code is empty its default applies (Success for the codes
    // the server knows, no answer for the others).
    void Script(uint16_t code, Action action);
    void SetDefault(uint16_t code, Action action);

    // Runs on the server's thread, on the current connection; false when
    // there is none or the send failed. splits: offsets at which to cut the
    // bytes into separate sends, pauseMs apart.
    bool Send(const Bytes& bytes, const std::vector<size_t>& splits = {}, uint32_t pauseMs = 50);
    bool SendData(const Bytes& body);
    bool CloseClient() { return DropClientOnServer(false); }
    bool ResetClient() { return DropClientOnServer(true); }

    // Message images. SendData numbers its message from the server's send
    // counter (every message sent counts; OPENDATASOURCE restarts it at 0).
    static Bytes Message(uint16_t type, const Bytes& body, uint16_t sequence = 0);
    static Bytes DataMessage(const Bytes& body) { return Message(DataSource::kDataMessage, body); }

    std::vector<Request> Requests() const;
    std::vector<uint16_t> Codes(int connection = 0) const; // 0: every connection
    int Connections() const;
    int Disconnections() const; // connections the peer ended

    // Waits until count requests of code have arrived.
    bool WaitForCode(uint16_t code, size_t count = 1, uint32_t timeoutMs = 5000) const;
    bool WaitForConnections(int count, uint32_t timeoutMs = 5000) const;
    bool WaitForDisconnections(int count, uint32_t timeoutMs = 5000) const;

private:
    void Loop();
    void Accept();
    void ReadClient();
    void HandleRequest(const Request& request);
    void DropClient(bool reset);
    bool DropClientOnServer(bool reset);
    bool SendPieces(const Bytes& bytes, const std::vector<size_t>& splits, uint32_t pauseMs);
    bool SendAll(const uint8_t* data, size_t length);
    bool RunOnServer(std::function<bool()> work);
    bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs) const;

    plat::Socket m_listener = plat::kInvalidSocket;
    uint16_t m_port = 0;
    plat::Socket m_client = plat::kInvalidSocket; // server thread only
    Bytes m_inbound;                              // server thread only
    Bytes m_lastBody;                             // server thread only
    uint32_t m_sendCounter = 0;                   // server thread only
    int m_connection = 0;                         // server thread only

    plat::Event m_stop{true, false};
    plat::Event m_listenEvent{false, false};
    plat::Event m_clientEvent{false, false};
    plat::Event m_commandEvent{false, false};

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::map<uint16_t, std::deque<Action>> m_script;
    std::map<uint16_t, Action> m_defaults;
    std::vector<Request> m_requests;
    int m_connections = 0;
    int m_disconnections = 0;
    struct Command
    {
        std::function<bool()> work;
        bool done = false;
        bool result = false;
    };
    std::deque<std::shared_ptr<Command>> m_commands;

    std::thread m_thread;
};

} // namespace testsupport
