/*
 * Plays the server side of the data source protocol for tests, answering requests as scripted. One
 * worker thread runs Loop and owns the client socket, the inbound buffer and the sequence counter:
 * it accepts a client, cuts the received bytes into requests, logs them and lets HandleRequest
 * reply. Calls from a test that touch the socket are queued through RunOnServer and carried out on
 * that thread. Scripts, the request log and the connection counts are shared under m_lock, and
 * m_changed wakes the waiting tests.
 */
#include "tests/support/ScriptedDataSource.h"

#include "platform/thread.h"
#include "tests/support/Loopback.h"

#include <algorithm>

namespace testsupport
{

namespace
{

// A request body larger than this is not from a client of this protocol; the
// connection is dropped rather than buffered without end.
constexpr uint32_t kMaxRequestBody = 1u << 20;
// The limit for one whole SendAll call, not for each piece it sends.
constexpr auto kSendPatience = std::chrono::seconds(20);

} // namespace

ScriptedDataSource::ScriptedDataSource(uint16_t port)
{
    plat::WsaData data;
    plat::WSAStartup(0x0202, &data);
    m_listener = plat::socket(plat::kAfInet, plat::kSockStream, plat::kIpProtoTcp);
    // Any failing step closes the listener and returns before the thread starts, leaving m_port
    // unset; the destructor copes with that through its joinable test.
    if (m_listener == plat::kInvalidSocket || plat::bind(m_listener, LoopbackAddress(port)) != 0 ||
        plat::listen(m_listener, 8) != 0 ||
        plat::WSAEventSelect(m_listener, &m_listenEvent, plat::kFdAccept) != 0)
    {
        if (m_listener != plat::kInvalidSocket)
        {
            plat::closesocket(m_listener);
        }
        m_listener = plat::kInvalidSocket;
        return;
    }
    plat::SockAddrIn bound;
    // When port 0 was asked for, the system has picked a free one, so the real number is read
    // back.
    plat::getsockname(m_listener, &bound);
    m_port = plat::NetToHost16(bound.port);
    m_thread = std::thread([this] { Loop(); });
}

ScriptedDataSource::~ScriptedDataSource()
{
    // Stopping also cuts short a SendAll in progress. The join must come before the sockets are
    // closed, because the thread uses them until it ends.
    m_stop.Set();
    if (m_thread.joinable())
    {
        m_thread.join();
    }
    DropClient(false);
    if (m_listener != plat::kInvalidSocket)
    {
        plat::closesocket(m_listener);
    }
    plat::WSACleanup();
}

// Actions for a code queue up and each is used once, in order. When the queue is empty, the action
// from SetDefault applies, which is not used up.
void ScriptedDataSource::Script(uint16_t code, Action action)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_script[code].push_back(std::move(action));
}

void ScriptedDataSource::SetDefault(uint16_t code, Action action)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_defaults[code] = std::move(action);
}

// Only lays out header and body; callers choose the sequence number and advance m_sendCounter
// themselves.
ScriptedDataSource::Bytes ScriptedDataSource::Message(uint16_t type, const Bytes& body,
                                                      uint16_t sequence)
{
    Bytes out(DataSource::kHeaderSize + body.size());
    DataSource::DataSourceHeader h;
    h.MessageType = type;
    h.SequenceNumber = sequence;
    h.BodyLength = static_cast<uint32_t>(body.size());
    DataSource::EncodeHeader(h, out.data());
    std::copy(body.begin(), body.end(), out.begin() + DataSource::kHeaderSize);
    return out;
}

void ScriptedDataSource::Loop()
{
    for (;;)
    {
        // The positions here are the wait results tested below: 0 stop, 1 command, 2 listener, 3
        // client. Reordering the array means changing those tests.
        plat::Waitable* objects[] = {&m_stop, &m_commandEvent, &m_listenEvent, &m_clientEvent};
        const uint32_t r = plat::WaitForMultipleObjects(4, objects, plat::kInfinite);
        if (r == plat::kWaitObject0 || r == plat::kWaitFailed)
        {
            break;
        }
        if (r == plat::kWaitObject0 + 1)
        {
            // One wake-up serves the whole queue, since several commands may have been added
            // before the thread got here.
            for (;;)
            {
                std::shared_ptr<Command> command;
                {
                    std::lock_guard<std::mutex> guard(m_lock);
                    if (m_commands.empty())
                    {
                        break;
                    }
                    command = m_commands.front();
                    m_commands.pop_front();
                }
                // Runs without m_lock, as a send can take seconds and tests must be able to read
                // the log and counters meanwhile.
                const bool result = command->work();
                std::lock_guard<std::mutex> guard(m_lock);
                command->result = result;
                command->done = true;
                m_changed.notify_all();
            }
        }
        else if (r == plat::kWaitObject0 + 2)
        {
            Accept();
        }
        else if (r == plat::kWaitObject0 + 3)
        {
            ReadClient();
        }
    }
}

