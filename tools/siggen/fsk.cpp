#include "tools/siggen/Siggen.h"

#include <cstdio>

namespace siggen
{

int GenerateFsk(const Options&)
{
    std::fputs("emwin-siggen: the fsk signal is not built yet\n", stderr);
    return 1;
}

} // namespace siggen
