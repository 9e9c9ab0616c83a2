/*
 * Offers Winsock-style calls over POSIX sockets, with Winsock's error codes, event selection and
 * faults that can be armed on purpose. What is known about each socket sits in one process-wide
 * table under one lock, which is not held across calls that may block. Event selection rests on
 * Evaluate: a reactor thread on edge-triggered epoll and the socket calls themselves both run it
 * to poll a socket, record new events and signal the associated event. WSAEnumNetworkEvents hands
 * out and clears the record, while accepting, receiving or an incomplete send enables the matching
 * event again. A successful WSAStartup must come before socket.
 */
#include "platform/winsock.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace plat
{
namespace
{

// Kept per thread, as in Winsock. Successful calls leave it as it was, so it means something only
// right after a failure.
thread_local int t_lastError = 0;

// Stores the code and returns the failure value, so a caller can fail in one return statement.
int Fail(int code)
{
    t_lastError = code;
    return kSocketError;
}

int FailErrno(int err)
{
    return Fail(WsaErrorFromErrno(err));
}

// Fail for the calls that hand out a socket.
Socket FailSocket(int code)
{
    Fail(code);
    return kInvalidSocket;
}

// What the layer knows about one of its sockets. Guarded by Table::lock.
struct SocketInfo
{
    // Tells two sockets apart that had the same descriptor number one after the other. It travels
    // with each epoll notice and is compared when the notice arrives.
    uint32_t serial = 0;
    // Holds the native SOCK_ constant, not the kSock value the caller passed.
    int type = SOCK_STREAM;
    bool nonBlocking = false;
    bool listening = false;
    bool connected = false;
    // Set while a stream connect is under way. Evaluate clears it once the outcome can be read.
    bool connectPending = false;
    // Lets send report a local shutdown as such, where EPIPE alone would read as a reset by the
    // peer.
    bool shutSend = false;
    // Association: a duplicate of the event's descriptor, so that an event
    // destroyed while associated leaves a harmless target.
    int eventFd = -1;
    // The FD_ bits asked for in WSAEventSelect. Zero means no association, whatever eventFd holds.
    int32_t mask = 0;
    // Once set, it stays until closesocket. Cancelling an association leaves the socket watched,
    // and Evaluate then returns without recording anything.
    bool inEpoll = false;
    // Record handed out by WSAEnumNetworkEvents.
    int32_t fired = 0;
    // Indexed by the kFd...Bit constants, so each event keeps a code of its own next to its bit in
    // fired.
    int32_t errors[kFdMaxEvents] = {};
    // Re-enabling state.
    bool acceptEnabled = true;
    // Cleared when FD_READ is recorded and set again by recv or recvfrom, so one arrival does not
    // signal again and again before the program has read.
    bool readEnabled = true;
    // Starts enabled so that a fresh socket reports FD_WRITE once. After that it takes an
    // incomplete or would-block send to enable it.
    bool writeEnabled = true;
    // FD_CLOSE is recorded once per association; only a new WSAEventSelect clears this.
    bool closeReported = false;
    int resetErrno = 0; // reset seen by the reactor or a call, reported again by recv
};

// An armed fault: the next count calls on the given socket, or on any socket, get value. The value
// is an error code for the failing kinds and a byte limit for sendLimit.
struct Fault
{
    Socket socket = kInvalidSocket;
    int value = 0;
    int count = 0;

    // Uses up one count only when the socket matches. A fault armed for socket 7 with count 2
    // ignores a call on socket 5 and is spent after two calls on 7. The caller holds the table
    // lock, since count is a plain int.
    bool Take(Socket s, int* out)
    {
        if (count <= 0 || (socket != socket_faults::kAnySocket && socket != s))
        {
            return false;
        }
        --count;
        *out = value;
        return true;
    }
};

// The shared state of the layer: the known sockets, the startup count, the armed faults and the
// reactor that watches sockets with an event association.
class Table
{
public:
    // If epoll cannot be created no thread starts. Plain socket calls still work, but Watch then
    // fails, and WSAEventSelect with it.
    Table()
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll >= 0)
        {
            m_reactor = std::thread([this] { Reactor(); });
        }
    }

    // Guards the map, the records in it, the serial counter and the faults. It is not recursive,
    // so a helper that takes it, such as Known or NoteCallError, must not be called while it is
    // held.
    std::mutex lock;
    std::unordered_map<int, SocketInfo> sockets;
    std::atomic<int> startups{0};
    // Lets send and setsockopt skip the lock when no fault was ever armed. It stays true after the
    // counts run out, until Clear.
    std::atomic<bool> faultsArmed{false};
    Fault sendLimit, sendFail, acceptFail, setsockoptFail;

    // The caller holds the lock. The pointer must not be used after the lock is released, since
    // closesocket on another thread may erase the record.
    SocketInfo* Find(Socket s)
    {
        auto it = sockets.find(s);
        return it == sockets.end() ? nullptr : &it->second;
    }

    // Resets the whole record, so nothing from an earlier socket with this number carries over,
    // and gives it a new serial.
    SocketInfo& Add(int fd, int type)
    {
        SocketInfo& info = sockets[fd];
        info = SocketInfo{};
        info.serial = ++m_serial;
        info.type = type;
        return info;
    }

    // Adds the socket to the reactor's epoll set once. Edge triggering is essential: a connected
    // socket is writable nearly all the time, and level triggering would keep the reactor
    // spinning.
    bool Watch(int fd, SocketInfo& info)
    {
        if (info.inEpoll)
        {
            return true;
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        // Serial in the upper half, descriptor in the lower. Serial 3 on descriptor 7 becomes
        // 0x0000000300000007, which Reactor takes apart again.
        ev.data.u64 = (static_cast<uint64_t>(info.serial) << 32) | static_cast<uint32_t>(fd);
        if (m_epoll < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0)
        {
            return false;
        }
        info.inEpoll = true;
        return true;
    }

    void Unwatch(int fd, SocketInfo& info)
    {
        if (info.inEpoll)
        {
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
            info.inEpoll = false;
        }
    }

private:
    void Reactor();

    int m_epoll = -1;
    uint32_t m_serial = 0;
    std::thread m_reactor;
};

// Never destroyed: the reactor thread may run until the process ends.
Table& TheTable()
{
    static Table* table = new Table;
    return *table;
}

// Reading SO_ERROR also clears it in the kernel, so a caller that needs the error later has to
// keep it. Evaluate does so in resetErrno.
int SocketErrno(int fd)
{
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
    {
        return errno;
    }
    return err;
}

// Bytes waiting to be read; a failed query counts as none.
int BytesQueued(int fd)
{
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

// The peer has sent its FIN (or the connection is gone): the TCP state
// tells that apart from a local shutdown, which poll reports alike.
bool PeerHasClosed(int fd)
{
    tcp_info ti{};
    socklen_t len = sizeof ti;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) != 0)
    {
        return false;
    }
    // In these states the peer's FIN has arrived or the connection is over. A socket that has only
    // shut down its own side sits in FIN_WAIT1 or FIN_WAIT2 and falls to the default.
    switch (ti.tcpi_state)
    {
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING:
    case TCP_TIME_WAIT:
    case TCP_CLOSE:
        return true;
    default:
        return false;
    }
}

