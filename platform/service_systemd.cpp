// The service calls on a machine that systemd runs.
//
// A service is a unit file "<name>.service" in /etc/systemd/system, written
// by CreateService: Description= is the display name, ExecStart= the
// program, Type=notify (the dispatcher reports through sd_notify), no
// restart, and for SERVICE_AUTO_START an [Install] section that
// "systemctl enable" links into multi-user.target. What systemd has no key
// for (start type, error control, the description) is kept in X-EMWIN-*
// keys, which systemd ignores. Start and stop go through
// "systemctl --no-block", so they return at once as on Windows, and
// QueryServiceStatus maps "systemctl show"'s ActiveState and SubState to the
// service states by kStateTable. systemd has no pause and no interrogate
// round trip to the service: pause and continue are refused (1052),
// interrogate gives the mapped state.
#include "platform/service_internal.h"
#include "platform/service_seam.h"

#include "platform/error_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if EMWIN_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#endif

extern char** environ;

namespace plat
{
namespace
{

std::mutex g_seamLock;
service_seam::SystemctlRunner g_runner;
std::string g_unitDir;

} // namespace

namespace service_seam
{

void SetSystemctlRunner(SystemctlRunner runner)
{
    std::lock_guard<std::mutex> hold(g_seamLock);
    g_runner = std::move(runner);
}

void SetSystemdUnitDir(const std::string& dir)
{
    std::lock_guard<std::mutex> hold(g_seamLock);
    g_unitDir = dir;
}

} // namespace service_seam

namespace internal
{
namespace
{

constexpr const char* kDefaultUnitDir = "/etc/systemd/system";
constexpr const char* kMarkerKey = "X-EMWIN-Service";
// A systemctl call that has not ended by then is taken as failed.
constexpr int kSystemctlTimeoutMs = 30000;

// ---------------------------------------------------------------- state table

struct StateRow
{
    const char* activeState;
    const char* subState; // null: any
    uint32_t state;
};

// First match wins. A unit between automatic restarts runs no process.
constexpr StateRow kStateTable[] = {
    {"active", nullptr, SERVICE_RUNNING},
    {"reloading", nullptr, SERVICE_RUNNING},
    {"activating", "auto-restart", SERVICE_STOPPED},
    {"activating", nullptr, SERVICE_START_PENDING},
    {"deactivating", nullptr, SERVICE_STOP_PENDING},
    {"inactive", nullptr, SERVICE_STOPPED},
    {"failed", nullptr, SERVICE_STOPPED},
};

uint32_t MapState(const std::string& active, const std::string& sub)
{
    for (const StateRow& row : kStateTable)
    {
        if (active == row.activeState && (row.subState == nullptr || sub == row.subState))
        {
            return row.state;
        }
    }
    return SERVICE_STOPPED; // a state systemd may add one day: no process we know of
}

// ---------------------------------------------------------------- systemctl

int RunRealSystemctl(const std::vector<std::string>& args, std::string* output)
{
    const char* program = ::access("/usr/bin/systemctl", X_OK) == 0 ? "/usr/bin/systemctl"
                                                                      : "/bin/systemctl";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
    {
        return -1;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& a : args)
    {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0)
    {
        ::close(out[0]);
        return -1;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kSystemctlTimeoutMs);
    bool timedOut = false;
    while (true)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
        {
            timedOut = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
        {
            continue;
        }
        char buf[4096];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
        {
            break;
        }
        output->append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    if (timedOut)
    {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (timedOut || !WIFEXITED(status))
    {
        return -1;
    }
    return WEXITSTATUS(status);
}

int Systemctl(const std::vector<std::string>& args, std::string* output = nullptr)
{
    std::string ignored;
    std::string* out = output != nullptr ? output : &ignored;
    service_seam::SystemctlRunner runner;
    {
        std::lock_guard<std::mutex> hold(g_seamLock);
        runner = g_runner;
    }
    return runner ? runner(args, out) : RunRealSystemctl(args, out);
}

// systemctl's exit codes (those of the LSB init scripts) as Windows codes.
uint32_t FromSystemctl(int code)
{
    switch (code)
    {
    case 0:
        return 0;
    case 4:
        return ERROR_ACCESS_DENIED;
    case 5:
        return ERROR_SERVICE_DOES_NOT_EXIST;
    default:
        return RPC_S_SERVER_UNAVAILABLE;
    }
}

// ---------------------------------------------------------------- unit files

std::string UnitDir()
{
    std::lock_guard<std::mutex> hold(g_seamLock);
    return g_unitDir.empty() ? std::string(kDefaultUnitDir) : g_unitDir;
}

std::string UnitName(const std::string& name)
{
    return name + ".service";
}

// A unit file value: '%' starts a specifier, a '\' at the end would join the
// next line.
std::string UnitValue(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        out += c;
        if (c == '%')
        {
            out += '%';
        }
    }
    while (!out.empty() && out.back() == '\\')
    {
        out.pop_back();
    }
    return out;
}

// One ExecStart= word: quoted, so spaces stay in the path, and escaped so
// that no '\', '"', '%' or '$' in it means anything to systemd.
std::string ExecWord(const std::string& path)
{
    std::string out = "\"";
    for (char c : path)
    {
        if (c == '\\' || c == '"')
        {
            out += '\\';
            out += c;
        }
        else if (c == '%')
        {
            out += "%%";
        }
        else if (c == '$')
        {
            out += "$$";
        }
        else
        {
            out += c;
        }
    }
    return out + "\"";
}

std::string UnquoteExecWord(const std::string& word)
{
    if (word.size() < 2 || word.front() != '"' || word.back() != '"')
    {
        return word;
    }
    std::string out;
    for (size_t i = 1; i + 1 < word.size(); ++i)
    {
        const char c = word[i];
        if (c == '\\' && i + 2 < word.size())
        {
            out += word[++i];
        }
        else if ((c == '%' || c == '$') && i + 2 < word.size() && word[i + 1] == c)
        {
            out += c;
            ++i;
        }
        else
        {
            out += c;
        }
    }
    return out;
}

std::string UnitText(const ServiceConfig& c)
{
    std::ostringstream u;
    u << "# Made by the EMWIN service manager (CreateService); removed with its service.\n"
      << "[Unit]\n"
      << "Description=" << UnitValue(c.displayName) << "\n";
    for (const std::string& d : c.dependencies)
    {
        u << "Requires=" << UnitName(d) << "\nAfter=" << UnitName(d) << "\n";
    }
    u << kMarkerKey << "=" << c.name << "\n"
      << "X-EMWIN-ServiceType=" << c.serviceType << "\n"
      << "X-EMWIN-StartType=" << c.startType << "\n"
      << "X-EMWIN-ErrorControl=" << c.errorControl << "\n"
      << "X-EMWIN-Description=" << UnitValue(c.description) << "\n"
      << "\n[Service]\n"
      << "Type=notify\n"
      << "ExecStart=" << ExecWord(c.binaryPath) << "\n"
      << "Restart=no\n"
      << "Environment=" << kEnvManager << "=systemd " << kEnvName << "=" << c.name << "\n"
      // A program that has not made its first report within this is ended,
      // as Windows does after its pipe time-out; wait hints extend it.
      << "TimeoutStartSec=30\n"
      << "RuntimeDirectory=emwin\n"
      << "RuntimeDirectoryPreserve=yes\n"
      << "WorkingDirectory=/run/emwin\n";
    if (c.startType == SERVICE_AUTO_START)
    {
        u << "\n[Install]\nWantedBy=multi-user.target\n";
    }
    return u.str();
}

bool ReadUnit(const std::string& path, ServiceConfig* c)
{
    std::ifstream in(path);
    if (!in)
    {
        return false;
    }
    bool ours = false;
    std::string line;
    auto number = [](const std::string& v) { return static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10)); };
    auto plain = [](std::string v)
    {
        for (size_t at = v.find("%%"); at != std::string::npos; at = v.find("%%", at + 1))
        {
            v.erase(at, 1);
        }
        return v;
    };
    *c = ServiceConfig{};
    c->account = "LocalSystem";
    while (std::getline(in, line))
    {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || line[0] == '#')
        {
            continue;
        }
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == kMarkerKey)
        {
            ours = true;
            c->name = value;
        }
        else if (key == "Description")
        {
            c->displayName = plain(value);
        }
        else if (key == "X-EMWIN-Description")
        {
            c->description = plain(value);
        }
        else if (key == "ExecStart")
        {
            c->binaryPath = UnquoteExecWord(value);
        }
        else if (key == "Requires" && value.size() > 8)
        {
            c->dependencies.push_back(value.substr(0, value.size() - 8));
        }
        else if (key == "X-EMWIN-ServiceType")
        {
            c->serviceType = number(value);
        }
        else if (key == "X-EMWIN-StartType")
        {
            c->startType = number(value);
        }
        else if (key == "X-EMWIN-ErrorControl")
        {
            c->errorControl = number(value);
        }
    }
    return ours && IsValidServiceName(c->name);
}

