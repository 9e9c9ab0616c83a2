/*
 * Runs the service on one thread: set up the device, then repeat a wait, one handler for the
 * signalled handle and a deadline check until a stop or a fatal error. Incoming requests and
 * outgoing messages use the same buffer, so a request's fields must be taken before its reply is
 * encoded. Handlers steer the loop through members: m_listenAgain asks for a fresh listening
 * socket on the next turn, m_connectionEnded tells the callers of a request that its connection is
 * gone, and m_state decides which requests are accepted and whether the idle limit applies.
 */
#include "datasource/DataSourceDispatch.h"

#include "datasource/DataSourceConfig.h"
#include "platform/error_text.h"
#include "platform/service.h"
#include "platform/thread.h"
#include "source/LogFacility.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace DataSource;

namespace
{

// The event-log text for a reply that could not be sent.
const char* ReplyFailureText(uint16_t code)
{
    switch (code)
    {
    case OPENDATASOURCE:
        return "CDataSourceDispatchDef::OPENDATASOURCE - WRITE FAILED - Unable to send OPEN message";
    case STARTAI:
        return "CDataSourceDispatchDef::STARTAI - WRITE FAILED - Unable to send START message";
    case STOPAI:
        return "CDataSourceDispatchDef::STOPAI - WRITE FAILED - Unable to send START message";
    case DAQRATE:
        return "WRITE FAILED - Unable to send DAQRATE Change Status";
    case CLOSEDATASOURCE:
        return "CDataSourceDispatchDef::CLOSEDATASOURCE - WRITE FAILED - Unable to send CLOSE "
               "message";
    case CONFIGURE_STATUS:
        return "CDataSourceDispatchDef::ServiceStart - WRITE FAILED - Unable to send "
               "CONFIGURE_STATUS message";
    case STATUS:
        return "CDataSourceDispatchDef::ServiceStart - WRITE FAILED - Unable to send STATUS "
               "message";
    case CHANNELCNT:
        return "WRITE FAILED - Unable to send CHANNELCNT Change Status";
    default:
        return "CDataSourceDispatchDef::ServiceStart - WRITE FAILED - Unable to send reply";
    }
}

// Body bytes a request without a name must carry; extra bytes are ignored.
uint32_t FixedBodySize(uint16_t code)
{
    // The sizes match what DispatchCommand reads from the body, a 32-bit rate and a 16-bit channel
    // count. Requests that carry a name get 0 here because their own parsers judge the body.
    switch (code)
    {
    case DAQRATE:
        return 4;
    case CHANNELCNT:
        return 2;
    default:
        return 0;
    }
}

} // namespace

// Holds the host and the log by reference, so both must outlive the dispatcher. The server and the
// card do not exist until ServiceStart makes them.
CDataSourceDispatcher::CDataSourceDispatcher(CDataSourceHost& host, CLogFacility& log)
    : m_host(host), m_log(log)
{
}

CDataSourceDispatcher::~CDataSourceDispatcher() = default;

uint32_t CDataSourceDispatcher::Wait(CWaitList& list, uint32_t timeoutMs)
{
    return list.Wait(timeoutMs);
}

void CDataSourceDispatcher::Report(const char* text, int32_t errorNumber)
{
    m_reporter.Report(errorNumber, text);
}

void CDataSourceDispatcher::Report(const char* text)
{
    // Takes the last-error value at the moment of this call, so it belongs directly after the call
    // that failed.
    Report(text, static_cast<int32_t>(plat::GetLastError()));
}

void CDataSourceDispatcher::Fatal(const char* text, uint32_t code)
{
    // Reports and stores the exit code but does not end anything itself: each caller still has to
    // break or return. A code of 0 is logged as 0, yet the service exits with 87.
    Report(text, static_cast<int32_t>(code));
    // A fatal error must never look like a clean stop.
    m_host.SetExitCode(code != 0 ? code : kBadSettingsExitCode);
}

bool CDataSourceDispatcher::ClientConnected() const
{
    // Asks the socket itself rather than a flag, so a connection that Read or Write closed on its
    // own is noticed at the next call.
    return m_server != nullptr && m_server->GetClientSocket() != plat::kInvalidSocket;
}

