#include "tools/siggen/Siggen.h"

#include <cstdio>

namespace siggen
{

int GenerateOqpsk(const Options&)
{
    std::fputs("emwin-siggen: the oqpsk signal is not built yet\n", stderr);
    return 1;
}

} // namespace siggen
