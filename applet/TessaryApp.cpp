/*
 * Gives CWinApp the name "tessary" and the resource tables when theApp is constructed.
 */
#include "applet/TessaryApp.h"
#include "applet/Resources.h"

CTessaryApp::CTessaryApp() : CWinApp("tessary", TessaryResources()) {}

CTessaryApp theApp;
