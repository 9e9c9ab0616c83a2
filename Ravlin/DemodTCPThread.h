#pragma once
// The Raw Symbol Output: a thread of its own that sends every packet of
// symbol bytes a demodulator passes it, unchanged and with no header or
// framing, to every client of a TCP server (at most 20 clients from one
// address and 20 in all; client data is never read). The server exists
// while the control says enabled; the control is looked at after every
// packet or wake-up, so enabling, disabling and a retry of a server whose
// port was taken all happen as packets pass. A changed port reaches a
// running server only through a disable and an enable.
//
// A client receives whole packets from the first one broadcast after it was
// accepted; a client that cannot keep up loses whole packets (the server's
// send-buffer rules), and this thread never waits for one.
//
// Threads: the demodulator calls Create, Send and SetControl; Run is this
// object's thread; the server has its own. The control is guarded by its
// lock, packets pass through the queue.
#include "EmwinBitProcessor/MessageQueue.h"
#include "platform/sync.h"
#include "source/ServerKeeper.h"
#include "source/SocketBase.h"
#include "source/ThreadBase.h"

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// Copied whole; 258 bytes, packed.
struct _DemodTCPControlStruct
{
    uint8_t Enable; // non-zero: the server should exist
    char Host[255]; // bind address text, NUL-terminated; empty: every local address
    uint16_t Port;
};
#pragma pack(pop)
static_assert(sizeof(_DemodTCPControlStruct) == 258);
static_assert(offsetof(_DemodTCPControlStruct, Host) == 1);
static_assert(offsetof(_DemodTCPControlStruct, Port) == 256);

class CServerSocket;

class DemodTCPThread : public CThreadBase
{
public:
    static constexpr int32_t kMaxClientsPerPeer = 20;
    static constexpr uint32_t kMaxClients = 20;
    static constexpr const char* kSourcePath = "C:\\Projects\\EMWIN\\Ravlin\\DemodTCPThread";

    // Null control: std::runtime_error "Couldn't create processor - Invalid
    // Control structure", and no thread. Null when the object cannot be
    // allocated. Otherwise the control is copied in and the thread runs.
    static DemodTCPThread* Create(const _DemodTCPControlStruct* control);

    DemodTCPThread(); // disabled, port 0; the thread is created suspended
    ~DemodTCPThread() override;

    void OnThreadStart() override {}
    uint32_t Run() override;
    // Pushes the wake-up record.
    void Wake() override;

    // Takes effect after the next packet or wake-up. A null control is
    // ignored.
    void SetControl(const _DemodTCPControlStruct* control);
    // Queues a copy of `length` bytes; the caller keeps its buffer. A null
    // pointer or a failed allocation queues nothing. An empty packet sends
    // nothing.
    void Send(const uint8_t* data, uint32_t length);

    void CreateServerSocket();
    void DeleteServerSocket();

    // The server's client count (0 without a server). Any thread.
    size_t GetConnectionCount();

private:
    // Creates or deletes the server as the control says, and restarts one
    // whose port was taken.
    void Reconcile();

    _DemodTCPControlStruct m_control{};
    mutable plat::CriticalSection m_controlLock;
    CMessageQueue m_queue;
    CWinsockInit m_winsock;
    CServerSocket* m_pServer =
        nullptr; // the thread's, until the destructor; guarded by m_serverLock
    plat::CriticalSection m_serverLock;
    CServerKeeper m_serverKeeper{kSourcePath};
};