void CDataSourceDispatcher::ServiceStart()
{
    m_server = std::make_unique<CNonBlockServer>(&m_log);
    m_message.Resize(0);

    // If this report is refused, setup is skipped and control falls through to the common stop
    // path, which copes with a card that was never made because resetting an empty pointer does
    // nothing.
    if (m_host.ReportStatus(plat::SERVICE_START_PENDING, 0, 3000))
    {
        std::string port;
        bool ready = false;
        if (!m_host.CreateEvents())
        {
            Fatal("CDataSourceDispatchDef::ServiceStart - Unable to create the service's events, "
                  "shutting down",
                  plat::GetLastError());
        }
        else if (SetupDevice(port))
        {
            // Sized once the settings have been accepted: a BufferSize of 16 still asks for 64
            // body bytes, one of 40000 asks for 40000. The resulting capacity is also what
            // ReadRequest compares a request's body length with.
            if (!m_message.Resize(std::max(m_daqConfig.BufferSize, kMinBodyCapacity)))
            {
                Fatal("CDataSourceDispatchDef::ServiceStart - Unable to allocate the message "
                      "buffer, shutting down",
                      plat::GetLastError());
            }
            else
            {
                ready = true;
            }
        }
        if (ready)
        {
            // These calls must keep the order of the index constants, because the switch below
            // takes the wait result as a position in this list.
            m_waitList.Add(m_host.GetStopEvent());
            m_waitList.Add(m_host.GetListenEvent()->Handle());
            m_waitList.Add(m_host.GetClientEvent()->Handle());
            m_waitList.Add(m_host.GetDataReadyEvent());
            m_waitList.Add(m_host.GetStatusTimer()->Handle());
            // Running is reported before the first Listen, so a port that cannot be opened appears
            // as a service that ran and then stopped with an exit code.
            ready = m_host.ReportStatus(plat::SERVICE_RUNNING, 0, 0);
        }
        if (ready)
        {
            plat::SetProcessRealtimePriorityClass();
            plat::SetCurrentThreadPriority(plat::ThreadPriority::TimeCritical);

            m_listenAgain = true;
            uint32_t failures = 0;
            for (;;)
            {
                // Listen clears the flag when it succeeds, so most turns pass straight on to the
                // wait. When it fails it has already called Fatal, and leaving the loop is all
                // that remains.
                if (m_listenAgain && !Listen(port))
                {
                    break;
                }
                const uint32_t result = Wait(m_waitList, NextTimeout());
                // With five handles the abandoned results are 128 to 132; they are treated like a
                // failed wait.
                const bool abandoned =
                    result >= kWaitAbandoned0 && result < kWaitAbandoned0 + kHandleCount;
                if (result == plat::kWaitFailed || abandoned)
                {
                    const uint32_t error = plat::GetLastError();
                    // Only the first failure in a row is reported. The tenth ends the loop, after
                    // nine pauses or about 900 ms, and a wait that succeeds, even by timing out,
                    // starts the count again.
                    if (failures == 0)
                    {
                        Report("CDataSourceDispatchDef::ServiceStart - Wait failed",
                               static_cast<int32_t>(error));
                    }
                    // A wait that keeps failing would otherwise spin at
                    // real-time priority.
                    if (++failures >= kWaitFailureLimit)
                    {
                        Fatal("CDataSourceDispatchDef::ServiceStart - Wait keeps failing, "
                              "shutting down",
                              error);
                        break;
                    }
                    plat::Sleep(kWaitFailurePauseMs);
                    continue;
                }
                failures = 0;
                // Tested ahead of the switch because a break inside the switch would leave only
                // the switch and the loop would go on.
                if (result == kStopIndex)
                {
                    m_log.Log(0, "Stop event received\n");
                    break;
                }
                switch (result)
                {
                case kListenIndex:
                    OnAccept();
                    break;
                case kClientIndex:
                    OnClientEvent();
                    break;
                case kDataReadyIndex:
                    OnDataReady();
                    break;
                case kStatusTimerIndex:
                    OnStatusTimer();
                    break;
                // A timeout arrives here with no work of its own; CheckDeadlines then acts on the
                // deadline that ended the wait.
                default:
                    break;
                }
                // Called after each served event and not just after a timeout, since a steady flow
                // of events could keep the wait from timing out.
                CheckDeadlines();
            }
        }
    }

    // Reached after a normal stop, a fatal error and a failed setup alike, so the steps below must
    // work for objects that were only partly set up.
    m_host.ReportStatus(plat::SERVICE_STOP_PENDING, 0, 3000);
    // The card goes before the handles: closing the wave device signals the
    // data-ready event one last time.
    m_card.reset();
    m_server.reset();
    m_listeningPort = 0;
    m_host.ReleaseEvents();
}

