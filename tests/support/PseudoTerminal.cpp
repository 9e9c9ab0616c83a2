/*
 * Creates a pseudo-terminal pair for tests and manages the symbolic link through which a port
 * finds its device. PseudoTerminal holds both descriptors from construction until Close, and Read
 * collects what was written to the slave. A test typically passes the slave's path to
 * ComPortLink::PointAt.
 */
#include "tests/support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal()
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave can be opened only after it has been granted and unlocked.
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
    {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return;
    }
    char name[128] = {};
    if (ptsname_r(m_master, name, sizeof name) != 0)
    {
        ADD_FAILURE() << "ptsname_r: " << std::strerror(errno);
        return;
    }
    m_slavePath = name;
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0)
        ADD_FAILURE() << "open " << name << ": " << std::strerror(errno);
    // Non-blocking, so that Read waits only in poll, where its time limit applies.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PseudoTerminal::~PseudoTerminal() { Close(); }

// Resetting the descriptors to -1 makes a second call, such as the destructor's, do nothing.
void PseudoTerminal::Close()
{
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = -1;
    m_master = -1;
}

termios PseudoTerminal::SlaveSettings() const
{
    termios t{};
    EXPECT_EQ(tcgetattr(m_slave, &t), 0);
    return t;
}

void PseudoTerminal::SetSlaveSettings(const termios& t)
{
    EXPECT_EQ(tcsetattr(m_slave, TCSANOW, &t), 0);
}

std::vector<uint8_t> PseudoTerminal::Read(size_t count, int quietMs)
{
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    // The quiet time starts afresh with each arrival, and the last block may take the result
    // beyond count.
    while (out.size() < count)
    {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, quietMs) <= 0)
            break;
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n > 0)
            out.insert(out.end(), buf, buf + n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    return out;
}

// The variable names the link from the start, but the link itself does not exist until PointAt.
ComPortLink::ComPortLink(uint32_t port)
    : m_link(m_dir.File("com")), m_variable("EMWIN_COM" + std::to_string(port), m_link)
{
}

void ComPortLink::PointAt(const std::string& device)
{
    // Atomic replacement: a concurrent open sees the old or the new target.
    const std::string tmp = m_link + ".new";
    ::unlink(tmp.c_str());
    // symlink refuses an existing name, hence the unlink of any leftover first.
    EXPECT_EQ(::symlink(device.c_str(), tmp.c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(::rename(tmp.c_str(), m_link.c_str()), 0) << std::strerror(errno);
}

void ComPortLink::Remove() { ::unlink(m_link.c_str()); }
