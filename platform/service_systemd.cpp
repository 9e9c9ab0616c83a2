#include "platform/service_internal.h"

namespace plat::internal
{
namespace
{

class Systemd final : public ServiceBackend
{
public:
    bool MayChangeDatabase(std::string*) override { return true; }
    uint32_t Create(const ServiceDefinition&) override { return ERROR_CALL_NOT_IMPLEMENTED; }
    uint32_t Lookup(const std::string&, ServiceConfig*) override { return ERROR_CALL_NOT_IMPLEMENTED; }
    uint32_t Delete(const std::string&) override { return ERROR_CALL_NOT_IMPLEMENTED; }
    uint32_t SetDescription(const std::string&, const std::string&) override { return ERROR_CALL_NOT_IMPLEMENTED; }
    uint32_t Enumerate(std::vector<std::string>*) override { return ERROR_CALL_NOT_IMPLEMENTED; }
    uint32_t Start(const std::string&) override { return ERROR_CALL_NOT_IMPLEMENTED; }
    uint32_t Control(const std::string&, uint32_t, SERVICE_STATUS_PROCESS*) override { return ERROR_CALL_NOT_IMPLEMENTED; }
    uint32_t Query(const std::string&, SERVICE_STATUS_PROCESS*) override { return ERROR_CALL_NOT_IMPLEMENTED; }
};

} // namespace

ServiceBackend& SystemdBackend()
{
    static Systemd backend;
    return backend;
}

std::unique_ptr<ServiceChannel> OpenSystemdChannel(const std::string&, uint32_t* error)
{
    *error = ERROR_CALL_NOT_IMPLEMENTED;
    return nullptr;
}

} // namespace plat::internal