// The names of the units this manager made, as created.
std::vector<std::string> OurUnits()
{
    std::vector<std::string> names;
    const std::string dir = UnitDir();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
    {
        return names;
    }
    while (dirent* e = ::readdir(d))
    {
        const std::string file = e->d_name;
        if (file.size() > 8 && file.compare(file.size() - 8, 8, ".service") == 0)
        {
            ServiceConfig c;
            if (ReadUnit(dir + "/" + file, &c) && UnitName(c.name) == file)
            {
                names.push_back(c.name);
            }
        }
    }
    ::closedir(d);
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) < 0; });
    return names;
}

uint32_t WriteUnit(const ServiceConfig& c)
{
    const std::string path = UnitDir() + "/" + UnitName(c.name);
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << UnitText(c);
        out.flush();
        if (!out)
        {
            ::unlink(tmp.c_str());
            ReportServiceProblem("cannot write the unit file \"" + tmp + "\": " + std::strerror(errno));
            return ERROR_ACCESS_DENIED;
        }
    }
    ::chmod(tmp.c_str(), 0644);
    if (::rename(tmp.c_str(), path.c_str()) != 0)
    {
        ::unlink(tmp.c_str());
        return ERROR_ACCESS_DENIED;
    }
    return 0;
}

struct UnitState
{
    std::string active, sub, result;
    uint32_t mainStatus = 0;
    uint32_t mainPid = 0;
    std::string mainCode;
};

