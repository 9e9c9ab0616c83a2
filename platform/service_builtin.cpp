// The built-in service manager, for machines that systemd does not run.
//
// Where things live:
//   the service database   registry store, "SYSTEM\CurrentControlSet\Services\<name>"
//                          ("DisplayName", "ImagePath", "Start", "Type",
//                          "ErrorControl", "ObjectName", "DependOnService",
//                          "Description", and "DeleteFlag" while a removed
//                          service still runs), as on Windows
//   the runtime folder     $EMWIN_RUNTIME_DIR, else /run/emwin, holding per service
//     <name>.lock          taken (flock) by a launcher for the whole start step
//     <name>.run           read-locked (OFD lock) by the service's processes for
//                          their life: the one truth of whether it runs
//     <name>.status        the last status report, one fixed binary record
//     <name>.sock          the dispatcher's control socket
//     <name>.log(.1)       the service's standard output and error
//
// A start forks twice (the service gets a session of its own and no parent
// to wait for it); the middle process stays as the service's supervisor: it
// copies the service's output to its log, kills a service that stays
// start-pending past its wait hint or lingers after reporting stopped, and
// writes the final record when the process has ended. It is a fork of the
// caller, which may have threads, so from the fork on it makes system calls
// only, on data prepared before the fork.
#include "platform/service_internal.h"