// Adds one event to the record. A code for an event already recorded replaces the older one, and
// any is only ever raised, so Evaluate signals once however many events it finds.
void Record(SocketInfo& info, int32_t bit, int index, int code, bool& any)
{
    info.fired |= bit;
    info.errors[index] = code;
    any = true;
}

// Sets the associated event through the socket's own copy of its descriptor.
void Signal(const SocketInfo& info)
{
    uint64_t one = 1;
    ssize_t n;
    do
    {
        n = ::write(info.eventFd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

// Applies the recording rules to the socket's present state. Whatever made
// the look (an edge of any kind, a call), a condition is recorded only while
// its event is enabled: FD_READ waits for a recv however much more arrives,
// since a loop that answers every FD_READ with a receive is not written for
// a receive that would block. Caller holds the table lock.
void Evaluate(int fd, SocketInfo& info)
{
    // A timeout of 0 only looks at the state. This runs under the table lock and must not wait.
    pollfd p{fd, POLLIN | POLLOUT | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) < 0)
    {
        return;
    }
    const short rev = p.revents;
    bool any = false;
    const bool associated = info.eventFd >= 0 && info.mask != 0;

    // Settled even without an association, so that connected stays right for SelectWritable and
    // for a second connect. A failed connect also polls ready here, and SO_ERROR tells the two
    // apart: 0 means it succeeded.
    if (info.connectPending && (rev & (POLLOUT | POLLERR | POLLHUP)) != 0)
    {
        const int err = SocketErrno(fd);
        info.connectPending = false;
        if (err == 0)
        {
            // With connected set, the same pass goes on to the data events below, so a finished
            // connect can record FD_CONNECT and FD_WRITE together.
            info.connected = true;
            info.writeEnabled = true;
        }
        if (associated && (info.mask & kFdConnect) != 0)
        {
            Record(info, kFdConnect, kFdConnectBit, err == 0 ? 0 : WsaErrorFromErrno(err), any);
        }
    }
    if (!associated)
    {
        return;
    }

    if (info.listening)
    {
        // Held back until the next accept, which enables it again and looks once more, so a queue
        // of several connections is reported one accept at a time.
        if ((info.mask & kFdAccept) != 0 && info.acceptEnabled && (rev & POLLIN) != 0)
        {
            info.acceptEnabled = false;
            Record(info, kFdAccept, kFdAcceptBit, 0, any);
        }
    }
    else if (info.connected || info.type == SOCK_DGRAM)
    {
        // A stream at its end also polls readable but has no bytes queued. The byte count keeps
        // that case out of FD_READ and leaves it to FD_CLOSE.
        if ((info.mask & kFdRead) != 0 && info.readEnabled && (rev & POLLIN) != 0 &&
            BytesQueued(fd) > 0)
        {
            info.readEnabled = false;
            Record(info, kFdRead, kFdReadBit, 0, any);
        }
        if ((info.mask & kFdWrite) != 0 && info.writeEnabled && (rev & POLLOUT) != 0 &&
            (rev & POLLERR) == 0)
        {
            info.writeEnabled = false;
            Record(info, kFdWrite, kFdWriteBit, 0, any);
        }
        // A code of -1 means the connection is not closing, 0 means the peer closed in order, and
        // anything above is the Winsock code of a reset. A reset takes precedence over the orderly
        // close.
        if (info.type == SOCK_STREAM && (info.mask & kFdClose) != 0 && !info.closeReported)
        {
            int code = -1;
            if ((rev & POLLERR) != 0)
            {
                // This read takes the error off the socket. Keeping it in resetErrno lets a later
                // recv still report it.
                int err = SocketErrno(fd);
                if (err != 0)
                {
                    info.resetErrno = err;
                }
            }
            if (info.resetErrno != 0)
            {
                code = WsaErrorFromErrno(info.resetErrno);
            }
            else if ((rev & (POLLRDHUP | POLLHUP)) != 0 && PeerHasClosed(fd))
            {
                code = 0;
            }
            if (code >= 0)
            {
                info.closeReported = true;
                Record(info, kFdClose, kFdCloseBit, code, any);
            }
        }
    }

    if (any)
    {
        Signal(info);
    }
}

// Sleeps in epoll_wait without the lock, then takes it once for the whole batch of up to 64
// notices. A notice only says which socket to look at; Evaluate polls the state afresh, so an
// outdated notice does no more than cost a look.
void Table::Reactor()
{
    epoll_event events[64];
    for (;;)
    {
        int n = ::epoll_wait(m_epoll, events, 64, -1);
        if (n < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return; // the epoll descriptor is gone; nothing can be watched
        }
        std::lock_guard<std::mutex> guard(lock);
        for (int i = 0; i < n; ++i)
        {
            const int fd = static_cast<int>(events[i].data.u64 & 0xFFFFFFFFu);
            const uint32_t serial = static_cast<uint32_t>(events[i].data.u64 >> 32);
            SocketInfo* info = Find(fd);
            // A closed socket whose number was taken again is not the one
            // this notice was about.
            if (info == nullptr || info->serial != serial)
            {
                continue;
            }
            Evaluate(fd, *info);
        }
    }
}

// Moves a descriptor off 0, which the wait loops read as "no socket".
int AvoidZero(int fd)
{
    if (fd != 0)
    {
        return fd;
    }
    // Asks for the lowest free number from 1 up, then closes 0. The close could overwrite errno,
    // so the value from fcntl is put back for callers that read it after a failure. A negative fd
    // passes through unchanged at the top.
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
    int err = errno;
    ::close(fd);
    errno = err;
    return moved;
}

bool SetNonBlocking(int fd, bool on)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
    {
        return false;
    }
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

// Port and address are copied without swapping, because SockAddrIn already holds them in network
// order, as FromNative leaves them too.
sockaddr_in ToNative(const SockAddrIn& a)
{
    sockaddr_in n{};
    n.sin_family = AF_INET;
    n.sin_port = a.port;
    n.sin_addr.s_addr = a.address;
    return n;
}

SockAddrIn FromNative(const sockaddr_in& n)
{
    SockAddrIn a;
    a.family = kAfInet;
    a.port = n.sin_port;
    a.address = n.sin_addr.s_addr;
    return a;
}

// The answer holds only for the moment: the lock is released on return and another thread may
// close the socket. It also turns away descriptors that did not come from this layer.
bool Known(Socket s)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.Find(s) != nullptr;
}

// The checks every send and receive makes before it touches the socket: 0
// with the native flags, or the code the call fails with.
int CheckTransfer(const void* data, int length, int flags, int* native)
{
    // A null buffer is allowed when the length is zero. A negative length has to stop here, since
    // the callers cast it to size_t and it would become enormous.
    if (length < 0 || (data == nullptr && length > 0))
    {
        return kWsaEFault;
    }
    if ((flags & ~(kMsgOob | kMsgPeek)) != 0)
    {
        return kWsaEOpNotSupp;
    }
    *native = ((flags & kMsgOob) != 0 ? MSG_OOB : 0) | ((flags & kMsgPeek) != 0 ? MSG_PEEK : 0);
    return 0;
}

// Keeps a reset seen by a call for the close record and later receives.
void NoteCallError(Socket s, int err)
{
    // Only errors that end a connection are kept, and the first one wins. Evaluate then records
    // FD_CLOSE with that code when the program asked for it. This takes the table lock, so it must
    // be called without it.
    if (err != ECONNRESET && err != ECONNABORTED && err != ETIMEDOUT)
    {
        return;
    }
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    if (SocketInfo* info = t.Find(s))
    {
        if (info->resetErrno == 0)
        {
            info->resetErrno = err;
        }
        Evaluate(s, *info);
    }
}

// Returns false for a pair it does not know and leaves the outputs unset. SO_ERROR and SO_LINGER
// are translated for both directions; setsockopt refuses the first and getsockopt the second.
bool TranslateOption(int level, int option, int* nativeLevel, int* nativeOption)
{
    if (level == kSolSocket)
    {
        *nativeLevel = SOL_SOCKET;
        switch (option)
        {
        case kSoReuseAddr:
            *nativeOption = SO_REUSEADDR;
            return true;
        case kSoKeepAlive:
            *nativeOption = SO_KEEPALIVE;
            return true;
        case kSoBroadcast:
            *nativeOption = SO_BROADCAST;
            return true;
        case kSoLinger:
            *nativeOption = SO_LINGER;
            return true;
        case kSoSndBuf:
            *nativeOption = SO_SNDBUF;
            return true;
        case kSoRcvBuf:
            *nativeOption = SO_RCVBUF;
            return true;
        case kSoError:
            *nativeOption = SO_ERROR;
            return true;
        default:
            return false;
        }
    }
    if (level == kIpProtoTcp && option == kTcpNoDelay)
    {
        *nativeLevel = IPPROTO_TCP;
        *nativeOption = TCP_NODELAY;
        return true;
    }
    return false;
}

} // namespace