uint32_t ShowUnit(const std::string& name, UnitState* s)
{
    std::string out;
    const int code = Systemctl({"show", "--property=ActiveState,SubState,Result,ExecMainCode,"
                                        "ExecMainStatus,MainPID",
                                UnitName(name)},
                               &out);
    if (code != 0)
    {
        return FromSystemctl(code);
    }
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
    {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
        {
            continue;
        }
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "ActiveState")
        {
            s->active = value;
        }
        else if (key == "SubState")
        {
            s->sub = value;
        }
        else if (key == "Result")
        {
            s->result = value;
        }
        else if (key == "ExecMainStatus")
        {
            s->mainStatus = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        }
        else if (key == "ExecMainCode")
        {
            s->mainCode = value;
        }
        else if (key == "MainPID")
        {
            s->mainPid = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        }
    }
    return 0;
}

SERVICE_STATUS_PROCESS ToStatus(const UnitState& u)
{
    SERVICE_STATUS_PROCESS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = MapState(u.active, u.sub);
    if (s.dwCurrentState == SERVICE_RUNNING)
    {
        s.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    }
    if (s.dwCurrentState == SERVICE_STOPPED)
    {
        // How the last run ended.
        if (u.result == "exit-code")
        {
            s.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
            s.dwServiceSpecificExitCode = u.mainStatus;
        }
        else if (u.result == "signal" || u.result == "core-dump")
        {
            s.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
            s.dwServiceSpecificExitCode = 128 + u.mainStatus;
        }
        else if (u.result == "timeout")
        {
            s.dwWin32ExitCode = ERROR_SERVICE_REQUEST_TIMEOUT;
        }
        else if (!u.result.empty() && u.result != "success")
        {
            s.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
        }
    }
    else
    {
        s.dwProcessId = u.mainPid;
    }
    return s;
}

