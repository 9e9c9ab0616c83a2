#pragma once
// The serial output of the decoded data stream: the bit processor hands
// every output block to Send; this thread writes the blocks unchanged and in
// order to the port "COMn" at the configured rate, 8N1. A port that cannot be
// opened stops nothing: each later block retries the open and is written
// once the port is there.
#include "EmwinBitProcessor/MessageQueue.h"
#include "platform/sync.h"
#include "platform/wait.h"
#include "source/SerialPort.h"
#include "source/ThreadBase.h"

#include <cstdint>

struct CommOutSettings
{
    uint32_t PortNumber = 0;   // the port "COMn"
    uint32_t Rate = 0;         // bit/s
    uint32_t ResetRequest = 0; // 1: zero the byte count after the next block
};

struct CommOutStatistics
{
    uint32_t BytesWritten = 0; // accepted by the port since start or the last reset
    uint32_t BytesQueued = 0;  // waiting in the queue when the last block was taken
    uint32_t PortOpen = 0;     // 0 or 1
};

class CommOutThread : public CThreadBase
{
public:
    // The thread is created suspended; the creator resumes it.
    explicit CommOutThread(const CommOutSettings* settings);
    ~CommOutThread() override;

    void OnThreadStart() override {}
    uint32_t Run() override;
    // Pushes the wake-up marker; once a stop is requested it also ends a
    // write blocked on flow control, so that Stop never waits on the line.
    void Wake() override;

    // Queues a copy of the bytes. False for a null pointer or when no copy
    // could be made. Any thread.
    bool Send(const uint8_t* data, uint32_t length);
    // The byte count restarts after the next block written.
    void ClearStatistics();
    CommOutStatistics GetStatistics() const;

private:
    // Open, 8N1 defaults, the configured rate, queues; true when open.
    bool OpenPort(uint32_t port, uint32_t rate);

    CommOutStatistics m_published; // guarded by m_lock
    CommOutSettings m_settings;    // guarded by m_lock
    mutable plat::CriticalSection m_lock;
    // Used by the thread alone.
    uint32_t m_bytesWritten = 0;
    uint8_t m_portOpen = 0;
    bool m_openFailureLogged = false;
    CMessageQueue m_queue;
    plat::Event m_stopWrites{true, false};
    CSerialPort m_port;
};
