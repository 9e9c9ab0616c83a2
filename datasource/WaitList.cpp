#include "datasource/WaitList.h"

uint32_t CWaitList::Wait(uint32_t timeoutMs)
{
    // An empty list fails in the wait itself (a count of 0).
    return plat::WaitForMultipleObjects(Count(), m_handles.data(), timeoutMs);
}