class Systemd final : public ServiceBackend
{
public:
    bool MayChangeDatabase(std::string* why) override
    {
        const std::string dir = UnitDir();
        const bool ok = ::geteuid() == 0 && ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
        if (!ok)
        {
            *why = "creating or deleting a service needs root (its unit file goes to \"" + dir + "\")";
        }
        return ok;
    }

    uint32_t Create(const ServiceDefinition& d) override
    {
        ServiceConfig existing;
        if (Lookup(d.name, &existing) == 0)
        {
            return ERROR_SERVICE_EXISTS;
        }
        ServiceConfig c;
        c.name = d.name;
        c.displayName = d.displayName;
        c.binaryPath = d.binaryPath;
        c.account = d.account;
        c.dependencies = d.dependencies;
        c.serviceType = d.serviceType;
        c.startType = d.startType;
        c.errorControl = d.errorControl;
        if (const uint32_t e = WriteUnit(c); e != 0)
        {
            return e;
        }
        uint32_t e = FromSystemctl(Systemctl({"daemon-reload"}));
        if (e == 0 && c.startType == SERVICE_AUTO_START)
        {
            e = FromSystemctl(Systemctl({"enable", UnitName(c.name)}));
        }
        if (e != 0)
        {
            // No half-made service.
            ::unlink((UnitDir() + "/" + UnitName(c.name)).c_str());
            Systemctl({"daemon-reload"});
        }
        return e;
    }

    uint32_t Lookup(const std::string& name, ServiceConfig* config) override
    {
        for (const std::string& n : OurUnits())
        {
            if (::strcasecmp(n.c_str(), name.c_str()) == 0)
            {
                return ReadUnit(UnitDir() + "/" + UnitName(n), config) ? 0 : ERROR_SERVICE_DOES_NOT_EXIST;
            }
        }
        return ERROR_SERVICE_DOES_NOT_EXIST;
    }

    uint32_t Delete(const std::string& name) override
    {
        ServiceConfig c;
        if (const uint32_t e = Lookup(name, &c); e != 0)
        {
            return e;
        }
        if (c.startType == SERVICE_AUTO_START)
        {
            if (const uint32_t e = FromSystemctl(Systemctl({"disable", UnitName(c.name)})); e != 0)
            {
                return e;
            }
        }
        // A running unit stays loaded until it stops, as a running Windows
        // service stays until then.
        if (::unlink((UnitDir() + "/" + UnitName(c.name)).c_str()) != 0)
        {
            return ERROR_ACCESS_DENIED;
        }
        return FromSystemctl(Systemctl({"daemon-reload"}));
    }

    uint32_t SetDescription(const std::string& name, const std::string& text) override
    {
        ServiceConfig c;
        if (const uint32_t e = Lookup(name, &c); e != 0)
        {
            return e;
        }
        c.description = text;
        return WriteUnit(c); // a key systemd ignores: no reload needed
    }

    uint32_t Enumerate(std::vector<std::string>* names) override
    {
        *names = OurUnits();
        return 0;
    }

    uint32_t Start(const std::string& name) override
    {
        ServiceConfig c;
        if (const uint32_t e = Lookup(name, &c); e != 0)
        {
            return e;
        }
        if (c.startType == SERVICE_DISABLED)
        {
            return ERROR_SERVICE_DISABLED;
        }
        UnitState u;
        if (const uint32_t e = ShowUnit(c.name, &u); e != 0)
        {
            return e;
        }
        if (ToStatus(u).dwCurrentState != SERVICE_STOPPED)
        {
            return ERROR_SERVICE_ALREADY_RUNNING;
        }
        return FromSystemctl(Systemctl({"start", "--no-block", UnitName(c.name)}));
    }

