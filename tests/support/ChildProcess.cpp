/*
 * Runs a program with its standard output and error on one pipe and gathers what it prints. The
 * constructor spawns the child and keeps its process id and the pipe's read end. Waiting for text
 * and waiting for the exit both draw on the pipe through ReadSome, which appends to one growing
 * buffer, so output read during one wait is still there for the next. The read end is -1 once
 * closed, and m_reaped marks a child already collected, whose id must not be used again.
 */
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testsupport
{

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& extraEnv)
{
    int fds[2];
    // The close-on-exec flag keeps the original descriptors out of the child; the copies made by
    // dup2 below do not carry it.
    if (::pipe2(fds, O_CLOEXEC) != 0)
    {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        env.emplace_back(*e);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argv;
    for (const std::string& a : args)
    {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // envp points into the strings of env, so env must be complete before this and outlive the
    // spawn.
    std::vector<char*> envp;
    for (const std::string& e : env)
    {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling and nothing blocked,
    // whatever the test runner had.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc =
        ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    // The parent's write end is closed by now; while it was open, reading could never reach the
    // end of the output.
    if (rc != 0)
    {
        ::close(fds[0]);
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
        return;
    }
    m_pid = pid;
    m_out = fds[0];
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0 && !m_reaped)
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0)
    {
        ::close(m_out);
    }
}

// False covers a time-out, a poll error and the end of the output; only a read of nothing or a
// read error also sets m_out to -1.
bool ChildProcess::ReadSome(int timeoutMs)
{
    if (m_out < 0)
    {
        return false;
    }
    pollfd p{m_out, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
    {
        return false;
    }
    char buf[4096];
    const ssize_t n = ::read(m_out, buf, sizeof buf);
    if (n <= 0)
    {
        ::close(m_out);
        m_out = -1;
        return false;
    }
    m_output.append(buf, static_cast<size_t>(n));
    return true;
}

bool ChildProcess::WaitForOutput(const std::string& text, uint32_t timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The search covers all output so far, so text that was split between two reads is found too.
    while (m_output.find(text) == std::string::npos)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || m_out < 0)
        {
            return false;
        }
        ReadSome(static_cast<int>(left.count()));
    }
    return true;
}

void ChildProcess::Signal(int sig) const
{
    if (m_pid > 0 && !m_reaped)
    {
        ::kill(m_pid, sig);
    }
}

int ChildProcess::Wait(uint32_t timeoutMs)
{
    if (m_pid <= 0)
    {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_reaped)
    {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid)
        {
            m_reaped = true;
            m_status = status;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            return -1;
        }
        // Reading here keeps the child from blocking on a full pipe. Once the pipe is closed
        // ReadSome returns at once, and the sleep prevents a busy loop.
        if (!ReadSome(10))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Bytes written just before the exit may still be in the pipe.
    while (ReadSome(0))
    {
    }
    return m_status;
}

} // namespace testsupport
