#pragma once
// The heart of the data source service: one loop on one thread that waits on
// five handles and serves the data-source protocol (Include/DataSourceProtocol.h)
// to one client at a time. It owns the TCP endpoint, the sound card, the one
// message buffer and the capture configuration; the service around it
// (CDataSourceHost) owns the handles and takes the status reports.
//
// Wait list, in this order, so that the lowest signalled index is served
// first: 0 stop event, 1 listening socket, 2 client socket, 3 data ready,
// 4 status timer.
//
// Requests are framed: the 12-byte header, then exactly BodyLength body
// bytes, read as they arrive (a request may come in any number of pieces)
// and handled once whole, one request per readable event. A request whose
// rest does not arrive within kRequestRestMs of its last byte ends the
// connection. A body larger than the body capacity is read and dropped, and
// a known request then gets a failure reply; a body too short for the fields
// its request reads gets a failure reply and changes nothing. A failure reply
// carries two zero body bytes, which match no request code.
//
// While the card is not recording (before STARTAI, after STOPAI) a client
// that sends no request for kIdleLimitMs is dropped, so a silent client
// cannot hold the only connection for ever; a recording client may stay
// silent as long as it reads its data.
//
// A connection ends (card stopped and closed, status timer cancelled, both
// sockets closed, state STANDBY, stored period cleared, listening again on a
// fresh socket) on the client's close or reset (after an orderly close, once
// the whole requests sent before it have been handled), on a failed data or status
// send, and whenever a send or receive found the client socket gone.
//
// Fatal errors (a port that cannot be listened on, settings the card cannot
// work with, handles that cannot be made, a wait that keeps failing) are
// reported to the event log, end the loop and become the service's exit code.
#include "Include/DataSourceClient.h"
#include "Include/DataSourceProtocol.h"
#include "datasource/DaqConfig.h"
#include "datasource/EventLogReporter.h"
#include "datasource/NonBlockServer.h"
#include "datasource/ServiceEvents.h"
#include "datasource/SoundCard.h"
#include "datasource/WaitList.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class CLogFacility;

// The handler table the service skeleton calls: the work function, the
// console control handler and the service control handler.
struct CDataSourceDispatchDef
{
    void (*ServiceStart)(uint32_t argc, char** argv);
    bool (*ConsoleCtrlHandler)(uint32_t ctrlType);
    void (*ServiceCtrlHandler)(uint32_t control);
};

// What the loop needs from the service that runs it.
class CDataSourceHost
{
public:
    CDataSourceHost() = default;
    virtual ~CDataSourceHost() = default;
    CDataSourceHost(const CDataSourceHost&) = delete;
    CDataSourceHost& operator=(const CDataSourceHost&) = delete;

    // A SERVICE_* state (platform/service.h), its Win32 exit code and wait hint.
    virtual bool ReportStatus(uint32_t state, uint32_t win32ExitCode, uint32_t waitHintMs) = 0;
    // Makes the five handles; false when any could not be made.
    virtual bool CreateEvents() = 0;
    virtual void ReleaseEvents() = 0;
    virtual plat::Event* GetStopEvent() = 0;
    virtual CSocketEvent* GetListenEvent() = 0;
    virtual CSocketEvent* GetClientEvent() = 0;
    virtual CTimerEvent* GetStatusTimer() = 0;
    virtual plat::Event* GetDataReadyEvent() = 0;
    // The loop ends on a fatal error: the service stops with this code.
    virtual void SetExitCode(uint32_t code) = 0;
};

class CDataSourceDispatcher
{
public:
    enum : uint32_t
    {
        kStopIndex = 0,
        kListenIndex = 1,
        kClientIndex = 2,
        kDataReadyIndex = 3,
        kStatusTimerIndex = 4,
        kHandleCount = 5,
    };
    static constexpr uint32_t kWaitAbandoned0 = 128; // WAIT_ABANDONED_0
    static constexpr uint32_t kRequestRestMs = 4000;
    static constexpr uint32_t kIdleLimitMs = 60000;
    static constexpr uint32_t kStatusFirstExpiryMs = 1000;
    // A failed wait is retried after a pause; this many failures in a row
    // stop the service.
    static constexpr uint32_t kWaitFailurePauseMs = 100;
    static constexpr uint32_t kWaitFailureLimit = 10;
    // Status messages are built in the message buffer, so its body holds at
    // least the longest one whatever BufferSize says.
    static constexpr uint32_t kMinBodyCapacity = 64;
    // Exit code for settings the service cannot run with.
    static constexpr uint32_t kBadSettingsExitCode = 87; // ERROR_INVALID_PARAMETER

