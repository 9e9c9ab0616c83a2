// The demodulator service host Wendrake.
#include <cstdio>

int main()
{
    std::fputs("wendrake: the service host is not built yet\n", stderr);
    return 1;
}
