#pragma once
// A demodulator configuration read from a registry-store file the way the
// service reads it: through CDemodConfigStore, from a private copy of the
// file (so the original is never written), with EMWIN_REGISTRY pointing at
// the copy only while it is read. For tests, tools and benchmarks that run
// the shipped configuration (config/oqpsk-48k.reg); they link ravlin_core.
#include "Include/EMWINDemodConfig.h"
#include "Ravlin/DemodConfigStore.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <string>

namespace testsupport
{

enum class RegistryConfigResult
{
    Complete,   // every group and value was read
    Incomplete, // read, defaults fill in the rest
    Unreadable, // the file could not be read; the record is untouched
};

inline RegistryConfigResult LoadRegistryConfig(const std::string& path, _EMWINDemodConfig& config)
{
    std::ifstream in(path, std::ios::binary);
    TempDir folder;
    if (!in || folder.Path().empty())
    {
        return RegistryConfigResult::Unreadable;
    }
    const std::string copy = folder.Path() + "/registry.reg";
    std::ofstream(copy, std::ios::binary) << in.rdbuf();
    ScopedEnv registry("EMWIN_REGISTRY", copy);
    CDemodConfigStore store;
    const bool complete = store.Load();
    store.GetValues(&config);
    return complete ? RegistryConfigResult::Complete : RegistryConfigResult::Incomplete;
}

} // namespace testsupport
