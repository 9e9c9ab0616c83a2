// The applet's entry point, the only symbol libtessary.so exports.
#include "applet/TessaryApp.h"
#include "applet/TessaryPropSheet.h"
#include "applet/cpl.h"
#include "applet/resource.h"

#include "Include/emwin_export.h"

#include <algorithm>
#include <cstring>

namespace
{

// Copies text into a fixed field, cut to fit and always terminated.
template <size_t N> void CopyField(char (&field)[N], const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    const size_t n = std::min(static_cast<size_t>(bytes.size()), N - 1);
    std::memcpy(field, bytes.constData(), n);
    field[n] = '\0';
}

} // namespace

extern "C" EMWIN_EXPORT int32_t CPlApplet(HWND window, uint32_t message, intptr_t parameter1,
                                          intptr_t parameter2)
{
    switch (message)
    {
    case CPL_INIT:
        // The window system comes up here; without a display the applet
        // cannot work, and says so.
        return theApp.InitInstance() ? 1 : 0;
    case CPL_GETCOUNT:
        return 1;
    case CPL_INQUIRE:
        if (auto* info = reinterpret_cast<CPLINFO*>(parameter2))
        {
            info->idIcon = IDI_APPLET;
            info->idName = IDS_APPLET_NAME;
            info->idInfo = IDS_APPLET_INFO;
            info->lData = 0;
        }
        return 0;
    case CPL_SELECT:
        return 1;
    case CPL_DBLCLK:
        RunConfigurationSheet(window, parameter1, reinterpret_cast<void*>(parameter2));
        return 0;
    case CPL_STOP:
        return 1;
    case CPL_EXIT:
        theApp.ExitInstance();
        return 0;
    case CPL_NEWINQUIRE:
        if (auto* info = reinterpret_cast<NEWCPLINFO*>(parameter2))
        {
            *info = NEWCPLINFO{};
            info->dwSize = sizeof(NEWCPLINFO);
            info->hIcon = AfxLoadIconHandle(IDI_APPLET);
            CopyField(info->szName, AfxLoadString(IDS_APPLET_NAME));
            CopyField(info->szInfo, AfxLoadString(IDS_APPLET_INFO));
        }
        return 0;
    case CPL_STARTWPARMS:
        RunConfigurationSheet(window, parameter1, reinterpret_cast<void*>(parameter2));
        return 0;
    default:
        return 1;
    }
}
