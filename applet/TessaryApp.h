#pragma once
// The applet's application object: one for the life of the library.
#include "applet/toolkit/WinApp.h"

class CTessaryApp : public CWinApp
{
public:
    CTessaryApp();
};

extern CTessaryApp theApp;