// Maps errno values to Winsock codes; those not listed become WSAEINVAL. Several errno values can
// share a code, so the mapping cannot be turned round.
int WsaErrorFromErrno(int err)
{
    switch (err)
    {
    case 0:
        return 0;
    case EINTR:
        return kWsaEIntr;
    case EACCES:
    case EPERM:
        return kWsaEAcces;
    case EFAULT:
        return kWsaEFault;
    case EINVAL:
        return kWsaEInval;
    case EMFILE:
    case ENFILE:
        return kWsaEMFile;
    // Where EWOULDBLOCK and EAGAIN are the same number, a second case label would not compile,
    // hence the condition around it.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    // A connect in progress reads as would-block because that is what Winsock returns from a
    // non-blocking connect.
    case EINPROGRESS:
        return kWsaEWouldBlock;
    case EALREADY:
        return kWsaEAlready;
    case ENOTSOCK:
    case EBADF:
        return kWsaENotSock;
    case EDESTADDRREQ:
        return kWsaEDestAddrReq;
    case EMSGSIZE:
        return kWsaEMsgSize;
    case ENOPROTOOPT:
        return kWsaENoProtoOpt;
    case EPROTONOSUPPORT:
        return kWsaEProtoNoSupport;
    case EOPNOTSUPP:
        return kWsaEOpNotSupp;
    case EAFNOSUPPORT:
        return kWsaEAfNoSupport;
    case EADDRINUSE:
        return kWsaEAddrInUse;
    case EADDRNOTAVAIL:
        return kWsaEAddrNotAvail;
    case ENETDOWN:
        return kWsaENetDown;
    case ENETUNREACH:
        return kWsaENetUnreach;
    case ENETRESET:
        return kWsaENetReset;
    case ECONNABORTED:
        return kWsaEConnAborted;
    // send looks at shutSend before it maps EPIPE, so this pairing is for a connection the other
    // side ended.
    case ECONNRESET:
    case EPIPE:
        return kWsaEConnReset;
    case ENOBUFS:
    case ENOMEM:
        return kWsaENoBufs;
    case EISCONN:
        return kWsaEIsConn;
    case ENOTCONN:
        return kWsaENotConn;
    case ESHUTDOWN:
        return kWsaEShutdown;
    case ETIMEDOUT:
        return kWsaETimedOut;
    case ECONNREFUSED:
        return kWsaEConnRefused;
    case EHOSTUNREACH:
        return kWsaEHostUnreach;
    default:
        return kWsaEInval;
    }
}

