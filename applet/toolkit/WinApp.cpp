#include "applet/toolkit/WinApp.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace
{

CWinApp* g_app = nullptr;

// Qt's platform plugin ends the process with a fatal message when it cannot
// reach the display it was pointed at. While the application object is
// being made, that message is turned into a plain error and a clean exit:
// there is nothing a program can go on with, but it must not crash.
std::string g_platformTrouble;
const char* g_failingApp = "";

void PlatformStartupHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtFatalMsg)
    {
        std::fprintf(stderr, "%s: cannot open a window: %s\n", g_failingApp,
                     g_platformTrouble.empty() ? qPrintable(text) : g_platformTrouble.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (g_platformTrouble.empty())
    {
        g_platformTrouble = text.toStdString();
    }
}

bool HasEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

} // namespace

CWinApp::CWinApp(const char* appName, const ResourceTable& resources)
    : m_pszAppName(appName), m_resources(resources)
{
    g_app = this;
}

CWinApp::~CWinApp()
{
    ExitInstance();
    if (g_app == this)
    {
        g_app = nullptr;
    }
}

bool CWinApp::InitInstance()
{
    m_initFailure.clear();
    if (QApplication::instance() != nullptr)
    {
        return true;
    }
    // A chosen platform (offscreen, vnc, ...) needs no desktop; the default
    // ones need a display named in the environment.
    if (!HasEnv("QT_QPA_PLATFORM") && !HasEnv("DISPLAY") && !HasEnv("WAYLAND_DISPLAY"))
    {
        m_initFailure = "no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
        std::fprintf(stderr, "%s: %s\n", m_pszAppName, m_initFailure.c_str());
        return false;
    }
    static int argc = 1;
    static char name[64];
    std::snprintf(name, sizeof name, "%s", m_pszAppName);
    static char* argv[] = {name, nullptr};
    g_platformTrouble.clear();
    g_failingApp = m_pszAppName;
    const QtMessageHandler previous = qInstallMessageHandler(PlatformStartupHandler);
    m_ownApplication = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    return true;
}

int CWinApp::ExitInstance()
{
    m_ownApplication.reset();
    return 0;
}

CWinApp* AfxGetApp()
{
    return g_app;
}
