/*
 * Exercises CSerialPort end to end against a pseudo-terminal that plays the device behind COM3.
 * The fixture points the COM3 link at the terminal's slave path, so Open(3) lands there. What the
 * port writes is read back through the terminal, and the slave's termios shows which settings
 * really reached the device. Port state, error text and device settings are checked side by side,
 * because a refused call has to leave the first and last as they were.
 */
#include "source/SerialPort.h"

#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>

class SerialPortTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.Valid());
        m_link.PointAt(m_pty.SlavePath());
    }

    // Members are destroyed in reverse order, so the link goes before the terminal it points at.
    PseudoTerminal m_pty;
    ComPortLink m_link{3};
};

TEST_F(SerialPortTest, OpenMapsToTheDeviceAndIsExclusive)
{
    CSerialPort port;
    EXPECT_STREQ(port.Name(), "COM1");
    ASSERT_EQ(port.Open(3), 1) << port.ErrorText();
    EXPECT_TRUE(port.IsOpen());
    EXPECT_STREQ(port.Name(), "COM3");
    EXPECT_TRUE(port.ErrorText().empty());

    // The first port must still be in scope here, because its hold on the device is what makes
    // this open fail with EBUSY.
    CSerialPort second;
    EXPECT_EQ(second.Open(3), 0);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.ErrorText(), std::strerror(EBUSY));
}

TEST_F(SerialPortTest, RefusedPortsLeaveNoHandle)
{
    testsupport::TempDir dir;
    struct Row
    {
        const char* what;
        uint32_t number;
        std::string device; // empty: leave COM3 on the pseudo-terminal
        std::string text;
    };
    const Row rows[] = {
        {"missing device", 3, dir.File("absent"), std::strerror(ENOENT)},
        {"five digits", 10000, "", "Port number 10000 is out of range (0 to 9999)"},
        {"largest number", 0xFFFFFFFF, "", "Port number 4294967295 is out of range (0 to 9999)"},
    };
    for (const auto& r : rows)
    {
        // Every open first lets go of the port held before.
        m_link.PointAt(m_pty.SlavePath());
        CSerialPort port;
        ASSERT_EQ(port.Open(3), 1) << r.what << ": " << port.ErrorText();
        // Only the missing-device row moves the link. In the other two rows COM3 still works, so
        // the refusal can come only from the number: 9999 is the last one accepted and 10000 the
        // first one refused.
        if (!r.device.empty())
            m_link.PointAt(r.device);
        EXPECT_EQ(port.Open(r.number), 0) << r.what;
        EXPECT_FALSE(port.IsOpen()) << r.what;
        EXPECT_EQ(port.ErrorText(), r.text) << r.what;
        EXPECT_EQ(port.Write("x", 1), 0u) << r.what;
        EXPECT_EQ(port.SetDefaultState(), 0) << r.what;
        EXPECT_EQ(port.SetState(), 0) << r.what;
        EXPECT_EQ(port.SetupQueues(1024, 1024), 0) << r.what;
        EXPECT_EQ(port.ErrorText(), r.text) << r.what << ": calls on a closed port touch nothing";
    }
}

TEST_F(SerialPortTest, PlainOpenChangesNoSetting)
{
    // Picks settings that differ from what SetDefaultState gives (9600 baud, one stop bit), so an
    // open that quietly applied defaults would show.
    termios t = m_pty.SlaveSettings();
    cfsetispeed(&t, B2400);
    cfsetospeed(&t, B2400);
    t.c_cflag |= CSTOPB;
    t.c_oflag |= OPOST | ONLCR;
    m_pty.SetSlaveSettings(t);
    // The reference copy is read back from the terminal instead of reusing t, since a terminal
    // need not keep each requested field exactly as given.
    const termios before = m_pty.SlaveSettings();

    CSerialPort port;
    ASSERT_EQ(port.Open(3), 1) << port.ErrorText();
    const termios after = m_pty.SlaveSettings();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(port.State().BaudRate, 2400u);
    EXPECT_EQ(port.State().StopBits, plat::kTwoStopBits);
    EXPECT_EQ(port.Configuration().dwSize, sizeof(plat::CommConfig));
}

