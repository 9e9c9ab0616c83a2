#pragma once
// The applet's resource tables: strings, icons and dialog templates by id
// (resource.h).
#include "applet/toolkit/Afx.h"

const ResourceTable& TessaryResources();