// The low byte is the major version and the high byte the minor, so 0x0101 asks for 1.1. Requests
// above 2.2 are answered with 2.2: 0x0003, version 3.0, gives 0x0202. Errors are returned directly
// and not stored as the last error.
int WSAStartup(uint16_t version, WsaData* data)
{
    const int major = version & 0xFF;
    const int minor = version >> 8;
    if (major == 0)
    {
        return kWsaVerNotSupported;
    }
    if (data == nullptr)
    {
        return kWsaEFault;
    }
    const bool above = major > 2 || (major == 2 && minor > 2);
    *data = WsaData{};
    data->version = above ? static_cast<uint16_t>(0x0202) : version;
    data->highVersion = 0x0202;
    std::strncpy(data->description, "plat sockets over POSIX", sizeof data->description - 1);
    TheTable().startups.fetch_add(1);
    return 0;
}

int WSACleanup()
{
    std::atomic<int>& count = TheTable().startups;
    int n = count.load();
    // Lowers the count only while it is above zero, so extra calls fail and cannot drive it
    // negative. When another thread gets in first, the exchange reloads n and the loop checks
    // again. Open sockets are left open.
    while (n > 0 && !count.compare_exchange_weak(n, n - 1))
    {
    }
    if (n <= 0)
    {
        return Fail(kWsaNotInitialised);
    }
    return 0;
}

int WSAGetLastError()
{
    return t_lastError;
}

void WSASetLastError(int code)
{
    t_lastError = code;
}

// Only the plain form is offered. Protocol info, groups and flags are refused so that a caller
// relying on them, for overlapped use say, learns of it here.
Socket WSASocket(int af, int type, int protocol, const void* protocolInfo, uint32_t group,
                 uint32_t flags)
{
    if (protocolInfo != nullptr || group != 0 || flags != 0)
    {
        return FailSocket(kWsaEOpNotSupp);
    }
    return socket(af, type, protocol);
}

Socket socket(int af, int type, int protocol)
{
    Table& t = TheTable();
    if (t.startups.load() <= 0)
    {
        return FailSocket(kWsaNotInitialised);
    }
    if (af != kAfInet)
    {
        return FailSocket(kWsaEAfNoSupport);
    }
    int nativeType;
    if (type == kSockStream && (protocol == 0 || protocol == kIpProtoTcp))
    {
        nativeType = SOCK_STREAM;
    }
    else if (type == kSockDgram && (protocol == 0 || protocol == kIpProtoUdp))
    {
        nativeType = SOCK_DGRAM;
    }
    else
    {
        return FailSocket(kWsaEProtoNoSupport);
    }
    // The socket starts in blocking mode. On failure errno still belongs to the socket call or to
    // the move off 0, since AvoidZero preserves it.
    int fd = AvoidZero(::socket(AF_INET, nativeType | SOCK_CLOEXEC, 0));
    if (fd < 0)
    {
        return FailSocket(WsaErrorFromErrno(errno));
    }
    if (nativeType == SOCK_STREAM)
    {
        // On Linux this lets a restarted server bind its port while old connections linger in
        // TIME_WAIT.
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    std::lock_guard<std::mutex> guard(t.lock);
    t.Add(fd, nativeType);
    return fd;
}

int closesocket(Socket s)
{
    Table& t = TheTable();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        SocketInfo* info = t.Find(s);
        if (info == nullptr)
        {
            return Fail(kWsaENotSock);
        }
        // The socket leaves epoll while its number is still ours, then the event's duplicate
        // descriptor is closed and the record erased. A notice already fetched by the reactor
        // finds no record, or one with another serial, and is dropped.
        t.Unwatch(s, *info);
        if (info->eventFd >= 0)
        {
            ::close(info->eventFd);
        }
        t.sockets.erase(s);
    }
    // The number is free for reuse only after the table has forgotten it.
    ::close(s);
    return 0;
}

int bind(Socket s, const SockAddrIn& address)
{
    if (!Known(s))
    {
        return Fail(kWsaENotSock);
    }
    if (address.family != kAfInet)
    {
        return Fail(kWsaEAfNoSupport);
    }
    // Linux lets a socket bind to the broadcast address; Winsock refuses
    // it as not local, and a bad bind text must show as a failed bind.
    if (address.address == kInaddrNone)
    {
        return Fail(kWsaEAddrNotAvail);
    }
    sockaddr_in n = ToNative(address);
    if (::bind(s, reinterpret_cast<sockaddr*>(&n), sizeof n) != 0)
    {
        return FailErrno(errno);
    }
    return 0;
}

int listen(Socket s, int backlog)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    SocketInfo* info = t.Find(s);
    if (info == nullptr)
    {
        return Fail(kWsaENotSock);
    }
    if (info->type != SOCK_STREAM)
    {
        return Fail(kWsaEOpNotSupp);
    }
    // The kernel's listen does not wait, so the lock can stay held. A backlog of 0 or less is
    // raised to 1.
    if (::listen(s, backlog < 1 ? 1 : backlog) != 0)
    {
        return FailErrno(errno);
    }
    info->listening = true;
    // The socket may have been given an event before it listened, so a connection already waiting
    // is looked for here.
    Evaluate(s, *info);
    return 0;
}

// Checks the listener under the lock, accepts without it because a blocking accept may wait for
// long, then takes the lock again and looks the listener up afresh.
Socket accept(Socket s, SockAddrIn* peer)
{
    Table& t = TheTable();
    bool nonBlocking;
    int injected = 0;
    bool inject = false;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        SocketInfo* info = t.Find(s);
        if (info == nullptr)
        {
            return FailSocket(kWsaENotSock);
        }
        if (!info->listening)
        {
            return FailSocket(kWsaEInval);
        }
        nonBlocking = info->nonBlocking;
        if (t.faultsArmed.load())
        {
            inject = t.acceptFail.Take(s, &injected);
        }
    }

    sockaddr_in n{};
    socklen_t len = sizeof n;
    int fd = -1;
    int err = 0;
    if (inject)
    {
        // An injected would-block leaves the queue as it is. Any other injected error takes one
        // waiting connection and closes it, as if it had been lost in the accept.
        if (injected != kWsaEWouldBlock)
        {
            int victim = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (victim >= 0)
            {
                // Lingering for zero seconds makes close send a reset, so the peer sees the
                // connection break off and not an orderly end.
                linger off{1, 0};
                ::setsockopt(victim, SOL_SOCKET, SO_LINGER, &off, sizeof off);
                ::close(victim);
            }
        }
    }
    else
    {
        do
        {
            fd = ::accept4(s, reinterpret_cast<sockaddr*>(&n), &len,
                           SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0));
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0)
        {
            fd = AvoidZero(fd);
        }
        err = fd < 0 ? errno : 0;
    }

    std::lock_guard<std::mutex> guard(t.lock);
    if (SocketInfo* info = t.Find(s))
    {
        // Done after failures too: FD_ACCEPT is enabled by the call, not by its success.
        // Connections still queued are recorded at once.
        info->acceptEnabled = true;
        Evaluate(s, *info);
    }
    if (inject)
    {
        return FailSocket(injected);
    }
    if (fd < 0)
    {
        return FailSocket(WsaErrorFromErrno(err));
    }
    // The accepted socket takes over the listener's blocking mode but gets a fresh record, so it
    // has no event until WSAEventSelect is called for it.
    SocketInfo& info = t.Add(fd, SOCK_STREAM);
    info.connected = true;
    info.nonBlocking = nonBlocking;
    if (peer != nullptr)
    {
        *peer = FromNative(n);
    }
    return fd;
}