bool CDataSourceDispatcher::SetupDevice(std::string& port)
{
    CDataSourceConfig settings;
    // The zeros make it possible to ignore Load's result: a number it cannot read stays 0. An
    // unreadable BufferSize is therefore refused below, while an unreadable PortNumber becomes
    // port 0.
    _EMWINDataSourceConfig record{};
    settings.Load(record);

    // The casts keep the low 16 bits, so a stored 65538 becomes 2 channels.
    m_daqConfig.Channels = static_cast<uint16_t>(record.DAQChannel);
    m_daqConfig.SampleRate = record.DAQRATE;
    m_daqConfig.BitsPerSample = static_cast<uint16_t>(record.DAQSampleSize);
    // Adding 7 before the division rounds up: 8 bits give 15 / 8 = 1 byte, 16 bits give 23 / 8 =
    // 2, and 12 bits would also give 2.
    m_daqConfig.BytesPerSample = static_cast<uint16_t>((m_daqConfig.BitsPerSample + 7) / 8);
    m_daqConfig.DeviceNumber = static_cast<uint16_t>(record.DeviceNumber);
    m_daqConfig.BufferSize = record.BufferSize;
    // Depends on CreateEvents having succeeded, which is why ServiceStart calls it before this
    // method.
    m_daqConfig.DataReadyEvent = m_host.GetDataReadyEvent();

    // Settings no request can mend are refused here rather than failing
    // every client later.
    char text[200];
    if (record.PortNumber > 65535)
    {
        std::snprintf(text, sizeof text,
                      "CDataSourceDispatchDef::SetupDevice - PortNumber %u is not a TCP port "
                      "(0 to 65535), shutting down",
                      record.PortNumber);
        Fatal(text, kBadSettingsExitCode);
        return false;
    }
    if (record.BufferSize == 0 || record.BufferSize > CSoundCard::kMaxBufferSize)
    {
        std::snprintf(text, sizeof text,
                      "CDataSourceDispatchDef::SetupDevice - BufferSize %u is not 1 to %u bytes, "
                      "shutting down",
                      record.BufferSize, CSoundCard::kMaxBufferSize);
        Fatal(text, kBadSettingsExitCode);
        return false;
    }
    if (!CSoundCard::TakesSampleSize(m_daqConfig.BitsPerSample))
    {
        std::snprintf(text, sizeof text,
                      "CDataSourceDispatchDef::SetupDevice - DAQSampleSize %u is not a whole "
                      "number of bytes, shutting down",
                      m_daqConfig.BitsPerSample);
        Fatal(text, kBadSettingsExitCode);
        return false;
    }

    m_card = std::make_unique<CSoundCard>();
    // A format the driver refuses is not fatal: the client's DAQRATE and
    // CHANNELCNT come first.
    m_card->Configure(&m_daqConfig);
    port = std::to_string(record.PortNumber);
    return true;
}

bool CDataSourceDispatcher::Listen(const std::string& port)
{
    if (m_server->Open(port.c_str()) < 0)
    {
        Fatal("CDataSourceDispatchDef::ServiceStart - OPEN FAILED - Unable to create tcp_ip "
              "socket, shutting down",
              static_cast<uint32_t>(plat::WSAGetLastError()));
        return false;
    }
    const plat::Socket listener = m_server->GetListenSocket();
    // Each Open makes a new socket, so the accept event has to be selected again every time the
    // service starts listening.
    m_host.GetListenEvent()->Select(listener, plat::kFdAccept);
    plat::SockAddrIn bound;
    // The port is read back from the socket, since the configured one may be 0. If the lookup
    // fails, 0 is published but listening goes on.
    m_listeningPort = plat::getsockname(listener, &bound) == 0 ? plat::NetToHost16(bound.port) : 0;
    m_log.Log(10, "Server awaiting connection on port %s\n", port.c_str());
    m_listenAgain = false;
    return true;
}