void ScriptedDataSource::Accept()
{
    plat::NetworkEvents events;
    plat::WSAEnumNetworkEvents(m_listener, &m_listenEvent, &events);
    // Takes every pending connection. The last one accepted stays as the client, each earlier one
    // being replaced in turn.
    for (;;)
    {
        const plat::Socket s = plat::accept(m_listener, nullptr);
        if (s == plat::kInvalidSocket)
        {
            return;
        }
        // What the old connection still holds (a last request, its close)
        // counts before the new one replaces it.
        ReadClient();
        // A client that is still connected is closed here without raising m_disconnections; only
        // ReadClient counts, when it finds the connection ended.
        DropClient(false);
        m_client = s;
        m_inbound.clear();
        // Sequence numbers and the remembered body belong to one connection and must not leak into
        // the next.
        m_lastBody.clear();
        m_sendCounter = 0;
        plat::WSAEventSelect(m_client, &m_clientEvent, plat::kFdRead | plat::kFdClose);
        std::lock_guard<std::mutex> guard(m_lock);
        // The new total doubles as this connection's number, which ReadClient stamps on its
        // requests.
        m_connection = ++m_connections;
        m_changed.notify_all();
    }
}

// Belongs to the worker thread; the destructor calls it only after the join. Partly received input
// is discarded, while requests already logged remain.
void ScriptedDataSource::DropClient(bool reset)
{
    if (m_client == plat::kInvalidSocket)
    {
        return;
    }
    if (reset)
    {
        // Lingering switched on with a time of zero makes the close send a reset instead of an
        // orderly end.
        plat::Linger hard{1, 0};
        plat::setsockopt(m_client, plat::kSolSocket, plat::kSoLinger, &hard, sizeof hard);
    }
    plat::closesocket(m_client);
    m_client = plat::kInvalidSocket;
    m_inbound.clear();
}

// Reads until nothing more is waiting, handles every whole request, and only then acts on a close,
// so that requests sent just before the client hung up are still logged and answered.
void ScriptedDataSource::ReadClient()
{
    if (m_client == plat::kInvalidSocket)
    {
        return;
    }
    plat::NetworkEvents events;
    plat::WSAEnumNetworkEvents(m_client, &m_clientEvent, &events);
    bool closed = false;
    uint8_t block[4096];
    for (;;)
    {
        const int n = plat::recv(m_client, block, sizeof block, 0);
        if (n > 0)
        {
            m_inbound.insert(m_inbound.end(), block, block + n);
            continue;
        }
        // Zero bytes is an orderly close. Would-block only means no more data for now; any other
        // error counts as closed.
        closed = n == 0 || plat::WSAGetLastError() != plat::kWsaEWouldBlock;
        break;
    }
    // The socket is tested on each turn because a scripted Close or Reset in HandleRequest drops
    // the client and empties m_inbound.
    while (m_client != plat::kInvalidSocket && m_inbound.size() >= DataSource::kHeaderSize)
    {
        const DataSource::DataSourceHeader h = DataSource::DecodeHeader(m_inbound.data());
        // A body of exactly 1048576 bytes is still accepted; one byte more ends the connection.
        if (h.BodyLength > kMaxRequestBody)
        {
            closed = true;
            break;
        }
        const size_t whole = DataSource::kHeaderSize + h.BodyLength;
        // An incomplete request stays in m_inbound until later data completes it. A header
        // announcing 4 body bytes waits for kHeaderSize + 4 in all.
        if (m_inbound.size() < whole)
        {
            break;
        }
        Request request;
        request.code = h.MessageType;
        request.raw.assign(m_inbound.begin(), m_inbound.begin() + static_cast<ptrdiff_t>(whole));
        request.body.assign(request.raw.begin() + DataSource::kHeaderSize, request.raw.end());
        request.connection = m_connection;
        m_inbound.erase(m_inbound.begin(), m_inbound.begin() + static_cast<ptrdiff_t>(whole));
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Logged before it is handled, so a test waiting for the code wakes even if the action
            // is to stay silent. The reply may therefore not have been sent yet when the wait
            // returns.
            m_requests.push_back(request);
            m_changed.notify_all();
        }
        HandleRequest(request);
    }
    // A client already dropped by a scripted action is not counted as a disconnection.
    if (closed && m_client != plat::kInvalidSocket)
    {
        DropClient(false);
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_disconnections;
        m_changed.notify_all();
    }
}

