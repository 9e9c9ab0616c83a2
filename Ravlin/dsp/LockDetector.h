#pragma once

#include "Ravlin/dsp/FixedPoint.h"

#include <cstdint>

// Lock detector: sums |error| (64 bits) over a window of updates. It locks at
// the end of a window whose sum stayed below the threshold and unlocks as
// soon as the running sum reaches it.
class CLockDetector
{
public:
    CLockDetector() = default;
    CLockDetector(int32_t threshold, int32_t window, bool locked = false)
        : m_window(window), m_threshold(threshold), m_locked(locked ? 1 : 0)
    {
    }
    virtual ~CLockDetector();

    void SetThreshold(int32_t t) { m_threshold = t; }
    void SetWindow(int32_t n) { m_window = n; }
    void SetLocked(bool locked) { m_locked = locked ? 1 : 0; }
    // Starts a new window (count and sum 0); the verdict stays.
    void Clear()
    {
        m_count = 0;
        m_sum = 0;
    }

    // Per step; returns the verdict.
    bool Update(int32_t error)
    {
        // |error| <= 2^31 and the window resets the sum, so 64 bits never wrap.
        m_sum += fx::UAbs(error);
        const bool ok = m_sum < m_threshold;
        ++m_count;
        if (m_count >= m_window)
        {
            m_locked = ok ? 1 : 0;
            Clear();
        }
        else if (!ok)
        {
            m_locked = 0;
            Clear();
        }
        return m_locked != 0;
    }

    bool IsLocked() const { return m_locked != 0; }
    int32_t GetCount() const { return m_count; }
    int32_t GetWindow() const { return m_window; }
    int64_t GetSum() const { return m_sum; }
    int64_t GetThreshold() const { return m_threshold; }

private:
    int32_t m_count = 0;
    int32_t m_window = 10;
    int64_t m_sum = 0;
    int64_t m_threshold = 260000;
    uint8_t m_locked = 0;
};
