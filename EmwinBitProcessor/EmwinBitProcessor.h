#pragma once
// The bit processor: the thread that turns soft-symbol packets into the
// decoded data stream and hands every block of it, unchanged and without a
// header, to the serial output thread and to every client of its TCP data
// server ("TCP Port" on "Server Host IP", at most 5 clients from one address
// and 5 in all; client data is never read).
//
// Owner: a demodulator or the decode library creates it on a record it
// owns (Include/EMWINBitProcessorStatus.h), which must outlive it; the
// settings are read at construction and at thread start, never again. Any
// thread may Send packets and ClearStatus; the creator calls Stop and
// deletes the object.
//
// Status: the thread works on its own copy and publishes it into the
// record whole, under the processor's lock, after each block that changed
// it. CopyStatus takes a consistent snapshot; a plain copy of the record's
// status may mix two blocks' values.
//
// Stop ends this thread first (so no output is in progress), then deletes
// the serial output thread, then stops the data server; nothing is freed
// while a thread that uses it still runs.
#include "EmwinBitProcessor/BitProcessorChain.h"
#include "EmwinBitProcessor/CommOutThread.h"
#include "EmwinBitProcessor/MessageQueue.h"
#include "Include/EMWINBitProcessorStatus.h"
#include "platform/sync.h"
#include "source/ServerKeeper.h"
#include "source/ThreadBase.h"

#include <cstdint>
#include <memory>

class CServerSocket;

class EmwinBitProcessor : public CThreadBase, private CDecodedBlockSink
{
public:
    static constexpr uint32_t kFskRate = 9600;    // bit/s, format 0
    static constexpr uint32_t kOqpskRate = 19200; // bit/s, format 1
    static constexpr int32_t kMaxClientsPerPeer = 5;
    static constexpr uint32_t kMaxClients = 5;
    // The source path that begins this object's log lines; the decode
    // library names its copy of this file differently.
    static constexpr const char* kSourcePath =
        "C:\\Projects\\EMWIN\\EmwinBitProcessor\\EmwinBitProcessor";
    static constexpr const char* kDecodeLibrarySourcePath =
        "C:\\Projects\\EMWIN\\EmwinBitProcessor\\EMWINBitProcessor";

    // Null record: std::runtime_error "Couldn't create processor - Invalid
    // EMWINStruct". Null when the object cannot be allocated. Otherwise the
    // thread is running; the caller owns the object.
    static EmwinBitProcessor* Create(_EMWINBitProcessorStruct* record);

    // The thread is created suspended (Create resumes it). A null record
    // raises as Create does.
    explicit EmwinBitProcessor(_EMWINBitProcessorStruct* record);
    ~EmwinBitProcessor() override;

    void OnThreadStart() override;
    uint32_t Run() override;
    // Pushes the wake-up marker on the input queue.
    void Wake() override;

    // Queues a copy of `length` soft bytes; the caller keeps its buffer. A
    // null pointer or a failed allocation queues nothing. `unused` is 0.
    void Send(const uint8_t* data, uint32_t length, uint32_t unused = 0);
    // The published status reads zero at once; the thread's working copy
    // is zeroed before the next block is processed, and nothing from before
    // the reset is published after it.
    void ClearStatus();
    // Safe to call twice; from the processor's own thread it only asks the
    // thread to end (the owner's Stop does the rest).
    void Stop();
    bool StopCommOutThread();

    // A consistent copy of the status as published after the last block.
    void CopyStatus(_EMWINBitProcessorStatus* out) const;

    // Frames the guard refused as not belonging to the stream, and frames
    // it held back until the next frame of their channel confirmed them;
    // published with the status.
    uint64_t RejectedFrames() const;
    uint64_t HeldFrames() const;

    // Clients of the TCP data server (0 without a server). Any thread.
    size_t GetConnectionCount();

    // Which source path the log lines carry (kSourcePath by default).
    static void SetSourcePath(const char* path);

private:
    // CDecodedBlockSink: the output of one block.
    bool Output(const uint8_t* data, uint32_t length) override;
    uint32_t SerialBytesWritten() override;

    void Publish();

    CommOutThread* m_pCommOut = nullptr; // the processor's thread only, until Stop
    uint8_t m_resetRequest = 0;          // guarded by m_lock
    _EMWINBitProcessorStruct* m_record;
    uint32_t m_format;
    CMessageQueue m_queue;
    _EMWINBitProcessorStatus m_status{}; // the thread's working copy
    std::unique_ptr<CBitProcessorChain> m_chain;
    CServerSocket* m_pServer = nullptr;
    CServerKeeper m_serverKeeper;
    // Guards the reset request and the record's status block.
    mutable plat::CriticalSection m_lock;
    uint64_t m_rejectedPublished = 0; // guarded by m_lock
    uint64_t m_heldPublished = 0;     // guarded by m_lock
    CommOutSettings m_serialSettings;
};
