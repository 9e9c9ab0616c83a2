// libkobrel.so loaded at run time as a program outside the system loads it,
// fed by the real raw symbol output: its data server and serial line carry
// what a bit processor fed the same packets directly puts out.
#include "EmwinBitProcessor/BitProcessorChain.h"
#include "EmwinBitProcessor/EmwinBitProcessor.h"
#include "Ravlin/DemodTCPThread.h"
#include "source/LogFacility.h"
#include "tests/decodelib/DecodeLibTestSupport.h"
#include "tests/support/CodingTransmitter.h"
#include "tests/support/FrameStream.h"
#include "tests/support/FskTransmitter.h"
#include "tests/support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <stdexcept>
#include <string>

namespace
{

using decodetest::Bytes;
using decodetest::kNoSerialLine;
using decodetest::kPatienceMs;
using decodetest::RawServer;
using testsupport::Eventually;

constexpr uint16_t kLibraryLine = 13;
constexpr uint16_t kReferenceLine = 14;

size_t ThreadCount()
{
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task"))
    {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

class KobrelTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_module.Loaded()); }

    testsupport::WinsockScope m_winsock;
    decodetest::KobrelModule m_module;
};

struct StreamCase
{
    const char* what;
    uint32_t format;
    size_t packet;
};

Bytes FskCharacters()
{
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "ZCZC WWUS81 KOKX " + std::to_string(i) + " NNNN\r\n";
    return Bytes(text.begin(), text.end());
}

} // namespace

// The raw symbol output (soft form) on one side; on the other the library
// with five data clients and a serial line, beside a bit processor fed the
// same packets directly with its own client and line. Packets of 1, 47 and
// 16384 symbols: the library reads the stream in pieces of its own, and
// must still put out the same bytes.
TEST_F(KobrelTest, CarriesTheStreamABitProcessorFedDirectlyCarries)
{
    const StreamCase cases[] = {
        {"OQPSK, packets of 1", CBitProcessorChain::kOqpsk, 1},
        {"OQPSK, packets of 47", CBitProcessorChain::kOqpsk, 47},
        {"OQPSK, packets of 16384", CBitProcessorChain::kOqpsk, 16384},
        {"FSK, packets of 333", CBitProcessorChain::kFsk, 333},
    };
    const std::vector<testtx::FrameSpec> specs = {
        {0, 0}, {63, 0}, {0, 1}, {0, 2, 0x3FFE}, {0, 3}, {63, 1}, {0, 4, 500}, {0, 5},
    };
    const testtx::FrameStream frames = testtx::MakeFrameStream(specs, 30);
    const Bytes oqpskSoft = testtx::Transmit(frames.bytes);
    const Bytes chars = FskCharacters();
    const Bytes fskSoft = testtx::FskSoft(testtx::FskScramble(testtx::FrameAsync(chars, 1, 40)));

    for (const StreamCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const bool oqpsk = c.format == CBitProcessorChain::kOqpsk;
        const Bytes& soft = oqpsk ? oqpskSoft : fskSoft;
        const Bytes expected = oqpsk ? testtx::ExpectedBytes(frames) : chars;
        PseudoTerminal libraryPty, referencePty;
        ASSERT_TRUE(libraryPty.Valid() && referencePty.Valid());
        ComPortLink libraryLink(kLibraryLine), referenceLink(kReferenceLine);
        libraryLink.PointAt(libraryPty.SlavePath());
        referenceLink.PointAt(referencePty.SlavePath());

        _DemodTCPControlStruct control{};
        control.Enable = 1;
        std::strcpy(control.Host, "127.0.0.1");
        control.Port = testsupport::FreeLoopbackPort();
        std::unique_ptr<DemodTCPThread> raw(DemodTCPThread::Create(&control));
        ASSERT_NE(raw, nullptr);

        _EMWINBitProcessorStruct referenceRecord{};
        decodetest::FillSettings(referenceRecord, c.format, kReferenceLine,
                                 testsupport::FreeLoopbackPort(), "0.0.0.0", 0);
        std::unique_ptr<EmwinBitProcessor> reference(EmwinBitProcessor::Create(&referenceRecord));
        ASSERT_NE(reference, nullptr);
        const auto referenceClient = testsupport::ConnectCounted(
            referenceRecord.Settings.TCPPort, [&] { return reference->GetConnectionCount(); }, 1);
        ASSERT_NE(referenceClient, nullptr);

        _EMWINBitProcessorStruct record{};
        decodetest::FillSettings(record, c.format, kLibraryLine, testsupport::FreeLoopbackPort(),
                                 "127.0.0.1", control.Port);
        decodetest::KobrelPtr kobrel = decodetest::MakeKobrel(m_module, &record);
        ASSERT_NE(kobrel, nullptr);
        kobrel->Start();
        const auto clients = decodetest::ConnectAllFive(record.Settings.TCPPort);
        ASSERT_EQ(clients.size(), 5u);
        ASSERT_TRUE(
            Eventually([&] { return raw->GetConnectionCount() == 1 && kobrel->isDemodConnected(); },
                       kPatienceMs));

        ASSERT_TRUE(decodetest::FeedPaced(*raw, *reference, *kobrel, soft, c.packet));

        const Bytes direct = referenceClient->Read(expected.size(), kPatienceMs);
        EXPECT_EQ(direct, expected);
        for (const auto& client : clients)
            EXPECT_EQ(client->Read(expected.size(), kPatienceMs), direct);
        EXPECT_FALSE(clients.front()->Readable(200));
        const Bytes directLine = referencePty.Read(expected.size(), 5000);
        EXPECT_EQ(directLine, expected);
        EXPECT_EQ(libraryPty.Read(expected.size(), 5000), directLine);

        // The status half, read once the library's threads have ended.
        kobrel->Stop();
        EXPECT_FALSE(kobrel->isDemodConnected());
        EXPECT_EQ(kobrel->getNumReceivedSoftSyms(), 0u);
        _EMWINBitProcessorStatus directStatus;
        reference->CopyStatus(&directStatus);
        EXPECT_EQ(record.Status.SyncedFrames, directStatus.SyncedFrames);
        EXPECT_EQ(record.Status.FillFrames, directStatus.FillFrames);
        EXPECT_EQ(record.Status.SyncedFrames, oqpsk ? static_cast<uint32_t>(specs.size()) : 0u);
    }
}

