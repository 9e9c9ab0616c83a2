#include "Ravlin/dsp/LockDetector.h"

#include "Ravlin/dsp/FixedPoint.h"

CLockDetector::~CLockDetector() = default;

bool CLockDetector::Update(int32_t error)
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