int connect(Socket s, const SockAddrIn& address)
{
    if (address.family != kAfInet)
    {
        return Fail(kWsaEAfNoSupport);
    }
    // Linux treats a connect to the any-address as one to the local machine. Refusing it here,
    // with port 0 and the none-address, makes an empty or unreadable address fail as a bad
    // address.
    if (address.address == kInaddrAny || address.address == kInaddrNone || address.port == 0)
    {
        return Fail(kWsaEAddrNotAvail);
    }
    Table& t = TheTable();
    bool nonBlocking;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        SocketInfo* info = t.Find(s);
        if (info == nullptr)
        {
            return Fail(kWsaENotSock);
        }
        if (info->listening)
        {
            return Fail(kWsaEInval);
        }
        // Only streams are limited to one connection. A datagram socket may connect again to
        // change its default peer.
        if (info->connected && info->type == SOCK_STREAM)
        {
            return Fail(kWsaEIsConn);
        }
        if (info->connectPending)
        {
            return Fail(kWsaEAlready);
        }
        nonBlocking = info->nonBlocking;
    }

    sockaddr_in n = ToNative(address);
    int r = ::connect(s, reinterpret_cast<sockaddr*>(&n), sizeof n);
    // Saved before the lock and the table lookup, either of which might change errno.
    const int err = r == 0 ? 0 : errno;

    std::lock_guard<std::mutex> guard(t.lock);
    SocketInfo* info = t.Find(s);
    if (info == nullptr)
    {
        return Fail(kWsaENotSock);
    }
    if (r == 0 || err == EINPROGRESS || err == EINTR)
    {
        // Marked pending only now: before the call a fresh socket polls as
        // hung up, which would pass for a completed connect. A completion
        // (even at once) goes through the same path as a later one, so
        // FD_CONNECT and FD_WRITE are recorded alike.
        info->connectPending = info->type == SOCK_STREAM;
        Evaluate(s, *info);
        if (r == 0)
        {
            // A connect that succeeded at once is marked here whatever Evaluate's poll showed, and
            // this is also where a datagram socket becomes connected.
            info->connectPending = false;
            info->connected = true;
            return 0;
        }
        return Fail(err == EINTR ? kWsaEIntr : kWsaEWouldBlock);
    }
    info->connectPending = false;
    const bool completion =
        err == ECONNREFUSED || err == ETIMEDOUT || err == ENETUNREACH || err == EHOSTUNREACH;
    // On a non-blocking socket the kernel may report these outcomes straight away, but an
    // event-driven caller expects them later. The failure is recorded as FD_CONNECT with its code
    // and the call answers would-block. A blocking socket gets the error directly.
    if (nonBlocking && completion)
    {
        if (info->eventFd >= 0 && (info->mask & kFdConnect) != 0)
        {
            bool any = false;
            Record(*info, kFdConnect, kFdConnectBit, WsaErrorFromErrno(err), any);
            Signal(*info);
        }
        return Fail(kWsaEWouldBlock);
    }
    return FailErrno(err);
}

// Sends what the kernel takes and returns that count, which may be less than length. The write
// event is enabled again only when something was left unsent or the call would block.
int send(Socket s, const void* data, int length, int flags)
{
    int native;
    if (int code = CheckTransfer(data, length, flags, &native); code != 0)
    {
        return Fail(code);
    }
    if ((native & MSG_PEEK) != 0)
    {
        return Fail(kWsaEOpNotSupp);
    }
    // Without this flag, writing to a closed connection raises SIGPIPE, which by default ends the
    // process. With it the call fails with EPIPE.
    native |= MSG_NOSIGNAL;
    Table& t = TheTable();
    int limit = length;
    if (t.faultsArmed.load())
    {
        std::lock_guard<std::mutex> guard(t.lock);
        int value;
        // A failing fault comes before the limit and does not use up a limit count. An injected
        // would-block also enables FD_WRITE, so a caller that waits for it is woken as after a
        // real one.
        if (t.sendFail.Take(s, &value))
        {
            if (value == kWsaEWouldBlock)
            {
                if (SocketInfo* info = t.Find(s))
                {
                    info->writeEnabled = true;
                    Evaluate(s, *info);
                }
            }
            return Fail(value);
        }
        // Cuts the request before it reaches the kernel: with a limit of 10, a send of 100 bytes
        // sends 10 and returns 10. The count is used up even if the limit is larger than the
        // request.
        if (t.sendLimit.Take(s, &value) && value < limit)
        {
            limit = value < 0 ? 0 : value;
        }
    }
    ssize_t n;
    do
    {
        n = ::send(s, data, static_cast<size_t>(limit), native);
    } while (n < 0 && errno == EINTR);
    if (n >= 0)
    {
        // Compared with the caller's length, not the limit, so an injected short send is followed
        // up like a real one.
        if (n < length)
        {
            // Linux takes what fits and returns short where Winsock would
            // have taken the whole block or refused it with WSAEWOULDBLOCK.
            // Callers wait for FD_WRITE only after a would-block, so without
            // this the rest of a short send would wait for their next send.
            std::lock_guard<std::mutex> guard(t.lock);
            if (SocketInfo* info = t.Find(s); info != nullptr && info->type == SOCK_STREAM)
            {
                info->writeEnabled = true;
                Evaluate(s, *info);
            }
        }
        return static_cast<int>(n);
    }
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EPIPE)
    {
        std::lock_guard<std::mutex> guard(t.lock);
        SocketInfo* info = t.Find(s);
        if (info != nullptr && err != EPIPE)
        {
            info->writeEnabled = true;
            Evaluate(s, *info);
        }
        if (info != nullptr && err == EPIPE && info->shutSend)
        {
            return Fail(kWsaEShutdown);
        }
        return FailErrno(err);
    }
    // Reached without the lock, as NoteCallError takes it. A reset seen here stays known for
    // FD_CLOSE and for later receives.
    NoteCallError(s, err);
    return FailErrno(err);
}

