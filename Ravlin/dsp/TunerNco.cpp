/*
 * Gives the oscillator's virtual destructor its out-of-line definition; the mixing itself is
 * inline.
 */
#include "Ravlin/dsp/TunerNco.h"

CTunerNco::~CTunerNco() = default;
