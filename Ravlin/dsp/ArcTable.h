#pragma once

#include "Ravlin/dsp/LookupTable.h"

// Arcsine and arccosine table of the phase detectors. Entry i is the angle of
// x = i x 2 / size - 1 (x from -1 up to just below +1), in units where the
// amplitude (32767) is half a cycle: arccosine entries run from amplitude
// down to 0, arcsine entries from -amplitude/2 to +amplitude/2. The arcsine
// array sits in the "sin" slot, the arccosine array in the "cos" slot.
class CArcTable : public CLookupTable
{
public:
    // Built with 65536 entries of amplitude 32767.
    CArcTable();
    ~CArcTable() override;

    // Returns the size now in force. Refused while any user is attached and
    // for a size that is not a power of two of at least 2; a build with the
    // current size changes nothing, even with another amplitude. A failed
    // allocation leaves an empty table (size 0), which users refuse.
    uint32_t Build(uint32_t size, int32_t amplitude);
};