void CDataSourceDispatcher::OnAccept()
{
    // Without a listening socket no further accept could arrive, so the server is closed and the
    // flag makes the loop open it anew.
    const plat::Socket listener = m_server->GetListenSocket();
    if (listener == plat::kInvalidSocket)
    {
        m_server->Close();
        Report("CDataSourceDispatchDef::ServiceStart - Server closed due to an unknown error");
        m_listenAgain = true;
        return;
    }
    plat::NetworkEvents events;
    if (!m_host.GetListenEvent()->Enumerate(listener, &events))
    {
        Report("CDataSourceDispatchDef::ServiceStart - SOCKET_ERROR - Unable to select event",
               plat::WSAGetLastError());
        return;
    }
    if ((events.networkEvents & plat::kFdAccept) == 0)
    {
        return;
    }
    if (events.errorCode[plat::kFdAcceptBit] != 0)
    {
        Report("CDataSourceDispatchDef::ServiceStart - FD_ACCEPT_BIT - Corrupted event",
               events.errorCode[plat::kFdAcceptBit]);
    }
    else if (ClientConnected())
    {
        // One client at a time: the newcomer waits in the listen queue and
        // is reset when the listening socket is made afresh.
        Report("CDataSourceDispatchDef::ServiceStart - ACCEPT FAILED - Client Already Connected");
    }
    else if (m_server->Accept() < 0)
    {
        Report("CDataSourceDispatchDef::ServiceStart - ACCEPT FAILED - Unable to connect tcp_ip "
               "socket",
               plat::WSAGetLastError());
    }
    else
    {
        // From here the client's events reach the loop. The socket counts as writable at once;
        // later write events set the flag again.
        m_host.GetClientEvent()->Select(m_server->GetClientSocket(),
                                        plat::kFdRead | plat::kFdWrite | plat::kFdClose);
        m_server->SetCanWrite(true);
        // Progress left from an earlier request must not be taken for part of this client's first
        // one. The idle clock starts at the accept, so a client that never sends anything is
        // dropped after the idle limit too.
        m_headerGot = m_bodyGot = m_bodyLength = 0;
        m_oversized = false;
        m_lastRequest = Clock::now();
        m_log.Log(10, "Server accepted\n");
    }
}

void CDataSourceDispatcher::OnClientEvent()
{
    CSocketEvent* event = m_host.GetClientEvent();
    const plat::Socket client = m_server->GetClientSocket();
    if (client == plat::kInvalidSocket)
    {
        // With no socket there is nothing to enumerate. An event left signalled would keep waking
        // the loop and, having a lower index, be served ahead of captured data and the status
        // timer.
        event->Reset();
        return;
    }
    plat::NetworkEvents events;
    if (!event->Enumerate(client, &events))
    {
        Report("CDataSourceDispatchDef::ServiceStart - SOCKET_ERROR - Unable to select event",
               plat::WSAGetLastError());
        return;
    }
    // Cleared here so that, after ReadRequest or ServeBeforeClose, it tells whether this very
    // event ended the connection.
    m_connectionEnded = false;
    if ((events.networkEvents & plat::kFdRead) != 0)
    {
        if (events.errorCode[plat::kFdReadBit] != 0)
        {
            Report("CDataSourceDispatchDef::ServiceStart - FD_READ_BIT - - Corrupted event",
                   events.errorCode[plat::kFdReadBit]);
        }
        else
        {
            ReadRequest();
            // The socket these events were recorded for is gone, so the write and close parts must
            // not be handled any more.
            if (m_connectionEnded)
            {
                return;
            }
        }
    }
    if ((events.networkEvents & plat::kFdWrite) != 0)
    {
        if (events.errorCode[plat::kFdWriteBit] != 0)
        {
            Report("CDataSourceDispatchDef::ServiceStart - FD_WRITE_BIT - - Corrupted event",
                   events.errorCode[plat::kFdWriteBit]);
        }
        else
        {
            m_server->SetCanWrite(true);
        }
    }
    // Handled last, so that a read recorded together with the close is served first. A close with
    // an error code, such as a reset, skips the remaining requests and ends the connection
    // directly.
    if ((events.networkEvents & plat::kFdClose) != 0)
    {
        if (events.errorCode[plat::kFdCloseBit] != 0)
        {
            Report("CDataSourceDispatchDef::ServiceStart - FD_CLOSE_BIT - - Corrupted event",
                   events.errorCode[plat::kFdCloseBit]);
        }
        else
        {
            ServeBeforeClose();
        }
        // A request served just before may have ended the connection already; doing it twice would
        // close and log everything again.
        if (!m_connectionEnded)
        {
            EndConnection();
        }
    }
}

