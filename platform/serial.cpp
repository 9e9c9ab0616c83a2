/*
 * Drives a serial port through termios behind Win32-style calls, with each open port held as a
 * heap object that carries the descriptor and the settings the device cannot store. OpenComm
 * resolves the name, takes the device exclusively and hands out that object; the other calls on a
 * port check the handle first, and CloseComm closes the descriptor and frees the object. Device
 * settings are read back from termios where it has them and from the object otherwise. WriteFile
 * combines the stored time-outs with a non-blocking write and poll loop and leaves its outcome in
 * the overlapped record, which GetOverlappedResult later reads. Failures come back as false or
 * null with the reason in errno.
 */
#include "platform/serial.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace plat
{

// Created by OpenComm and deleted by CloseComm, so a handle must not be used after it has been
// closed. There is no lock here: threads sharing a handle must order their own changes to it.
struct SerialPort
{
    int fd = -1;
    CommTimeouts timeouts;
    // Sizes given to SetupComm, reported by GetCommProperties; no buffer is allocated from them.
    uint32_t inputQueue = 0;
    uint32_t outputQueue = 0;
    // What the device cannot hold: kept as last set.
    uint8_t fBinary = 1;
    uint8_t fTXContinueOnXoff = 0;
    uint8_t fAbortOnError = 0;
    uint8_t fDtrControl = kDtrControlEnable;
    uint8_t fRtsControl = kRtsControlEnable;
};

namespace
{

struct BaudRow
{
    uint32_t rate;
    speed_t code;
};

// Searched in both directions, by SpeedCode and SpeedRate, so a rate added here can at once be
// both set and reported.
constexpr BaudRow kBauds[] = {
    {50, B50},         {75, B75},           {110, B110},         {134, B134},
    {150, B150},       {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},     {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Only exact matches count, with no rounding to a near rate; on a miss *code is left alone.
bool SpeedCode(uint32_t rate, speed_t* code)
{
    for (const auto& b : kBauds)
        if (b.rate == rate)
        {
            *code = b.code;
            return true;
        }
    return false;
}

// Yields 0 for a speed outside the table. SetCommState refuses 0, so a record read in that state
// needs a BaudRate filled in before it can be applied.
uint32_t SpeedRate(speed_t code)
{
    for (const auto& b : kBauds)
        if (b.code == code)
            return b.rate;
    return 0;
}

// Returns false so that a caller can set errno and leave in one statement.
bool Fail(int err)
{
    errno = err;
    return false;
}

bool Usable(HComm h) { return h && h->fd >= 0 ? true : Fail(EBADF); }

// Modem-line changes; a device without modem lines (a pseudo-terminal)
// refuses them, which is no failure of the call.
bool SetLine(int fd, int line, bool on)
{
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0)
        return true;
    return errno == ENOTTY || errno == EINVAL;
}

// The prefix must be upper-case "COM". *number may be written even when the result is false, so
// use it only after success.
bool ParsePortNumber(const char* name, unsigned long* number)
{
    if (!name || std::strncmp(name, "COM", 3) != 0)
        return false;
    const char* digits = name + 3;
    // strtoul would accept leading blanks or a sign, so "COM-1" has to be turned away here.
    if (*digits < '0' || *digits > '9')
        return false;
    char* end = nullptr;
    // strtoul reports overflow only through errno, which it does not clear on success; a stale
    // value would otherwise reject a good name.
    errno = 0;
    *number = std::strtoul(digits, &end, 10);
    return errno == 0 && *end == '\0' && *number <= 0xFFFFFFFFul;
}

} // namespace

// The number is reformatted after parsing, so "COM03" looks up EMWIN_COM3 and falls back to
// /dev/ttyS2. A variable set to an empty string counts as unset.
std::string CommDevicePath(const char* name)
{
    unsigned long n = 0;
    if (!ParsePortNumber(name, &n))
        return {};
    const std::string variable = "EMWIN_COM" + std::to_string(n);
    if (const char* path = std::getenv(variable.c_str()); path && *path)
        return path;
    if (n == 0)
        return {};
    return "/dev/ttyS" + std::to_string(n - 1);
}

HComm OpenComm(const char* name, bool /*overlapped*/)
{
    const std::string path = CommDevicePath(name);
    if (path.empty())
    {
        errno = ENOENT;
        return nullptr;
    }
    // Non-blocking so that the open never waits for carrier; writes poll.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // The error is passed in by value and stored after close, because close may itself overwrite
    // errno.
    auto fail = [fd](int err) -> HComm
    {
        ::close(fd);
        errno = err;
        return nullptr;
    };
    if (!isatty(fd))
        return fail(ENOTTY);
    // flock also holds against this process's own second open and against
    // root, which TIOCEXCL alone would let through.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    // flock binds only programs that also ask for the lock; TIOCEXCL makes ordinary opens by
    // others fail as well. Its result is ignored since the lock is already held.
    ioctl(fd, TIOCEXCL);
    // A throwing new would skip the cleanup and leak the descriptor, lock included.
    auto* h = new (std::nothrow) SerialPort;
    if (!h)
        return fail(ENOMEM);
    h->fd = fd;
    // The line states seed the control values so that GetCommState reflects the port as found. If
    // the query fails, the enabled defaults stay.
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) == 0)
    {
        h->fDtrControl = (lines & TIOCM_DTR) ? kDtrControlEnable : kDtrControlDisable;
        h->fRtsControl = (lines & TIOCM_RTS) ? kRtsControlEnable : kRtsControlDisable;
    }
    termios t{};
    // Hardware flow control outranks the momentary RTS level read above, since RTS is then moved
    // by the driver.
    if (tcgetattr(fd, &t) == 0 && (t.c_cflag & CRTSCTS))
        h->fRtsControl = kRtsControlHandshake;
    return h;
}