TEST_F(SerialPortTest, DefaultStateThenRate)
{
    CSerialPort port;
    ASSERT_EQ(port.Open(3), 1) << port.ErrorText();
    ASSERT_EQ(port.SetDefaultState(), 1) << port.ErrorText();
    const plat::Dcb& s = port.State();
    EXPECT_EQ(s.BaudRate, 9600u);
    EXPECT_EQ(s.ByteSize, 8);
    EXPECT_EQ(s.Parity, plat::kNoParity);
    EXPECT_EQ(s.StopBits, plat::kOneStopBit);
    EXPECT_EQ(s.fOutxCtsFlow, 0);
    EXPECT_EQ(s.fAbortOnError, 1);
    EXPECT_EQ(s.fTXContinueOnXoff, 1);
    EXPECT_EQ(s.fDtrControl, plat::kDtrControlDisable);
    termios t = m_pty.SlaveSettings();
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);

    // State() hands out the port's own block, so this edit stays local until SetState() sends it
    // to the device. SetupQueues in between must not lose it.
    port.State().BaudRate = 19200;
    ASSERT_EQ(port.SetupQueues(1024, 1024), 1);
    ASSERT_EQ(port.SetState(), 1) << port.ErrorText();
    t = m_pty.SlaveSettings();
    EXPECT_EQ(cfgetospeed(&t), B19200);
    ASSERT_EQ(port.GetState(), 1);
    EXPECT_EQ(port.State().BaudRate, 19200u);

    // This is a copy, so the port's block keeps 19200. A rejected block must not replace it,
    // otherwise State() would report a rate the device never took.
    plat::Dcb bad = port.State();
    bad.BaudRate = 12345;
    EXPECT_EQ(port.SetState(&bad), 0);
    EXPECT_EQ(port.ErrorText(), std::strerror(EINVAL));
    EXPECT_EQ(port.State().BaudRate, 19200u);
}

TEST_F(SerialPortTest, BytesArriveUnchangedAtBothRates)
{
    // 31 is odd, so each run of 256 indexes passes through all 256 byte values, and i >> 8 shifts
    // the start of each run by one: index 0 gives 0, index 256 gives 7936 + 1, which is 1 as a
    // byte. A terminal still translating line ends would alter the data.
    std::vector<uint8_t> all(4096);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<uint8_t>(i * 31 + (i >> 8)); // every value, \n and \r among them
    for (uint32_t rate : {9600u, 19200u})
    {
        // The port lives for one pass only. Its destructor has to release the device, or the
        // exclusive open of the next pass would fail.
        CSerialPort port;
        ASSERT_EQ(port.Open(3), 1) << port.ErrorText();
        ASSERT_EQ(port.SetDefaultState(), 1);
        port.State().BaudRate = rate;
        ASSERT_EQ(port.SetState(), 1);
        EXPECT_EQ(port.Write(all.data(), static_cast<uint32_t>(all.size())), all.size()) << rate;
        EXPECT_EQ(m_pty.Read(all.size()), all) << rate;
    }
}

TEST_F(SerialPortTest, OverlappedOpenKeepsTheRate)
{
    // 4800 differs from the default 9600, so finding it after the open shows that the rate was
    // taken from the device. Parity checking and the timeouts, by contrast, are set by the
    // overlapped open itself.
    termios t = m_pty.SlaveSettings();
    cfsetispeed(&t, B4800);
    cfsetospeed(&t, B4800);
    m_pty.SetSlaveSettings(t);

    CSerialPort port;
    ASSERT_NE(port.OpenOverlapped(3), 0) << port.ErrorText();
    EXPECT_EQ(port.State().BaudRate, 4800u);
    EXPECT_EQ(port.State().fParity, 1);
    EXPECT_EQ(port.Timeouts().ReadIntervalTimeout, 1u);
    EXPECT_EQ(port.Timeouts().WriteTotalTimeoutConstant, 0u);
    EXPECT_EQ(port.Timeouts().WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(port.Properties().dwCurrentTxQueue, 65536u);

    plat::Event done(true, false);
    plat::Overlapped ov;
    ov.hEvent = &done;
    uint32_t written = 0;
    // The write completes at once: it returns 1 and the event is set before anything waits on it.
    // The byte count is then taken from GetOverlappedResult.
    EXPECT_EQ(port.WriteOverlapped("abc", 3, &written, &ov), 1);
    EXPECT_TRUE(done.IsSet());
    uint32_t transferred = 0;
    EXPECT_EQ(port.GetOverlappedResult(&ov, &transferred), 1);
    EXPECT_EQ(transferred, 3u);
    EXPECT_EQ(m_pty.Read(3), (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(port.Purge(plat::kPurgeTxAbort | plat::kPurgeTxClear), 1);
    EXPECT_EQ(port.ClearError(), 1);
    EXPECT_EQ(port.Errors(), 0u);
}
