/*
 * Holds just the virtual destructor; the windowed lock decision is inline in the header.
 */
#include "Ravlin/dsp/LockDetector.h"

#include "Ravlin/dsp/FixedPoint.h"

CLockDetector::~CLockDetector() = default;

