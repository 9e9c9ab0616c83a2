/*
 * Drives one serial port through the platform's comm calls and keeps the last settings, status and
 * error in members. Open names and opens the port and then fills the settings records. The state
 * setters apply a DCB and read it back through GetState, so the record in m_configuration shows
 * what the port accepted. Failures mostly leave through Fail, whose false becomes the 0 of the
 * int32_t methods.
 */
#include "source/SerialPort.h"

#include "platform/error_text.h"

#include <cerrno>
#include <cstdio>

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort() { CloseHandle(); }

void CSerialPort::CloseHandle()
{
    if (m_handle)
        plat::CloseComm(m_handle);
    m_handle = nullptr;
}

bool CSerialPort::Fail()
{
    SaveLastError();
    return false;
}

void CSerialPort::SaveLastError()
{
    // The code is fetched first because the calls below may replace the platform's last error.
    m_errorCode = plat::GetLastError();
    m_errorText = plat::FormatSystemError(m_errorCode);
    if (m_handle)
        plat::ClearCommError(m_handle, &m_errors, &m_status);
}

// The chain stops at the first failing call, so the records after it keep their older contents.
// GetCommState comes last and has the final word on the dcb inside m_configuration.
bool CSerialPort::ReadSettings()
{
    uint32_t configurationSize = sizeof(m_configuration);
    return plat::GetCommConfig(m_handle, &m_configuration, &configurationSize) &&
           plat::GetCommProperties(m_handle, &m_properties) &&
           plat::GetCommTimeouts(m_handle, &m_timeouts) &&
           plat::GetCommState(m_handle, &m_configuration.dcb);
}

int32_t CSerialPort::Open(uint32_t port)
{
    // Closing comes before the range check, so a refused number also leaves the object without an
    // open port.
    CloseHandle();
    // The name holds "COM" and four digits; a longer number would not fit
    // and would name some other port.
    if (port > kMaxPortNumber)
    {
        m_errorCode = EINVAL;
        m_errorText = "Port number " + std::to_string(port) + " is out of range (0 to " +
                      std::to_string(kMaxPortNumber) + ")";
        return 0;
    }
    std::snprintf(m_name, sizeof m_name, "COM%u", port);
    m_handle = plat::OpenComm(m_name, false);
    if (!m_handle)
        return Fail();
    return ReadSettings() ? 1 : Fail();
}

int32_t CSerialPort::OpenOverlapped(uint32_t port)
{
    // Zero with a handle still present means the port opened but its settings could not be read.
    // That case goes on, since the settings are read again below. A refused queue size is recorded
    // but does not end the open either.
    if (Open(port) == 0 && !m_handle)
        return 0;
    // Open read the settings already when it succeeded; redo the reads after
    // the queues are set so that the properties show them.
    if (!plat::SetupComm(m_handle, 65536, 65536))
        SaveLastError();
    if (!ReadSettings())
        return Fail();
    // In the Win32 field order this ends a read after a 1 ms gap between bytes; the zeros turn the
    // total time-outs off.
    m_timeouts = {1, 0, 0, 0, 0};
    if (!plat::SetCommTimeouts(m_handle, &m_timeouts))
        return Fail();
    plat::Dcb& s = m_configuration.dcb;
    s.ByteSize = 8;
    s.Parity = plat::kNoParity;
    s.StopBits = plat::kOneStopBit;
    s.fBinary = 1;
    s.fParity = 1;
    s.fOutxCtsFlow = 0;
    s.fDtrControl = plat::kDtrControlEnable;
    s.fTXContinueOnXoff = 1;
    s.fRtsControl = plat::kRtsControlHandshake;
    s.fAbortOnError = 0;
    if (!plat::SetCommState(m_handle, &s))
        return Fail();
    return GetState() ? 1 : 0;
}

int32_t CSerialPort::SetDefaultState()
{
    if (!m_handle)
        return 0;
    // The fields are changed in the object's own record before they are applied. If the port
    // refuses them, the record keeps the refused values, and a later SetState() without an
    // argument would send them again.
    plat::Dcb& s = m_configuration.dcb;
    s.BaudRate = 9600;
    s.ByteSize = 8;
    s.Parity = plat::kNoParity;
    s.StopBits = plat::kOneStopBit;
    s.fBinary = 1;
    s.fParity = 0;
    s.fOutxCtsFlow = 0;
    s.fDtrControl = plat::kDtrControlDisable;
    s.fTXContinueOnXoff = 1;
    s.fRtsControl = plat::kRtsControlHandshake;
    s.fAbortOnError = 1;
    if (!plat::SetCommState(m_handle, &s))
        return Fail();
    return GetState();
}

int32_t CSerialPort::SetState(const plat::Dcb* state)
{
    if (!m_handle)
        return 0;
    if (!plat::SetCommState(m_handle, state ? state : &m_configuration.dcb))
        return Fail();
    return GetState();
}

int32_t CSerialPort::GetState()
{
    if (!m_handle)
        return 0;
    return plat::GetCommState(m_handle, &m_configuration.dcb) ? 1 : Fail();
}

int32_t CSerialPort::SetupQueues(uint32_t inputBytes, uint32_t outputBytes)
{
    if (!m_handle)
        return 0;
    return plat::SetupComm(m_handle, inputBytes, outputBytes) ? 1 : Fail();
}

uint32_t CSerialPort::Write(const void* data, uint32_t length)
{
    if (!m_handle)
        return 0;
    uint32_t written = 0;
    // An error still returns the bytes counted so far, so the caller must compare the result with
    // length: 40 for a length of 100 leaves 60 unwritten.
    if (!plat::WriteFile(m_handle, data, length, &written, nullptr, m_cancel))
        SaveLastError();
    return written;
}

int32_t CSerialPort::WriteOverlapped(const void* data, uint32_t length, uint32_t* written,
                                     plat::Overlapped* overlapped)
{
    if (!m_handle)
        return 0;
    // As with Win32 overlapped calls, data and overlapped must stay in place until the operation
    // has completed.
    return plat::WriteFile(m_handle, data, length, written, overlapped, m_cancel) ? 1 : Fail();
}

int32_t CSerialPort::GetOverlappedResult(plat::Overlapped* overlapped, uint32_t* transferred)
{
    if (!m_handle)
        return 0;
    // The false means do not wait, so an operation that is still running also gives 0 and replaces
    // the saved error.
    return plat::GetOverlappedResult(m_handle, overlapped, transferred, false) ? 1 : Fail();
}

int32_t CSerialPort::Purge(uint32_t flags)
{
    if (!m_handle)
        return 0;
    return plat::PurgeComm(m_handle, flags) ? 1 : Fail();
}

int32_t CSerialPort::ClearError()
{
    if (!m_handle)
        return 0;
    return plat::ClearCommError(m_handle, &m_errors, &m_status) ? 1 : Fail();
}
