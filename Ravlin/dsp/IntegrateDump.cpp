/*
 * Defines the virtual destructor out of line; the integrate-and-dump arithmetic is inline in the
 * header.
 */
#include "Ravlin/dsp/IntegrateDump.h"

CIntegrateDump::~CIntegrateDump() = default;