// Chooses the action in the order script, default, then a default-constructed Action for codes the
// protocol knows. A code with none of these is logged but gets no answer.
void ScriptedDataSource::HandleRequest(const Request& request)
{
    Action action;
    bool known = DataSource::IsKnownRequest(request.code);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto queued = m_script.find(request.code);
        if (queued != m_script.end() && !queued->second.empty())
        {
            action = queued->second.front();
            queued->second.pop_front();
            known = true;
        }
        else if (auto d = m_defaults.find(request.code); d != m_defaults.end())
        {
            action = d->second;
            known = true;
        }
    }
    // A failure reply carries the first two bytes of the previous non-empty body, so they are
    // taken before m_lastBody moves on to this request. After a body 12 34 56 the reply holds 12
    // 34; with no earlier body, or one of a single byte, it holds 0 0.
    std::array<uint8_t, 2> failureBody{0, 0};
    if (m_lastBody.size() >= 2)
    {
        failureBody = {m_lastBody[0], m_lastBody[1]};
    }
    if (!request.body.empty())
    {
        m_lastBody = request.body;
    }
    if (!known)
    {
        return;
    }
    // Numbering restarts with an open request, so the reply to it is number 0.
    if (request.code == DataSource::OPENDATASOURCE)
    {
        m_sendCounter = 0;
    }

    Bytes out;
    switch (action.kind)
    {
    case Action::Silent:
        return;
    case Action::Close:
    case Action::Reset:
        DropClient(action.kind == Action::Reset);
        return;
    case Action::Success:
        // The cast keeps the low 16 bits, so 65535 is followed by 0. Silent, Close and Reset use
        // up no number.
        out = Message(request.code, {}, static_cast<uint16_t>(m_sendCounter++));
        break;
    case Action::Failure:
    {
        const auto body = action.failureBody.value_or(failureBody);
        out = Message(request.code, Bytes(body.begin(), body.end()),
                      static_cast<uint16_t>(m_sendCounter++));
        break;
    }
    case Action::Type:
        out = Message(action.type, {}, static_cast<uint16_t>(m_sendCounter++));
        break;
    }
    // Appended before sending, so these bytes go out together with the reply, and the split
    // offsets count across both. The thenSend blocks follow in sends of their own.
    out.insert(out.end(), action.sameSegment.begin(), action.sameSegment.end());
    if (!SendPieces(out, action.splits, action.splitPauseMs))
    {
        return;
    }
    for (const Bytes& more : action.thenSend)
    {
        if (!SendAll(more.data(), more.size()))
        {
            return;
        }
    }
}

// Splits are offsets from the start of the bytes, in rising order. For 10 bytes and splits 4, 4,
// 20 it sends bytes 0 to 3, skips the repeat, cuts 20 back to 10 and sends 4 to 9; the final send
// is then empty and succeeds. The pause after each piece gives the receiver time to see it on its
// own.
bool ScriptedDataSource::SendPieces(const Bytes& bytes, const std::vector<size_t>& splits,
                                    uint32_t pauseMs)
{
    size_t from = 0;
    for (size_t cut : splits)
    {
        cut = std::min(cut, bytes.size());
        if (cut <= from)
        {
            continue;
        }
        if (!SendAll(bytes.data() + from, cut - from))
        {
            return false;
        }
        from = cut;
        plat::Sleep(pauseMs);
    }
    return SendAll(bytes.data() + from, bytes.size() - from);
}

