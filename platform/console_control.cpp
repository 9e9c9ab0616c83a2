#include "platform/console_control.h"

#include "platform/error_text.h"
#include "platform/service.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace plat
{
namespace
{

int g_pipe[2] = {-1, -1}; // written by the signal handlers, read by the signal thread
std::mutex g_lock;        // the handler list, the ignore flag, the set of caught signals
std::vector<PHANDLER_ROUTINE> g_handlers; // called last-added first
bool g_ignoreCtrlC = false;
bool g_caught[NSIG] = {};
std::atomic<internal::TerminationSink> g_terminationSink{nullptr};

extern "C" void OnSignal(int sig)
{
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(sig);
    // A full pipe drops the signal: several of the same kind mean one event.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

// What Windows does when no handler takes an event: the process ends, here by
// the signal's own default action.
void DefaultAction(int sig)
{
    struct sigaction dfl
    {
    };
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
}

void Deliver(int sig)
{
    if (sig == SIGTERM)
    {
        if (internal::TerminationSink sink = g_terminationSink.load())
        {
            sink();
            return;
        }
    }
    uint32_t event = CTRL_CLOSE_EVENT;
    if (sig == SIGINT)
    {
        event = CTRL_C_EVENT;
    }
    else if (sig == SIGQUIT)
    {
        event = CTRL_BREAK_EVENT;
    }
    std::vector<PHANDLER_ROUTINE> handlers;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (event == CTRL_C_EVENT && g_ignoreCtrlC)
        {
            return;
        }
        handlers = g_handlers;
    }
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
    {
        if ((*it)(event))
        {
            return;
        }
    }
    DefaultAction(sig);
}

void SignalThread()
{
    while (true)
    {
        // Wait in poll, then read what is there: under ThreadSanitizer a
        // signal that interrupts a read blocked on this pipe is lost, while
        // one that interrupts a poll is not.
        pollfd ready{g_pipe[0], POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return;
        }
        unsigned char byte = 0;
        const ssize_t n = ::read(g_pipe[0], &byte, 1);
        if (n == 1)
        {
            Deliver(byte);
        }
        else if (n < 0 && errno != EINTR)
        {
            return;
        }
    }
}

// Once per process: the pipe and the thread that reads it. The thread lives as
// long as the process, like the console's own control thread.
bool StartSignalThread()
{
    static bool started = [] {
        if (::pipe2(g_pipe, O_CLOEXEC) != 0)
        {
            return false;
        }
        ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
        try
        {
            std::thread(SignalThread).detach();
        }
        catch (const std::exception&)
        {
            ::close(g_pipe[0]);
            ::close(g_pipe[1]);
            g_pipe[0] = g_pipe[1] = -1;
            return false;
        }
        return true;
    }();
    return started;
}

} // namespace

namespace internal
{

bool CatchSignal(int sig)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (!StartSignalThread())
    {
        return false;
    }
    if (g_caught[sig])
    {
        return true;
    }
    struct sigaction action
    {
    };
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(sig, &action, nullptr) != 0)
    {
        return false;
    }
    g_caught[sig] = true;
    return true;
}

void SetTerminationSink(TerminationSink sink)
{
    g_terminationSink.store(sink);
}

} // namespace internal

bool SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, bool add)
{
    for (int sig : {SIGINT, SIGQUIT, SIGTERM})
    {
        if (!internal::CatchSignal(sig))
        {
            SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
            return false;
        }
    }
    std::lock_guard<std::mutex> hold(g_lock);
    if (handler == nullptr)
    {
        g_ignoreCtrlC = add;
        return true;
    }
    if (add)
    {
        g_handlers.push_back(handler);
        return true;
    }
    for (auto it = g_handlers.rbegin(); it != g_handlers.rend(); ++it)
    {
        if (*it == handler)
        {
            g_handlers.erase(std::next(it).base());
            return true;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

} // namespace plat