// A null record: Start raises the bit processor's refusal to the caller; the
// client stays, so another Start does nothing until Stop.
TEST_F(KobrelTest, NullRecordThrowsFromStart)
{
    decodetest::KobrelPtr kobrel = decodetest::MakeKobrel(m_module, nullptr);
    ASSERT_NE(kobrel, nullptr);
    try
    {
        kobrel->Start();
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Couldn't create processor - Invalid EMWINStruct");
    }
    EXPECT_NO_THROW(kobrel->Start());
    EXPECT_FALSE(kobrel->isDemodConnected());
    EXPECT_EQ(kobrel->getNumReceivedSoftSyms(), 0u);
    kobrel->Stop();
    EXPECT_THROW(kobrel->Start(), std::runtime_error); // a fresh client after Stop
}

// Creating and destroying an object that never started makes no thread;
// destroying none does nothing; the queries read 0 and false without a
// client.
TEST_F(KobrelTest, AnObjectThatNeverStartsMakesNoThread)
{
    m_module.destroy(nullptr);
    _EMWINBitProcessorStruct record{};
    const size_t threads = ThreadCount();
    CKobrel* kobrel = m_module.create(&record);
    ASSERT_NE(kobrel, nullptr);
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_FALSE(kobrel->isDemodConnected());
    EXPECT_EQ(kobrel->getNumReceivedSoftSyms(), 0u);
    kobrel->Stop();
    EXPECT_EQ(ThreadCount(), threads);
    m_module.destroy(kobrel);
    EXPECT_EQ(ThreadCount(), threads);
}

// Start twice keeps the first client, its connection and its count; Stop
// and Start make a fresh one, counting from 0.
TEST_F(KobrelTest, StartTwiceKeepsTheFirstClientAndItsCount)
{
    RawServer server;
    _EMWINBitProcessorStruct record{};
    decodetest::FillSettings(record, CBitProcessorChain::kOqpsk, kNoSerialLine,
                             testsupport::FreeLoopbackPort(), "127.0.0.1", server.Port());
    decodetest::KobrelPtr kobrel = decodetest::MakeKobrel(m_module, &record);
    kobrel->Start();
    plat::Socket s = server.Accept();
    ASSERT_NE(s, plat::kInvalidSocket);
    ASSERT_TRUE(RawServer::SendAll(s, Bytes(5000, 0)));
    ASSERT_TRUE(Eventually([&] { return kobrel->getNumReceivedSoftSyms() == 5000; }, kPatienceMs));
    EXPECT_TRUE(kobrel->isDemodConnected());

    kobrel->Start();
    EXPECT_EQ(kobrel->getNumReceivedSoftSyms(), 5000u);
    EXPECT_TRUE(kobrel->isDemodConnected());
    EXPECT_FALSE(server.Pending(300));
    ASSERT_TRUE(RawServer::SendAll(s, Bytes(1000, 255)));
    EXPECT_TRUE(Eventually([&] { return kobrel->getNumReceivedSoftSyms() == 6000; }, kPatienceMs));

    kobrel->Stop();
    EXPECT_FALSE(kobrel->isDemodConnected());
    EXPECT_EQ(kobrel->getNumReceivedSoftSyms(), 0u);
    kobrel->Start();
    s = server.Accept();
    ASSERT_NE(s, plat::kInvalidSocket);
    EXPECT_TRUE(Eventually([&] { return kobrel->isDemodConnected(); }, kPatienceMs));
    EXPECT_EQ(kobrel->getNumReceivedSoftSyms(), 0u);
}

