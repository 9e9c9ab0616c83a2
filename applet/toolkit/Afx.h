#pragma once
// The small window-toolkit layer the configuration applet is written on: the
// shapes of the Windows class library it was designed around (application
// object, dialogs, property sheets and pages, dialog data exchange, resources
// looked up by id), built on Qt 6 Widgets.
//
// This header holds what every part shares: handle types, the command and
// button ids of the Windows dialogs, and the resource tables. An application
// hands its tables to its CWinApp; strings, icons and dialog templates are
// then looked up by id as a Windows program loads them from its module.
// Icons are SVG files compiled in through Qt's resource system and drawn at
// the size asked for.
#include "applet/toolkit/Handles.h"

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <span>

class CDialogTemplate;
class CWinApp;

// Dialog results and the ids of the standard buttons.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int ID_APPLY_NOW = 0x3021;
// Id of a control nobody asks for (labels, group boxes).
constexpr int IDC_STATIC = -1;

// System commands (WM_SYSCOMMAND); the low four bits are the system's own.
constexpr uint32_t SC_CLOSE = 0xF060;
// Menu item flags (AppendMenu).
constexpr uint32_t MF_STRING = 0x0000;
constexpr uint32_t MF_SEPARATOR = 0x0800;

struct StringResource
{
    int id;
    const char* text; // UTF-8
};

// path: an SVG file in Qt's resource system, e.g. ":/tessary/icons/sheet.svg".
struct IconResource
{
    int id;
    const char* path;
};

// A dialog template: the caption (a page's tab title) and the function that
// lays out its controls.
struct DialogResource
{
    int id;
    const char* caption;
    void (*build)(CDialogTemplate& dialog);
};

struct ResourceTable
{
    std::span<const StringResource> strings;
    std::span<const IconResource> icons;
    std::span<const DialogResource> dialogs;
};

CWinApp* AfxGetApp();

// Looked up in the application's tables; an unknown id gives an empty text,
// a null handle, a null icon or a null template.
QString AfxLoadString(int id);
HICON AfxLoadIconHandle(int id);
QIcon AfxLoadIcon(int id);
// The icon drawn at exactly size x size pixels (LoadImage with a size).
QPixmap AfxLoadIconPixmap(int id, int size);
const DialogResource* AfxFindDialog(int id);

// A modal warning with an OK button (MB_ICONEXCLAMATION | MB_OK), owned by
// the active window and titled like it (else with the application's name).
void AfxMessageBox(const QString& text);