// Receives without the lock, since the call may block, then updates the record. The socket is
// looked up only afterwards, so one closed in the meantime is reported as not a socket.
int recv(Socket s, void* buffer, int length, int flags)
{
    int native;
    if (int code = CheckTransfer(buffer, length, flags, &native); code != 0)
    {
        return Fail(code);
    }
    ssize_t n;
    do
    {
        n = ::recv(s, buffer, static_cast<size_t>(length), native);
    } while (n < 0 && errno == EINTR);
    const int err = n < 0 ? errno : 0;
    // Must come before the guard below, because NoteCallError locks the same mutex and would wait
    // for itself.
    if (n < 0)
    {
        NoteCallError(s, err);
    }
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    SocketInfo* info = t.Find(s);
    if (info == nullptr)
    {
        return Fail(kWsaENotSock);
    }
    // Each receive enables FD_READ again, even one that failed or only peeked. If bytes are left,
    // Evaluate records the event at once, so a program that reads 100 of 300 queued bytes is told
    // again.
    info->readEnabled = true;
    if (info->eventFd >= 0 || info->connectPending)
    {
        Evaluate(s, *info);
    }
    if (n < 0)
    {
        return FailErrno(err);
    }
    // The length test leaves a zero-byte receive alone, since its 0 does not mean the end of the
    // stream.
    if (n == 0 && length > 0 && info->resetErrno != 0)
    {
        // The reset was already taken off the socket when its close was
        // recorded; a receive still reports it, as Winsock does.
        return FailErrno(info->resetErrno);
    }
    return static_cast<int>(n);
}

