/*
 * Supplies the phase-change class's virtual destructor; the arithmetic is inline.
 */
#include "Ravlin/dsp/PhaseDiff.h"

CPhaseDiff::~CPhaseDiff() = default;