void CDataSourceDispatcher::ServeBeforeClose()
{
    // Our socket layer records an orderly close as soon as the client's FIN
    // has come, even before the requests sent ahead of it have been read
    // (Winsock holds FD_CLOSE back until they are): they are served first,
    // so that what a client asked for just before closing still happens.
    // Every turn takes at least one byte, so this ends with the bytes that
    // arrived; a request cut short by the close is dropped.
    uint32_t before = 0;
    while (!m_connectionEnded && ClientConnected() &&
           plat::ioctlsocket(m_server->GetClientSocket(), plat::kFionread, &before) !=
               plat::kSocketError &&
           before > 0)
    {
        ReadRequest();
        // Measures progress: with 40 bytes waiting, a 16-byte DAQRATE request leaves 24 and the
        // loop goes on. If the count has not fallen, the method returns and OnClientEvent ends the
        // connection.
        uint32_t after = 0;
        if (m_connectionEnded || !ClientConnected() ||
            plat::ioctlsocket(m_server->GetClientSocket(), plat::kFionread, &after) ==
                plat::kSocketError ||
            after >= before)
        {
            return;
        }
    }
}

void CDataSourceDispatcher::EndConnection()
{
    // The results are ignored because the connection ends whatever the card answers. Recording is
    // stopped before the device is closed.
    m_card->Stop();
    m_card->Close();
    m_log.Log(0, "Io device closed\n");
    m_host.GetStatusTimer()->Cancel();
    m_log.Log(0, "Timer canceled\n");
    m_server->Close();
    m_listeningPort = 0;
    m_log.Log(10, "Server closed connection\n");
    // Back in STANDBY, the next client may again change the rate and channel count. Values set by
    // this client stay in m_daqConfig and apply until they are changed.
    m_state = DeviceState::STANDBY;
    m_statusPeriod = 0;
    m_listenAgain = true;
    m_headerGot = m_bodyGot = m_bodyLength = 0;
    m_oversized = false;
    m_connectionEnded = true;
}

// Collects one request over as many calls as it takes. The counters of header and body bytes are
// members, so a call that runs out of input returns and the next read event continues from there.
void CDataSourceDispatcher::ReadRequest()
{
    uint8_t* const data = m_message.GetData();
    uint8_t* const body = m_message.GetBody();
    const uint32_t capacity = m_message.GetBodyCapacity();
    for (;;)
    {
        // Only what has arrived is received, so a request in pieces never
        // meets a receive that would block.
        uint32_t available = 0;
        if (plat::ioctlsocket(m_server->GetClientSocket(), plat::kFionread, &available) ==
                plat::kSocketError ||
            available == 0)
        {
            return;
        }
        int got = 0;
        if (m_headerGot < kHeaderSize)
        {
            // Never asks for more than the rest of the header: with 5 bytes received and 30
            // waiting, it reads min(30, 7) = 7 and leaves the body in the socket.
            const uint32_t want = std::min<uint32_t>(available, kHeaderSize - m_headerGot);
            got = m_server->Read(data + m_headerGot, static_cast<int>(want));
        }
        else
        {
            // An oversized body is received into the body area piece by
            // piece and dropped.
            const uint32_t offset = m_oversized ? 0 : m_bodyGot;
            // For a capacity of 64 and a body of 150 bytes the pieces are at most 64, 64 and 22,
            // each written over the one before. The last term of the minimum stops at the end of
            // this body, so bytes of the next request stay unread.
            const uint32_t room = m_oversized ? capacity : m_bodyLength - m_bodyGot;
            const uint32_t want = std::min({available, room, m_bodyLength - m_bodyGot});
            got = m_server->Read(body + offset, static_cast<int>(want));
        }
        // If the socket is still open, nothing is lost from the count and the next read event
        // tries again.
        if (got <= 0)
        {
            if (!ClientConnected())
            {
                // The receive met a reset and closed the socket.
                EndConnection();
            }
            return;
        }
        m_lastByte = Clock::now();
        if (m_headerGot < kHeaderSize)
        {
            m_headerGot += static_cast<uint32_t>(got);
            if (m_headerGot < kHeaderSize)
            {
                continue;
            }
            m_bodyGot = 0;
            m_bodyLength = GetU32(data + 8);
            // Decided as soon as the header is whole and before a body byte is stored, which keeps
            // the writes below within the body area.
            m_oversized = m_bodyLength > capacity;
        }
        else
        {
            m_bodyGot += static_cast<uint32_t>(got);
        }
        // A request without a body is already whole here, since 0 < 0 is false, and is dispatched
        // in the same pass as its header.
        if (m_bodyGot < m_bodyLength)
        {
            continue;
        }

        // The request is whole.
        const bool oversized = m_oversized;
        // Cleared before dispatching, so RequestPending is false and the limit for unfinished
        // requests stops applying. The oversized flag is needed afterwards and was copied first.
        m_headerGot = m_bodyGot = 0;
        m_oversized = false;
        // Any whole request restarts the idle limit, even one with an unknown code or an oversized
        // body.
        m_lastRequest = m_lastByte;
        if (!oversized)
        {
            DispatchCommand();
        }
        else if (const uint16_t code = GetU16(data); IsKnownRequest(code))
        {
            // The header is still in the buffer although the body was dropped, so the code can be
            // answered. An unknown code gets no reply, just as in DispatchCommand.
            SendReply(code, true);
        }
        // One request per event; bytes left behind record the read event
        // again.
        return;
    }
}

