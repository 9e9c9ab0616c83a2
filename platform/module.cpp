#include "platform/module.h"

#include <dlfcn.h>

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

} // namespace

HMODULE LoadLibrary(const char* path)
{
    if (path == nullptr || *path == '\0')
    {
        t_lastError = "no library named";
        return nullptr;
    }
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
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
