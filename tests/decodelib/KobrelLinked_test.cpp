// A program linked with both libkobrel.so and libravlin.so, and with a
// tarvel_log of its own: three log objects, each used only by its owner.
// Were a library's references to its own symbols bound by the loader, the
// first definition in the process would serve them all (constructed twice,
// destroyed twice, one library's lines in another's log).
#include "EmwinBitProcessor/BitProcessorChain.h"
#include "EmwinBitProcessor/EmwinBitProcessor.h"
#include "source/LogFacility.h"
#include "tests/decodelib/DecodeLibTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace
{

using decodetest::Bytes;
using decodetest::kPatienceMs;
using decodetest::RawServer;
using testsupport::Eventually;

std::string FileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A log object of one of the libraries, driven by this program's copy of
// the class (the same source and layout).
CLogFacility* LibraryLog(const char* library)
{
    plat::HMODULE module = plat::LoadLibrary(library); // already loaded: the same one
    EXPECT_NE(module, nullptr) << plat::ModuleLastErrorText();
    return module != nullptr
               ? static_cast<CLogFacility*>(plat::GetProcAddress(module, "tarvel_log"))
               : nullptr;
}

// Whether the object was constructed: its constructor set the pointer to
// the class's table, which is null in a never-constructed object.
bool Constructed(const CLogFacility* log)
{
    return *reinterpret_cast<void* const*>(log) != nullptr;
}

} // namespace

TEST(KobrelLinked, EachLibraryKeepsItsOwnLog)
{
    testsupport::WinsockScope winsock;
    CLogFacility* kobrelLog = LibraryLog(KOBREL_LIBRARY);
    CLogFacility* ravlinLog = LibraryLog(RAVLIN_LIBRARY);
    ASSERT_NE(kobrelLog, nullptr);
    ASSERT_NE(ravlinLog, nullptr);
    EXPECT_NE(kobrelLog, ravlinLog);
    EXPECT_NE(kobrelLog, &tarvel_log);
    EXPECT_NE(ravlinLog, &tarvel_log);
    EXPECT_TRUE(Constructed(kobrelLog));
    EXPECT_TRUE(Constructed(ravlinLog));
    EXPECT_TRUE(Constructed(&tarvel_log));

    testsupport::TempDir dir;
    struct Output
    {
        CLogFacility* log;
        std::string file;
    };
    const Output outputs[] = {{kobrelLog, dir.File("kobrel.log")},
                              {ravlinLog, dir.File("ravlin.log")},
                              {&tarvel_log, dir.File("program.log")}};
    for (const Output& o : outputs)
    {
        o.log->SetFileName(o.file.c_str(), false);
        o.log->SetLevel(10);
        o.log->SetOutputs(CLogFacility::kFileOutput);
    }

    // The library's bit processor finds its data port taken and says so in
    // the log, as blocks pass; the program constructs the object itself.
    testsupport::Listener blocker;
    RawServer server;
    _EMWINBitProcessorStruct record{};
    decodetest::FillSettings(record, CBitProcessorChain::kOqpsk, decodetest::kNoSerialLine,
                             blocker.Port(), "127.0.0.1", server.Port());
    {
        CKobrel kobrel(&record);
        kobrel.Start();
        const plat::Socket s = server.Accept();
        ASSERT_NE(s, plat::kInvalidSocket);
        const std::string line = std::string(EmwinBitProcessor::kDecodeLibrarySourcePath) +
                                 " : Server socket on port " + std::to_string(blocker.Port()) +
                                 " ended (bind): WSAEADDRINUSE; retrying\n";
        EXPECT_TRUE(Eventually(
            [&]
            {
                RawServer::SendAll(s, Bytes(64, 0));
                return FileText(outputs[0].file).find(line) != std::string::npos;
            },
            kPatienceMs));
        kobrel.Stop();
    }
    for (const Output& o : outputs)
    {
        o.log->SetOutputs(0);
        o.log->Close();
    }
    EXPECT_EQ(FileText(outputs[1].file).find("Server socket"), std::string::npos);
    EXPECT_EQ(FileText(outputs[2].file).find("Server socket"), std::string::npos);
}
