#pragma once
// What the service-page tests share: a page of the demodulator's rules made
// from a template of its own (only the service group: the icon anchor and
// the two buttons), and installing services in the test's own manager.
#include "applet/ServicePropertyPage.h"
#include "applet/resource.h"
#include "applet/toolkit/DialogTemplate.h"
#include "platform/service.h"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QPushButton>

#include <string>

namespace applettest
{

inline void BuildDemodulatorServiceGroup(CDialogTemplate& d)
{
    auto* grid = new QGridLayout(&d.Window());
    grid->addWidget(d.Anchor(IDC_ICON_ANCHOR, QSize(32, 32)), 0, 0, 2, 1);
    grid->addWidget(d.Button(IDC_DEMOD_START_SERVICE, QStringLiteral("Start Service")), 0, 1);
    grid->addWidget(d.Button(IDC_DEMOD_STOP_SERVICE, QStringLiteral("Stop Service")), 1, 1);
}

inline const DialogResource kDemodulatorServiceGroup{IDD_DEMOD_SERVICE, "Demodulator Service",
                                                     BuildDemodulatorServiceGroup};

class DemodulatorServicePage : public CServicePropertyPage
{
public:
    DemodulatorServicePage()
        : CServicePropertyPage(kDemodulatorServiceGroup, ServicePageRules::Demodulator,
                               IDS_DEMOD_SERVICE, IDC_DEMOD_START_SERVICE, IDC_DEMOD_STOP_SERVICE)
    {
    }
};

// Installs program as the service name (demand start); false when refused.
inline bool InstallService(const std::string& name, const std::string& program)
{
    plat::SC_HANDLE manager = plat::OpenSCManager(nullptr, nullptr, plat::SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr)
    {
        return false;
    }
    plat::SC_HANDLE service = plat::CreateService(
        manager, name.c_str(), name.c_str(), plat::SERVICE_ALL_ACCESS, plat::SERVICE_WIN32_OWN_PROCESS,
        plat::SERVICE_DEMAND_START, plat::SERVICE_ERROR_NORMAL, program.c_str(), nullptr, nullptr,
        nullptr, nullptr, nullptr);
    const bool installed = service != nullptr;
    if (service != nullptr)
    {
        plat::CloseServiceHandle(service);
    }
    plat::CloseServiceHandle(manager);
    return installed;
}

// Sends a control to the service (as the manager's user would).
inline bool ControlService(const std::string& name, uint32_t control)
{
    plat::SC_HANDLE manager = plat::OpenSCManager(nullptr, nullptr, plat::SC_MANAGER_ALL_ACCESS);
    plat::SC_HANDLE service =
        manager != nullptr ? plat::OpenService(manager, name.c_str(), plat::SERVICE_ALL_ACCESS) : nullptr;
    plat::SERVICE_STATUS status{};
    const bool done = service != nullptr && plat::ControlService(service, control, &status);
    if (service != nullptr)
    {
        plat::CloseServiceHandle(service);
    }
    if (manager != nullptr)
    {
        plat::CloseServiceHandle(manager);
    }
    return done;
}

} // namespace applettest
