#pragma once
// Polls a condition that a thread under test makes true in its own time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace testsupport
{

// Whether condition became true within timeoutMs, looked at every 2 ms.
inline bool Eventually(const std::function<bool()>& condition, uint32_t timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace testsupport
