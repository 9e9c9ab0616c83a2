#pragma once
// The application object (CWinApp): one per program or applet library,
// constructed with the module's name and resource tables.
//
// InitInstance brings up the window system: it makes the Qt application
// object unless the host program already has one, and fails (false, with the
// reason on standard error) when there is no display to show windows on, so
// a program started without a desktop ends cleanly instead of aborting
// inside Qt. ExitInstance removes what InitInstance made.
#include "applet/toolkit/Afx.h"

#include <memory>
#include <string>

class QApplication;

class CWinApp
{
public:
    CWinApp(const char* appName, const ResourceTable& resources);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual bool InitInstance();
    virtual int ExitInstance();

    const char* AppName() const { return m_pszAppName; }
    const ResourceTable& Resources() const { return m_resources; }

    // Why the last InitInstance failed; empty after a success.
    const std::string& InitFailure() const { return m_initFailure; }

protected:
    const char* m_pszAppName;

private:
    ResourceTable m_resources;
    std::unique_ptr<QApplication> m_ownApplication;
    std::string m_initFailure;
};