bool CloseComm(HComm h)
{
    if (!Usable(h))
        return false;
    const int rc = ::close(h->fd);
    delete h;
    // On Linux the descriptor is gone even when close is interrupted, so EINTR counts as closed;
    // retrying could close an unrelated descriptor that reused the number.
    return rc == 0 || errno == EINTR;
}

bool GetCommState(HComm h, Dcb* dcb)
{
    if (!Usable(h))
        return false;
    if (!dcb)
        return Fail(EINVAL);
    termios t{};
    if (tcgetattr(h->fd, &t) != 0)
        return false;
    dcb->DCBlength = sizeof(Dcb);
    // Only the output speed is read; SetCommState sets both directions to the same rate.
    dcb->BaudRate = SpeedRate(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE)
    {
    case CS5:
        dcb->ByteSize = 5;
        break;
    case CS6:
        dcb->ByteSize = 6;
        break;
    case CS7:
        dcb->ByteSize = 7;
        break;
    default:
        dcb->ByteSize = 8;
        break;
    }
    // CMSPAR turns parity into a fixed bit, and PARODD then selects its level: set is mark, clear
    // is space. Without CMSPAR the same flag selects odd or even.
    if (!(t.c_cflag & PARENB))
        dcb->Parity = kNoParity;
    else if (t.c_cflag & CMSPAR)
        dcb->Parity = (t.c_cflag & PARODD) ? kMarkParity : kSpaceParity;
    else
        dcb->Parity = (t.c_cflag & PARODD) ? kOddParity : kEvenParity;
    // termios has one flag for longer stop bits, so the byte size decides its meaning: 1.5 with 5
    // data bits, 2 otherwise.
    if (t.c_cflag & CSTOPB)
        dcb->StopBits = dcb->ByteSize == 5 ? kOne5StopBits : kTwoStopBits;
    else
        dcb->StopBits = kOneStopBit;
    dcb->fParity = (t.c_iflag & INPCK) ? 1 : 0;
    dcb->fOutxCtsFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
    dcb->fBinary = h->fBinary;
    dcb->fTXContinueOnXoff = h->fTXContinueOnXoff;
    dcb->fAbortOnError = h->fAbortOnError;
    dcb->fDtrControl = h->fDtrControl;
    dcb->fRtsControl = h->fRtsControl;
    return true;
}

