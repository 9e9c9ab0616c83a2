// The main of the applet's tests: the offscreen platform (no desktop is
// needed and no window appears on one), and the application brought up
// through the applet's own object, as the control panel's CPL_INIT does.
#include "applet/TessaryApp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!theApp.InitInstance())
    {
        std::fprintf(stderr, "the application could not be started: %s\n",
                     theApp.InitFailure().c_str());
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    theApp.ExitInstance();
    return result;
}
