// wendrake's command line, and its registration with the service manager
// (the built-in backend in a folder of the test's own).
#include "tests/servicehost/WendrakeTestSupport.h"

#include "platform/error_text.h"
#include "platform/service.h"
#include "servicehost/ServiceHost.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempServices.h"

using namespace wdtest;
using namespace plat;

namespace
{

const std::string kUsage = "\n\nUnknown Switch Usage\n\n\t\t\tFor Install use Wendrake -install\n\n"
                           "\t\t\tFor UnInstall use Wendrake -remove\n\n"
                           "\t\t\tFor Debug use Wendrake -debug\n";

} // namespace

TEST(WendrakeCommandLine, SwitchesAndUsage)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string output;
    };
    const Case cases[] = {
        // Started from a console instead of by the manager: the dispatcher
        // fails and the program ends quietly.
        {{}, ""},
        {{"-DEBUG"}, kUsage}, // compared case-sensitively
        {{"-Install"}, kUsage},
        {{"debug"}, kUsage},
        {{"-x", "-debug"}, kUsage}, // only the first argument counts
        {{""}, kUsage},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        const auto [code, output] = RunWendrake(c.args);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(output, c.output);
    }
}

TEST(WendrakeCommandLine, StatusPortFromTheEnvironment)
{
    struct Case
    {
        const char* value; // null: unset
        uint16_t port;
        bool refused;
    };
    const Case cases[] = {
        {nullptr, 18001, false}, {"18002", 18002, false}, {"1", 1, false},
        {"65535", 65535, false}, {"0", 18001, true},      {"65536", 18001, true},
        {"", 18001, true},       {"12ab", 18001, true},   {"-5", 18001, true},
        {" 80", 18001, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        std::optional<testsupport::ScopedEnv> env;
        if (c.value != nullptr)
        {
            env.emplace(wendrake::kStatusPortVariable, c.value);
        }
        else
        {
            ::unsetenv(wendrake::kStatusPortVariable);
        }
        std::string error;
        EXPECT_EQ(wendrake::StatusPortFromEnvironment(&error), c.port);
        EXPECT_EQ(!error.empty(), c.refused) << error;
    }
}

TEST(WendrakeService, InstallAndRemove)
{
    testsupport::TempServices services;

    // Installed: registered, not started.
    auto [code, output] = RunWendrake({"-install"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(output, "\n\nService Installed Sucessfully\n");

    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr) << FormatSystemError(GetLastError());
    SC_HANDLE service = OpenService(manager, "EMWINDemodulator", SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr) << FormatSystemError(GetLastError());
    ServiceConfig config;
    ASSERT_TRUE(QueryServiceConfig(service, &config));
    EXPECT_EQ(config.displayName, "Emwin Demodulator Service");
    EXPECT_EQ(config.description, "EMWIN Demodulator Service");
    EXPECT_EQ(config.startType, SERVICE_AUTO_START);
    EXPECT_EQ(config.serviceType, SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(config.errorControl, SERVICE_ERROR_NORMAL);
    EXPECT_TRUE(Has(config.binaryPath, "wendrake")) << config.binaryPath;
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(service, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    CloseServiceHandle(service);

    // A second install fails with the manager's code.
    std::tie(code, output) = RunWendrake({"-install"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(output, "Cannot create service (1073)\n\n\nError Installing Service\n");

    // Removed; a service that does not run cannot be stopped, which is said
    // and does not keep it from being deleted.
    std::tie(code, output) = RunWendrake({"-remove"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(output, "Unable to stop the service (1062)\n\n\nService UnInstalled Sucessfully\n");
    EXPECT_EQ(OpenService(manager, "EMWINDemodulator", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);

    std::tie(code, output) = RunWendrake({"-remove"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(output, "Cannot open service (1060)\n\n\nError UnInstalling Service\n");
    CloseServiceHandle(manager);
}
