#pragma once
// One communications port "COMn", opened plainly or overlapped, with its
// configuration, properties, time-outs and state record, and the system's
// text for the last failure. No thread and no lock: one thread uses an
// object at a time.
//
// Results follow the Win32 calls they wrap: nonzero (1) for success, 0 for
// failure; every failing call leaves its text in ErrorText(). Calls on a
// port that is not open return 0 and touch nothing.
#include "platform/serial.h"

#include <cstdint>
#include <string>

class CSerialPort
{
public:
    static constexpr uint32_t kMaxPortNumber = 9999; // "COM" and four digits

    CSerialPort();
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Synchronous open; reads configuration, properties, time-outs and state
    // and changes no setting. 1 on success. A port opened whose settings
    // could not be read stays open until the next open or the destructor.
    // Numbers above kMaxPortNumber are refused.
    int32_t Open(uint32_t port);
    // Open that also sets 64 KiB queues, no write time-out and 8N1 framing
    // with the baud rate the port had.
    int32_t OpenOverlapped(uint32_t port);

    // 9600 bit/s, 8N1, no flow control, applied and read back.
    int32_t SetDefaultState();
    // Applies state, or the object's own state record when null; on success
    // the record is read back from the port.
    int32_t SetState(const plat::Dcb* state = nullptr);
    int32_t GetState();
    int32_t SetupQueues(uint32_t inputBytes, uint32_t outputBytes);

    // Bytes written (0 without an open port); the block is not retried.
    uint32_t Write(const void* data, uint32_t length);
    int32_t WriteOverlapped(const void* data, uint32_t length, uint32_t* written,
                            plat::Overlapped* overlapped);
    int32_t GetOverlappedResult(plat::Overlapped* overlapped, uint32_t* transferred);
    int32_t Purge(uint32_t flags);
    int32_t ClearError();
    // Keeps the text (and code) of the last platform error, then clears the
    // port's error state.
    void SaveLastError();

    // A write blocked on flow control ends when this object is signalled;
    // the owner's way to stop a thread that is inside Write.
    void SetCancelObject(plat::Waitable* cancel) { m_cancel = cancel; }

    // The state record the state operations read and write; the owner may
    // change fields and apply them with SetState().
    plat::Dcb& State() { return m_configuration.dcb; }
    const plat::CommConfig& Configuration() const { return m_configuration; }
    const plat::CommProp& Properties() const { return m_properties; }
    const plat::CommTimeouts& Timeouts() const { return m_timeouts; }
    const plat::ComStat& Status() const { return m_status; }
    uint32_t Errors() const { return m_errors; }
    bool IsOpen() const { return m_handle != nullptr; }
    const char* Name() const { return m_name; }
    // Empty until something failed.
    const std::string& ErrorText() const { return m_errorText; }
    // errno value of the last failure (0 when none).
    uint32_t ErrorCode() const { return m_errorCode; }

private:
    void CloseHandle();
    bool Fail(); // SaveLastError, then false
    bool ReadSettings();

    uint32_t m_errors = 0;
    plat::CommConfig m_configuration;
    plat::CommProp m_properties;
    plat::CommTimeouts m_timeouts;
    plat::ComStat m_status;
    plat::HComm m_handle = nullptr;
    char m_name[8] = "COM1";
    std::string m_errorText;
    uint32_t m_errorCode = 0;
    plat::Waitable* m_cancel = nullptr;
};
