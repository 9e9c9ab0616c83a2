#pragma once

#include "Ravlin/dsp/FirFilter.h"

#include <cstdint>

// Quadrature (90-degree) filter of the real-input path: an antisymmetric set
// of 11, 23 or 35 taps, every second value 0 and the centre 0.
class CHilbertFir : public CFirFilter
{
public:
    // Loads the 11-tap set.
    CHilbertFir();
    ~CHilbertFir() override;

    // Only 11, 23 or 35 in the low 16 bits are accepted; anything else
    // returns false and changes nothing.
    bool SetLength(int32_t length);
};
