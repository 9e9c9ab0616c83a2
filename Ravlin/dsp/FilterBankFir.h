#pragma once

#include "Ravlin/dsp/FirFilter.h"
#include "Ravlin/dsp/FixedPoint.h"

#include <cstdint>

// 25-tap symmetric low-pass filter chosen from a bank of 20 fixed sets, for
// one rail (Filter) or a pair (FilterPair). Sums wrap at 32 bits; the output
// is the sum divided toward zero by the set's divisor.
class CFilterBankFir : public CFirFilter
{
public:
    static constexpr int kSets = 20;
    static constexpr int kTaps = 25;
    static constexpr int kUnique = 13; // c0 (outermost) .. c12 (centre)

    struct BankSet
    {
        int32_t coefficients[kUnique];
        int32_t divisor;
    };
    // The bank, for tests and tools: set k, coefficients outermost first.
    static const BankSet& Bank(int index);

    // Selects set 10.
    CFilterBankFir();
    ~CFilterBankFir() override;

    // 0..19; any other index changes nothing.
    void SelectBank(int index);

    // Per sample pair, in place. The pair goes in crosswise (a into history
    // B, b into history A) and comes out the same way round.
    void FilterPair(int32_t& a, int32_t& b)
    {
        const uint32_t p = Advance();
        m_historyB[p] = m_historyB[p + kTaps] = a;
        m_historyA[p] = m_historyA[p + kTaps] = b;
        a = fx::Div(Sum(&m_historyB[p + 1]), m_divisor);
        b = fx::Div(Sum(&m_historyA[p + 1]), m_divisor);
    }

    // Per sample, one rail (history B).
    void Filter(int32_t& x)
    {
        const uint32_t p = Advance();
        m_historyB[p] = m_historyB[p + kTaps] = x;
        x = fx::Div(Sum(&m_historyB[p + 1]), m_divisor);
    }

private:
    // Returns the slot for the new sample and moves the position on. Every
    // sample is also written 25 slots further, so the last 25 samples always
    // lie in one run, the newest at its end.
    uint32_t Advance()
    {
        uint32_t p = m_position;
        if (p >= static_cast<uint32_t>(kTaps))
        {
            p = 0;
        }
        m_position = p + 1 == static_cast<uint32_t>(kTaps) ? 0 : p + 1;
        return p;
    }

    // x[24] is the newest sample, x[24 - k] the one k steps older.
    uint32_t SumU(const int32_t* x) const
    {
        uint32_t y = 0;
        for (int k = 0; k < kUnique - 1; ++k)
        {
            const uint32_t pair = static_cast<uint32_t>(x[kTaps - 1 - k]) + static_cast<uint32_t>(x[k]);
            y += static_cast<uint32_t>(m_coefficients[k]) * pair;
        }
        y += static_cast<uint32_t>(m_coefficients[kUnique - 1]) * static_cast<uint32_t>(x[12]);
        return y;
    }
    int32_t Sum(const int32_t* x) const { return static_cast<int32_t>(SumU(x)); }
};