    CDataSourceDispatcher(CDataSourceHost& host, CLogFacility& log);
    virtual ~CDataSourceDispatcher();
    CDataSourceDispatcher(const CDataSourceDispatcher&) = delete;
    CDataSourceDispatcher& operator=(const CDataSourceDispatcher&) = delete;

    // The work function: returns when the stop event is set or a fatal error
    // ended the loop. Runs once per object.
    void ServiceStart();

    // The port the listening socket is bound to, 0 while none is open (a
    // configured port of 0 listens on a free port the system picks).
    uint16_t ListeningPort() const { return m_listeningPort.load(); }

    // Test seams: shorter limits.
    void SetIdleLimit(uint32_t ms) { m_idleLimitMs = ms; }
    void SetRequestRestLimit(uint32_t ms) { m_requestRestMs = ms; }

protected:
    // One wait on the list (a seam for tests of wait failures).
    virtual uint32_t Wait(CWaitList& list, uint32_t timeoutMs);

private:
    using Clock = std::chrono::steady_clock;

    bool SetupDevice(std::string& port);
    bool Listen(const std::string& port);
    void OnAccept();
    void OnClientEvent();
    // Before an orderly close ends the connection.
    void ServeBeforeClose();
    void OnDataReady();
    void OnStatusTimer();
    void ReadRequest();
    void DispatchCommand();
    void HandleConfigureStatus(const DataSource::DataSourceHeader& request);
    void HandleStatus(const DataSource::DataSourceHeader& request);
    void SendReply(uint16_t code, bool failed);
    // Builds a status message in the message buffer; its body length.
    uint32_t BuildStatus();
    // Header + bodyLength body bytes of the message buffer, whole or not at
    // all (CNonBlockServer::Write).
    bool Send(uint32_t bodyLength);
    // A reply or STATUS answer: a failed send is reported with failureText.
    void SendAnswer(uint32_t bodyLength, const char* failureText);
    // After a failed data or status send: the connection ends.
    void DropAfterFailedSend(const char* restartText);
    void EndConnection();
    void CheckDeadlines();
    uint32_t NextTimeout() const;
    bool RequestPending() const { return m_headerGot > 0; }
    bool ClientConnected() const;
    void Report(const char* text, int32_t errorNumber);
    void Report(const char* text);
    void Fatal(const char* text, uint32_t code);

    CDataSourceHost& m_host;
    CLogFacility& m_log;
    CEventLogReporter m_reporter;

    // Server-wide values, kept across connections.
    DataSource::DeviceState m_state = DataSource::DeviceState::STANDBY;
    DataSource::StatusMode m_statusMode = DataSource::StatusMode::StateAndDevice;
    int16_t m_statusPeriod = 0; // not 0: periodic status is on
    uint32_t m_sendCounter = 0;

    DaqConfig m_daqConfig;
    std::unique_ptr<CNonBlockServer> m_server;
    std::unique_ptr<CSoundCard> m_card;
    CDataSourceMessage m_message;
    CWaitList m_waitList;
    bool m_listenAgain = true;
    std::atomic<uint16_t> m_listeningPort{0};

    // The request being read.
    uint32_t m_headerGot = 0;
    uint32_t m_bodyGot = 0;
    uint32_t m_bodyLength = 0;
    bool m_oversized = false;
    Clock::time_point m_lastByte{};
    Clock::time_point m_lastRequest{};
    bool m_connectionEnded = false; // by the request being handled

    std::atomic<uint32_t> m_idleLimitMs{kIdleLimitMs};
    std::atomic<uint32_t> m_requestRestMs{kRequestRestMs};
};
