#pragma once
// A program of the tests run as a child process, its standard output and
// error read through one pipe: for programs whose console behaviour is under
// test (debug modes, control signals, exit codes).
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport
{

class ChildProcess
{
public:
    // Starts program with the given arguments (argv[0] is the program) and
    // the test's environment plus extraEnv ("NAME=value"). Fails the current
    // test (ADD_FAILURE) and leaves Pid() 0 when it cannot be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& extraEnv = {});
    ~ChildProcess(); // kills a child still running and reaps it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int Pid() const { return m_pid; }
    // Reads until the output holds text; false after timeoutMs or at its end.
    bool WaitForOutput(const std::string& text, uint32_t timeoutMs = 5000);
    const std::string& Output() const { return m_output; }
    void Signal(int sig) const;
    // The wait status once the child has ended (its output read to the end),
    // -1 after timeoutMs.
    int Wait(uint32_t timeoutMs = 5000);

private:
    bool ReadSome(int timeoutMs);

    int m_pid = 0;
    int m_out = -1;
    bool m_reaped = false;
    int m_status = -1;
    std::string m_output;
};

} // namespace testsupport