void CDataSourceDispatcher::DispatchCommand()
{
    // Decoded into a copy because SendReply later encodes its own header over these bytes and
    // zeroes the start of the body.
    const DataSourceHeader request = DecodeHeader(m_message.GetData());
    const uint8_t* body = m_message.GetBody();
    const uint16_t code = request.MessageType;
    if (!IsKnownRequest(code))
    {
        return;
    }
    // A DAQRATE request with 3 body bytes is refused here, before GetU32 would read a fourth byte
    // left over from another message.
    if (request.BodyLength < FixedBodySize(code))
    {
        SendReply(code, true);
        return;
    }
    // Stays -1 when a rate or channel request comes outside STANDBY, which turns into a failure
    // reply.
    int result = -1;
    switch (code)
    {
    case OPENDATASOURCE:
        // Reset before the reply is built, so the answer to OPENDATASOURCE carries sequence number
        // 0 whether or not the card opened.
        m_sendCounter = 0;
        result = m_card->Open();
        if (result == 1)
        {
            // The state is set before the reply because a failed send can run EndConnection, and
            // the STANDBY it sets must not be overwritten afterwards. The same holds for STARTAI.
            m_state = DeviceState::IO_DEVICE_OPENED;
        }
        SendReply(code, result != 1);
        break;
    case STARTAI:
        result = m_card->Start();
        if (result == 1)
        {
            // Besides being reported in status messages, this state lifts the idle limit in
            // NextTimeout and CheckDeadlines.
            m_state = DeviceState::TRANSMITTING;
        }
        SendReply(code, result != 1);
        break;
    case STOPAI:
        result = m_card->Stop();
        SendReply(code, result != 1);
        // Set even when the card reports a failure, so the idle limit applies again and format
        // changes are accepted. It agrees with what EndConnection sets if the reply could not be
        // sent.
        m_state = DeviceState::STANDBY;
        break;
    case CLOSEDATASOURCE:
        result = m_card->Close();
        SendReply(code, result != 1);
        m_state = DeviceState::STANDBY;
        break;
    case DAQRATE:
    case CHANNELCNT:
        // Once OPENDATASOURCE or STARTAI has succeeded, a format change is refused and the
        // configuration stays untouched.
        if (m_state == DeviceState::STANDBY)
        {
            // The value stands in the configuration even when the card
            // refuses it.
            if (code == DAQRATE)
            {
                m_daqConfig.SampleRate = GetU32(body);
            }
            else
            {
                m_daqConfig.Channels = GetU16(body);
            }
            result = m_card->Configure(&m_daqConfig);
            if (code == DAQRATE)
            {
                m_log.Log(9, "Setting DAQRATE to %d\n", static_cast<int>(m_daqConfig.SampleRate));
            }
            else
            {
                m_log.Log(9, "Setting ChannelCnt to %d\n", m_daqConfig.Channels);
            }
        }
        SendReply(code, result != 1);
        break;
    case CONFIGURE_STATUS:
        HandleConfigureStatus(request);
        break;
    case STATUS:
        HandleStatus(request);
        break;
    default:
        break;
    }
}

