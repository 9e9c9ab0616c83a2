#pragma once

#include <cstdint>

// Integer FIR filter state: two input rings (rails A and B) and up to 200
// coefficients. A symmetric set stores only taps/2 + 1 values, the outermost
// tap first and the centre tap last. Outputs are the 32-bit wrapped sums
// divided (toward zero) by the divisor, which is at least 1.
class CFirFilter
{
public:
    static constexpr int32_t kCapacity = 200;

    CFirFilter();
    virtual ~CFirFilter();

    // False, with nothing changed, for more than 200 taps, a negative count
    // or a missing array. The histories are kept; the position restarts at 0;
    // a divisor below 1 becomes 1.
    bool SetCoefficients(const int32_t* coefficients, int32_t taps, int32_t divisor,
                         bool symmetric);

    int32_t GetTaps() const { return m_taps; }
    int32_t GetUniqueCount() const { return m_uniqueCount; }
    int32_t GetDivisor() const { return m_divisor; }
    uint32_t GetPosition() const { return m_position; }
    const int32_t* GetCoefficients() const { return m_coefficients; }

protected:
    int32_t m_historyA[kCapacity] = {};
    int32_t m_historyB[kCapacity] = {};
    uint32_t m_position = 0;
    int32_t m_taps = 0;
    int32_t m_uniqueCount = 1;
    int32_t m_divisor = 1;
    int32_t m_coefficients[kCapacity] = {};
};
