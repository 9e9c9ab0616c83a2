#include "Ravlin/dsp/HilbertFir.h"

namespace
{

struct HilbertSet
{
    int32_t taps;
    int32_t divisor;
    int32_t coefficients[18]; // outermost first, centre (0) last
};

const HilbertSet kSets[] = {
    {11, 1024, {56, 0, 161, 0, 631, 0}},
    {23, 3844, {12, 0, 122, 0, 194, 0, 370, 0, 739, 0, 2421, 0}},
    {35, 1005, {-8, 0, -2, 0, 1, 0, 10, 0, 25, 0, 51, 0, 96, 0, 193, 0, 633, 0}},
};

} // namespace

CHilbertFir::CHilbertFir()
{
    SetLength(11);
}

CHilbertFir::~CHilbertFir() = default;

bool CHilbertFir::SetLength(int32_t length)
{
    // The tap count is taken from the low 16 bits too, so a length such as
    // 0x1000B cannot claim more taps than the arrays hold.
    const int32_t wanted = length & 0xFFFF;
    for (const HilbertSet& s : kSets)
    {
        if (s.taps == wanted)
        {
            return SetCoefficients(s.coefficients, s.taps, s.divisor, true);
        }
    }
    return false;
}
