/*
 * Runs a data source client as a state machine on a worker thread. Run calls Step until a stop is
 * requested, and Step goes from settling through connecting, opening and starting to receiving; a
 * failure on the way leads to a pause and a fresh start. Requests are sent whole and their replies
 * read to the last byte, so that the byte stream stays aligned with the message boundaries.
 * Configuration and status cross between threads as copies under a lock. Socket events and
 * wake-ups share one event, so a wait that ends has to look again at what happened.
 */
#include "Include/DataSourceClient.h"

#include "platform/debug_output.h"
#include "source/LogFacility.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace
{

using Clock = std::chrono::steady_clock;

// Winsock's WSAEDISCON: what a read reports when the data source closed the
// connection in an orderly way.
constexpr int kGracefulClose = 10101;

// Cast to whole milliseconds drops the fraction, so 0.9 ms left counts as 0. A deadline already
// past gives 0 too, where a plain cast of the negative count would become a huge wait.
uint32_t MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
}

} // namespace

// ---------------------------------------------------------------------------
// CDataSourceMessage

bool CDataSourceMessage::Resize(uint32_t bodyLength)
{
    // Added in 64 bits: in 32 bits a body length near the top of the range would wrap to a tiny
    // buffer and pass the check below.
    const uint64_t size = DataSource::kHeaderSize + static_cast<uint64_t>(bodyLength);
    if (size > UINT32_MAX)
    {
        return false;
    }
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size]);
    if (data == nullptr)
    {
        return false;
    }
    // The old contents survive up to the smaller of the two sizes. GetNextBuffer depends on this:
    // it grows the buffer after the header has been read into it.
    const uint32_t kept = m_data == nullptr ? 0 : std::min<uint32_t>(m_size, size);
    if (kept > 0)
    {
        std::memcpy(data.get(), m_data.get(), kept);
    }
    std::memset(data.get() + kept, 0, size - kept);
    m_data = std::move(data);
    m_size = static_cast<uint32_t>(size);
    // The move has released the old block, so the body pointer must be taken anew; a pointer that
    // a caller got before Resize is stale as well.
    m_body = m_data.get() + DataSource::kHeaderSize;
    return true;
}

// Length as stated in the received header, at byte 8. It says nothing about the room in the
// buffer, so compare it with the capacity before reading a body.
uint32_t CDataSourceMessage::GetBodyLength() const
{
    return m_data == nullptr ? 0 : DataSource::GetU32(m_data.get() + 8);
}

uint16_t CDataSourceMessage::GetMessageType() const
{
    return m_data == nullptr ? 0 : DataSource::GetU16(m_data.get());
}

// ---------------------------------------------------------------------------
// CSharedDemodData

void CSharedDemodData::SetConfig(const CConfigHolder& config)
{
    // The whole record is copied while the lock is held, so a reader gets the old or the new
    // settings and not a mixture. The status below shares the same lock.
    plat::CriticalSectionLock lock(m_lock);
    m_config = config;
}

void CSharedDemodData::GetConfig(CConfigHolder& config)
{
    plat::CriticalSectionLock lock(m_lock);
    config = m_config;
}

void CSharedDemodData::SetStatus(const CStatusHolder& status)
{
    plat::CriticalSectionLock lock(m_lock);
    m_status = status;
}

void CSharedDemodData::GetStatus(CStatusHolder& status)
{
    plat::CriticalSectionLock lock(m_lock);
    status = m_status;
}

// ---------------------------------------------------------------------------
// CDataSourceClient

CDataSourceClient::CDataSourceClient()
{
    // A body length of 0 makes a buffer for the header alone, which GetNextBuffer needs for its
    // first read; the first data message enlarges it.
    m_inputMessage.Resize(0);
}

CDataSourceClient::~CDataSourceClient()
{
    Stop();
}

void CDataSourceClient::OnThreadStart()
{
    // Puts the state machine back to its first step, so that a run does not go on from the state
    // in which an earlier one ended.
    m_state.store(kSettle);
}

void CDataSourceClient::Wake()
{
    // This is the event that Pause and Connect wait on. A wake without a stop request does not end
    // either of them: both loop and wait for the time that remains.
    m_hEvent.Set();
}

