#pragma once
// The handles one wait of the service loop covers, in index order: the
// result of a wait is the lowest signalled index (plat::WaitForMultipleObjects).
#include "platform/wait.h"

#include <cstdint>
#include <vector>

class CWaitList
{
public:
    // Adds a handle at the next index; the caller keeps it alive.
    void Add(plat::Waitable* handle) { m_handles.push_back(handle); }
    uint32_t Count() const { return static_cast<uint32_t>(m_handles.size()); }
    // kWaitObject0 + index, kWaitTimeout, or kWaitFailed (also when empty).
    uint32_t Wait(uint32_t timeoutMs);

private:
    std::vector<plat::Waitable*> m_handles;
};