// A host that cannot be reached is not reported: nothing connects and
// nothing is counted while the client keeps trying. 0.0.0.0, the registry
// default, must not reach a server on this machine.
TEST_F(KobrelTest, UnreachableHostsReportNothing)
{
    RawServer server;
    struct Row
    {
        const char* what;
        const char* host;
        uint16_t port;
    };
    const Row rows[] = {
        {"no listener", "127.0.0.1", testsupport::FreeLoopbackPort()},
        {"0.0.0.0", "0.0.0.0", server.Port()},
    };
    for (const Row& row : rows)
    {
        _EMWINBitProcessorStruct record{};
        decodetest::FillSettings(record, CBitProcessorChain::kOqpsk, kNoSerialLine,
                                 testsupport::FreeLoopbackPort(), row.host, row.port);
        decodetest::KobrelPtr kobrel = decodetest::MakeKobrel(m_module, &record);
        kobrel->Start();
        EXPECT_FALSE(server.Pending(1500)) << row.what; // over a retry pause
        EXPECT_FALSE(kobrel->isDemodConnected()) << row.what;
        EXPECT_EQ(kobrel->getNumReceivedSoftSyms(), 0u) << row.what;
        kobrel->Stop();
    }
}

// Loaded beside libravlin.so, each library has its own log object, and
// neither is the program's.
TEST_F(KobrelTest, LoadedBesideRavlinEachKeepsItsOwnLog)
{
    plat::HMODULE ravlin = plat::LoadLibrary(RAVLIN_LIBRARY);
    ASSERT_NE(ravlin, nullptr) << plat::ModuleLastErrorText();
    void* ravlinLog = plat::GetProcAddress(ravlin, "tarvel_log");
    void* kobrelLog = m_module.Symbol("tarvel_log");
    ASSERT_NE(ravlinLog, nullptr);
    ASSERT_NE(kobrelLog, nullptr);
    EXPECT_NE(ravlinLog, kobrelLog);
    EXPECT_NE(kobrelLog, static_cast<void*>(&tarvel_log));
    EXPECT_NE(ravlinLog, static_cast<void*>(&tarvel_log));
    EXPECT_TRUE(plat::FreeLibrary(ravlin));
}

// The library stays mapped after the program lets it go, whether it was
// used or not: its socket layer's thread lives until the process ends and
// must never run unmapped code. Loading it again gives the same library,
// which works as before.
TEST(KobrelLoading, StaysLoadedAfterItIsFreed)
{
    const auto mapped = []
    {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line))
            if (line.find(KOBREL_LIBRARY) != std::string::npos)
                return true;
        return false;
    };
    ASSERT_FALSE(mapped());
    auto unused = std::make_unique<decodetest::KobrelModule>();
    ASSERT_TRUE(unused->Loaded());
    void* log = unused->Symbol("tarvel_log");
    unused.reset(); // the process's only reference goes
    EXPECT_TRUE(mapped());

    testsupport::WinsockScope winsock;
    RawServer server;
    _EMWINBitProcessorStruct record{};
    decodetest::FillSettings(record, CBitProcessorChain::kOqpsk, kNoSerialLine,
                             testsupport::FreeLoopbackPort(), "127.0.0.1", server.Port());
    for (int round = 0; round < 2; ++round)
    {
        decodetest::KobrelModule again;
        ASSERT_TRUE(again.Loaded());
        EXPECT_EQ(again.Symbol("tarvel_log"), log);
        decodetest::KobrelPtr kobrel = decodetest::MakeKobrel(again, &record);
        kobrel->Start();
        ASSERT_NE(server.Accept(), plat::kInvalidSocket) << round;
        EXPECT_TRUE(Eventually([&] { return kobrel->isDemodConnected(); }, kPatienceMs)) << round;
    }
    EXPECT_TRUE(mapped());
}
