#pragma once
// The demodulator configurations shipped in config/, loaded the way the
// demodulator service loads its store: the file copied into a folder of the
// caller's own, EMWIN_REGISTRY naming the copy while CDemodConfigStore reads
// it. Header only, since the test support does not link the demodulator
// library; callers do.
#include "Ravlin/DemodConfigStore.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport
{

inline std::string ShippedConfigPath(const std::string& name)
{
    return std::string(EMWIN_CONFIG_DIR) + "/" + name;
}

struct ShippedConfig
{
    bool copied = false; // the file exists and was copied
    bool loaded = false; // CDemodConfigStore::Load reported every group complete
    _EMWINDemodConfig config;
};

inline ShippedConfig LoadShippedConfig(const std::string& name)
{
    ShippedConfig r;
    std::memset(&r.config, 0, sizeof r.config);
    TempDir folder;
    if (folder.Path().empty())
        return r;
    const std::string copy = folder.File("registry.reg");
    std::error_code error;
    r.copied = std::filesystem::copy_file(ShippedConfigPath(name), copy, error) && !error;
    if (!r.copied)
        return r;
    ScopedEnv variable("EMWIN_REGISTRY", copy);
    CDemodConfigStore store;
    r.loaded = store.Load();
    store.GetValues(&r.config);
    return r;
}

} // namespace testsupport