bool SetCommState(HComm h, const Dcb* dcb)
{
    if (!Usable(h))
        return false;
    if (!dcb)
        return Fail(EINVAL);
    speed_t speed = 0;
    // Everything is checked before the device is touched. The ByteSize range also guards the
    // kSizes index below, where 5 gives index 0 and 8 gives index 3.
    if (!SpeedCode(dcb->BaudRate, &speed) || dcb->ByteSize < 5 || dcb->ByteSize > 8 ||
        dcb->Parity > kSpaceParity || dcb->StopBits > kTwoStopBits ||
        (dcb->StopBits == kOne5StopBits && dcb->ByteSize != 5) ||
        (dcb->StopBits == kTwoStopBits && dcb->ByteSize == 5) ||
        dcb->fDtrControl > kDtrControlHandshake || dcb->fRtsControl > kRtsControlToggle)
        return Fail(EINVAL);

    // Kept both as the base for the new settings and for restoring the device if it takes only
    // some of them.
    termios before{};
    if (tcgetattr(h->fd, &before) != 0)
        return false;
    termios t = before;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                        ICRNL | IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    if (dcb->fParity)
        t.c_iflag |= INPCK;
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CREAD enables the receiver; CLOCAL makes the driver ignore carrier, so a missing or dropped
    // carrier neither blocks nor hangs up the line.
    t.c_cflag |= CREAD | CLOCAL;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[dcb->ByteSize - 5];
    switch (dcb->Parity)
    {
    case kOddParity:
        t.c_cflag |= PARENB | PARODD;
        break;
    case kEvenParity:
        t.c_cflag |= PARENB;
        break;
    case kMarkParity:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case kSpaceParity:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    if (dcb->StopBits != kOneStopBit)
        t.c_cflag |= CSTOPB;
    if (dcb->fOutxCtsFlow)
        t.c_cflag |= CRTSCTS;
    // With both at zero a read returns at once with whatever is queued, possibly nothing.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0)
        return false;
    if (tcsetattr(h->fd, TCSANOW, &t) != 0)
        return false;
    // tcsetattr succeeds when any part was taken; a device that dropped part
    // of the framing (a pseudo-terminal keeps 8 bits, no parity) must not
    // report the whole as applied.
    termios now{};
    // Only these bits are compared, so a difference in unrelated control flags does not reject the
    // settings.
    constexpr tcflag_t kFraming = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    if (tcgetattr(h->fd, &now) != 0 || (now.c_cflag & kFraming) != (t.c_cflag & kFraming) ||
        cfgetospeed(&now) != speed)
    {
        // Restores first and sets errno afterwards, since this call can change it.
        tcsetattr(h->fd, TCSANOW, &before);
        return Fail(EINVAL);
    }

    if (!SetLine(h->fd, TIOCM_DTR, dcb->fDtrControl != kDtrControlDisable))
        return false;
    // With CRTSCTS on, the driver moves RTS itself, so it is set by hand only when that flow
    // control is off.
    if (!dcb->fOutxCtsFlow && !SetLine(h->fd, TIOCM_RTS, dcb->fRtsControl != kRtsControlDisable))
        return false;
    // Remembered only once the device and its lines have accepted the rest, so GetCommState does
    // not report values from a refused call.
    h->fBinary = dcb->fBinary;
    h->fTXContinueOnXoff = dcb->fTXContinueOnXoff;
    h->fAbortOnError = dcb->fAbortOnError;
    h->fDtrControl = dcb->fDtrControl;
    h->fRtsControl = dcb->fRtsControl;
    return true;
}

bool GetCommTimeouts(HComm h, CommTimeouts* timeouts)
{
    if (!Usable(h))
        return false;
    if (!timeouts)
        return Fail(EINVAL);
    *timeouts = h->timeouts;
    return true;
}

bool SetCommTimeouts(HComm h, const CommTimeouts* timeouts)
{
    if (!Usable(h))
        return false;
    if (!timeouts)
        return Fail(EINVAL);
    h->timeouts = *timeouts;
    return true;
}

bool GetCommConfig(HComm h, CommConfig* config, uint32_t* size)
{
    if (!Usable(h))
        return false;
    if (!config || !size)
        return Fail(EINVAL);
    if (*size < sizeof(CommConfig))
    {
        *size = sizeof(CommConfig);
        return Fail(EINVAL);
    }
    // Filled locally so that a failure in GetCommState leaves the caller's record unchanged.
    CommConfig c;
    if (!GetCommState(h, &c.dcb))
        return false;
    c.wVersion = 1;
    c.dwProviderSubType = kProviderRs232;
    *config = c;
    *size = sizeof(CommConfig);
    return true;
}

bool GetCommProperties(HComm h, CommProp* properties)
{
    if (!Usable(h))
        return false;
    if (!properties)
        return Fail(EINVAL);
    CommProp p;
    p.wPacketLength = sizeof(CommProp);
    p.wPacketVersion = 2;
    p.dwMaxBaud = kBaudUser;
    p.dwProvSubType = kProviderRs232;
    p.dwCurrentTxQueue = h->outputQueue;
    p.dwCurrentRxQueue = h->inputQueue;
    *properties = p;
    return true;
}

bool SetupComm(HComm h, uint32_t inputBytes, uint32_t outputBytes)
{
    if (!Usable(h))
        return false;
    h->inputQueue = inputBytes;
    h->outputQueue = outputBytes;
    return true;
}

// Tries to write first and waits only when the device takes nothing more. The cancel object is
// therefore looked at only once the write would block. Zero bytes succeed at once, even with null
// data.
bool WriteFile(HComm h, const void* data, uint32_t bytes, uint32_t* written,
               Overlapped* overlapped, Waitable* cancel)
{
    uint32_t done = 0;
    int err = 0;
    // Recorded rather than returned, so that the count, the overlapped record and its event are
    // still updated for a bad call.
    if (!h || h->fd < 0)
        err = EBADF;
    else if (!data && bytes > 0)
        err = EINVAL;

    using Clock = std::chrono::steady_clock;
    // Widened to 64 bits before multiplying, as the 32-bit product could wrap. With a multiplier
    // of 2, a constant of 50 and 100 bytes the limit is 250 ms; a result of 0 means no limit.
    const uint64_t limitMs = h && !err ? uint64_t{h->timeouts.WriteTotalTimeoutMultiplier} * bytes +
                                             h->timeouts.WriteTotalTimeoutConstant
                                       : 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    const auto* p = static_cast<const uint8_t*>(data);
    while (!err && done < bytes)
    {
        const ssize_t n = ::write(h->fd, p + done, bytes - done);
        if (n > 0)
        {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN means the output queue is full, which is the one write error worth waiting out.
        if (n < 0 && errno != EAGAIN)
        {
            err = errno;
            break;
        }
        // A negative time-out makes poll wait indefinitely.
        int waitMs = -1;
        if (limitMs > 0)
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                break; // a time-out ends the write successfully, short
            // poll takes an int, so long waits are capped; when a capped wait ends early, the loop
            // tries the write again and recomputes what is left.
            waitMs = static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
        }
        // poll skips negative descriptors, and without a cancel object only the first entry is
        // passed.
        pollfd fds[2] = {{h->fd, POLLOUT, 0}, {cancel ? cancel->PollFd() : -1, POLLIN, 0}};
        const int rc = ::poll(fds, cancel ? 2 : 1, waitMs);
        if (rc < 0 && errno != EINTR)
        {
            err = errno;
            break;
        }
        // Checked before the device's state, so a cancel wins when both are reported. Bytes
        // already accepted remain counted in done.
        if (cancel && (fds[1].revents & POLLIN))
        {
            err = ECANCELED;
            break;
        }
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
        {
            // Let the next write report the device's own error.
            const ssize_t probe = ::write(h->fd, p + done, bytes - done);
            if (probe > 0)
            {
                done += static_cast<uint32_t>(probe);
                continue;
            }
            // When the probe gives no error of its own, EIO is used so that the loop ends instead
            // of spinning on a poll that returns at once.
            err = probe < 0 && errno != EAGAIN ? errno : EIO;
        }
    }
    if (written)
        *written = done;
    if (overlapped)
    {
        overlapped->Internal = static_cast<uint32_t>(err);
        overlapped->InternalHigh = done;
        // Set only after both result fields are stored, so a thread woken by the event finds them
        // complete.
        if (overlapped->hEvent)
            overlapped->hEvent->Set();
    }
    if (err)
    {
        errno = err;
        return false;
    }
    return true;
}

// Reads only the record, and needs no wait because WriteFile has finished by the time it returns.
// The byte count is delivered for a failed write too, which shows how much went out before the
// error.
bool GetOverlappedResult(HComm h, const Overlapped* overlapped, uint32_t* transferred,
                         bool /*wait*/)
{
    if (!Usable(h))
        return false;
    if (!overlapped)
        return Fail(EINVAL);
    if (transferred)
        *transferred = overlapped->InternalHigh;
    if (overlapped->Internal != 0)
        return Fail(static_cast<int>(overlapped->Internal));
    return true;
}

bool PurgeComm(HComm h, uint32_t flags)
{
    if (!Usable(h))
        return false;
    // Unknown bits are refused before anything is discarded.
    if (flags & ~(kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear))
        return Fail(EINVAL);
    const bool tx = flags & kPurgeTxClear;
    const bool rx = flags & kPurgeRxClear;
    // Both clear flags (0x000C) flush both queues in one call, 0x0004 alone only unsent output,
    // 0x0008 alone only unread input. With abort flags alone nothing is flushed and the call
    // succeeds.
    if (tx || rx)
        return tcflush(h->fd, tx && rx ? TCIOFLUSH : tx ? TCOFLUSH : TCIFLUSH) == 0;
    return true;
}

bool ClearCommError(HComm h, uint32_t* errors, ComStat* status)
{
    if (!Usable(h))
        return false;
    if (errors)
        *errors = 0;
    if (status)
    {
        int in = 0;
        int out = 0;
        // A device that cannot report a queue counts as having an empty one; the call still
        // succeeds.
        if (ioctl(h->fd, TIOCINQ, &in) != 0)
            in = 0;
        if (ioctl(h->fd, TIOCOUTQ, &out) != 0)
            out = 0;
        status->cbInQue = static_cast<uint32_t>(in);
        status->cbOutQue = static_cast<uint32_t>(out);
    }
    return true;
}

bool IsDeviceGoneError(uint32_t error)
{
    // EIO includes the code WriteFile substitutes when poll reports an error or hang-up without a
    // more exact reason. ECANCELED and EBADF are not in the set.
    return error == EIO || error == ENXIO || error == ENODEV;
}

} // namespace plat
