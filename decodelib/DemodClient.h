#pragma once
// The decode library's client of a demodulator's Raw Symbol Output: keeps a
// connection to it for as long as it is started and hands every byte it
// receives, unchanged, to its own bit processor. The stream must be soft
// (one byte per symbol value, "RawTCPOutHardDecision" off) and the record's
// Format must name the demodulator that produces it.
//
// Reads: one recv per readable event, at most 4096 bytes, straight into the
// receive buffer and copied once into the bit processor's queue; more
// waiting bytes make the socket readable again.
//
// Threads: the owner (CKobrel) calls Start, Stop and the queries; the
// connection thread runs OnRead, so the bit processor's Send is called
// there. The record is the owner's and must outlive Stop.
#include "Include/EMWINBitProcessorStatus.h"
#include "decodelib/EventClientSocket.h"

#include <atomic>
#include <cstdint>

class EmwinBitProcessor;

class CDemodClient : public CEventClientSocket
{
public:
    static constexpr uint32_t kReceiveBufferSize = 4096;

    explicit CDemodClient(_EMWINBitProcessorStruct* record);
    // Stops the connection thread, and a bit processor that Stop did not.
    ~CDemodClient() override;

    // Creates the bit processor when there is none (a null record raises
    // std::runtime_error "Couldn't create processor - Invalid EMWINStruct";
    // without memory for it the client connects and discards what it
    // receives), then connects to "Demod Host IP" and "Demod TCP Port", with
    // the soft-symbol count restarted at 0.
    virtual void Start();
    // The connection thread ends (its connection is closed), then the bit
    // processor is stopped and deleted.
    void Stop() override;

    void OnRead(CSocketConnection* connection) override;

    // Bytes handed to the bit processor since the last Start. Any thread.
    uint32_t GetSoftSymbolCount() const { return m_softSymbols.load(); }
    // Null before Start and after Stop, or when it could not be made.
    EmwinBitProcessor* GetBitProcessor() const { return m_pProcessor; }

protected:
    // One read's bytes, on the connection thread: to the bit processor and
    // counted, or dropped without one.
    virtual void HandOn(const uint8_t* data, uint32_t length);

private:
    _EMWINBitProcessorStruct* m_record;
    uint8_t m_receiveBuffer[kReceiveBufferSize];
    EmwinBitProcessor* m_pProcessor = nullptr; // owned
    std::atomic<uint32_t> m_softSymbols{0};
};