int sendto(Socket s, const void* data, int length, int flags, const SockAddrIn& to)
{
    int native;
    if (int code = CheckTransfer(data, length, flags, &native); code != 0)
    {
        return Fail(code);
    }
    native |= MSG_NOSIGNAL;
    if (!Known(s))
    {
        return Fail(kWsaENotSock);
    }
    sockaddr_in n = ToNative(to);
    ssize_t r;
    do
    {
        r = ::sendto(s, data, static_cast<size_t>(length), native, reinterpret_cast<sockaddr*>(&n),
                     sizeof n);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? FailErrno(errno) : static_cast<int>(r);
}

// Works like recv for the read event but evaluates every time and keeps no reset. The sender is
// written only on success.
int recvfrom(Socket s, void* buffer, int length, int flags, SockAddrIn* from)
{
    int native;
    if (int code = CheckTransfer(buffer, length, flags, &native); code != 0)
    {
        return Fail(code);
    }
    sockaddr_in n{};
    socklen_t len = sizeof n;
    ssize_t r;
    do
    {
        r = ::recvfrom(s, buffer, static_cast<size_t>(length), native,
                       reinterpret_cast<sockaddr*>(&n), &len);
    } while (r < 0 && errno == EINTR);
    const int err = errno;
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    SocketInfo* info = t.Find(s);
    if (info == nullptr)
    {
        return Fail(kWsaENotSock);
    }
    info->readEnabled = true;
    Evaluate(s, *info);
    if (r < 0)
    {
        return FailErrno(err);
    }
    if (from != nullptr)
    {
        *from = FromNative(n);
    }
    return static_cast<int>(r);
}

int shutdown(Socket s, int how)
{
    int native;
    switch (how)
    {
    case kSdReceive:
        native = SHUT_RD;
        break;
    case kSdSend:
        native = SHUT_WR;
        break;
    case kSdBoth:
        native = SHUT_RDWR;
        break;
    default:
        return Fail(kWsaEInval);
    }
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    SocketInfo* info = t.Find(s);
    if (info == nullptr)
    {
        return Fail(kWsaENotSock);
    }
    if (::shutdown(s, native) != 0)
    {
        return FailErrno(errno);
    }
    // Closing the receive side alone does not count; the flag is for telling a local send shutdown
    // from a lost connection.
    if (native != SHUT_RD)
    {
        info->shutSend = true;
    }
    return 0;
}

int ioctlsocket(Socket s, uint32_t command, uint32_t* argument)
{
    if (argument == nullptr)
    {
        return Fail(kWsaEFault);
    }
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    SocketInfo* info = t.Find(s);
    if (info == nullptr)
    {
        return Fail(kWsaENotSock);
    }
    if (command == kFionbio)
    {
        const bool on = *argument != 0;
        // Winsock keeps an event-selected socket non-blocking.
        if (!on && info->eventFd >= 0 && info->mask != 0)
        {
            return Fail(kWsaEInval);
        }
        if (!SetNonBlocking(s, on))
        {
            return FailErrno(errno);
        }
        // Updated only after the kernel accepted the change, since accept and connect choose their
        // behaviour from this copy.
        info->nonBlocking = on;
        return 0;
    }
    if (command == kFionread)
    {
        // A listening socket has connections waiting, not bytes, so there is no count to give.
        if (info->listening)
        {
            return Fail(kWsaEInval);
        }
        int n = 0;
        if (::ioctl(s, FIONREAD, &n) != 0)
        {
            return FailErrno(errno);
        }
        *argument = static_cast<uint32_t>(n < 0 ? 0 : n);
        return 0;
    }
    return Fail(kWsaEInval);
}

int setsockopt(Socket s, int level, int option, const void* value, int length)
{
    Table& t = TheTable();
    if (t.faultsArmed.load())
    {
        std::lock_guard<std::mutex> guard(t.lock);
        int code;
        // An armed fault is taken before the socket and the option are checked, so it fails the
        // call even when the socket is unknown.
        if (t.setsockoptFail.Take(s, &code))
        {
            return Fail(code);
        }
    }
    if (!Known(s))
    {
        return Fail(kWsaENotSock);
    }
    int nativeLevel, nativeOption;
    if (!TranslateOption(level, option, &nativeLevel, &nativeOption) || nativeOption == SO_ERROR)
    {
        return Fail(kWsaENoProtoOpt);
    }
    if (value == nullptr)
    {
        return Fail(kWsaEFault);
    }
    if (nativeOption == SO_LINGER && nativeLevel == SOL_SOCKET)
    {
        if (length < static_cast<int>(sizeof(Linger)))
        {
            return Fail(kWsaEFault);
        }
        // Winsock's structure and the native one differ in layout, so the fields are carried over
        // one by one and any non-zero switch becomes 1.
        Linger l;
        std::memcpy(&l, value, sizeof l);
        linger n{l.onOff != 0 ? 1 : 0, l.seconds};
        return ::setsockopt(s, SOL_SOCKET, SO_LINGER, &n, sizeof n) == 0 ? 0 : FailErrno(errno);
    }
    // Winsock reads a BOOL option from as little as one byte.
    if (length < 1)
    {
        return Fail(kWsaEFault);
    }
    // Starts at zero so that a short value fills only the low bytes. With length 1 the mask is (1
    // << 8) - 1 = 0xFF, with 2 it is 0xFFFF. From 4 bytes up the first four are used.
    int v = 0;
    std::memcpy(&v, value, length < 4 ? static_cast<size_t>(length) : 4u);
    if (length < 4)
    {
        v &= (1 << (8 * length)) - 1;
    }
    return ::setsockopt(s, nativeLevel, nativeOption, &v, sizeof v) == 0 ? 0 : FailErrno(errno);
}

int getsockopt(Socket s, int level, int option, void* value, int* length)
{
    // Results are written as one 4-byte integer whatever the option, so a shorter buffer is
    // refused and length comes back as 4.
    if (value == nullptr || length == nullptr || *length < 4)
    {
        return Fail(kWsaEFault);
    }
    if (!Known(s))
    {
        return Fail(kWsaENotSock);
    }
    int nativeLevel, nativeOption;
    if (!TranslateOption(level, option, &nativeLevel, &nativeOption) || nativeOption == SO_LINGER)
    {
        return Fail(kWsaENoProtoOpt);
    }
    int v = 0;
    socklen_t len = sizeof v;
    if (::getsockopt(s, nativeLevel, nativeOption, &v, &len) != 0)
    {
        return FailErrno(errno);
    }
    // The kernel hands over an errno value, which a Winsock caller could not compare with its own
    // codes. Reading it also clears the pending error.
    if (nativeOption == SO_ERROR)
    {
        v = WsaErrorFromErrno(v);
    }
    std::memcpy(value, &v, sizeof v);
    *length = 4;
    return 0;
}

namespace
{

// getsockname and getpeername differ only in the call underneath.
int NameOf(int (*query)(int, sockaddr*, socklen_t*), Socket s, SockAddrIn* address)
{
    if (address == nullptr)
    {
        return Fail(kWsaEFault);
    }
    if (!Known(s))
    {
        return Fail(kWsaENotSock);
    }
    sockaddr_in n{};
    socklen_t len = sizeof n;
    if (query(s, reinterpret_cast<sockaddr*>(&n), &len) != 0)
    {
        return FailErrno(errno);
    }
    *address = FromNative(n);
    return 0;
}

} // namespace

int getsockname(Socket s, SockAddrIn* address)
{
    return NameOf(::getsockname, s, address);
}

int getpeername(Socket s, SockAddrIn* address)
{
    return NameOf(::getpeername, s, address);
}

// Stands in for a select on one socket's write set: 1 when it is connected and writable, 0 on
// timeout or a failed connect, and the socket error otherwise.
int SelectWritable(Socket s, uint32_t timeoutMs)
{
    if (!Known(s))
    {
        return Fail(kWsaENotSock);
    }
    pollfd p{s, POLLOUT, 0};
    // Timeouts above the largest int, the all-ones infinite value among them, wait without end. A
    // wait broken by a signal starts again with the full time.
    int wait = timeoutMs > 0x7FFFFFFFu ? -1 : static_cast<int>(timeoutMs);
    int r;
    do
    {
        r = ::poll(&p, 1, wait);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
    {
        return FailErrno(errno);
    }
    // A failed or never-started connect polls writable with an error or a
    // hang-up; Winsock's write set holds only connected sockets.
    if (r == 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 || (p.revents & POLLOUT) == 0)
    {
        return 0;
    }
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    if (SocketInfo* info = t.Find(s))
    {
        // The connect may have finished during this very wait. Evaluate settles the pending state
        // first, so connected is up to date when it is read.
        Evaluate(s, *info);
        return info->connected || info->type == SOCK_DGRAM ? 1 : 0;
    }
    return Fail(kWsaENotSock);
}

Event* WSACreateEvent()
{
    Event* e = new (std::nothrow) Event(true, false);
    // An object that was allocated but did not get what it needs from the system is deleted here,
    // so callers receive either a valid event or null.
    if (e != nullptr && !e->Valid())
    {
        delete e;
        e = nullptr;
    }
    if (e == nullptr)
    {
        Fail(kWsaENoBufs);
    }
    return e;
}

namespace
{

// The event calls report every failure as WSA_INVALID_PARAMETER.
bool EventCallResult(bool ok)
{
    if (!ok)
    {
        Fail(kWsaInvalidParameter);
    }
    return ok;
}

} // namespace

bool WSACloseEvent(Event* event)
{
    // Deleting null does nothing, so only the return value differs. Sockets still associated keep
    // their own duplicate of the descriptor.
    const bool ok = event != nullptr;
    delete event;
    return EventCallResult(ok);
}

bool WSASetEvent(Event* event)
{
    return EventCallResult(event != nullptr && event->Set());
}

bool WSAResetEvent(Event* event)
{
    return EventCallResult(event != nullptr && event->Reset());
}

// Replaces the socket's association; a mask of 0 removes it. Either way the socket is made
// non-blocking and stays so, and whatever was recorded before is dropped.
int WSAEventSelect(Socket s, Event* event, int32_t mask)
{
    if ((mask & ~kFdAllEvents) != 0 || (mask != 0 && (event == nullptr || !event->Valid())))
    {
        return Fail(kWsaEInval);
    }
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    SocketInfo* info = t.Find(s);
    if (info == nullptr)
    {
        return Fail(kWsaENotSock);
    }
    int fd = -1;
    if (mask != 0)
    {
        // The duplicate is made before anything in the record changes, so running out of
        // descriptors leaves the previous association as it was.
        fd = ::fcntl(event->PollFd(), F_DUPFD_CLOEXEC, 1);
        if (fd < 0)
        {
            return FailErrno(errno);
        }
    }
    if (!SetNonBlocking(s, true))
    {
        int err = errno;
        if (fd >= 0)
        {
            ::close(fd);
        }
        return FailErrno(err);
    }
    info->nonBlocking = true;
    if (info->eventFd >= 0)
    {
        ::close(info->eventFd);
    }
    // With a mask of 0, fd is still -1 here, which clears the association.
    info->eventFd = fd;
    info->mask = mask;
    info->fired = 0;
    std::memset(info->errors, 0, sizeof info->errors);
    // A new association starts with every event enabled and the close unreported, so conditions
    // that were already reported under the old one are reported again.
    info->acceptEnabled = true;
    info->readEnabled = true;
    info->writeEnabled = true;
    info->closeReported = false;
    if (mask != 0 && !t.Watch(s, *info))
    {
        int err = errno;
        ::close(info->eventFd);
        info->eventFd = -1;
        info->mask = 0;
        return FailErrno(err);
    }
    // Data or a connection may have been waiting before the association was made. Looking now
    // records it at once and signals the event without a new arrival.
    Evaluate(s, *info);
    return 0;
}

// Hands over the recorded events and their codes and empties the record. It does not enable
// anything again; that is left to the accepting, receiving and sending calls.
int WSAEnumNetworkEvents(Socket s, Event* eventToReset, NetworkEvents* events)
{
    if (events == nullptr)
    {
        return Fail(kWsaEFault);
    }
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    SocketInfo* info = t.Find(s);
    if (info == nullptr)
    {
        return Fail(kWsaENotSock);
    }
    events->networkEvents = info->fired;
    std::memcpy(events->errorCode, info->errors, sizeof info->errors);
    info->fired = 0;
    std::memset(info->errors, 0, sizeof info->errors);
    if (eventToReset != nullptr)
    {
        // Reset under the same lock that Evaluate's callers hold while signalling, so no signal
        // can fall between the copy and the reset and be lost.
        eventToReset->Reset();
    }
    return 0;
}

uint32_t WSAWaitForMultipleEvents(uint32_t count, Event* const* events, bool waitAll,
                                  uint32_t timeoutMs, bool alertable)
{
    // Only waiting for any one of the events is offered; a wait for all or an alertable wait is
    // refused. The count check also keeps the list below within its fixed size.
    if (count == 0 || count > kWsaMaximumWaitEvents || events == nullptr || waitAll || alertable)
    {
        Fail(kWsaInvalidParameter);
        return kWsaWaitFailed;
    }
    Waitable* list[kWsaMaximumWaitEvents];
    for (uint32_t i = 0; i < count; ++i)
    {
        if (events[i] == nullptr)
        {
            Fail(kWsaInvalidParameter);
            return kWsaWaitFailed;
        }
        list[i] = events[i];
    }
    uint32_t r = WaitForMultipleObjects(count, list, timeoutMs);
    if (r == kWaitFailed)
    {
        Fail(kWsaInvalidParameter);
    }
    return r;
}

uint32_t InetAddr(std::string_view text)
{
    if (text.empty())
    {
        return kInaddrAny;
    }
    // The buffer below holds 64 characters, one of them for the terminator inet_aton needs, as a
    // string_view need not have one.
    if (text.size() > 63)
    {
        return kInaddrNone;
    }
    // inet_aton would take "1.2.3.4 junk" as 1.2.3.4.
    for (char c : text)
    {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '.' && c != 'x' && c != 'X')
        {
            return kInaddrNone;
        }
    }
    char buffer[64];
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    in_addr a{};
    if (::inet_aton(buffer, &a) == 0)
    {
        return kInaddrNone;
    }
    return a.s_addr;
}

// Looks a name up and gives its first IPv4 address in network order. It calls the system resolver
// and may block for as long as that takes. On failure address is left untouched.
bool ResolveHostIPv4(std::string_view name, uint32_t* address)
{
    if (address == nullptr || name.empty() || name.size() > 255)
    {
        return false;
    }
    std::string host(name);
    // c_str() would end at an embedded zero, and a shorter name than the one given would be looked
    // up.
    if (host.find('\0') != std::string::npos)
    {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr)
    {
        return false;
    }
    bool found = false;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next)
    {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in))
        {
            sockaddr_in n;
            std::memcpy(&n, a->ai_addr, sizeof n);
            *address = n.sin_addr.s_addr;
            found = true;
            break;
        }
    }
    ::freeaddrinfo(list);
    return found;
}

