// tessary: opens the EMWIN configuration applet the way a control panel
// does. It loads libtessary.so (found beside this program first), asks it
// for its entries and opens the first one, then lets the applet go.
//
//   tessary          open the configuration sheet
//   tessary --help   say so
//
// Exit status: 0 once the sheet has closed; 1 when the applet cannot be
// loaded or cannot start (for example without a display).
#include "applet/cpl.h"

#include "platform/module.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr const char* kAppletLibrary = "libtessary.so";

int Fail(const char* what, const std::string& why)
{
    std::fprintf(stderr, "tessary: %s%s%s\n", what, why.empty() ? "" : ": ", why.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
    {
        const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        std::fprintf(help ? stdout : stderr,
                     "usage: tessary\n"
                     "Opens the EMWIN configuration: the data source and demodulator settings\n"
                     "and the two services. Needs a desktop (DISPLAY or WAYLAND_DISPLAY).\n");
        return help ? 0 : 2;
    }

    plat::HMODULE applet = plat::LoadLibrary(kAppletLibrary);
    if (applet == nullptr)
    {
        return Fail("cannot load the applet", plat::ModuleLastErrorText());
    }
    auto proc = reinterpret_cast<APPLET_PROC>(plat::GetProcAddress(applet, kCplAppletSymbol));
    if (proc == nullptr)
    {
        const std::string why = plat::ModuleLastErrorText();
        plat::FreeLibrary(applet);
        return Fail("the applet has no entry point", why);
    }
    if (proc(nullptr, CPL_INIT, 0, 0) == 0)
    {
        // The applet has said why on standard error.
        proc(nullptr, CPL_EXIT, 0, 0);
        plat::FreeLibrary(applet);
        return Fail("the configuration applet could not start", {});
    }
    const int32_t count = proc(nullptr, CPL_GETCOUNT, 0, 0);
    if (count < 1)
    {
        proc(nullptr, CPL_EXIT, 0, 0);
        plat::FreeLibrary(applet);
        return Fail("the applet offers nothing to open", {});
    }
    std::vector<NEWCPLINFO> entries(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
    {
        proc(nullptr, CPL_NEWINQUIRE, i, reinterpret_cast<intptr_t>(&entries[static_cast<size_t>(i)]));
    }
    proc(nullptr, CPL_DBLCLK, 0, entries[0].lData);
    for (int32_t i = 0; i < count; ++i)
    {
        proc(nullptr, CPL_STOP, i, entries[static_cast<size_t>(i)].lData);
    }
    proc(nullptr, CPL_EXIT, 0, 0);
    plat::FreeLibrary(applet);
    return 0;
}
