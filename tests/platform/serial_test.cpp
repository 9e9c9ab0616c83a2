/*
 * Checks serial port access against a pseudo-terminal instead of real hardware. A link makes COM3
 * lead to the slave end, the tests act on the port through Win32-style calls, and the settings
 * that result are read back from the terminal as termios. Refused calls are judged by errno, often
 * reset beforehand so that an old value cannot pass for a new one. Each fixture test opens COM3
 * itself and has to close it, because a second open is refused while the first lasts.
 */
#include "platform/serial.h"

#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace plat;

TEST(SerialDevice, PortNamesMapToDevices)
{
    // While this link exists COM3 resolves to it. Ports without a link map to the numbered device,
    // which counts from 0: COM12 gives /dev/ttyS11.
    ComPortLink com3(3);
    struct Row
    {
        const char* name;
        std::string device;
    };
    const Row rows[] = {
        {"COM3", com3.LinkPath()}, {"COM1", "/dev/ttyS0"}, {"COM12", "/dev/ttyS11"},
        {"COM0", ""},              {"COM", ""},           {"COM3x", ""},
        {"LPT1", ""},              {"com1", ""},          {"COM-1", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(CommDevicePath(r.name), r.device) << r.name;
    EXPECT_EQ(CommDevicePath(nullptr), "");
}

class SerialDeviceTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on a valid
    // pseudo-terminal behind COM3.
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.Valid());
        m_link.PointAt(m_pty.SlavePath());
    }

    // Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value; the
    // caller has to test for nullptr.
    HComm OpenOrFail()
    {
        HComm h = OpenComm("COM3", false);
        EXPECT_NE(h, nullptr) << std::strerror(errno);
        return h;
    }

    PseudoTerminal m_pty;
    // Declared after m_pty and so destroyed before it: the link goes first, then the device it
    // points at.
    ComPortLink m_link{3};
};

TEST_F(SerialDeviceTest, OpenIsExclusiveAndFailuresSayWhy)
{
    HComm h = OpenOrFail();
    ASSERT_NE(h, nullptr);
    errno = 0;
    EXPECT_EQ(OpenComm("COM3", false), nullptr);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_TRUE(CloseComm(h));
    h = OpenOrFail(); // free again once closed
    EXPECT_TRUE(CloseComm(h));

    testsupport::TempDir dir;
    const std::string plain = dir.File("file");
    std::FILE* f = std::fopen(plain.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    struct Row
    {
        const char* what;
        std::string target;
        int error;
    };
    const Row rows[] = {
        {"missing device", dir.File("absent"), ENOENT},
        {"not a terminal", plain, ENOTTY},
    };
    for (const auto& r : rows)
    {
        // COM3 now leads elsewhere for the next open. No handle is open at this point, so EBUSY
        // cannot hide the expected error.
        m_link.PointAt(r.target);
        errno = 0;
        EXPECT_EQ(OpenComm("COM3", false), nullptr) << r.what;
        EXPECT_EQ(errno, r.error) << r.what;
    }
    errno = 0;
    EXPECT_EQ(OpenComm("LPT1", false), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(SerialDeviceTest, StateRoundTripsThroughTheDevice)
{
    HComm h = OpenOrFail();
    ASSERT_NE(h, nullptr);
    struct Row
    {
        const char* what;
        uint32_t baud;
        uint8_t bits, parity, stop, cts;
        tcflag_t cflags; // expected among CSIZE|PARENB|PARODD|CMSPAR|CSTOPB|CRTSCTS
    };
    // A pseudo-terminal keeps speed, stop bits and CTS flow; it forces 8 data
    // bits and no parity, so those rows must be refused, not half applied.
    const Row rows[] = {
        {"9600 8N1", 9600, 8, kNoParity, kOneStopBit, 0, CS8},
        {"19200 8N2", 19200, 8, kNoParity, kTwoStopBits, 0, CS8 | CSTOPB},
        {"2400 8N1 cts", 2400, 8, kNoParity, kOneStopBit, 1, CS8 | CRTSCTS},
        {"115200 8N1", 115200, 8, kNoParity, kOneStopBit, 0, CS8},
    };
    for (const auto& r : rows)
    {
        Dcb d;
        d.BaudRate = r.baud;
        d.ByteSize = r.bits;
        d.Parity = r.parity;
        d.StopBits = r.stop;
        d.fOutxCtsFlow = r.cts;
        // This and the next three settings leave no trace in the termios flags compared below:
        // even with RTS handshake set, CRTSCTS follows the cts column alone. GetCommState must
        // return them all the same.
        d.fAbortOnError = 1;
        d.fTXContinueOnXoff = 1;
        d.fDtrControl = kDtrControlHandshake;
        d.fRtsControl = kRtsControlHandshake;
        ASSERT_TRUE(SetCommState(h, &d)) << r.what << ": " << std::strerror(errno);
        const termios t = m_pty.SlaveSettings();
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS), r.cflags)
            << r.what;
        EXPECT_EQ(cfgetospeed(&t), cfgetispeed(&t)) << r.what;
        // Bytes must pass unchanged: no output processing, line editing, echo, signal characters
        // or XON/XOFF, and a carriage return must not become a line feed.
        EXPECT_FALSE(t.c_oflag & OPOST) << r.what;
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG)) << r.what;
        EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL)) << r.what;

        Dcb back;
        // Cleared so that the 1 expected below can only come from GetCommState.
        back.fAbortOnError = 0;
        ASSERT_TRUE(GetCommState(h, &back)) << r.what;
        EXPECT_EQ(back.BaudRate, r.baud) << r.what;
        EXPECT_EQ(back.ByteSize, r.bits) << r.what;
        EXPECT_EQ(back.Parity, r.parity) << r.what;
        EXPECT_EQ(back.StopBits, r.stop) << r.what;
        EXPECT_EQ(back.fOutxCtsFlow, r.cts) << r.what;
        EXPECT_EQ(back.fAbortOnError, 1) << r.what;
        EXPECT_EQ(back.fTXContinueOnXoff, 1) << r.what;
        EXPECT_EQ(back.fDtrControl, kDtrControlHandshake) << r.what;
        EXPECT_EQ(back.fRtsControl, kRtsControlHandshake) << r.what;
    }
    CloseComm(h);
}

