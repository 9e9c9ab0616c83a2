// The emwin-services command against the built-in manager, with real
// service programs.
#include "platform/service.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempServices.h"
#include "tests/support/TestServices.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

using namespace plat;
using testsupport::ChildProcess;

namespace
{

// Holds what one run of the command left behind; exitCode is -1 if the process did not exit by
// itself, a value no real exit status (0 to 255) can take.
struct ToolRun
{
    int exitCode;
    std::string output;
};

// Runs the command to its end and collects its result. The wait comes before Output is read, so
// the text is that of the whole run.
ToolRun Services(const std::vector<std::string>& args)
{
    // argv[0] is the program's own path by convention; the caller's arguments follow it.
    std::vector<std::string> argv{EMWIN_SERVICES_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(EMWIN_SERVICES_TOOL, argv);
    const int status = child.Wait(20000);
    return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, child.Output()};
}

// Registers the "run" test program under the given name, which also serves as the display name.
// The function returns void because ASSERT_NE needs that; a failure there leaves this helper but
// not the calling test.
void Install(SC_HANDLE manager, const char* name, uint32_t startType)
{
    SC_HANDLE h = CreateService(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                startType, SERVICE_ERROR_NORMAL,
                                testsupport::TestServicePath("run").c_str(), nullptr, nullptr,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    CloseServiceHandle(h);
}

TEST(EmwinServicesTest, StartsTheAutomaticServicesAndReportsOnThem)
{
    // Declared first, so it is destroyed last, after the handles and the command runs below are
    // done with.
    testsupport::TempServices services;
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    Install(manager, "TestAuto", SERVICE_AUTO_START);
    Install(manager, "TestDemand", SERVICE_DEMAND_START);
    CloseServiceHandle(manager);

    ToolRun r = Services({"start-auto"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The exact match also proves that TestDemand was left alone: a line for it would make the
    // output differ.
    EXPECT_EQ(r.output, "started TestAuto\n");

    r = Services({"start", "TestDemand"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "TestDemand: running\n");

    r = Services({"list"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("TestAuto "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" auto "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" demand "), std::string::npos) << r.output;

    r = Services({"stop", "TestAuto"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "TestAuto: stopped\n");
    // Stopping does not remove the service: its status can still be asked for, with exit code 0
    // and its start type kept.
    r = Services({"status", "TestAuto"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("  state:          stopped\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("  start type:     auto\n"), std::string::npos) << r.output;
    // TestDemand was started above, so it is stopped here rather than left running when the test
    // ends.
    EXPECT_EQ(Services({"stop", "TestDemand"}).exitCode, 0);

    r = Services({"status", "Missing"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("The specified service does not exist as an installed service. (1060)"),
              std::string::npos)
        << r.output;
    // Exit code 2 marks a command line that is not accepted, here a missing name and an unknown
    // verb, while 1 above marks a request that failed.
    EXPECT_EQ(Services({"stop"}).exitCode, 2);
    EXPECT_EQ(Services({"restart", "TestAuto"}).exitCode, 2);
}

} // namespace
