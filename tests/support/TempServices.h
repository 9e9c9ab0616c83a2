#pragma once
// A service manager of the test's own: the built-in backend (whatever runs
// the machine), with the service database in a registry file of the test's
// own and the runtime folder a fresh temporary folder. At the end every
// service process it still lists is killed, so a failing test leaves nothing
// running.
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempRegistry.h"

#include <string>

namespace testsupport
{

class TempServices
{
public:
    TempServices();
    ~TempServices();
    TempServices(const TempServices&) = delete;
    TempServices& operator=(const TempServices&) = delete;

    const std::string& RuntimeDir() const { return m_runtime.Path(); }
    const emwin_test::TempRegistry& Registry() const { return m_registry; }
    // A file of the runtime folder, e.g. "EMWINDataSource.log".
    std::string File(const std::string& name) const { return m_runtime.File(name); }

private:
    emwin_test::TempRegistry m_registry;
    TempDir m_runtime;
    ScopedEnv m_backend;
    ScopedEnv m_runtimeVariable;
};

} // namespace testsupport