    uint32_t Control(const std::string& name, uint32_t control,
                     SERVICE_STATUS_PROCESS* status) override
    {
        UnitState u;
        if (const uint32_t e = ShowUnit(name, &u); e != 0)
        {
            return e;
        }
        *status = ToStatus(u);
        switch (status->dwCurrentState)
        {
        case SERVICE_STOPPED:
            return ERROR_SERVICE_NOT_ACTIVE;
        case SERVICE_START_PENDING:
        case SERVICE_STOP_PENDING:
            return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        default:
            break;
        }
        if (control == SERVICE_CONTROL_INTERROGATE)
        {
            return 0;
        }
        if (control != SERVICE_CONTROL_STOP)
        {
            return ERROR_INVALID_SERVICE_CONTROL;
        }
        if (const uint32_t e = FromSystemctl(Systemctl({"stop", "--no-block", UnitName(name)}));
            e != 0)
        {
            return e;
        }
        status->dwCurrentState = SERVICE_STOP_PENDING;
        status->dwControlsAccepted = 0;
        return 0;
    }

    uint32_t Query(const std::string& name, SERVICE_STATUS_PROCESS* status) override
    {
        UnitState u;
        if (const uint32_t e = ShowUnit(name, &u); e != 0)
        {
            return e;
        }
        *status = ToStatus(u);
        return 0;
    }
};

// ---------------------------------------------------------------- the dispatcher's channel

class SystemdChannel final : public ServiceChannel
{
public:
    int ControlFd() const override { return -1; }
    bool TakeControl(uint32_t*) override { return false; }
    void Reply(uint32_t, const SERVICE_STATUS&) override {}

    bool Report(const SERVICE_STATUS& s) override
    {
        const std::string message = NotifyMessage(s);
#if EMWIN_HAVE_LIBSYSTEMD
        // 0: no notification socket (not run by systemd after all), which
        // loses nothing the manager would read.
        return ::sd_notify(0, message.c_str()) >= 0;
#else
        return true;
#endif
    }

    void Finish() override {}

    static std::string NotifyMessage(const SERVICE_STATUS& s)
    {
        const std::string checkpoint = " (checkpoint " + std::to_string(s.dwCheckPoint) + ")";
        const std::string extend =
            s.dwWaitHint != 0 ? "\nEXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t{s.dwWaitHint} * 1000) : "";
        switch (s.dwCurrentState)
        {
        case SERVICE_START_PENDING:
            return "STATUS=Starting" + checkpoint + extend;
        case SERVICE_RUNNING:
            return "READY=1\nSTATUS=Running";
        case SERVICE_STOP_PENDING:
            return "STOPPING=1\nSTATUS=Stopping" + checkpoint + extend;
        case SERVICE_PAUSE_PENDING:
            return "STATUS=Pausing" + checkpoint;
        case SERVICE_PAUSED:
            return "STATUS=Paused";
        case SERVICE_CONTINUE_PENDING:
            return "STATUS=Continuing" + checkpoint;
        default:
            if (s.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR)
            {
                return "STATUS=Stopped (service error " + std::to_string(s.dwServiceSpecificExitCode) + ")";
            }
            if (s.dwWin32ExitCode != 0)
            {
                return "STATUS=Stopped (error " + std::to_string(s.dwWin32ExitCode) + ")";
            }
            return "STATUS=Stopped";
        }
    }
};

} // namespace

ServiceBackend& SystemdBackend()
{
    static Systemd backend;
    return backend;
}

std::unique_ptr<ServiceChannel> OpenSystemdChannel(const std::string&, uint32_t* error)
{
    *error = 0;
    return std::make_unique<SystemdChannel>();
}

} // namespace internal
} // namespace plat