std::string InetNtoa(uint32_t address)
{
    // Once in host order the first number is the top byte: 0x7F000001 gives 127, 0, 0 and 1.
    const uint32_t h = NetToHost32(address);
    return std::to_string(h >> 24) + '.' + std::to_string((h >> 16) & 0xFF) + '.' +
           std::to_string((h >> 8) & 0xFF) + '.' + std::to_string(h & 0xFF);
}

namespace socket_faults
{

namespace
{
// Replaces any fault of the same kind that was still pending. The flag is raised after the fault
// is in place, and the calls that see it take the lock before they read the fault.
void Arm(Fault& f, Socket s, int value, int count)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    f = Fault{s, value, count};
    t.faultsArmed.store(true);
}
} // namespace

// Cuts each of the next count sends to maxBytes; a negative limit acts as 0. Only send looks at
// it, not sendto.
void LimitSends(Socket s, int maxBytes, int count)
{
    Arm(TheTable().sendLimit, s, maxBytes, count);
}

void FailSends(Socket s, int code, int count)
{
    Arm(TheTable().sendFail, s, code, count);
}

void FailAccepts(Socket s, int code, int count)
{
    Arm(TheTable().acceptFail, s, code, count);
}

// Applies to whichever sockets make the next count calls, so it also reaches a socket the caller
// has no handle to yet.
void FailSetsockopts(int code, int count)
{
    Arm(TheTable().setsockoptFail, kAnySocket, code, count);
}

// Drops all four faults, spent or not, and lets send and setsockopt go without the lock again.
void Clear()
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    t.sendLimit = t.sendFail = t.acceptFail = t.setsockoptFail = Fault{};
    t.faultsArmed.store(false);
}

// Asks the kernel and not the table, so it shows the mode actually in force. An invalid descriptor
// gives false.
bool IsNonBlocking(Socket s)
{
    int flags = ::fcntl(s, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

} // namespace socket_faults

} // namespace plat