void CDataSourceClient::SetConfig(const CConfigHolder& config)
{
    m_shared.SetConfig(config);
}

void CDataSourceClient::GetStatus(CStatusHolder& status)
{
    m_shared.GetStatus(status);
}

void CDataSourceClient::ProcessBuffer()
{
    // The message is left in m_inputMessage, where the next GetNextBuffer overwrites it.
    plat::OutputDebugString("Next Buffer\n");
}

void CDataSourceClient::PublishStatus()
{
    m_shared.SetStatus(m_status);
}

bool CDataSourceClient::ApplyConfig(bool /*force*/)
{
    // Refreshes the worker's own copy, which the Configured getters read without a lock. A record
    // given to SetConfig has no effect on them until this runs: while settling, and after a
    // received buffer.
    m_shared.GetConfig(m_config);
    return true;
}

std::string CDataSourceClient::ConfiguredHostName() const
{
    // The record may come from a registry value without its terminator.
    const auto& name = m_config.Get().DataSourceClient.DataSourceHostName;
    return std::string(name, strnlen(name, sizeof name));
}

uint32_t CDataSourceClient::ConfiguredPort() const
{
    return m_config.Get().DataSourceClient.TCPPortNumber;
}

uint32_t CDataSourceClient::ConfiguredChannelCount() const
{
    // Any nonzero IQInput asks for two channels.
    return m_config.Get().DemodService.IQInput != 0 ? 2 : 1;
}

uint32_t CDataSourceClient::Run()
{
    if (StopRequested())
    {
        return 0;
    }
    while (!StopRequested())
    {
        Step();
        if (StopRequested())
        {
            break;
        }
        PublishStatus();
    }
    // A stop that came between two steps still owes the data source its
    // CLOSEDATASOURCE once the device was opened (sent without waiting for
    // the reply, as the stop count is raised).
    const uint32_t state = m_state.load();
    // A stop noticed inside the starting or receiving step has already closed the device there and
    // moved the state to kRetryPause, so this does not send a second CLOSEDATASOURCE.
    if (m_socket.IsOpen() && (state == kStarting || state == kReceiving))
    {
        CloseDevice();
    }
    CloseConnection();
    return 0;
}

void CDataSourceClient::Step()
{
    switch (m_state.load())
    {
    case kSettle:
        // Taken before the pause, so a change that arrives during the settle time is not seen by
        // the connection attempt that follows.
        ApplyConfig(false);
        Pause(m_settleMs);
        m_state.store(kConnecting);
        break;

    case kConnecting:
    {
        m_socket.SetVersion(m_winsock.GetVersion());
        // The events are selected before Connect is called, so that the outcome of the attempt
        // signals m_hEvent, on which Connect waits.
        if (!m_socket.Create() || !m_socket.SelectEvents(&m_hEvent))
        {
            tarvel_log.Log(4, "Connection Error:%d\n", m_socket.LastError());
            m_state.store(kRetryPause);
            break;
        }
        const uint32_t port = GetTCPPortNumber();
        const uint32_t result = Connect(GetDataSourceHostName(), port);
        // A stopped attempt matches neither branch: the state stays as it is, and Run leaves its
        // loop and closes the socket.
        if (result == kConnected)
        {
            m_state.store(kOpening);
        }
        else if (result == kConnectFailed)
        {
            m_state.store(kRetryPause);
        }
        break;
    }

    case kOpening:
        // The results of the rate and channel requests are not looked at; whether the step
        // succeeds rests on OpenDevice.
        SetDAQRate(GetDAQRate());
        if (!StopRequested())
        {
            SetChannelCnt(static_cast<uint16_t>(GetChannelCnt()));
        }
        if (!StopRequested() && OpenDevice() == 0)
        {
            m_state.store(kStarting);
        }
        else
        {
            CloseConnection();
            m_state.store(kRetryPause);
        }
        break;

    case kStarting:
        if (StartDevice() == 0)
        {
            m_state.store(kReceiving);
        }
        else
        {
            // The device is open by now, so the data source is told to close it while the
            // connection still exists.
            CloseDevice();
            CloseConnection();
            m_state.store(kRetryPause);
        }
        break;

    case kReceiving:
        // A result of 0 covers a timeout, a bad header and a stop alike. The place of the next
        // message in the stream is then unknown, so the connection is given up rather than read
        // further.
        if (GetNextBuffer() > 0 && !StopRequested())
        {
            ApplyConfig(false);
            ProcessBuffer();
        }
        else
        {
            CloseDevice();
            CloseConnection();
            m_state.store(kRetryPause);
        }
        break;

    case kRetryPause:
    // An unexpected state value also ends up here and recovers through the pause. A retry costs
    // this pause plus the settle time.
    default:
        Pause(m_retryPauseMs);
        m_state.store(kSettle);
        break;
    }
}

