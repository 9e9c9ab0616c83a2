#pragma once
// The interface of the decode library libkobrel.so, for a program that wants
// decoded EMWIN data without running a demodulator: the library connects to
// the Raw Symbol Output of a running demodulator service (soft form), feeds
// the symbols to its own bit processor and puts the decoded stream on the
// serial port and the TCP data server that the record's settings name.
//
// Use:
//   1. fill the Settings half of a _EMWINBitProcessorStruct that outlives
//      the object ("Demod Host IP" and "Demod TCP Port" name the raw-symbol
//      server; Format 0 FSK or 1 OQPSK must match its demodulator);
//   2. CreateDecodeLib(record);
//   3. Start;
//   4. isDemodConnected, getNumReceivedSoftSyms and the record's Status
//      half as often as wanted (the status is written by the bit processor
//      while it runs; a plain copy may mix two blocks' values);
//   5. Stop (optional; a later Start begins afresh, the count from 0);
//   6. DestroyDecodeLib(object).
// A host that cannot be reached is not reported: the object stays not
// connected and keeps trying, a second between attempts. "0.0.0.0" (the
// registry default) never connects.
//
// Threads: the object takes no lock. Start, Stop and DestroyDecodeLib of
// one object must not run at the same time as each other or as the
// queries; the queries may be called from any thread while it runs.
//
// The four operations are virtual so that a program that loads the library
// at run time (dlopen, dlsym of CreateDecodeLib and DestroyDecodeLib) calls
// them through the object without linking to the library.
#include "Include/EMWINBitProcessorStatus.h"
#include "Include/emwin_export.h"

#include <cstdint>

class CDemodClient;

// No virtual destructor: the slots are the four operations. Objects are
// destroyed by DestroyDecodeLib or by their own type, and nothing derives
// from this class.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class EMWIN_EXPORT CKobrel
{
public:
    // As CreateDecodeLib without the allocation: no client yet; the record
    // is not looked at.
    explicit CKobrel(_EMWINBitProcessorStruct* record);
    // Stops.
    ~CKobrel();
    CKobrel(const CKobrel&) = delete;
    CKobrel& operator=(const CKobrel&) = delete;

    // Without a client: makes one and starts it (its bit processor, then its
    // connection thread). A null record raises std::runtime_error
    // "Couldn't create processor - Invalid EMWINStruct"; the client then
    // stays, without bit processor or thread, and further Starts do nothing
    // until Stop. With a client, nothing.
    virtual void Start();
    // The client's connection thread, then its bit processor; then the
    // client is deleted. A thread still running 8000 ms after its stop is
    // logged and waited for: nothing is freed under a live thread.
    virtual void Stop();
    // Whether the raw-symbol connection is up; false without a client.
    virtual bool isDemodConnected();
    // Soft-symbol bytes handed to the bit processor since Start; 0 without
    // a client.
    virtual uint32_t getNumReceivedSoftSyms();

private:
    CDemodClient* m_pClient = nullptr;     // owned; none before Start and after Stop
    _EMWINBitProcessorStruct* m_pSettings; // the caller's
};
#pragma GCC diagnostic pop

extern "C"
{
    // A new object on the record, or null when memory is exhausted.
    EMWIN_EXPORT CKobrel* CreateDecodeLib(_EMWINBitProcessorStruct* record);
    // Stops and frees the object; null does nothing.
    EMWIN_EXPORT void DestroyDecodeLib(CKobrel* object);
}
