#pragma once
// What the tests of the service host share: the real wendrake program run as
// a child process, a UDP socket of the test's own that receives its status
// datagrams (the program is pointed at it through EMWIN_STATUS_PORT), and the
// shipped OQPSK configuration with ports of the test's own.
#include "tests/support/ChildProcess.h"
#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace wdtest
{

using Clock = std::chrono::steady_clock;

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// One received datagram: its bytes, when it came, and its fields (the text
// before the end byte, split at "|").
struct Received
{
    std::string bytes;
    Clock::time_point at;

    bool Whole() const { return !bytes.empty() && static_cast<uint8_t>(bytes.back()) == 0xFF; }
    std::vector<std::string> Fields() const
    {
        std::vector<std::string> fields;
        const std::string text = Whole() ? bytes.substr(0, bytes.size() - 1) : bytes;
        size_t from = 0;
        for (size_t bar = text.find('|'); bar != std::string::npos; bar = text.find('|', from))
        {
            fields.push_back(text.substr(from, bar - from));
            from = bar + 1;
        }
        fields.push_back(text.substr(from));
        return fields;
    }
    unsigned long Field(size_t i) const
    {
        const auto f = Fields();
        return i < f.size() ? std::stoul(f[i]) : 0;
    }
    double Real(size_t i) const
    {
        const auto f = Fields();
        return i < f.size() ? std::stod(f[i]) : 0.0;
    }
};

// A UDP socket on 127.0.0.1, an ephemeral port.
class DatagramReceiver
{
public:
    DatagramReceiver()
    {
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t n = sizeof a;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
    }
    ~DatagramReceiver() { ::close(m_socket); }
    DatagramReceiver(const DatagramReceiver&) = delete;
    DatagramReceiver& operator=(const DatagramReceiver&) = delete;

    uint16_t Port() const { return m_port; }
    std::string PortVariable() const { return "EMWIN_STATUS_PORT=" + std::to_string(m_port); }

    std::optional<Received> Next(uint32_t timeoutMs)
    {
        pollfd p{m_socket, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeoutMs)) != 1)
        {
            return std::nullopt;
        }
        char buffer[65536];
        const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (n < 0)
        {
            return std::nullopt;
        }
        return Received{std::string(buffer, static_cast<size_t>(n)), Clock::now()};
    }

private:
    int m_socket = -1;
    uint16_t m_port = 0;
};

inline long long MsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// The closing datagram of each form.
inline const std::string kClosingFsk =
    "0|0.000000|4|4|0|0|0.000000|0.000000|0.000000|0|0|0|0|0|0|0|0|0|0|0.000000\xFF";
inline const std::string kClosingOqpsk =
    "1|0.000000|4|4|0|0|0.000000|0.000000|0.000000|0|0.000000|0|0|0|0|0|0|0|0.000000\xFF";

// Runs wendrake with one argument to its end: exit status and output.
inline std::pair<int, std::string> RunWendrake(const std::vector<std::string>& args,
                                               const std::vector<std::string>& env = {})
{
    std::vector<std::string> argv{EMWIN_WENDRAKE};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ChildProcess child(EMWIN_WENDRAKE, argv, env);
    const int status = child.Wait(20000);
    EXPECT_TRUE(WIFEXITED(status)) << child.Output();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, child.Output()};
}

// Replaces the one line that begins with name's quoted form by "name"=value.
inline void SetValue(std::string& text, const std::string& key, const std::string& name,
                     uint32_t value)
{
    const size_t section = text.find("[HKEY_LOCAL_MACHINE\\" + key + "]");
    ASSERT_NE(section, std::string::npos) << key;
    const size_t at = text.find("\n\"" + name + "\"=", section);
    ASSERT_NE(at, std::string::npos) << name;
    const size_t end = text.find('\n', at + 1);
    char line[64];
    std::snprintf(line, sizeof line, "\n\"%s\"=dword:%08x", name.c_str(), value);
    text.replace(at, end - at, line);
}

constexpr const char* kVersionKey = "SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002";

// The shipped OQPSK configuration with the data source on dataPort, the
// decoded-data server on tcpPort and the given Format.
inline std::string ShippedOqpskConfig(uint16_t dataPort, uint16_t tcpPort, uint32_t format = 1)
{
    std::string text = ReadFile(std::string(EMWIN_CONFIG_DIR) + "/oqpsk-48k.reg");
    EXPECT_FALSE(text.empty());
    const std::string v = kVersionKey;
    SetValue(text, v + "\\Data Source Client", "TCPPortNumber", dataPort);
    SetValue(text, v + "\\Data Source", "PortNumber", dataPort);
    SetValue(text, v + "\\Bit Processor", "TCP Port", tcpPort);
    SetValue(text, v + "\\Bit Processor", "Format", format);
    return text;
}

} // namespace wdtest