#include "platform/error_text.h"
#include "platform/registry.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace plat::internal
{
namespace
{

constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
constexpr const char* kControlKey = "SYSTEM\\CurrentControlSet\\Control";
constexpr const char* kDefaultRuntimeDir = "/run/emwin";
// How long a started program has to make its first report, as Windows'
// "ServicesPipeTimeout" (milliseconds, in kControlKey).
constexpr uint32_t kDefaultPipeTimeoutMs = 30000;
// A start-pending service must report progress within its last wait hint,
// but never less than this.
constexpr uint32_t kMinWaitHintMs = 1000;
// How long a process that reported stopped may take to end before it is
// killed.
constexpr uint32_t kStoppedExitGraceMs = 5000;
// The log is turned over to "<name>.log.1" at this size, so months of output
// never fill the runtime folder (a memory file system on most machines).
constexpr off_t kLogLimitBytes = 4 * 1024 * 1024;
// The descriptor on which a service finds its pipe to the supervisor.
constexpr int kNotifyFd = 3;

// ---------------------------------------------------------------- status records

constexpr uint32_t kRecordMagic = 0x56534d45; // "EMSV"
constexpr uint32_t kReported = 1;             // the service has made a report
constexpr uint32_t kFinal = 2;                // the supervisor wrote it after the end

struct StatusRecord
{
    uint32_t magic;
    uint32_t size;
    uint32_t pid; // the service's process; 0 until its first report
    uint32_t flags;
    SERVICE_STATUS status;
    uint32_t exitKind;  // 0 still running, 1 exited, 2 killed by a signal
    uint32_t exitValue; // exit code or signal number
    uint64_t startNs;    // CLOCK_BOOTTIME of the start
    uint64_t progressNs; // of the last change of state or checkpoint
    uint32_t pipeTimeoutMs;
    uint32_t reserved;
};
static_assert(sizeof(StatusRecord) == 80, "the record's size is its version");

uint64_t NowNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// System calls only: the supervisor uses these.
bool ReadRecord(const char* path, StatusRecord* r)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
    {
        return false;
    }
    StatusRecord tmp;
    const ssize_t n = ::read(fd, &tmp, sizeof tmp);
    ::close(fd);
    if (n != static_cast<ssize_t>(sizeof tmp) || tmp.magic != kRecordMagic ||
        tmp.size != sizeof tmp)
    {
        return false; // a stale or foreign file counts as none
    }
    *r = tmp;
    return true;
}

bool WriteRecord(const char* path, const char* tmpPath, const StatusRecord& r)
{
    const int fd = ::open(tmpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
    {
        return false;
    }
    const bool ok = ::write(fd, &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    ::close(fd);
    if (!ok || ::rename(tmpPath, path) != 0)
    {
        ::unlink(tmpPath);
        return false;
    }
    return true;
}

uint64_t Ms(uint32_t ms)
{
    return static_cast<uint64_t>(ms) * 1000000u;
}

// When a start-pending service counts as hung (0: it is not start-pending):
// before its first report the pipe time-out from the start, after it its
// last wait hint from its last progress.
uint64_t HangDeadline(const StatusRecord& r)
{
    if (r.status.dwCurrentState != SERVICE_START_PENDING || (r.flags & kFinal) != 0)
    {
        return 0;
    }
    if ((r.flags & kReported) == 0)
    {
        return r.startNs + Ms(r.pipeTimeoutMs);
    }
    return r.progressNs + Ms(std::max(r.status.dwWaitHint, kMinWaitHintMs));
}

// When a process that reported stopped has lingered too long (0: none).
uint64_t LingerDeadline(const StatusRecord& r)
{
    if (r.status.dwCurrentState != SERVICE_STOPPED || (r.flags & kReported) == 0 ||
        (r.flags & kFinal) != 0)
    {
        return 0;
    }
    return r.progressNs + Ms(kStoppedExitGraceMs);
}

SERVICE_STATUS StoppedStatus(uint32_t type, uint32_t win32, uint32_t specific)
{
    return SERVICE_STATUS{type != 0 ? type : SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0,
                          win32, specific, 0, 0};
}

// ---------------------------------------------------------------- runtime files

struct Paths
{
    std::string dir, lock, run, status, sock, log, logOld;
};

std::string RuntimeDir()
{
    const char* env = std::getenv(kEnvRuntimeDir);
    return (env != nullptr && env[0] != '\0') ? std::string(env) : std::string(kDefaultRuntimeDir);
}

Paths PathsFor(const std::string& dir, const std::string& name)
{
    Paths p;
    p.dir = dir;
    const std::string base = dir + "/" + name;
    p.lock = base + ".lock";
    p.run = base + ".run";
    p.status = base + ".status";
    p.sock = base + ".sock";
    p.log = base + ".log";
    p.logOld = base + ".log.1";
    return p;
}

bool MakeFolders(const std::string& folder)
{
    struct stat st
    {
    };
    if (::stat(folder.c_str(), &st) == 0)
    {
        if (!S_ISDIR(st.st_mode))
        {
            errno = ENOTDIR;
            return false;
        }
        return true;
    }
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash)))
    {
        return false;
    }
    return ::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

bool IsAlive(const std::string& runPath)
{
    const int fd = ::open(runPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
    {
        return false;
    }
    struct flock probe
    {
    };
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// Takes a read lock on the liveness file for as long as fd stays open
// (in this process or in any it forks).
int HoldLiveness(const std::string& runPath)
{
    const int fd = ::open(runPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
    {
        return -1;
    }
    struct flock lock
    {
    };
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What QueryServiceStatus shows for the record (null: none) and liveness.
SERVICE_STATUS_PROCESS Interpret(const StatusRecord* r, bool alive, uint64_t now)
{
    SERVICE_STATUS_PROCESS out{};
    SERVICE_STATUS s{};
    uint32_t pid = 0;
    if (r == nullptr)
    {
        s = StoppedStatus(0, alive ? 0 : ERROR_SERVICE_NEVER_STARTED, 0);
        if (alive)
        {
            s.dwCurrentState = SERVICE_START_PENDING;
        }
    }
    else if (!alive)
    {
        s = r->status.dwCurrentState == SERVICE_STOPPED
                ? StoppedStatus(r->status.dwServiceType, r->status.dwWin32ExitCode,
                                r->status.dwServiceSpecificExitCode)
                : StoppedStatus(r->status.dwServiceType, ERROR_PROCESS_ABORTED, 0);
    }
    else if (const uint64_t hang = HangDeadline(*r); hang != 0 && now >= hang)
    {
        // Its supervisor is ending it.
        s = StoppedStatus(r->status.dwServiceType,
                          (r->flags & kReported) != 0 ? ERROR_SERVICE_START_HANG
                                                      : ERROR_SERVICE_REQUEST_TIMEOUT,
                          0);
    }
    else
    {
        s = r->status;
        if (s.dwServiceType == 0)
        {
            s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        }
        pid = r->pid;
    }
    std::memcpy(&out, &s, sizeof s);
    out.dwProcessId = s.dwCurrentState == SERVICE_STOPPED ? 0 : pid;
    return out;
}

// ---------------------------------------------------------------- database

std::string KeyPath(const std::string& name)
{
    return std::string(kServicesKey) + "\\" + name;
}

class Key
{
public:
    ~Key()
    {
        if (m_handle != nullptr)
        {
            RegCloseKey(m_handle);
        }
    }
    RegStatus Open(const std::string& path) { return RegOpenKey(path.c_str(), &m_handle); }
    RegStatus Create(const std::string& path) { return RegCreateKey(path.c_str(), &m_handle); }

    RegStatus SetString(const char* name, const std::string& value, uint32_t type = kRegSz)
    {
        return RegSetValue(m_handle, name, type, value.c_str(),
                           static_cast<uint32_t>(value.size() + 1));
    }
    RegStatus SetDword(const char* name, uint32_t value)
    {
        return RegSetValue(m_handle, name, kRegDword, &value, sizeof value);
    }
    RegStatus SetMulti(const char* name, const std::vector<std::string>& values)
    {
        std::string bytes;
        for (const std::string& v : values)
        {
            bytes += v;
            bytes += '\0';
        }
        bytes += '\0';
        return RegSetValue(m_handle, name, 7 /* REG_MULTI_SZ */, bytes.data(),
                           static_cast<uint32_t>(bytes.size()));
    }
    std::string GetString(const char* name, bool* found = nullptr)
    {
        std::vector<char> buf(4096);
        auto size = static_cast<uint32_t>(buf.size() - 1);
        uint32_t type = 0;
        const bool ok = RegQueryValue(m_handle, name, &type, buf.data(), &size) == kErrorSuccess &&
                        type == kRegSz;
        if (found != nullptr)
        {
            *found = ok;
        }
        return ok ? std::string(buf.data()) : std::string();
    }
    uint32_t GetDword(const char* name, uint32_t fallback)
    {
        uint32_t value = 0;
        uint32_t size = sizeof value;
        uint32_t type = 0;
        return RegQueryValue(m_handle, name, &type, &value, &size) == kErrorSuccess &&
                       type == kRegDword && size == sizeof value
                   ? value
                   : fallback;
    }
    std::vector<std::string> GetMulti(const char* name)
    {
        std::vector<char> buf(8192);
        auto size = static_cast<uint32_t>(buf.size());
        std::vector<std::string> out;
        if (RegQueryValue(m_handle, name, nullptr, buf.data(), &size) != kErrorSuccess)
        {
            return out;
        }
        size_t i = 0;
        while (i < size && buf[i] != '\0')
        {
            const size_t n = ::strnlen(&buf[i], size - i);
            out.emplace_back(&buf[i], n);
            i += n + 1;
        }
        return out;
    }

private:
    RegHandle m_handle = nullptr;
};

uint32_t FromRegistry(RegStatus status)
{
    return status == kErrorFileNotFound ? ERROR_SERVICE_DOES_NOT_EXIST
                                        : static_cast<uint32_t>(status);
}

uint32_t PipeTimeoutMs()
{
    Key key;
    return key.Open(kControlKey) == kErrorSuccess
               ? key.GetDword("ServicesPipeTimeout", kDefaultPipeTimeoutMs)
               : kDefaultPipeTimeoutMs;
}

// The service's name as created, looked up without regard to case.
uint32_t FindName(const std::string& name, std::string* canonical)
{
    std::vector<std::string> names;
    const RegStatus status = RegEnumSubKeys(kServicesKey, &names);
    if (status != kErrorSuccess)
    {
        return FromRegistry(status);
    }
    for (const std::string& n : names)
    {
        if (::strcasecmp(n.c_str(), name.c_str()) == 0)
        {
            *canonical = n;
            return 0;
        }
    }
    return ERROR_SERVICE_DOES_NOT_EXIST;
}

void RemoveRuntimeFiles(const std::string& name)
{
    const Paths p = PathsFor(RuntimeDir(), name);
    ::unlink(p.status.c_str());
    ::unlink(p.sock.c_str());
}

// Reads the service's entry. A service marked for deletion whose process has
// ended is removed here, and then does not exist.
uint32_t LoadService(const std::string& name, ServiceConfig* config, bool* marked)
{
    std::string canonical;
    if (const uint32_t e = FindName(name, &canonical); e != 0)
    {
        return e;
    }
    Key key;
    if (const RegStatus status = key.Open(KeyPath(canonical)); status != kErrorSuccess)
    {
        return FromRegistry(status);
    }
    bool found = false;
    config->binaryPath = key.GetString("ImagePath", &found);
    if (!found)
    {
        return ERROR_SERVICE_DOES_NOT_EXIST; // a key of something else
    }
    config->name = canonical;
    config->displayName = key.GetString("DisplayName");
    config->description = key.GetString("Description");
    config->account = key.GetString("ObjectName");
    config->dependencies = key.GetMulti("DependOnService");
    config->serviceType = key.GetDword("Type", SERVICE_WIN32_OWN_PROCESS);
    config->startType = key.GetDword("Start", SERVICE_DEMAND_START);
    config->errorControl = key.GetDword("ErrorControl", SERVICE_ERROR_NORMAL);
    *marked = key.GetDword("DeleteFlag", 0) != 0;
    if (*marked && !IsAlive(PathsFor(RuntimeDir(), canonical).run))
    {
        RegDeleteTree(KeyPath(canonical).c_str());
        RemoveRuntimeFiles(canonical);
        return ERROR_SERVICE_DOES_NOT_EXIST;
    }
    return 0;
}

// Holds the service's launcher lock while it lives.
class LauncherLock
{
public:
    explicit LauncherLock(const std::string& path)
    {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        while (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0)
        {
            if (errno != EINTR)
            {
                ::close(m_fd);
                m_fd = -1;
            }
        }
    }
    ~LauncherLock()
    {
        if (m_fd >= 0)
        {
            ::close(m_fd);
        }
    }
    LauncherLock(const LauncherLock&) = delete;
    LauncherLock& operator=(const LauncherLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

uint32_t FromErrno(int err)
{
    return (err == EACCES || err == EPERM || err == EROFS) ? ERROR_ACCESS_DENIED
                                                          : ERROR_FILE_NOT_FOUND;
}

// The runtime folder, made when missing; its reason reported when it cannot be.
uint32_t PrepareRuntimeDir(std::string* dir)
{
    std::string d = RuntimeDir();
    if (!MakeFolders(d))
    {
        const int err = errno;
        ReportServiceProblem("cannot make the runtime folder \"" + d +
                             "\": " + std::strerror(err));
        return FromErrno(err);
    }
    // The services run elsewhere (and from elsewhere): they need its full path.
    char real[PATH_MAX];
    if (::realpath(d.c_str(), real) == nullptr)
    {
        return FromErrno(errno);
    }
    *dir = real;
    return 0;
}

// ---------------------------------------------------------------- launching

// Everything the two processes after the fork use, prepared before it.
struct Launch
{
    const char* program = nullptr;
    char** argv = nullptr;
    char** envp = nullptr;
    const char* cwd = nullptr;
    const char* statusPath = nullptr;
    const char* finalTmpPath = nullptr;
    const char* logPath = nullptr;
    const char* logOldPath = nullptr;
    int nullFd = -1;
    int liveFd = -1;
    int resultFd = -1; // write end, to the launcher
    int notifyRead = -1;
    int notifyWrite = -1;
    int outRead = -1;
    int outWrite = -1;
    int logFd = -1;
};

// Messages on the result pipe.
struct ResultMessage
{
    uint32_t kind; // 1 the service's pid, 2 exec failed (errno), 3 fork failed (errno)
    uint32_t value;
};

void SendResult(int fd, uint32_t kind, uint32_t value)
{
    const ResultMessage m{kind, value};
    [[maybe_unused]] const ssize_t n = ::write(fd, &m, sizeof m);
}

// Closes every descriptor from 3 up but those in keep (sorted here).
void CloseAllBut(int* keep, int count)
{
    for (int i = 1; i < count; ++i)
    {
        for (int j = i; j > 0 && keep[j - 1] > keep[j]; --j)
        {
            const int t = keep[j];
            keep[j] = keep[j - 1];
            keep[j - 1] = t;
        }
    }
    unsigned next = 3;
    for (int i = 0; i < count; ++i)
    {
        const auto k = static_cast<unsigned>(keep[i]);
        if (k > next)
        {
            ::syscall(SYS_close_range, next, k - 1, 0);
        }
        next = std::max(next, k + 1);
    }
    ::syscall(SYS_close_range, next, ~0u, 0);
}

// The service process, after the second fork: never returns.
[[noreturn]] void RunService(const Launch& l)
{
    ::setpgid(0, 0);
    ::dup2(l.outWrite, 1);
    ::dup2(l.outWrite, 2);
    ::dup2(l.notifyWrite, kNotifyFd); // dup2 clears close-on-exec: this one stays
    struct sigaction dfl
    {
    };
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
    {
        ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir(l.cwd) == 0)
    {
        ::execve(l.program, l.argv, l.envp);
    }
    SendResult(l.resultFd, 2, static_cast<uint32_t>(errno));
    ::_exit(127);
}

void CopyOutput(const Launch& l, int* outRead, int* logFd, off_t* logSize)
{
    char buf[8192];
    const ssize_t n = ::read(*outRead, buf, sizeof buf);
    if (n <= 0)
    {
        if (n == 0 || (errno != EINTR && errno != EAGAIN))
        {
            ::close(*outRead);
            *outRead = -1;
        }
        return;
    }
    if (*logSize + n > kLogLimitBytes)
    {
        ::close(*logFd);
        ::rename(l.logPath, l.logOldPath);
        *logFd = ::open(l.logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
        *logSize = 0;
    }
    if (*logFd >= 0)
    {
        ssize_t done = 0;
        while (done < n)
        {
            const ssize_t w = ::write(*logFd, buf + done, static_cast<size_t>(n - done));
            if (w <= 0)
            {
                break;
            }
            done += w;
        }
        *logSize += done;
    }
}

// The supervisor, after the first fork: never returns.
[[noreturn]] void Supervise(const Launch& l)
{
    const pid_t child = ::fork();
    if (child < 0)
    {
        SendResult(l.resultFd, 3, static_cast<uint32_t>(errno));
        ::_exit(1);
    }
    if (child == 0)
    {
        RunService(l);
    }
    // Only the service writes these, so their ends tell when it is gone.
    ::close(l.outWrite);
    ::close(l.notifyWrite);
    SendResult(l.resultFd, 1, static_cast<uint32_t>(child));
    ::close(l.resultFd);

    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    int notifyRead = l.notifyRead;
    int outRead = l.outRead;
    int logFd = l.logFd;
    struct stat st
    {
    };
    off_t logSize = ::fstat(logFd, &st) == 0 ? st.st_size : 0;
    bool killedHung = false;
    bool killed = false;
    int status = 0;
    while (true)
    {
        StatusRecord r{};
        const bool have = ReadRecord(l.statusPath, &r);
        const uint64_t hang = have ? HangDeadline(r) : 0;
        const uint64_t linger = have ? LingerDeadline(r) : 0;
        const uint64_t now = NowNs();
        if (!killed && ((hang != 0 && now >= hang) || (linger != 0 && now >= linger)))
        {
            killedHung = hang != 0;
            killed = true;
            ::kill(-child, SIGKILL);
            ::kill(child, SIGKILL);
        }
        uint64_t deadline = 0;
        if (!killed)
        {
            deadline = hang != 0 ? hang : linger;
        }
        int timeoutMs = -1;
        if (deadline != 0)
        {
            timeoutMs = static_cast<int>(std::min<uint64_t>((deadline - now) / 1000000u + 1, INT_MAX));
        }
        if (pidFd < 0)
        {
            // No process descriptor (an old kernel): look once a second.
            timeoutMs = timeoutMs < 0 ? 1000 : std::min(timeoutMs, 1000);
        }
        pollfd fds[3] = {{pidFd, POLLIN, 0}, {notifyRead, POLLIN, 0}, {outRead, POLLIN, 0}};
        const int ready = ::poll(fds, 3, timeoutMs);
        if (ready < 0)
        {
            continue; // EINTR
        }
        if (fds[2].revents != 0)
        {
            CopyOutput(l, &outRead, &logFd, &logSize);
        }
        if (fds[1].revents != 0)
        {
            char drain[256];
            const ssize_t n = ::read(notifyRead, drain, sizeof drain);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            {
                ::close(notifyRead);
                notifyRead = -1;
            }
        }
        const bool exited = pidFd >= 0 ? (fds[0].revents != 0)
                                       : ::waitpid(child, &status, WNOHANG) == child;
        if (exited)
        {
            break;
        }
    }
    if (pidFd >= 0)
    {
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    // What the service wrote last, as far as it is there already.
    while (outRead >= 0)
    {
        pollfd p{outRead, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
        {
            break;
        }
        CopyOutput(l, &outRead, &logFd, &logSize);
    }

    StatusRecord r{};
    if (!ReadRecord(l.statusPath, &r))
    {
        r.magic = kRecordMagic;
        r.size = sizeof r;
    }
    const bool exitedNormally = WIFEXITED(status);
    r.exitKind = exitedNormally ? 1 : 2;
    r.exitValue = static_cast<uint32_t>(exitedNormally ? WEXITSTATUS(status) : WTERMSIG(status));
    const uint32_t specific = exitedNormally ? r.exitValue : 128 + r.exitValue;
    if (killedHung)
    {
        r.status = StoppedStatus(r.status.dwServiceType,
                                 (r.flags & kReported) != 0 ? ERROR_SERVICE_START_HANG
                                                            : ERROR_SERVICE_REQUEST_TIMEOUT,
                                 specific);
    }
    else if (r.status.dwCurrentState != SERVICE_STOPPED || (r.flags & kReported) == 0)
    {
        r.status = StoppedStatus(r.status.dwServiceType, ERROR_PROCESS_ABORTED, specific);
    }
    r.flags |= kFinal;
    r.progressNs = NowNs();
    WriteRecord(l.statusPath, l.finalTmpPath, r);
    ::_exit(0);
}

// The process between the launcher and the supervisor: a session of its
// own, then gone, so the service has no parent that would have to wait for
// it.
[[noreturn]] void Detach(Launch& l)
{
    ::setsid();
    int* fds[] = {&l.nullFd, &l.liveFd, &l.resultFd, &l.notifyRead,
                  &l.notifyWrite, &l.outRead, &l.outWrite, &l.logFd};
    int keep[8];
    int count = 0;
    for (int* fd : fds)
    {
        // Above 10, clear of 0 to 3, which the service's own get.
        *fd = ::fcntl(*fd, F_DUPFD_CLOEXEC, 10);
        keep[count++] = *fd;
    }
    CloseAllBut(keep, count);
    ::dup2(l.nullFd, 0);
    ::dup2(l.nullFd, 1);
    ::dup2(l.nullFd, 2);
    const pid_t supervisor = ::fork();
    if (supervisor < 0)
    {
        SendResult(l.resultFd, 3, static_cast<uint32_t>(errno));
        ::_exit(1);
    }
    if (supervisor == 0)
    {
        Supervise(l);
    }
    ::_exit(0);
}

bool PassedOn(const char* entry)
{
    static const char* const kDropped[] = {"EMWIN_SERVICE_MANAGER=", "EMWIN_SERVICE_NAME=",
                                           "EMWIN_SERVICE_NOTIFY_FD=", "EMWIN_RUNTIME_DIR=",
                                           "NOTIFY_SOCKET=", "LISTEN_"};
    for (const char* prefix : kDropped)
    {
        if (std::strncmp(entry, prefix, std::strlen(prefix)) == 0)
        {
            return false;
        }
    }
    return true;
}

class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    int* Out() { return &m_fd; }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
        {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

uint32_t ExecError(uint32_t err)
{
    switch (err)
    {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_BAD_EXE_FORMAT;
    }
}

uint32_t LaunchService(const std::string& name, const ServiceConfig& config)
{
    std::string dir;
    if (const uint32_t e = PrepareRuntimeDir(&dir); e != 0)
    {
        return e;
    }
    const Paths p = PathsFor(dir, name);
    if (p.sock.size() >= sizeof(sockaddr_un{}.sun_path))
    {
        ReportServiceProblem("the runtime folder \"" + dir + "\" has too long a path");
        return ERROR_INVALID_NAME;
    }
    LauncherLock lock(p.lock);
    if (!lock.Held())
    {
        const int err = errno;
        ReportServiceProblem("cannot lock \"" + p.lock + "\": " + std::strerror(err));
        return FromErrno(err);
    }
    if (IsAlive(p.run))
    {
        // A process that has reported stopped, or is being ended as hung, is
        // about to go: wait for it rather than refuse.
        StatusRecord r{};
        const bool have = ReadRecord(p.status.c_str(), &r);
        const SERVICE_STATUS_PROCESS now = Interpret(have ? &r : nullptr, true, NowNs());
        if (now.dwCurrentState != SERVICE_STOPPED)
        {
            return ERROR_SERVICE_ALREADY_RUNNING;
        }
        const uint64_t until = NowNs() + Ms(kStoppedExitGraceMs + 2000);
        while (IsAlive(p.run) && NowNs() < until)
        {
            ::usleep(10000);
        }
        if (IsAlive(p.run))
        {
            return ERROR_SERVICE_ALREADY_RUNNING;
        }
    }
    // What a crashed run left must not get in the way.
    ::unlink(p.sock.c_str());

    Fd nullFd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    Fd logFd(::open(p.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640));
    Fd liveFd(HoldLiveness(p.run));
    if (nullFd.Get() < 0 || logFd.Get() < 0 || liveFd.Get() < 0)
    {
        const int err = errno;
        ReportServiceProblem("cannot prepare the runtime files of " + name + " in \"" + dir +
                             "\": " + std::strerror(err));
        return FromErrno(err);
    }
    const uint32_t pipeTimeout = PipeTimeoutMs();
    StatusRecord initial{};
    initial.magic = kRecordMagic;
    initial.size = sizeof initial;
    initial.status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0,
                                    pipeTimeout};
    initial.startNs = initial.progressNs = NowNs();
    initial.pipeTimeoutMs = pipeTimeout;
    const std::string startTmp = p.status + ".start.tmp";
    if (!WriteRecord(p.status.c_str(), startTmp.c_str(), initial))
    {
        const int err = errno;
        ReportServiceProblem("cannot write \"" + p.status + "\": " + std::strerror(err));
        return FromErrno(err);
    }
    {
        char stamp[64];
        const time_t t = ::time(nullptr);
        tm local{};
        ::localtime_r(&t, &local);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        const std::string line = std::string("--- ") + stamp + " starting " + name + " (" +
                                 config.binaryPath + ")\n";
        [[maybe_unused]] const ssize_t n = ::write(logFd.Get(), line.data(), line.size());
    }

    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    {
        if (PassedOn(*e))
        {
            env.emplace_back(*e);
        }
    }
    env.push_back(std::string(kEnvManager) + "=builtin");
    env.push_back(std::string(kEnvName) + "=" + name);
    env.push_back(std::string(kEnvRuntimeDir) + "=" + dir);
    env.push_back(std::string(kEnvNotifyFd) + "=" + std::to_string(kNotifyFd));
    std::vector<char*> envp;
    for (std::string& e : env)
    {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string program = config.binaryPath;
    char* argv[] = {program.data(), nullptr};
    const std::string finalTmp = p.status + ".final.tmp";

    int result[2];
    int notify[2];
    int out[2];
    if (::pipe2(result, O_CLOEXEC) != 0)
    {
        return ERROR_SERVICE_NO_THREAD;
    }
    Fd resultRead(result[0]);
    Fd resultWrite(result[1]);
    if (::pipe2(notify, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        return ERROR_SERVICE_NO_THREAD;
    }
    Fd notifyRead(notify[0]);
    Fd notifyWrite(notify[1]);
    if (::pipe2(out, O_CLOEXEC) != 0)
    {
        return ERROR_SERVICE_NO_THREAD;
    }
    Fd outRead(out[0]);
    Fd outWrite(out[1]);

    Launch l;
    l.program = program.c_str();
    l.argv = argv;
    l.envp = envp.data();
    l.cwd = p.dir.c_str();
    l.statusPath = p.status.c_str();
    l.finalTmpPath = finalTmp.c_str();
    l.logPath = p.log.c_str();
    l.logOldPath = p.logOld.c_str();
    l.nullFd = nullFd.Get();
    l.liveFd = liveFd.Get();
    l.resultFd = resultWrite.Get();
    l.notifyRead = notifyRead.Get();
    l.notifyWrite = notifyWrite.Get();
    l.outRead = outRead.Get();
    l.outWrite = outWrite.Get();
    l.logFd = logFd.Get();

    const pid_t first = ::fork();
    if (first < 0)
    {
        return ERROR_SERVICE_NO_THREAD;
    }
    if (first == 0)
    {
        Detach(l);
    }
    resultWrite.Reset();
    notifyWrite.Reset();
    outWrite.Reset();
    while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR)
    {
    }
    // Until every writer is gone: the supervisor names the service, the
    // service's exec closes its copy or reports why it failed.
    uint32_t failure = 0;
    bool gotPid = false;
    const uint64_t until = NowNs() + Ms(10000);
    while (NowNs() < until)
    {
        pollfd pr{resultRead.Get(), POLLIN, 0};
        if (::poll(&pr, 1, 1000) <= 0)
        {
            continue;
        }
        ResultMessage m{};
        const ssize_t n = ::read(resultRead.Get(), &m, sizeof m);
        if (n == 0)
        {
            break;
        }
        if (n != static_cast<ssize_t>(sizeof m))
        {
            continue;
        }
        if (m.kind == 1)
        {
            gotPid = true;
        }
        else if (m.kind == 2)
        {
            failure = ExecError(m.value);
        }
        else
        {
            failure = ERROR_SERVICE_NO_THREAD;
        }
    }
    if (failure == 0 && !gotPid)
    {
        failure = ERROR_SERVICE_NO_THREAD;
    }
    if (failure != 0)
    {
        ReportServiceProblem("cannot start " + name + " (" + config.binaryPath +
                             "): " + FormatSystemError(failure));
    }
    return failure;
}

// ---------------------------------------------------------------- controls

constexpr uint32_t kControlMagic = 0x54434d45; // "EMCT"

struct ControlRequest
{
    uint32_t magic;
    uint32_t control;
};

struct ControlReply
{
    uint32_t magic;
    uint32_t result;
    SERVICE_STATUS status;
};

SERVICE_STATUS_PROCESS QueryRuntime(const std::string& name)
{
    const Paths p = PathsFor(RuntimeDir(), name);
    StatusRecord r{};
    const bool have = ReadRecord(p.status.c_str(), &r);
    return Interpret(have ? &r : nullptr, IsAlive(p.run), NowNs());
}

uint32_t SendControl(const std::string& name, uint32_t control, SERVICE_STATUS_PROCESS* status)
{
    *status = QueryRuntime(name);
    if (status->dwCurrentState == SERVICE_STOPPED)
    {
        return ERROR_SERVICE_NOT_ACTIVE;
    }
    const Paths p = PathsFor(RuntimeDir(), name);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (p.sock.size() >= sizeof addr.sun_path)
    {
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    std::memcpy(addr.sun_path, p.sock.c_str(), p.sock.size() + 1);
    Fd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (s.Get() < 0 || ::connect(s.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    {
        // Alive, but its dispatcher does not listen (yet).
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    const ControlRequest request{kControlMagic, control};
    if (::send(s.Get(), &request, sizeof request, MSG_NOSIGNAL) != sizeof request)
    {
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    // The handler runs while this waits; Windows gives it the pipe time-out.
    pollfd pr{s.Get(), POLLIN, 0};
    const int timeout = static_cast<int>(std::min<uint32_t>(PipeTimeoutMs(), INT_MAX));
    int ready = 0;
    while ((ready = ::poll(&pr, 1, timeout)) < 0 && errno == EINTR)
    {
    }
    ControlReply reply{};
    if (ready <= 0 || ::recv(s.Get(), &reply, sizeof reply, 0) != sizeof reply ||
        reply.magic != kControlMagic)
    {
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    const uint32_t pid = status->dwProcessId;
    std::memcpy(status, &reply.status, sizeof reply.status);
    status->dwProcessId = pid;
    return reply.result;
}

// ---------------------------------------------------------------- the backend

class Builtin final : public ServiceBackend
{
public:
    bool MayChangeDatabase(std::string* why) override
    {
        // The store is written beside its file (a temporary file, a lock), so
        // its folder must take new files; the nearest folder that exists
        // decides while the store's own is still to be made.
        const std::string file = RegistryFilePath();
        std::string folder = file.substr(0, file.rfind('/') == std::string::npos ? 0 : file.rfind('/'));
        if (folder.empty())
        {
            // Built whole rather than assigned from a literal: GCC 12 at -O3
            // takes that assignment for an overlapping copy (-Wrestrict).
            folder = std::string(file.find('/') == 0 ? "/" : ".");
        }
        while (::access(folder.c_str(), F_OK) != 0 && folder.size() > 1)
        {
            const size_t slash = folder.rfind('/');
            folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
        }
        const bool ok = ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 &&
                        (::access(file.c_str(), F_OK) != 0 ||
                         ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0);
        if (!ok)
        {
            *why = "creating or deleting a service needs write access to the registry store \"" +
                   file + "\"";
        }
        return ok;
    }

    uint32_t Create(const ServiceDefinition& d) override
    {
        ServiceConfig existing;
        bool marked = false;
        const uint32_t found = LoadService(d.name, &existing, &marked);
        if (found == 0)
        {
            return marked ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS;
        }
        if (found != ERROR_SERVICE_DOES_NOT_EXIST)
        {
            return found;
        }
        const std::string path = KeyPath(d.name);
        Key key;
        RegStatus status = key.Create(path);
        for (auto step : {+[](Key& k, const ServiceDefinition& v) { return k.SetDword("Type", v.serviceType); },
                          +[](Key& k, const ServiceDefinition& v) { return k.SetDword("Start", v.startType); },
                          +[](Key& k, const ServiceDefinition& v) { return k.SetDword("ErrorControl", v.errorControl); },
                          +[](Key& k, const ServiceDefinition& v) { return k.SetString("DisplayName", v.displayName); },
                          +[](Key& k, const ServiceDefinition& v) { return k.SetString("ObjectName", v.account); },
                          +[](Key& k, const ServiceDefinition& v) { return k.SetMulti("DependOnService", v.dependencies); },
                          // Last: a key without it is no service, so a failure
                          // part way leaves none.
                          +[](Key& k, const ServiceDefinition& v) { return k.SetString("ImagePath", v.binaryPath); }})
        {
            if (status == kErrorSuccess)
            {
                status = step(key, d);
            }
        }
        if (status != kErrorSuccess)
        {
            RegDeleteTree(path.c_str());
            return FromRegistry(status);
        }
        return 0;
    }

    uint32_t Lookup(const std::string& name, ServiceConfig* config) override
    {
        bool marked = false;
        return LoadService(name, config, &marked);
    }

    uint32_t Delete(const std::string& name) override
    {
        ServiceConfig config;
        bool marked = false;
        if (const uint32_t e = LoadService(name, &config, &marked); e != 0)
        {
            return e;
        }
        if (marked)
        {
            return ERROR_SERVICE_MARKED_FOR_DELETE;
        }
        // Under the launcher lock, so no start slips in between the look and
        // the removal.
        std::string dir = RuntimeDir();
        const Paths p = PathsFor(dir, config.name);
        const bool haveDir = ::access(dir.c_str(), F_OK) == 0;
        std::unique_ptr<LauncherLock> lock;
        if (haveDir)
        {
            lock = std::make_unique<LauncherLock>(p.lock);
        }
        if (haveDir && IsAlive(p.run))
        {
            // Removed when it has stopped, as on Windows.
            Key key;
            RegStatus status = key.Open(KeyPath(config.name));
            if (status == kErrorSuccess)
            {
                status = key.SetDword("DeleteFlag", 1);
            }
            return FromRegistry(status);
        }
        const RegStatus status = RegDeleteTree(KeyPath(config.name).c_str());
        if (status != kErrorSuccess)
        {
            return FromRegistry(status);
        }
        RemoveRuntimeFiles(config.name);
        return 0;
    }

    uint32_t SetDescription(const std::string& name, const std::string& text) override
    {
        Key key;
        RegStatus status = key.Open(KeyPath(name));
        if (status == kErrorSuccess)
        {
            status = key.SetString("Description", text);
        }
        return FromRegistry(status);
    }

    uint32_t Enumerate(std::vector<std::string>* names) override
    {
        std::vector<std::string> keys;
        names->clear();
        const RegStatus status = RegEnumSubKeys(kServicesKey, &keys);
        if (status == kErrorFileNotFound)
        {
            return 0;
        }
        if (status != kErrorSuccess)
        {
            return FromRegistry(status);
        }
        for (const std::string& k : keys)
        {
            ServiceConfig config;
            bool marked = false;
            if (LoadService(k, &config, &marked) == 0)
            {
                names->push_back(config.name);
            }
        }
        return 0;
    }

    uint32_t Start(const std::string& name) override
    {
        ServiceConfig config;
        bool marked = false;
        if (const uint32_t e = LoadService(name, &config, &marked); e != 0)
        {
            return e;
        }
        if (marked)
        {
            return ERROR_SERVICE_MARKED_FOR_DELETE;
        }
        if (config.startType == SERVICE_DISABLED)
        {
            return ERROR_SERVICE_DISABLED;
        }
        return LaunchService(config.name, config);
    }

    uint32_t Control(const std::string& name, uint32_t control,
                     SERVICE_STATUS_PROCESS* status) override
    {
        return SendControl(name, control, status);
    }

    uint32_t Query(const std::string& name, SERVICE_STATUS_PROCESS* status) override
    {
        *status = QueryRuntime(name);
        return 0;
    }
};

// ---------------------------------------------------------------- the dispatcher's channel

class BuiltinChannel final : public ServiceChannel
{
public:
    ~BuiltinChannel() override { Finish(); }

    bool Open(const std::string& name, uint32_t* error)
    {
        *error = ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
        const char* fdText = std::getenv(kEnvNotifyFd);
        char* end = nullptr;
        const long fd = fdText != nullptr ? std::strtol(fdText, &end, 10) : -1;
        struct stat st
        {
        };
        if (fd < 0 || fd > INT_MAX || end == fdText || *end != '\0' ||
            ::fstat(static_cast<int>(fd), &st) != 0 || !S_ISFIFO(st.st_mode))
        {
            ReportServiceProblem("started as a service without the manager's pipe");
            return false;
        }
        m_notify = static_cast<int>(fd);
        // The service's own children are no part of it.
        ::fcntl(m_notify, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_notify, F_SETFL, O_NONBLOCK);
        m_paths = PathsFor(RuntimeDir(), name);
        if (!ReadRecord(m_paths.status.c_str(), &m_record))
        {
            ReportServiceProblem("no start record in \"" + m_paths.status + "\"");
            return false;
        }
        m_liveFd = HoldLiveness(m_paths.run);
        m_tmpPath = m_paths.status + "." + std::to_string(::getpid()) + ".tmp";

        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (m_paths.sock.size() >= sizeof addr.sun_path)
        {
            return false;
        }
        std::memcpy(addr.sun_path, m_paths.sock.c_str(), m_paths.sock.size() + 1);
        m_listen = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::unlink(m_paths.sock.c_str());
        if (m_listen < 0 ||
            ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_listen, 8) != 0)
        {
            ReportServiceProblem("cannot listen on \"" + m_paths.sock + "\": " +
                                 std::strerror(errno));
            return false;
        }
        struct stat sst
        {
        };
        if (::stat(m_paths.sock.c_str(), &sst) == 0)
        {
            m_sockIno = sst.st_ino;
        }
        *error = 0;
        return true;
    }

    int ControlFd() const override { return m_listen; }

    bool TakeControl(uint32_t* control) override
    {
        m_client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_client < 0)
        {
            return false;
        }
        // A peer that connects and says nothing is not waited for long.
        pollfd p{m_client, POLLIN, 0};
        ControlRequest request{};
        if (::poll(&p, 1, 1000) <= 0 ||
            ::recv(m_client, &request, sizeof request, 0) != sizeof request ||
            request.magic != kControlMagic)
        {
            ::close(m_client);
            m_client = -1;
            return false;
        }
        *control = request.control;
        return true;
    }

    void Reply(uint32_t result, const SERVICE_STATUS& status) override
    {
        if (m_client < 0)
        {
            return;
        }
        const ControlReply reply{kControlMagic, result, status};
        [[maybe_unused]] const ssize_t n = ::send(m_client, &reply, sizeof reply, MSG_NOSIGNAL);
        ::close(m_client);
        m_client = -1;
    }

    bool Report(const SERVICE_STATUS& status) override
    {
        const bool progress = (m_record.flags & kReported) == 0 ||
                              status.dwCurrentState != m_record.status.dwCurrentState ||
                              status.dwCheckPoint != m_record.status.dwCheckPoint;
        StatusRecord next = m_record;
        next.pid = static_cast<uint32_t>(::getpid());
        next.flags |= kReported;
        next.status = status;
        if (progress)
        {
            next.progressNs = NowNs();
        }
        if (!WriteRecord(m_paths.status.c_str(), m_tmpPath.c_str(), next))
        {
            return false;
        }
        m_record = next;
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_notify, &byte, 1);
        return true;
    }

    void Finish() override
    {
        if (m_listen >= 0)
        {
            ::close(m_listen);
            m_listen = -1;
            // Only while it is still this run's socket.
            struct stat st
            {
            };
            if (::stat(m_paths.sock.c_str(), &st) == 0 && st.st_ino == m_sockIno)
            {
                ::unlink(m_paths.sock.c_str());
            }
        }
        if (m_liveFd >= 0)
        {
            ::close(m_liveFd);
            m_liveFd = -1;
        }
        if (m_notify >= 0)
        {
            ::close(m_notify);
            m_notify = -1;
        }
    }

private:
    Paths m_paths;
    StatusRecord m_record{};
    std::string m_tmpPath;
    int m_notify = -1;
    int m_liveFd = -1;
    int m_listen = -1;
    int m_client = -1;
    ino_t m_sockIno = 0;
};

} // namespace

ServiceBackend& BuiltinBackend()
{
    static Builtin backend;
    return backend;
}

std::unique_ptr<ServiceChannel> OpenBuiltinChannel(const std::string& name, uint32_t* error)
{
    auto channel = std::make_unique<BuiltinChannel>();
    if (!channel->Open(name, error))
    {
        return nullptr;
    }
    return channel;
}

} // namespace plat::internal