TEST_F(SerialDeviceTest, ImpossibleStatesChangeNothing)
{
    HComm h = OpenOrFail();
    ASSERT_NE(h, nullptr);
    Dcb good;
    good.BaudRate = 9600;
    ASSERT_TRUE(SetCommState(h, &good));
    // Taken after a successful set, so this is the state every refused change has to leave in
    // place.
    const termios before = m_pty.SlaveSettings();
    struct Row
    {
        const char* what;
        void (*change)(Dcb&);
    };
    // The stop bit rows depend on the data bits: 1.5 is refused with 8 data bits and 2 with 5,
    // though each value is valid elsewhere.
    const Row rows[] = {
        {"baud 12345", [](Dcb& d) { d.BaudRate = 12345; }},
        {"baud 0", [](Dcb& d) { d.BaudRate = 0; }},
        {"4 data bits", [](Dcb& d) { d.ByteSize = 4; }},
        {"9 data bits", [](Dcb& d) { d.ByteSize = 9; }},
        {"parity 5", [](Dcb& d) { d.Parity = 5; }},
        {"stop bits 3", [](Dcb& d) { d.StopBits = 3; }},
        {"1.5 stop bits with 8 data bits", [](Dcb& d) { d.StopBits = kOne5StopBits; }},
        {"2 stop bits with 5 data bits",
         [](Dcb& d)
         {
             d.ByteSize = 5;
             d.StopBits = kTwoStopBits;
         }},
        {"DTR control 3", [](Dcb& d) { d.fDtrControl = 3; }},
        {"RTS control 4", [](Dcb& d) { d.fRtsControl = 4; }},
        {"7E1, which the device cannot hold",
         [](Dcb& d)
         {
             d.ByteSize = 7;
             d.Parity = kEvenParity;
             // Moves the speed away from 9600 as well, so a state applied in part would show in
             // the speed check even where the device drops the 7 bits and the parity.
             d.BaudRate = 19200;
         }},
    };
    for (const auto& r : rows)
    {
        Dcb d = good;
        r.change(d);
        errno = 0;
        EXPECT_FALSE(SetCommState(h, &d)) << r.what;
        EXPECT_EQ(errno, EINVAL) << r.what;
        const termios after = m_pty.SlaveSettings();
        EXPECT_EQ(after.c_cflag, before.c_cflag) << r.what;
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << r.what;
    }
    CloseComm(h);
}

