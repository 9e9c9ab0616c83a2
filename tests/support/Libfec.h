#pragma once
// Debian's libfec, the independent Reed-Solomon and Viterbi implementations
// the tests and benchmarks compare against. fec.h has no C++ linkage guard of
// its own.
extern "C"
{
#include <fec.h>
}