void CDataSourceDispatcher::HandleConfigureStatus(const DataSourceHeader& request)
{
    const auto parsed = ParseConfigureStatus({m_message.GetBody(), request.BodyLength});
    if (!parsed)
    {
        SendReply(CONFIGURE_STATUS, true);
        return;
    }
    if (parsed->Enable > 0)
    {
        // A period the timer refuses (a negative one) stores nothing.
        if (parsed->PeriodMs != 0 &&
            !m_host.GetStatusTimer()->SetTimer(kStatusFirstExpiryMs, parsed->PeriodMs))
        {
            SendReply(CONFIGURE_STATUS, true);
            return;
        }
        // A period other than 0 also keeps HandleStatus from answering directly. Enabling with
        // period 0 bypasses the timer call and stores 0, so the mode changes and STATUS requests
        // are answered one by one.
        m_statusPeriod = parsed->PeriodMs;
        m_statusMode = StatusModeFromName(parsed->Name);
    }
    else
    {
        m_host.GetStatusTimer()->Cancel();
        m_statusPeriod = 0;
    }
    SendReply(CONFIGURE_STATUS, false);
}

void CDataSourceDispatcher::HandleStatus(const DataSourceHeader& request)
{
    const auto name = ParseStatusName({m_message.GetBody(), request.BodyLength});
    if (!name)
    {
        SendReply(STATUS, true);
        return;
    }
    // Stored before the period is looked at, so a STATUS request that gets no direct answer still
    // changes what the next timer report contains.
    m_statusMode = StatusModeFromName(*name);
    if (m_statusPeriod != 0)
    {
        // The timer reports instead.
        return;
    }
    SendAnswer(BuildStatus(), ReplyFailureText(STATUS));
}

void CDataSourceDispatcher::SendReply(uint16_t code, bool failed)
{
    // The counter has 32 bits but only the low 16 are sent, so 65535 is followed by 0. Replies,
    // data and status messages draw on the same sequence.
    const DataSourceHeader reply =
        MakeReply(code, !failed, static_cast<uint16_t>(m_sendCounter++));
    EncodeHeader(reply, m_message.GetData());
    // Cleared for successful replies as well; reply.BodyLength alone decides how many of these
    // bytes go out.
    std::memset(m_message.GetBody(), 0, kFailureReplyBody);
    SendAnswer(reply.BodyLength, ReplyFailureText(code));
}

void CDataSourceDispatcher::SendAnswer(uint32_t bodyLength, const char* failureText)
{
    if (Send(bodyLength))
    {
        return;
    }
    // The socket error is read before EndConnection, whose own socket calls could replace it.
    Report(failureText, plat::WSAGetLastError());
    // A reply that could not be sent leaves the connection as it is, unless
    // the send closed the socket (part of the message had gone out): then
    // nothing more can reach this client.
    if (!ClientConnected())
    {
        EndConnection();
    }
}

uint32_t CDataSourceDispatcher::BuildStatus()
{
    DeviceBlock device;
    // These are the configured values, so after a rate the driver refused the status still shows
    // that rate.
    device.Channels = m_daqConfig.Channels;
    device.SampleRate = m_daqConfig.SampleRate;
    device.BitsPerSample = m_daqConfig.BitsPerSample;
    device.BytesPerSample = m_daqConfig.BytesPerSample;
    device.DeviceNumber = m_daqConfig.DeviceNumber;
    device.BufferSize = m_daqConfig.BufferSize;
    // The body is encoded first because the header needs its length. Building a message uses up a
    // sequence number even if sending it fails.
    const std::vector<uint8_t> status = EncodeStatusBody(m_statusMode, m_state, device);
    DataSourceHeader header;
    header.MessageType = kStatusMessage;
    header.DeviceByte = StatusDeviceByte(m_statusMode, device);
    header.SequenceNumber = static_cast<uint16_t>(m_sendCounter++);
    header.BodyLength = static_cast<uint32_t>(status.size());
    EncodeHeader(header, m_message.GetData());
    std::memcpy(m_message.GetBody(), status.data(), status.size());
    return header.BodyLength;
}

bool CDataSourceDispatcher::Send(uint32_t bodyLength)
{
    // The length includes the header: a reply with 2 body bytes is 14 bytes long, and any other
    // result from Write counts as a failure.
    const int length = static_cast<int>(kHeaderSize + bodyLength);
    return m_server->Write(m_message.GetData(), length) == length;
}