// Without a reader the line backs up: a write time-out ends the write
// successfully and short, a cancel object ends it with ECANCELED, and a line
// whose other end went away fails with EIO.
TEST_F(SerialDeviceTest, BlockedWritesEnd)
{
    HComm h = OpenOrFail();
    ASSERT_NE(h, nullptr);
    Dcb d;
    d.BaudRate = 19200;
    ASSERT_TRUE(SetCommState(h, &d));
    // One mebibyte, far more than the line buffers while nobody reads the other end, so a write of
    // it has to block.
    const std::vector<uint8_t> big(1 << 20, 0x55);

    CommTimeouts t;
    t.WriteTotalTimeoutConstant = 100;
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    uint32_t written = 0;
    // Reaching the 100 ms limit counts as success. A caller must compare the count with the size
    // to see that data is left over.
    EXPECT_TRUE(WriteFile(h, big.data(), static_cast<uint32_t>(big.size()), &written, nullptr));
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, big.size());

    // Drops the 100 ms limit, so that the cancel object is what ends the next write. Nobody has
    // read the line since, so it is still backed up.
    t = {};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    Event cancel(true, false);
    // Only EXPECT checks may stand between here and the join: a fatal one would return with the
    // thread still joinable, and its destructor would end the program.
    std::thread canceller(
        [&cancel]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            cancel.Set();
        });
    errno = 0;
    Overlapped ov;
    Event done(true, false);
    ov.hEvent = &done;
    EXPECT_FALSE(WriteFile(h, big.data(), static_cast<uint32_t>(big.size()), &written, &ov,
                           &cancel));
    EXPECT_EQ(errno, ECANCELED);
    canceller.join();
    // A cancelled write still completes its Overlapped: the event is set, and GetOverlappedResult
    // reports the failure together with the same count as the write.
    EXPECT_TRUE(done.IsSet());
    uint32_t transferred = 1;
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &transferred, false));
    EXPECT_EQ(transferred, written);

    ComStat status;
    // Starts at 1 so that the 0 has to be written by the call; a cancelled write counts as no line
    // error.
    uint32_t errors = 1;
    EXPECT_TRUE(ClearCommError(h, &errors, &status));
    EXPECT_EQ(errors, 0u);
    EXPECT_TRUE(PurgeComm(h, kPurgeTxClear | kPurgeRxClear));
    EXPECT_FALSE(PurgeComm(h, 0x10));

    // Closing the master end acts as a hang-up on the slave.
    m_pty.Close();
    errno = 0;
    EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));
    EXPECT_EQ(errno, EIO);
    CloseComm(h);
}

TEST_F(SerialDeviceTest, QueriesOfTheHandle)
{
    HComm h = OpenOrFail();
    ASSERT_NE(h, nullptr);
    CommConfig c;
    // Too small on purpose: the call fails but stores the size it needs, which the second call
    // then passes on as it stands.
    uint32_t size = 4;
    EXPECT_FALSE(GetCommConfig(h, &c, &size));
    EXPECT_EQ(size, sizeof(CommConfig));
    EXPECT_TRUE(GetCommConfig(h, &c, &size));
    EXPECT_TRUE(SetupComm(h, 1024, 2048));
    CommProp p;
    ASSERT_TRUE(GetCommProperties(h, &p));
    EXPECT_EQ(p.dwCurrentRxQueue, 1024u);
    EXPECT_EQ(p.dwCurrentTxQueue, 2048u);
    EXPECT_EQ(p.dwProvSubType, kProviderRs232);
    CloseComm(h);

    errno = 0;
    EXPECT_FALSE(GetCommState(nullptr, &c.dcb));
    EXPECT_EQ(errno, EBADF);
    // Starts at 7 to show that a write refused for its null handle still sets the count to 0.
    uint32_t written = 7;
    EXPECT_FALSE(WriteFile(nullptr, "x", 1, &written, nullptr));
    EXPECT_EQ(written, 0u);
}
