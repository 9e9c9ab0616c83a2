#pragma once
// Asks the service control manager about one service, and starts and stops
// it. Every call opens the manager on this computer and the service by name
// and closes both before it returns: nothing is held between calls, so a
// service installed or removed meanwhile is seen at the next call.
#include <cstdint>
#include <string>

class CServiceControl
{
public:
    void SetName(const std::string& name) { m_name = name; }
    const std::string& GetName() const { return m_name; }

    // True when the service can be opened.
    bool IsInstalled() const;
    // The current state (plat::SERVICE_STOPPED ... SERVICE_PAUSED); false,
    // leaving state as it was, when it cannot be asked.
    bool QueryState(uint32_t& state) const;
    // StartService without arguments, ControlService with the stop control;
    // false also when the manager or the service cannot be opened.
    bool Start() const;
    bool Stop() const;

private:
    std::string m_name;
};
