#include "platform/module.h"

#include "platform/service.h"

#include <cstring>
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>

namespace plat
{

namespace
{

thread_local std::string t_lastError;

void KeepLoaderError(const char* fallback)
{
    const char* text = dlerror();
    t_lastError = text != nullptr ? text : fallback;
}

// The path of name in the running program's folder, "" when no such file is
// there.
std::string InProgramFolder(const char* name)
{
    char program[PATH_MAX];
    if (GetModuleFileName(program, sizeof program) == 0)
    {
        return {};
    }
    std::string candidate(program);
    candidate.resize(candidate.rfind('/') + 1);
    candidate += name;
    struct stat info{};
    return ::stat(candidate.c_str(), &info) == 0 ? candidate : std::string();
}

} // namespace

HMODULE LoadLibrary(const char* path)
{
    if (path == nullptr || *path == '\0')
    {
        t_lastError = "no library named";
        return nullptr;
    }
    // A bare name in the program's folder is loaded from there. (The
    // loader's own search would not do: it takes the run path of the object
    // that calls dlopen, which a sanitizer's interception turns into its own
    // library.)
    const std::string beside = std::strchr(path, '/') == nullptr ? InProgramFolder(path) : "";
    void* handle = dlopen(beside.empty() ? path : beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        KeepLoaderError("the library could not be loaded");
    }
    return static_cast<HMODULE>(handle);
}

void* GetProcAddress(HMODULE module, const char* name)
{
    if (module == nullptr || name == nullptr)
    {
        t_lastError = "no library or no symbol named";
        return nullptr;
    }
    dlerror();
    void* symbol = dlsym(module, name);
    if (symbol == nullptr)
    {
        KeepLoaderError("no such symbol");
    }
    return symbol;
}

bool FreeLibrary(HMODULE module)
{
    if (module == nullptr)
    {
        t_lastError = "no library";
        return false;
    }
    if (dlclose(module) != 0)
    {
        KeepLoaderError("the library could not be unloaded");
        return false;
    }
    return true;
}

std::string ModuleLastErrorText()
{
    return t_lastError;
}

} // namespace plat
