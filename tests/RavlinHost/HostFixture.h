#pragma once
// What the tests of libravlin.so's interface share: a folder of the test's
// own as the current directory (where the library writes "EMWIN.log"), a
// registry file of its own, and looks at the log file from outside the
// library, as a host's operator would.
//
// The library's log is process-wide and closed for good by the first
// CEMWINDemod destroyed (see Ravlin/EMWINDemod.h); ctest runs every test in
// a process of its own, and a test that reads the log skips itself when an
// earlier test of the same process has closed it.
#include "Ravlin/EMWINDemod.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempRegistry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace hosttest
{

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether this process holds a descriptor open on path.
inline bool OpenInThisProcess(const std::string& path)
{
    std::error_code error;
    const auto target = std::filesystem::weakly_canonical(path, error);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
    {
        std::error_code linkError;
        const auto link = std::filesystem::read_symlink(entry.path(), linkError);
        if (!linkError && link == target)
        {
            return true;
        }
    }
    return false;
}

inline bool Eventually(const std::function<bool()>& done, uint32_t timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= end)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline bool SameBytes(const void* a, const void* b, size_t n)
{
    return std::memcmp(a, b, n) == 0;
}

class HostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_folder.Path());
    }
    void TearDown() override { std::filesystem::current_path(m_previous); }

    std::string LogPath() const { return m_folder.File("EMWIN.log"); }
    std::string Log() const { return ReadFile(LogPath()); }

    // Turns the log on through demod; false when the library's log file was
    // already closed for good in this process (the caller skips).
    bool LogToFile(CEMWINDemod& demod)
    {
        demod.EnableLogging(true);
        return std::filesystem::exists(LogPath());
    }

    // The shipped configuration file as the registry store.
    void UseShippedConfig(const std::string& name)
    {
        const std::string text = ReadFile(std::string(EMWIN_CONFIG_DIR) + "/" + name);
        ASSERT_FALSE(text.empty()) << name;
        m_registry.Write(text);
    }

    testsupport::TempDir m_folder;
    emwin_test::TempRegistry m_registry;
    std::filesystem::path m_previous;
};

} // namespace hosttest
