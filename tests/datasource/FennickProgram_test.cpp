// The fennick program from the outside: its command line, the foreground
// mode and its Ctrl+C and Ctrl+Break, and its exit status after a fatal
// error.
#include "tests/datasource/DataSourceTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace dstest;
using namespace DataSource;

namespace
{

// Compared with the whole output, so a change to the program's usage text has to be made here too.
const char* const kUsage = "EMWINDataSource -install          to install the service\n"
                           "EMWINDataSource -remove           to remove the service\n"
                           "EMWINDataSource -debug <params>   to run as a console app for "
                           "debugging\n";

// Runs fennick with one argument (none when empty) to its end.
std::pair<int, std::string> RunFennick(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {EMWIN_FENNICK};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ChildProcess child(EMWIN_FENNICK, argv);
    const int status = child.Wait(10000);
    // A child killed by a signal fails here, but the function goes on, so the status it then
    // returns means nothing.
    EXPECT_TRUE(WIFEXITED(status)) << child.Output();
    return {WEXITSTATUS(status), child.Output()};
}

} // namespace

TEST(FennickProgram, QuestionMarkListsTheSwitches)
{
    for (const char* arg : {"-?", "/?"})
    {
        SCOPED_TRACE(arg);
        const auto [status, output] = RunFennick({arg});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(output, kUsage);
    }
}

TEST(FennickProgram, AnUnknownSwitchDoesNothing)
{
    // "-installx" shows that a switch must match as a whole word, not just by how it begins.
    for (const char* arg : {"-x", "/help", "-", "-installx"})
    {
        SCOPED_TRACE(arg);
        const auto [status, output] = RunFennick({arg});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(output, "");
    }
}

TEST(FennickProgram, WithoutASwitchItWantsTheServiceManager)
{
    // From a console the dispatcher cannot connect: "install" without '-'
    // or '/' is no switch.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"install"}})
    {
        const auto [status, output] = RunFennick(args);
        EXPECT_EQ(status, 1);
        EXPECT_NE(output.find("StartServiceCtrlDispatcher failed - The service process could not "
                              "connect to the service controller."),
                  std::string::npos)
            << output;
    }
}

TEST(FennickProgram, DebugSwitchInAnyCaseRunsInTheForeground)
{
    for (const char* arg : {"-debug", "/Debug", "-DEBUG"})
    {
        SCOPED_TRACE(arg);
        // The argument list replaces the default -debug, so the program gets just this spelling.
        ProgramService program(Settings{}, {arg});
        ASSERT_TRUE(program.WaitListening()) << program.Output();
        // rfind from position 0 can match only at the start of the output: the banner must be the
        // first thing printed.
        EXPECT_EQ(program.Output().rfind("Debugging EMWIN Data Source.\n", 0), 0u);
        ProtocolClient client(program.Port());
        EXPECT_TRUE(client.Succeeds(EncodeDaqRate(48000)));
        program.Signal(SIGINT);
        // WaitExit gives -N after death by signal N, so 0 means the program caught SIGINT and
        // ended by itself.
        EXPECT_EQ(program.WaitExit(), 0);
    }
}

TEST(FennickProgram, CtrlCAndCtrlBreakStopItCleanlyWhileAClientRecords)
{
    const struct
    {
        int signal;
        const char* event;
    } cases[] = {{SIGINT, "Control C Event\n"}, {SIGQUIT, "Control Break Event\n"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.event);
        ProgramService program;
        ASSERT_TRUE(program.WaitListening());
        ProtocolClient client(program.Port());
        ASSERT_TRUE(client.Succeeds(Request(OPENDATASOURCE)));
        ASSERT_TRUE(client.Succeeds(Request(STARTAI)));
        // One message after the STARTAI reply shows that the capture is running when the signal
        // comes.
        ASSERT_TRUE(client.Read());

        program.Signal(c.signal);
        EXPECT_EQ(program.WaitExit(), 0) << program.Output();
        // Taken after WaitExit, which fetches the output once more after waiting for the child, so
        // the last lines are in it.
        const std::string out = program.Output();
        // Searching for both lines as one string also demands that nothing is printed between
        // them.
        EXPECT_NE(out.find(std::string(c.event) + "Stopping EMWIN Data Source.\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("Stop event received\n"), std::string::npos) << out;
        EXPECT_TRUE(client.Socket().WaitClosed(5000));
    }
}

TEST(FennickProgram, AFatalErrorEndsTheForegroundRunWithAFailure)
{
    Settings settings;
    // A zero buffer size is the fatal error; the constructor below writes it to the registry
    // before it starts the program.
    settings.BufferSize = 0;
    ProgramService program(settings);
    EXPECT_EQ(program.WaitExit(), 1) << program.Output();
    EXPECT_EQ(program.OutputCount("Server awaiting connection"), 0u);
}
