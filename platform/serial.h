#pragma once
// Stand-in for the Win32 communications functions on a serial port
// (CreateFile on "COMn", Get/SetCommState, Get/SetCommTimeouts,
// GetCommConfig, GetCommProperties, SetupComm, WriteFile, GetOverlappedResult,
// PurgeComm, ClearCommError, CloseHandle), over a termios device.
//
// Where the device is: "COMn" opens the path in the environment variable
// EMWIN_COMn when it is set (EMWIN_COM3=/dev/ttyUSB0, or a pseudo-terminal in
// the tests), otherwise /dev/ttyS(n-1); COM0 has no default device. The path
// must be a terminal. A port is opened exclusively: a second open of the same
// device, from this process or another, fails with EBUSY (as Windows refuses
// a second CreateFile on a COM port).
//
// Device-control record: baud rate, byte size, parity, stop bits and CTS
// output flow are read from and written to the device; SetCommState also
// puts it in raw mode (no echo, no line editing, no character translation,
// no software flow control). termios ties RTS and CTS flow together, so CTS
// output flow off means no hardware flow control at all and RTS is held
// asserted (unless RTS control is "disable"). DTR follows its control value
// ("handshake" holds it asserted). fBinary, fTXContinueOnXoff and
// fAbortOnError have no Linux meaning: the handle keeps what was last set,
// and GetCommState returns that. Devices without modem lines
// (pseudo-terminals) ignore DTR and RTS.
//
// Writes: WriteFile loops until every byte is written, the write total
// time-out expires (the write then succeeds with fewer bytes, as on Windows)
// or an error occurs. Overlapped writes complete at once, so nothing is ever
// pending. A write blocked on flow control can be abandoned through a cancel
// object, which stands in for cancelling a thread's I/O from another thread.
//
// Errors: as everywhere in this layer, a failing call returns false (or a
// null handle) and leaves an errno value for GetLastError. Baud rates other
// than the standard termios ones fail with EINVAL.
#include "platform/wait.h"

#include <cstdint>
#include <string>

