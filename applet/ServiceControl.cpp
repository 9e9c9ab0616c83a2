/*
 * Carries out each request as open, check, call, close. A ServiceHandles on the stack opens the
 * manager and then the service with the access rights the request needs. A failure of either
 * leaves Service() null, which the methods test before using it, and the destructor closes what
 * was opened on every return path.
 */
#include "applet/ServiceControl.h"

#include "platform/service.h"

namespace
{

// The manager and the service, open while the object lives.
class ServiceHandles
{
public:
    ServiceHandles(const std::string& name, uint32_t managerAccess, uint32_t serviceAccess)
        : m_manager(plat::OpenSCManager(nullptr, nullptr, managerAccess))
    {
        if (m_manager != nullptr)
        {
            m_service = plat::OpenService(m_manager, name.c_str(), serviceAccess);
        }
    }
    ~ServiceHandles()
    {
        if (m_service != nullptr)
        {
            plat::CloseServiceHandle(m_service);
        }
        if (m_manager != nullptr)
        {
            plat::CloseServiceHandle(m_manager);
        }
    }
    // A copy would close the same handles a second time.
    ServiceHandles(const ServiceHandles&) = delete;
    ServiceHandles& operator=(const ServiceHandles&) = delete;

    plat::SC_HANDLE Service() const { return m_service; }

private:
    plat::SC_HANDLE m_manager;
    plat::SC_HANDLE m_service = nullptr;
};

} // namespace

bool CServiceControl::IsInstalled() const
{
    const ServiceHandles open(m_name, plat::GENERIC_READ, plat::GENERIC_READ);
    return open.Service() != nullptr;
}

bool CServiceControl::QueryState(uint32_t& state) const
{
    const ServiceHandles open(m_name, plat::SC_MANAGER_CONNECT, plat::SERVICE_QUERY_STATUS);
    plat::SERVICE_STATUS status{};
    // The null test comes first so that || skips the query without a service; state is written
    // only after a success.
    if (open.Service() == nullptr || !plat::QueryServiceStatus(open.Service(), &status))
    {
        return false;
    }
    state = status.dwCurrentState;
    return true;
}

bool CServiceControl::Start() const
{
    const ServiceHandles open(m_name, plat::SC_MANAGER_ALL_ACCESS, plat::SERVICE_ALL_ACCESS);
    // True means the start was accepted; the service may still be in SERVICE_START_PENDING, so
    // progress is read through QueryState.
    return open.Service() != nullptr && plat::StartService(open.Service(), 0, nullptr);
}

bool CServiceControl::Stop() const
{
    const ServiceHandles open(m_name, plat::SC_MANAGER_ALL_ACCESS, plat::SERVICE_ALL_ACCESS);
    plat::SERVICE_STATUS status{};
    return open.Service() != nullptr &&
           plat::ControlService(open.Service(), plat::SERVICE_CONTROL_STOP, &status);
}