void CDataSourceDispatcher::DropAfterFailedSend(const char* restartText)
{
    // Skipped only when both sockets are gone. If the send closed just the client socket, the
    // card, the timer and the listening socket still have to be dealt with by EndConnection.
    if (m_server->GetListenSocket() == plat::kInvalidSocket && !ClientConnected())
    {
        return;
    }
    // Saved first, since closing the sockets could change the value that is reported afterwards.
    const int error = plat::WSAGetLastError();
    EndConnection();
    Report(restartText, error);
}

void CDataSourceDispatcher::OnDataReady()
{
    uint32_t bytes = 0;
    // The captured bytes go straight into the body area, so only a header has to be put in front
    // of them. A result of 1 means there is data to send, 0 restarts the card, and anything else
    // just returns to the wait.
    const int result = m_card->Read(m_message.GetBody(), &bytes);
    if (result == 1)
    {
        DataSourceHeader header;
        header.MessageType = kDataMessage;
        header.SequenceNumber = static_cast<uint16_t>(m_sendCounter++);
        header.BodyLength = bytes;
        EncodeHeader(header, m_message.GetData());
        if (!Send(bytes))
        {
            Report("- SOCKET WRITE FAILURE - Unable to send data", plat::WSAGetLastError());
            m_log.Log(0, "- SOCKET WRITE FAILURE - Unable to send data\n");
            // Ending the connection stops and closes the card, so this path returns without
            // looking for the next buffer.
            DropAfterFailedSend("Server restarting");
            return;
        }
        // A buffer that finished meanwhile is served at the next wait, after
        // anything of higher priority.
        m_card->CheckNextBuffer();
    }
    else if (result == 0)
    {
        m_log.Log(0, "Io device restarting\n");
        Report("Io device restarting");
        m_card->Restart();
    }
}

void CDataSourceDispatcher::OnStatusTimer()
{
    // An expiry from before the timer was cancelled has no client to go to.
    if (!ClientConnected())
    {
        return;
    }
    if (!Send(BuildStatus()))
    {
        Report("CDataSourceDispatchDef::ServiceStart - WRITE FAILED - Unable to send status data",
               plat::WSAGetLastError());
        DropAfterFailedSend("CDataSourceDispatchDef::ServiceStart - Server restarting");
    }
}

uint32_t CDataSourceDispatcher::NextTimeout() const
{
    if (!ClientConnected())
    {
        return plat::kInfinite;
    }
    // The largest time point stands for no deadline; if neither limit below applies, the wait is
    // unbounded.
    Clock::time_point deadline = Clock::time_point::max();
    if (RequestPending())
    {
        deadline = m_lastByte + std::chrono::milliseconds(m_requestRestMs);
    }
    if (m_state != DeviceState::TRANSMITTING)
    {
        // The earlier limit wins. With a last byte 1000 ms ago and the last request 5000 ms ago,
        // the default limits leave 3000 and 55000 ms, so the unfinished request decides.
        deadline = std::min(deadline, m_lastRequest + std::chrono::milliseconds(m_idleLimitMs));
    }
    if (deadline == Clock::time_point::max())
    {
        return plat::kInfinite;
    }
    // The cast drops fractions: 2.7 ms left become 2, and the added 1 makes the wait 3 ms.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Rounded up, so the deadline has passed when the wait times out.
    return left <= 0 ? 0 : static_cast<uint32_t>(left + 1);
}

void CDataSourceDispatcher::CheckDeadlines()
{
    if (!ClientConnected())
    {
        return;
    }
    // The conditions here must match those in NextTimeout. A deadline known only there would give
    // a timeout of 0 on each turn with nothing to end it, and the loop would spin.
    const Clock::time_point now = Clock::now();
    // Tested before the idle limit, so a client that stopped halfway through a request is reported
    // as such, and this limit applies even while recording.
    if (RequestPending() && now - m_lastByte >= std::chrono::milliseconds(m_requestRestMs))
    {
        EndConnection();
        Report("CDataSourceDispatchDef::ServiceStart - Incomplete request, connection closed", 0);
    }
    else if (m_state != DeviceState::TRANSMITTING &&
             now - m_lastRequest >= std::chrono::milliseconds(m_idleLimitMs))
    {
        EndConnection();
        // The error number is 0 because no system call failed; the limit alone ended the
        // connection.
        Report("CDataSourceDispatchDef::ServiceStart - No request from the client, connection "
               "closed",
               0);
    }
}
