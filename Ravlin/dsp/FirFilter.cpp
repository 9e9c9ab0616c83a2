#include "Ravlin/dsp/FirFilter.h"

#include <algorithm>

CFirFilter::CFirFilter() = default;

CFirFilter::~CFirFilter() = default;

bool CFirFilter::SetCoefficients(const int32_t* coefficients, int32_t taps, int32_t divisor,
                                 bool symmetric)
{
    // The unique count is only taken over once the set is accepted, so a
    // refused set leaves a filter that still works with its old taps.
    if (taps < 0 || taps > kCapacity || (coefficients == nullptr && taps > 0))
    {
        return false;
    }
    const int32_t unique = taps / 2 + 1;
    const int32_t count = symmetric ? std::min(unique, taps) : taps;
    std::copy(coefficients, coefficients + count, m_coefficients);
    m_uniqueCount = unique;
    m_taps = taps;
    m_divisor = divisor < 1 ? 1 : divisor;
    m_position = 0;
    return true;
}
