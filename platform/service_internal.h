#pragma once
// Inside platform/ only: the two backends behind the service calls of
// platform/service.h, and what the dispatcher needs of them.
//
// Every backend call returns 0 or the Windows error code the front leaves
// with SetLastError; the front has checked handles, access rights and
// arguments before.
#include "platform/service.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat::internal
{

// What the backend keeps of a service at creation.
struct ServiceDefinition
{
    std::string name;
    std::string displayName;
    std::string binaryPath;
    std::string account;
    std::vector<std::string> dependencies;
    uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
    uint32_t startType = SERVICE_DEMAND_START;
    uint32_t errorControl = SERVICE_ERROR_NORMAL;
};

class ServiceBackend
{
public:
    virtual ~ServiceBackend() = default;

    // Whether the caller may create and delete services (the store or the
    // unit folder can be written); the refusal's reason goes to *why.
    virtual bool MayChangeDatabase(std::string* why) = 0;
    virtual uint32_t Create(const ServiceDefinition& definition) = 0;
    // The service's configuration; its name as created in config->name.
    // ERROR_SERVICE_DOES_NOT_EXIST when there is none by that name.
    virtual uint32_t Lookup(const std::string& name, ServiceConfig* config) = 0;
    virtual uint32_t Delete(const std::string& name) = 0;
    virtual uint32_t SetDescription(const std::string& name, const std::string& text) = 0;
    virtual uint32_t Enumerate(std::vector<std::string>* names) = 0;
    virtual uint32_t Start(const std::string& name) = 0;
    // Fills *status also when the control is refused for the service's state.
    virtual uint32_t Control(const std::string& name, uint32_t control,
                             SERVICE_STATUS_PROCESS* status) = 0;
    virtual uint32_t Query(const std::string& name, SERVICE_STATUS_PROCESS* status) = 0;
};

ServiceBackend& BuiltinBackend();
ServiceBackend& SystemdBackend();

// The dispatcher's side of a backend: how status reports leave the process
// and how controls come in.
class ServiceChannel
{
public:
    virtual ~ServiceChannel() = default;

    // The descriptor that becomes readable when a control waits, or -1 when
    // the backend sends none (systemd stops a service with SIGTERM).
    virtual int ControlFd() const = 0;
    // Takes one waiting control. Returns false when there was none (a peer
    // that went away); else *control is set and Reply must follow.
    virtual bool TakeControl(uint32_t* control) = 0;
    virtual void Reply(uint32_t result, const SERVICE_STATUS& status) = 0;
    // Publishes one status report. False when it cannot be kept.
    virtual bool Report(const SERVICE_STATUS& status) = 0;
    // Called once the service has stopped, before the dispatcher returns.
    virtual void Finish() = 0;
};

// The channel for the service this process was started as (from the
// environment the backend's launcher left), or null with *error set.
std::unique_ptr<ServiceChannel> OpenBuiltinChannel(const std::string& name, uint32_t* error);
std::unique_ptr<ServiceChannel> OpenSystemdChannel(const std::string& name, uint32_t* error);

// The environment variables the launchers leave for the dispatcher.
constexpr const char* kEnvManager = "EMWIN_SERVICE_MANAGER"; // "builtin" or "systemd"
constexpr const char* kEnvName = "EMWIN_SERVICE_NAME";
constexpr const char* kEnvNotifyFd = "EMWIN_SERVICE_NOTIFY_FD"; // built-in only
constexpr const char* kEnvRuntimeDir = "EMWIN_RUNTIME_DIR";

// Service names become file and unit names: 1 to 200 of the characters
// A-Z a-z 0-9 _ . - and not beginning with '.' or '-'.
bool IsValidServiceName(const std::string& name);

// Prints a refusal's reason once per distinct text on standard error, as
// "emwin services: TEXT".
void ReportServiceProblem(const std::string& text);

} // namespace plat::internal
