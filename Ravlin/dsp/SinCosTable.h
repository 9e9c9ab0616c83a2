#pragma once

#include "Ravlin/dsp/LookupTable.h"

// Sine and cosine table of the oscillators: entry i stands for the phase
// i / size of a cycle, so a 32-bit phase (2^32 per cycle) shifted right picks
// it. Entries are integers of peak `amplitude`: 65536 keeps a mixer's input
// scale, 32768 halves it.
class CSinCosTable : public CLookupTable
{
public:
    // Built with 512 entries of amplitude 32768.
    CSinCosTable();
    ~CSinCosTable() override;

    // Returns the size now in force. Refused (the old table stays) while any
    // user is attached and for a size that is not a power of two of at least
    // 2; nothing is rebuilt when size and amplitude are unchanged, whatever
    // the phase offset. A failed allocation leaves an empty table (size 0).
    // The phase offset (radians) shifts the sine array only.
    uint32_t Build(uint32_t size, int32_t amplitude, double phaseOffset);
};
