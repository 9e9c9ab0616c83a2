// The data source service Fennick.
#include <cstdio>

int main()
{
    std::fputs("fennick: the service loop is not built yet\n", stderr);
    return 1;
}