void CDataSourceClient::Pause(uint32_t ms)
{
    // Network events of a socket already closed, or of the failed connect,
    // signal the same event; they must not cut the pause short.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!StopRequested())
    {
        // The remaining time is worked out afresh on each turn: a pause of 5000 ms woken after
        // 1200 ms waits for 3800 ms more, not another 5000.
        const uint32_t left = MsLeft(deadline);
        if (left == 0)
        {
            return;
        }
        if (plat::WaitForSingleObject(m_hEvent, left) == plat::kWaitTimeout)
        {
            return;
        }
    }
}

void CDataSourceClient::CloseConnection()
{
    m_socket.Close();
}

// Ends in one of three ways: connected, failed, or stopped. The attempt may complete at once;
// otherwise the wait for its event is limited by one deadline that stale wake-ups do not extend.
uint32_t CDataSourceClient::Connect(const std::string& host, uint32_t port)
{
    tarvel_log.Log(10, "connecting.....\n");
    if (m_socket.Connect(host, port))
    {
        tarvel_log.Log(10, "connected successfully\n");
        return kConnected;
    }
    if (m_socket.LastError() != plat::kWsaEWouldBlock)
    {
        // No attempt was started (a name that does not resolve, a bad
        // port): no connect event would ever come.
        tarvel_log.Log(4, "Connection Error:%d\n", m_socket.LastError());
        return kConnectFailed;
    }
    tarvel_log.Log(10, "waiting for connect\n");
    const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectWaitMs);
    for (;;)
    {
        if (StopRequested())
        {
            return kConnectStopped;
        }
        const uint32_t left = MsLeft(deadline);
        // Time running out and a failed wait are treated alike, and both are logged as a timeout.
        if (left == 0 || plat::WaitForSingleObject(m_hEvent, left) != plat::kWaitObject0)
        {
            tarvel_log.Log(4, "Connection Error:%d\n", plat::kWsaETimedOut);
            return kConnectFailed;
        }
        if (StopRequested())
        {
            return kConnectStopped;
        }
        if (!m_socket.EnumEvents())
        {
            tarvel_log.Log(4, "Connection Error:%d\n", m_socket.LastError());
            return kConnectFailed;
        }
        const auto& events = m_socket.GetNetworkEvents();
        if ((events.networkEvents & plat::kFdConnect) != 0)
        {
            // The event mask is tested by its flag, but the error array is indexed by the bit
            // number, so the two constants are not interchangeable.
            const int code = events.errorCode[plat::kFdConnectBit];
            if (code == 0)
            {
                tarvel_log.Log(10, "connected successfully\n");
                return kConnected;
            }
            tarvel_log.Log(4, "Connection Error:%d\n", code);
            return kConnectFailed;
        }
        // Something else woke the wait (a stale signal): wait on.
    }
}

// Sends until the whole request is out: if 12 of 20 bytes are taken, the next call offers the
// remaining 8. A stop is checked only when the socket has no room, which lets CLOSEDATASOURCE
// still go out during shutdown.
bool CDataSourceClient::SendAll(const uint8_t* data, uint32_t length)
{
    uint32_t sent = 0;
    while (sent < length)
    {
        const int n = m_socket.Send(data + sent, static_cast<int>(length - sent));
        if (n > 0)
        {
            sent += static_cast<uint32_t>(n);
            continue;
        }
        const int error = m_socket.LastError();
        if (n == 0 || error != plat::kWsaEWouldBlock)
        {
            tarvel_log.Log(10, "Unexpected error in SendCmdInputSocket:%d\n", n == 0 ? 0 : error);
            return false;
        }
        // Nothing of this piece went out: send it again once there is room.
        if (StopRequested() || !m_socket.WaitWritable(kWriteWaitMs))
        {
            return false;
        }
    }
    return true;
}

