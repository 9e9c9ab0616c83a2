#pragma once
// What both demodulator threads (FSK and OQPSK) share on their output side:
// the packets of symbol bytes on their way out, the bit processor and the
// Raw Symbol Output they own, the raw output's control as the configuration
// sets it, the status reset a caller asks for, and the last-resort handler
// of their thread bodies.
//
// Threads: a demodulator thread owns one CDemodOutputs and makes every call
// but those marked "any thread". The two owned objects run threads of their
// own; this object only starts, feeds and deletes them.
#include "EmwinBitProcessor/EmwinBitProcessor.h"
#include "Include/EMWINBitProcessorStatus.h"
#include "Include/EMWINDemodConfig.h"
#include "Ravlin/DemodTCPThread.h"
#include "platform/sync.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

// The packet size both outputs use: PacketSize, or 1024 when it is 0 or
// above 1048576 (1 MiB).
uint32_t EffectivePacketSize(uint32_t packetSize);

// A packet of symbol bytes and its fill count. The buffer only grows: a
// packet size made smaller while bytes wait leaves the buffer and the bytes
// as they were, and the packet counts as full (fill at least the size), so
// its owner hands all that waits over as one packet (CDemodulatorThread
// does so at once, when it sets the size); no byte is ever written past the
// buffer or lost.
class CSymbolPacket
{
public:
    CSymbolPacket() = default;
    virtual ~CSymbolPacket() = default;
    CSymbolPacket(const CSymbolPacket&) = delete;
    CSymbolPacket& operator=(const CSymbolPacket&) = delete;

    // Grows the buffer to size bytes when it is smaller. False when memory
    // runs short; the previous size then stays.
    bool SetSize(uint32_t size);
    uint32_t Size() const { return m_size; }

    // Appends one byte; true when the packet is full afterwards.
    bool Put(uint8_t byte)
    {
        if (m_fill < m_buffer.size())
            m_buffer[m_fill++] = byte;
        return IsFull();
    }
    bool IsFull() const { return m_fill >= m_size; }

    const uint8_t* Data() const { return m_buffer.data(); }
    uint32_t Fill() const { return m_fill; }
    void Clear() { m_fill = 0; }

private:
    std::vector<uint8_t> m_buffer;
    uint32_t m_size = 0;
    uint32_t m_fill = 0;
};

class CDemodOutputs
{
public:
    CDemodOutputs() = default;
    // Deletes both owned objects (DeleteAll).
    virtual ~CDemodOutputs();
    CDemodOutputs(const CDemodOutputs&) = delete;
    CDemodOutputs& operator=(const CDemodOutputs&) = delete;

    // Creates the bit processor on this object's record unless one exists.
    // The settings are copied into the record's settings half; a Format
    // other than the demodulator's own (format) starts nothing and logs
    // "EmwinBitProcessor failed to start, wrong format specified\n", a
    // failed creation "EmwinBitProcessor failed to start\n" (level 0).
    void StartBitProcessor(const _EMWINBitProcessorConfig& settings, uint32_t format);
    // Creates the raw output thread unless one exists, with the control of
    // the configuration (RawControl).
    void StartRawOutput(const _EMWINDemodServiceConfig& service);
    // Passes a changed RawTCPOutEnable (or, with force, the present one) to
    // the raw output with the present port, and wakes it so that its server
    // follows at once. A change of the port alone is not passed on.
    void UpdateRawOutputControl(const _EMWINDemodServiceConfig& previous,
                                const _EMWINDemodServiceConfig& service, bool force);
    // The bit processor first (its own thread, then its serial output and
    // data server), then the raw output thread.
    void DeleteAll();

    // The packet's bytes to the bit processor, then the packet is empty.
    // Without a bit processor the bytes are dropped. True when the bit
    // processor took bytes.
    bool SendSymbols(CSymbolPacket& packet);
    // The same to the raw output.
    void SendRaw(CSymbolPacket& packet);

    // The status block the bit processor last published (zero without one).
    void CopyBitProcessorStatus(_EMWINBitProcessorStatus& out) const;
    // Any thread: the bit processor zeroes its status at once, and the
    // demodulator thread is asked to reset its own status.
    void RequestStatusReset();
    // True once per request.
    bool TakeStatusReset() { return m_resetRequested.exchange(false); }

    // Any thread: whether the two exist.
    bool HasBitProcessor() const;
    bool HasRawOutput() const;
    // Any thread: clients of the bit processor's TCP data server and of the
    // raw output's server (0 without the object).
    size_t DataClientCount() const;
    size_t RawClientCount() const;

    // {enable 1 when RawTCPOutEnable is set, else 0; every local address;
    // RawTCPOutPortNumber as 16 bits}.
    static _DemodTCPControlStruct RawControl(const _EMWINDemodServiceConfig& service);

private:
    _EMWINBitProcessorStruct m_record{};
    // Written by the demodulator thread under m_lock, read by it without;
    // other threads read them under m_lock.
    EmwinBitProcessor* m_pBitProcessor = nullptr;
    DemodTCPThread* m_pRawOutput = nullptr;
    mutable plat::CriticalSection m_lock;
    std::atomic<bool> m_resetRequested{false};
};

// Runs a demodulator thread's body. An exception that escapes it is logged
// at level 0 as "<sourcePath> : Exception occurred\n" (with its text on a
// second line when it has one) and the result is false; nothing escapes.
template <typename Body> bool RunCatchingAll(const char* sourcePath, Body&& body) noexcept;

void LogUnexpectedException(const char* sourcePath, const char* what) noexcept;

template <typename Body> bool RunCatchingAll(const char* sourcePath, Body&& body) noexcept
{
    try
    {
        body();
        return true;
    }
    catch (const std::exception& e)
    {
        LogUnexpectedException(sourcePath, e.what());
    }
    catch (...)
    {
        LogUnexpectedException(sourcePath, nullptr);
    }
    return false;
}