namespace plat
{

struct SerialPort;
using HComm = SerialPort*; // null stands for INVALID_HANDLE_VALUE

// Parity (DCB.Parity).
constexpr uint8_t kNoParity = 0;    // NOPARITY
constexpr uint8_t kOddParity = 1;   // ODDPARITY
constexpr uint8_t kEvenParity = 2;  // EVENPARITY
constexpr uint8_t kMarkParity = 3;  // MARKPARITY
constexpr uint8_t kSpaceParity = 4; // SPACEPARITY

// Stop bits (DCB.StopBits).
constexpr uint8_t kOneStopBit = 0;    // ONESTOPBIT
constexpr uint8_t kOne5StopBits = 1;  // ONE5STOPBITS (5 data bits only)
constexpr uint8_t kTwoStopBits = 2;   // TWOSTOPBITS (not with 5 data bits)

// DTR and RTS control (DCB.fDtrControl, DCB.fRtsControl).
constexpr uint8_t kDtrControlDisable = 0;   // DTR_CONTROL_DISABLE
constexpr uint8_t kDtrControlEnable = 1;    // DTR_CONTROL_ENABLE
constexpr uint8_t kDtrControlHandshake = 2; // DTR_CONTROL_HANDSHAKE
constexpr uint8_t kRtsControlDisable = 0;   // RTS_CONTROL_DISABLE
constexpr uint8_t kRtsControlEnable = 1;    // RTS_CONTROL_ENABLE
constexpr uint8_t kRtsControlHandshake = 2; // RTS_CONTROL_HANDSHAKE
constexpr uint8_t kRtsControlToggle = 3;    // RTS_CONTROL_TOGGLE (held asserted here)

// PurgeComm flags.
constexpr uint32_t kPurgeTxAbort = 0x0001; // PURGE_TXABORT
constexpr uint32_t kPurgeRxAbort = 0x0002; // PURGE_RXABORT
constexpr uint32_t kPurgeTxClear = 0x0004; // PURGE_TXCLEAR
constexpr uint32_t kPurgeRxClear = 0x0008; // PURGE_RXCLEAR

// COMMPROP values.
constexpr uint32_t kProviderRs232 = 0x00000001; // PST_RS232
constexpr uint32_t kBaudUser = 0x10000000;      // BAUD_USER

// The device-control record (DCB), limited to the fields this system sets.
struct Dcb
{
    uint32_t DCBlength = sizeof(Dcb);
    uint32_t BaudRate = 0; // bit/s
    uint8_t fBinary = 1;
    uint8_t fParity = 0; // check parity on input
    uint8_t fOutxCtsFlow = 0;
    uint8_t fDtrControl = kDtrControlEnable;
    uint8_t fTXContinueOnXoff = 0;
    uint8_t fRtsControl = kRtsControlEnable;
    uint8_t fAbortOnError = 0;
    uint8_t ByteSize = 8; // 5..8
    uint8_t Parity = kNoParity;
    uint8_t StopBits = kOneStopBit;
};

// COMMTIMEOUTS, in ms. Only the write total time-out is acted upon here;
// the read values are kept for GetCommTimeouts.
struct CommTimeouts
{
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0; // per byte
    uint32_t WriteTotalTimeoutConstant = 0;   // both 0: no time-out
};

// COMMPROP, as far as it means something here.
struct CommProp
{
    uint16_t wPacketLength = 0;
    uint16_t wPacketVersion = 0;
    uint32_t dwMaxTxQueue = 0; // 0: no limit of the provider
    uint32_t dwMaxRxQueue = 0;
    uint32_t dwMaxBaud = 0;
    uint32_t dwProvSubType = 0;
    uint32_t dwCurrentTxQueue = 0; // as given to SetupComm
    uint32_t dwCurrentRxQueue = 0;
};

// COMMCONFIG.
struct CommConfig
{
    uint32_t dwSize = sizeof(CommConfig);
    uint16_t wVersion = 0;
    Dcb dcb;
    uint32_t dwProviderSubType = 0;
};

// COMSTAT: bytes waiting in the device's queues.
struct ComStat
{
    uint32_t cbInQue = 0;
    uint32_t cbOutQue = 0;
};

// OVERLAPPED: an overlapped write completes before WriteFile returns; the
// record then holds its result and its event (if any) is set.
struct Overlapped
{
    uint32_t Internal = 0;     // 0, or the errno of the failed write
    uint32_t InternalHigh = 0; // bytes transferred
    Event* hEvent = nullptr;
};

// The device a port name stands for ("COM3" -> $EMWIN_COM3 or /dev/ttyS2);
// empty for a name that is not "COM" followed by a decimal number, or COM0
// without a variable.
std::string CommDevicePath(const char* name);

// CreateFile(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, ...).
// Changes no setting of the device. Null on failure (ENOENT for an unknown
// name or a missing device, EBUSY when the port is open already, ENOTTY when
// the path is no terminal).
HComm OpenComm(const char* name, bool overlapped);
// CloseHandle.
bool CloseComm(HComm h);

bool GetCommState(HComm h, Dcb* dcb);
// EINVAL, with the device unchanged, for a value out of range or one the
// device did not take.
bool SetCommState(HComm h, const Dcb* dcb);
bool GetCommTimeouts(HComm h, CommTimeouts* timeouts);
bool SetCommTimeouts(HComm h, const CommTimeouts* timeouts);
// EINVAL (ERROR_INSUFFICIENT_BUFFER on Windows) when *size is too small;
// *size then holds the size needed.
bool GetCommConfig(HComm h, CommConfig* config, uint32_t* size);
bool GetCommProperties(HComm h, CommProp* properties);
// Linux terminals have fixed queues; the sizes are only remembered.
bool SetupComm(HComm h, uint32_t inputBytes, uint32_t outputBytes);

// WriteFile. With overlapped null the call returns when the bytes are
// written (or the write time-out expired); *written counts them. With an
// overlapped record the same happens and the record holds the outcome.
// A signalled cancel object ends a blocked write with ECANCELED.
bool WriteFile(HComm h, const void* data, uint32_t bytes, uint32_t* written,
               Overlapped* overlapped, Waitable* cancel = nullptr);
// GetOverlappedResult: the outcome an overlapped write stored.
bool GetOverlappedResult(HComm h, const Overlapped* overlapped, uint32_t* transferred,
                         bool wait);
// PurgeComm: the clear flags discard the device's queues; the abort flags
// have nothing to abandon, since no operation is ever pending.
bool PurgeComm(HComm h, uint32_t flags);
// ClearCommError: Linux reports no line errors here, so *errors is 0;
// the status holds the queue fill.
bool ClearCommError(HComm h, uint32_t* errors, ComStat* status);

// Whether a write's error code means the device is gone (an adapter
// unplugged, the other end of a line closed) rather than merely slow, so the
// port must be opened afresh.
bool IsDeviceGoneError(uint32_t error);

} // namespace plat
