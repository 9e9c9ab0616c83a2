#pragma once
// The handle types of the Windows interfaces this layer keeps, without the
// toolkit behind them, for programs that only pass them on (the control
// panel launcher).

// An opaque window handle where the Windows interfaces pass one (the control
// panel's window). Nothing in this layer looks behind it.
struct WindowHandleTag;
using HWND = WindowHandleTag*;

// An icon as the Windows interfaces hand one out: a handle to an entry of the
// module's resource table (Afx.h), valid while the module is loaded and never
// destroyed by its user (LoadIcon's shared icons).
struct IconResource;
using HICON = const IconResource*;
