#pragma once
// The control-panel interface between a control panel and its applets
// (cpl.h): the messages it sends to an applet's CPlApplet and the records an
// applet fills to describe its entries. Message values and field orders are
// Windows'; sizes follow this platform's pointers (NEWCPLINFO is 256 bytes
// here, 244 on 32-bit Windows), and dwSize carries the size as usual.
#include "applet/toolkit/Handles.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t CPL_INIT = 1;
constexpr uint32_t CPL_GETCOUNT = 2;
constexpr uint32_t CPL_INQUIRE = 3;
constexpr uint32_t CPL_SELECT = 4;
constexpr uint32_t CPL_DBLCLK = 5;
constexpr uint32_t CPL_STOP = 6;
constexpr uint32_t CPL_EXIT = 7;
constexpr uint32_t CPL_NEWINQUIRE = 8;
constexpr uint32_t CPL_STARTWPARMS = 9;

// CPL_INQUIRE: resource ids of the entry's icon, name and description.
struct CPLINFO
{
    int32_t idIcon;
    int32_t idName;
    int32_t idInfo;
    intptr_t lData;
};

// CPL_NEWINQUIRE: the entry with its icon and texts themselves.
struct NEWCPLINFO
{
    uint32_t dwSize;
    uint32_t dwFlags;
    uint32_t dwHelpContext;
    intptr_t lData;
    HICON hIcon;
    char szName[32];
    char szInfo[64];
    char szHelpFile[128];
};
static_assert(offsetof(NEWCPLINFO, szName) == 32 && sizeof(NEWCPLINFO) == 256);

// LONG CPlApplet(HWND, UINT, LPARAM, LPARAM).
using APPLET_PROC = int32_t (*)(HWND window, uint32_t message, intptr_t parameter1,
                                intptr_t parameter2);
inline constexpr const char* kCplAppletSymbol = "CPlApplet";
