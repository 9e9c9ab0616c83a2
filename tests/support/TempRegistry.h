#pragma once
// A registry file of the test's own: a fresh folder below the system's
// temporary folder, with EMWIN_REGISTRY pointing at "registry.reg" inside it
// (not yet created) while the object lives. ctest runs tests in parallel, so
// no two tests may share a file.
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <string>

namespace emwin_test
{

class TempRegistry
{
public:
    TempRegistry();
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    const std::string& Path() const { return m_path; }

    // The file's text, "" when it does not exist.
    std::string Read() const;
    // Replaces the file's text directly, as another tool would.
    void Write(const std::string& text) const;

private:
    testsupport::TempDir m_folder;
    std::string m_path;
    testsupport::ScopedEnv m_variable;
};

} // namespace emwin_test
