#pragma once
// The data-source client: the base of both demodulator threads. It connects
// to the data source service, sends the rate, channel count, open and start
// requests, then reads one data message after another and hands each body to
// the derived class. Any failure closes the connection (after
// CLOSEDATASOURCE once the device was opened), pauses and starts again, so a
// data source that restarts is picked up again.
//
// Configuration and status cross between the caller's thread and the
// client's thread only as whole records copied under one lock
// (CSharedDemodData); the thread itself works on private copies.
#include "Include/DataSourceProtocol.h"
#include "Include/EMWINDemodConfig.h"
#include "Include/EMWINDemodStatus.h"
#include "platform/sync.h"
#include "platform/wait.h"
#include "source/SocketBase.h"
#include "source/ThreadBase.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One data-source message: the 12-byte header followed by the body, in one
// buffer that only grows.
class CDataSourceMessage
{
public:
    CDataSourceMessage() = default;
    virtual ~CDataSourceMessage() = default;
    CDataSourceMessage(const CDataSourceMessage&) = delete;
    CDataSourceMessage& operator=(const CDataSourceMessage&) = delete;

    // Makes the buffer 12 + bodyLength bytes. Without an old buffer the header
    // is zeroed; with one, its contents are kept up to the smaller size and
    // the rest zeroed. False (and the old buffer kept) when memory runs out.
    bool Resize(uint32_t bodyLength);
    // The header's BodyLength field; 0 without a buffer.
    uint32_t GetBodyLength() const;
    uint16_t GetMessageType() const;

    uint8_t* GetData() { return m_data.get(); }
    const uint8_t* GetData() const { return m_data.get(); }
    uint8_t* GetBody() { return m_body; }
    const uint8_t* GetBody() const { return m_body; }
    // Bytes of the whole buffer, header included.
    uint32_t GetSize() const { return m_size; }
    // Bytes of room behind the header.
    uint32_t GetBodyCapacity() const
    {
        return m_size > DataSource::kHeaderSize ? m_size - DataSource::kHeaderSize : 0;
    }

private:
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_size = 0;
    uint8_t* m_body = nullptr;
};

// One whole record, copied as a unit between the caller's thread and the
// client's thread.
template <typename Record> class CRecordHolder
{
public:
    CRecordHolder() : m_record{} {}
    explicit CRecordHolder(const Record& record) : m_record(record) {}
    virtual ~CRecordHolder() = default;
    CRecordHolder(const CRecordHolder&) = default;
    CRecordHolder& operator=(const CRecordHolder&) = default;

    Record& Get() { return m_record; }
    const Record& Get() const { return m_record; }

private:
    Record m_record;
};

using CStatusHolder = CRecordHolder<_EMWINDemodStatus>;
using CConfigHolder = CRecordHolder<_EMWINDemodConfig>;

// The shared status and configuration: every access copies a whole record
// inside the one lock, so neither side ever sees half of an update.
class CSharedDemodData
{
public:
    CSharedDemodData() = default;
    CSharedDemodData(const CSharedDemodData&) = delete;
    CSharedDemodData& operator=(const CSharedDemodData&) = delete;

    void SetConfig(const CConfigHolder& config);
    void GetConfig(CConfigHolder& config);
    void SetStatus(const CStatusHolder& status);
    void GetStatus(CStatusHolder& status);

private:
    CStatusHolder m_status;
    CConfigHolder m_config;
    plat::CriticalSection m_lock;
};

class CDataSourceClient : public CThreadBase
{
public:
    // Connection states.
    enum : uint32_t
    {
        kSettle = 0,     // apply the configuration, pause
        kConnecting = 1, // connecting to DataSourceHostName : TCPPortNumber
        kOpening = 2,    // rate and channel count, open the device
        kStarting = 3,   // start the device
        kReceiving = 4,  // data messages
        kRetryPause = 5, // pause after a failure, then back to settle
    };
    // Connect results.
    enum : uint32_t
    {
        kConnected = 0,
        kConnectFailed = 1,
        kConnectStopped = 3,
    };

    static constexpr uint32_t kSettleMs = 1000;
    static constexpr uint32_t kRetryPauseMs = 3000;
    // A connect attempt that never completes counts as failed after this.
    static constexpr uint32_t kConnectWaitMs = 4000;
    static constexpr uint32_t kWriteWaitMs = 1000;
    static constexpr uint32_t kReplyWaitMs = 4000;
    static constexpr uint32_t kHeaderWaitMs = 8000;
    static constexpr uint32_t kBodyWaitMs = 4000;

    CDataSourceClient();
    // Stops the thread as a safety net; derived classes stop it first, since
    // their Run uses their own members.
    ~CDataSourceClient() override;

    void OnThreadStart() override;
    uint32_t Run() override;
    void Wake() override;

    virtual void SetConfig(const CConfigHolder& config);
    virtual void GetStatus(CStatusHolder& status);
    // Works on the input message's body; the base only notes the buffer.
    virtual void ProcessBuffer();
    virtual void PublishStatus();
    // Takes the shared configuration as the working one.
    virtual bool ApplyConfig(bool force);
    virtual std::string GetDataSourceHostName() = 0;
    virtual uint32_t GetTCPPortNumber() = 0;
    virtual uint32_t GetDAQRate() = 0;
    virtual uint32_t GetChannelCnt() = 0;

    // Connect on a socket already created and event-selected.
    uint32_t Connect(const std::string& host, uint32_t port);
    // Requests: 0 when the reply is the request's success reply, else 1.
    uint32_t SetDAQRate(uint32_t rate);
    uint32_t SetChannelCnt(uint16_t count);
    uint32_t OpenDevice();
    uint32_t StartDevice();
    uint32_t CloseDevice();
    // Reads one data message into the input message: 12 + BodyLength, or 0
    // on any failure (the connection is then unusable).
    uint32_t GetNextBuffer();

    uint32_t GetState() const { return m_state.load(); }

protected:
    // What both demodulators take from the working configuration.
    std::string ConfiguredHostName() const;
    uint32_t ConfiguredPort() const;
    // 2 when IQInput is set, else 1.
    uint32_t ConfiguredChannelCount() const;

    // Test seam: shorter settle and retry pauses.
    void SetPauses(uint32_t settleMs, uint32_t retryPauseMs)
    {
        m_settleMs = settleMs;
        m_retryPauseMs = retryPauseMs;
    }

    enum class ReadResult
    {
        Done,
        Stopped,
        TimedOut,
        Closed,      // the peer closed the connection
        SocketError, // error code in the last argument
    };
    // Reads exactly length bytes; each wait without new bytes lasts at most
    // waitMs. error stays 0 for Done and Stopped, so callers log it as it is.
    ReadResult ReadExactly(uint8_t* into, uint32_t length, uint32_t waitMs, int* error);
    // Waits ms or until the stop count is raised, whatever else signals the
    // event meanwhile.
    void Pause(uint32_t ms);
    void CloseConnection();

    CWinsockInit m_winsock;
    CClientSocket m_socket;
    plat::Event m_hEvent{false, false};
    CDataSourceMessage m_inputMessage;
    std::atomic<uint32_t> m_state{kSettle};
    CSharedDemodData m_shared;
    CStatusHolder m_status;
    CConfigHolder m_config;

private:
    // request: a whole image from the protocol codec.
    uint32_t Request(const std::vector<uint8_t>& request);
    bool SendAll(const uint8_t* data, uint32_t length);
    void Step();

    uint32_t m_settleMs = kSettleMs;
    uint32_t m_retryPauseMs = kRetryPauseMs;
};
