/*
 * Supplies the out-of-line virtual destructor; the estimate is computed inline in the header.
 */
#include "Ravlin/dsp/MagnitudeEstimator.h"

CMagnitudeEstimator::~CMagnitudeEstimator() = default;