// waitMs limits the silence between pieces, not the whole read: the deadline is renewed whenever
// bytes arrive, so a slow but steady sender does not time out. On any result but Done, part of the
// data may already have been consumed.
CDataSourceClient::ReadResult CDataSourceClient::ReadExactly(uint8_t* into, uint32_t length,
                                                             uint32_t waitMs, int* error)
{
    *error = 0;
    uint32_t got = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (got < length)
    {
        if (StopRequested())
        {
            return ReadResult::Stopped;
        }
        // Receive takes a signed int, so a single read is capped at its largest value.
        const uint32_t want = std::min<uint32_t>(length - got, 0x7FFFFFFF);
        // Reading comes before waiting, so bytes that have already arrived need no further event.
        const int n = m_socket.Receive(into + got, static_cast<int>(want));
        if (n > 0)
        {
            got += static_cast<uint32_t>(n);
            deadline = Clock::now() + std::chrono::milliseconds(waitMs);
            continue;
        }
        if (n == 0)
        {
            *error = kGracefulClose;
            return ReadResult::Closed;
        }
        if (m_socket.LastError() != plat::kWsaEWouldBlock)
        {
            *error = m_socket.LastError();
            return ReadResult::SocketError;
        }
        const uint32_t left = MsLeft(deadline);
        // Preset to a timeout so that an expired deadline takes the same exit as a wait that ran
        // out, without waiting at all.
        uint32_t waitResult = plat::kWaitTimeout;
        if (left > 0)
        {
            m_socket.WaitReadable(left, &waitResult);
        }
        if (waitResult == plat::kWaitTimeout)
        {
            *error = static_cast<int>(plat::kWaitTimeout);
            return ReadResult::TimedOut;
        }
        if (waitResult != plat::kWaitObject0)
        {
            *error = m_socket.LastError();
            return ReadResult::SocketError;
        }
        // Read, close, a stale signal or a stop: the next turn finds out.
    }
    return ReadResult::Done;
}

// Sends one encoded request and consumes its complete reply; 0 means accepted, 1 any failure. It
// must finish before the next request, as replies are matched by their order in the stream.
uint32_t CDataSourceClient::Request(const std::vector<uint8_t>& request)
{
    if (!SendAll(request.data(), static_cast<uint32_t>(request.size())))
    {
        return 1;
    }
    // The type is read back from the encoded bytes, so callers pass nothing else; it selects the
    // log line and is checked against the reply at the end.
    const uint16_t code = DataSource::GetU16(request.data());
    const uint8_t* body = request.data() + DataSource::kHeaderSize;
    switch (code)
    {
    case DataSource::DAQRATE:
        tarvel_log.Log(9, "Sent SetDAQRate request...%d\n",
                       static_cast<int>(DataSource::GetU32(body)));
        break;
    case DataSource::CHANNELCNT:
        tarvel_log.Log(9, "Sent SetChannelCnt request...%d\n", DataSource::GetU16(body));
        break;
    case DataSource::OPENDATASOURCE:
        tarvel_log.Log(9, "Sent Open device request...\n");
        break;
    case DataSource::STARTAI:
        tarvel_log.Log(9, "Sent Start device request...\n");
        break;
    case DataSource::CLOSEDATASOURCE:
        tarvel_log.Log(9, "Sent close device request...\n");
        break;
    default:
        break;
    }

    // The reply is a header and exactly BodyLength bytes; reading a fixed
    // amount instead would take a failure reply's body for its type, or
    // swallow the start of the first data message behind a STARTAI reply.
    uint8_t header[DataSource::kHeaderSize];
    int error = 0;
    // With a stop pending this returns at once, so the request has been sent but counts as failed.
    const ReadResult result = ReadExactly(header, sizeof header, kReplyWaitMs, &error);
    if (result != ReadResult::Done)
    {
        tarvel_log.Log(10, "Unexpected error in WaitAckInputSocket:%d\n", error);
        return 1;
    }
    const DataSource::DataSourceHeader reply = DataSource::DecodeHeader(header);
    tarvel_log.Log(9, "Server responded with %d\n", reply.MessageType);
    if (reply.BodyLength > 0)
    {
        // Read and drop the body so that the next reply starts where it
        // should. A body too large for any reply leaves no way to find the
        // next message, and DAQRATE and CHANNELCNT go on after a failure:
        // the connection is closed so that nothing behind it is read.
        if (reply.BodyLength > DataSource::kMaxDataBody)
        {
            tarvel_log.Log(9, "..\\Include\\DataSourceClient : Invalid BodyLength\n");
            CloseConnection();
            return 1;
        }
        uint8_t scrap[256];
        uint32_t left = reply.BodyLength;
        while (left > 0)
        {
            // The body is dropped in pieces: 600 bytes go as 256, 256 and 88.
            const uint32_t piece = std::min<uint32_t>(left, sizeof scrap);
            const ReadResult r = ReadExactly(scrap, piece, kReplyWaitMs, &error);
            if (r != ReadResult::Done)
            {
                tarvel_log.Log(10, "Unexpected error in WaitAckInputSocket:%d\n", error);
                return 1;
            }
            left -= piece;
        }
    }
    // Judged from the reply header and the request type; the dropped body plays no part.
    return DataSource::IsSuccessReply(reply, code) ? 0 : 1;
}