// Returns true only when everything was handed to the socket; after false, part of it may already
// have gone out. The client is not dropped on failure.
bool ScriptedDataSource::SendAll(const uint8_t* data, size_t length)
{
    const auto deadline = Clock::now() + kSendPatience;
    size_t sent = 0;
    while (sent < length)
    {
        if (m_client == plat::kInvalidSocket || m_stop.IsSet() || Clock::now() > deadline)
        {
            return false;
        }
        // The cap keeps the length within the int that send takes.
        const size_t piece = std::min<size_t>(length - sent, 1u << 20);
        const int n = plat::send(m_client, data + sent, static_cast<int>(piece), 0);
        if (n > 0)
        {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n == 0 || plat::WSAGetLastError() != plat::kWsaEWouldBlock)
        {
            return false;
        }
        // A short wait, so that the stop event and the deadline are looked at again while the
        // client is not reading.
        plat::SelectWritable(m_client, 50);
    }
    return true;
}

// Queues work for the worker thread and waits for its result. False means that the work failed or
// was not done within 30 seconds, as when the constructor could not start the thread. Calling it
// from the worker, or with m_lock held, would block the thread it waits for.
bool ScriptedDataSource::RunOnServer(std::function<bool()> work)
{
    // Shared with the queue, so the worker can still write done and result after this call has
    // given up.
    auto command = std::make_shared<Command>();
    command->work = std::move(work);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_commands.push_back(command);
    }
    m_commandEvent.Set();
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return command->done; });
    return command->done && command->result;
}

// Sends the bytes as they are, with no header added and no sequence number used, which allows
// malformed or partial messages.
bool ScriptedDataSource::Send(const Bytes& bytes, const std::vector<size_t>& splits,
                              uint32_t pauseMs)
{
    return RunOnServer(
        [this, &bytes, &splits, pauseMs]
        { return m_client != plat::kInvalidSocket && SendPieces(bytes, splits, pauseMs); });
}

bool ScriptedDataSource::SendData(const Bytes& body)
{
    return RunOnServer(
        [this, &body]
        {
            if (m_client == plat::kInvalidSocket)
            {
                return false;
            }
            // The number is taken on the worker thread, in step with the replies, and is used up
            // even if the send fails.
            const Bytes message =
                Message(DataSource::kDataMessage, body, static_cast<uint16_t>(m_sendCounter++));
            return SendAll(message.data(), message.size());
        });
}

// Tells whether there was a client to drop; m_disconnections does not change.
bool ScriptedDataSource::DropClientOnServer(bool reset)
{
    return RunOnServer(
        [this, reset]
        {
            const bool had = m_client != plat::kInvalidSocket;
            DropClient(reset);
            return had;
        });
}

std::vector<ScriptedDataSource::Request> ScriptedDataSource::Requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Returns a copy, as the worker may append to the log once the lock is released.
    return m_requests;
}

std::vector<uint16_t> ScriptedDataSource::Codes(int connection) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<uint16_t> codes;
    for (const Request& r : m_requests)
    {
        // Connection 0 selects the requests of all connections.
        if (connection == 0 || r.connection == connection)
        {
            codes.push_back(r.code);
        }
    }
    return codes;
}

int ScriptedDataSource::Connections() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connections;
}

int ScriptedDataSource::Disconnections() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_disconnections;
}

// The condition is tested before any waiting, so events already past count. It runs with m_lock
// held and must read the members directly: calling Requests or Connections from it would lock the
// same mutex again.
bool ScriptedDataSource::WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

// Counts over the whole log and all connections, not from the time of the call; to wait for a
// second request of a code, pass 2.
bool ScriptedDataSource::WaitForCode(uint16_t code, size_t count, uint32_t timeoutMs) const
{
    return WaitUntil(
        [&]
        {
            return static_cast<size_t>(std::count_if(m_requests.begin(), m_requests.end(),
                                                     [&](const Request& r)
                                                     { return r.code == code; })) >= count;
        },
        timeoutMs);
}

bool ScriptedDataSource::WaitForConnections(int count, uint32_t timeoutMs) const
{
    return WaitUntil([&] { return m_connections >= count; }, timeoutMs);
}

bool ScriptedDataSource::WaitForDisconnections(int count, uint32_t timeoutMs) const
{
    return WaitUntil([&] { return m_disconnections >= count; }, timeoutMs);
}

} // namespace testsupport
