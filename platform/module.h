#pragma once
// Stand-in for the dynamic-library calls a control panel makes to load an
// applet (LoadLibrary, GetProcAddress, FreeLibrary).
//
// Underneath is the dynamic loader. A path with a '/' is loaded as given; a
// bare name is looked for in the running program's folder first, as Windows
// does, then the loader's way (the program's run path, LD_LIBRARY_PATH, the
// cache). Symbols are resolved at load (RTLD_NOW), so a library with a
// missing symbol fails to load instead of failing later.
// Failing calls return null or false and keep the loader's text for
// ModuleLastErrorText (this thread); there is no Windows error code.
#include <string>

namespace plat
{

struct Module;
using HMODULE = Module*;

HMODULE LoadLibrary(const char* path);
// Null when the library has no such symbol.
void* GetProcAddress(HMODULE module, const char* name);
bool FreeLibrary(HMODULE module);

// The loader's text for the last failure of a call above on this thread.
std::string ModuleLastErrorText();

} // namespace plat