uint32_t CDataSourceClient::SetDAQRate(uint32_t rate)
{
    return Request(DataSource::EncodeDaqRate(rate));
}

uint32_t CDataSourceClient::SetChannelCnt(uint16_t count)
{
    return Request(DataSource::EncodeChannelCount(count));
}

uint32_t CDataSourceClient::OpenDevice()
{
    return Request(DataSource::EncodeRequest(DataSource::OPENDATASOURCE));
}

uint32_t CDataSourceClient::StartDevice()
{
    return Request(DataSource::EncodeRequest(DataSource::STARTAI));
}

uint32_t CDataSourceClient::CloseDevice()
{
    return Request(DataSource::EncodeRequest(DataSource::CLOSEDATASOURCE));
}

// Receives one data message, header and body lying one behind the other in m_inputMessage. Returns
// the total length, which is above 0 on success because empty bodies are refused; 0 makes Step
// close the connection.
uint32_t CDataSourceClient::GetNextBuffer()
{
    int error = 0;
    const ReadResult header =
        ReadExactly(m_inputMessage.GetData(), DataSource::kHeaderSize, kHeaderWaitMs, &error);
    if (header != ReadResult::Done)
    {
        tarvel_log.Log(10, "Unexpected error in WaitAckInputSocket:%d\n", error);
        tarvel_log.Log(9, "Read Event Error in GetNextBuffer Header\n");
        return 0;
    }
    if (m_inputMessage.GetMessageType() != DataSource::kDataMessage)
    {
        return 0;
    }
    const uint32_t bodyLength = m_inputMessage.GetBodyLength();
    // Checked before the buffer is enlarged, so that a corrupt length cannot cause a huge
    // allocation or a long wait for bytes that do not come.
    if (bodyLength == 0 || bodyLength > DataSource::kMaxDataBody)
    {
        tarvel_log.Log(9, "..\\Include\\DataSourceClient : Invalid BodyLength\n");
        return 0;
    }
    // The buffer grows but is not shrunk here, so after a shorter message older bytes remain
    // behind its body; the returned length marks the end.
    if (m_inputMessage.GetBodyCapacity() < bodyLength)
    {
        tarvel_log.Log(9, "Resizing input message buffer\n");
        if (!m_inputMessage.Resize(bodyLength))
        {
            tarvel_log.Log(4, "..\\Include\\DataSourceClient : no memory for a body of %u bytes\n",
                           bodyLength);
            return 0;
        }
    }
    // The body pointer is fetched after the possible resize, which moves the buffer.
    const ReadResult body = ReadExactly(m_inputMessage.GetBody(), bodyLength, kBodyWaitMs, &error);
    if (body != ReadResult::Done)
    {
        // A timeout or a stop gets just the general line below.
        if (body == ReadResult::SocketError || body == ReadResult::Closed)
        {
            tarvel_log.Log(4, "..\\Include\\DataSourceClient : socket error %d\n", error);
        }
        tarvel_log.Log(9, "Read Event Error in GetNextBuffer Body\n");
        return 0;
    }
    return static_cast<uint32_t>(DataSource::kHeaderSize) + bodyLength;
}
