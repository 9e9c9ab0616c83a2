// The demodulator service host Wendrake.
#include "servicehost/ServiceHost.h"

int main(int argc, char** argv)
{
    return wendrake::WendrakeMain(argc, argv);
}
