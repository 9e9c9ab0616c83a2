#pragma once
// A pseudo-terminal pair standing in for a serial line: the code under test
// opens the slave by its path (through EMWIN_COMn), the test reads what
// arrives on the master. The helper keeps a slave descriptor of its own open,
// so the master never reports a hang-up while the port is closed and the
// slave's settings can be set and inspected from the test.
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <termios.h>
#include <vector>

class PseudoTerminal
{
public:
    PseudoTerminal(); // fails the current test (ADD_FAILURE) when no pair can be made
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool Valid() const { return m_master >= 0 && m_slave >= 0; }
    const std::string& SlavePath() const { return m_slavePath; }
    int MasterFd() const { return m_master; }
    int SlaveFd() const { return m_slave; }

    termios SlaveSettings() const;
    void SetSlaveSettings(const termios& t);

    // Reads from the master until count bytes arrived or nothing more came
    // for quietMs.
    std::vector<uint8_t> Read(size_t count, int quietMs = 2000);

    // Closes both ends: the slave path disappears and writes to a slave
    // opened elsewhere fail with EIO.
    void Close();

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

// Points COMn at a symbolic link in a scratch folder and restores the
// variable on destruction. The link can be re-aimed or removed while a port
// thread runs, so the environment never changes under it.
class ComPortLink
{
public:
    explicit ComPortLink(uint32_t port);
    ComPortLink(const ComPortLink&) = delete;
    ComPortLink& operator=(const ComPortLink&) = delete;

    void PointAt(const std::string& device); // replaces the link
    void Remove();
    const std::string& LinkPath() const { return m_link; }

private:
    testsupport::TempDir m_dir;
    std::string m_link;
    testsupport::ScopedEnv m_variable;
};
