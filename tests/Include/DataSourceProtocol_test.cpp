/*
 * Checks the wire format byte by byte, without a socket. Outgoing requests, headers and status
 * bodies are encoded and compared with literal bytes, lengths or fields at fixed offsets; incoming
 * CONFIGURE_STATUS and STATUS bodies are parsed from hand-written bytes. Multi-byte numbers are
 * little-endian throughout. The parsers return an optional, so a malformed body gives nothing,
 * while a valid empty name gives an empty vector. A parsed name then goes through
 * StatusModeFromName, whose mode decides which parts a status body contains. The tests share no
 * state and can run in any order.
 */
#include "Include/DataSourceProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace DataSource;

namespace
{

// Copies by length and not up to a terminator, so a name with a zero byte inside reaches the code
// under test whole.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

} // namespace

TEST(DataSourceProtocol, RequestImagesAreExact)
{
    struct Row
    {
        const char* what;
        std::vector<uint8_t> got;
        std::vector<uint8_t> want;
    };
    // 48000 is 0xBB80 and appears as 80 BB 00 00. The length at offset 8 is 4 for the rate and 2
    // for the channel count; the other three requests are a bare header.
    const Row rows[] = {
        {"DAQRATE 48000", EncodeDaqRate(48000),
         {5, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x80, 0xBB, 0, 0}},
        {"CHANNELCNT 2", EncodeChannelCount(2), {13, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0}},
        {"OPENDATASOURCE", EncodeRequest(OPENDATASOURCE), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"STARTAI", EncodeRequest(STARTAI), {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"CLOSEDATASOURCE", EncodeRequest(CLOSEDATASOURCE), {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.got, r.want) << r.what;
}

TEST(DataSourceProtocol, HeaderRoundTripIsLittleEndian)
{
    DataSourceHeader h;
    h.MessageType = 0x0102;
    // Each field gets bytes that tell it apart, so two swapped fields or a reversed byte order
    // would change the image. 0xBEEF becomes EF BE at offset 6, and 0xA00000 becomes 00 00 A0 00
    // at offset 8.
    h.Reserved = {7, 8, 9};
    h.DeviceByte = 0xAB;
    h.SequenceNumber = 0xBEEF;
    h.BodyLength = 0xA00000;
    uint8_t raw[kHeaderSize];
    EncodeHeader(h, raw);
    const uint8_t want[kHeaderSize] = {0x02, 0x01, 7, 8, 9, 0xAB, 0xEF, 0xBE, 0, 0, 0xA0, 0};
    EXPECT_EQ(0, std::memcmp(raw, want, kHeaderSize));
    const DataSourceHeader back = DecodeHeader(raw);
    EXPECT_EQ(back.MessageType, h.MessageType);
    EXPECT_EQ(back.Reserved, h.Reserved);
    EXPECT_EQ(back.DeviceByte, h.DeviceByte);
    EXPECT_EQ(back.SequenceNumber, h.SequenceNumber);
    EXPECT_EQ(back.BodyLength, h.BodyLength);
}

TEST(DataSourceProtocol, ReplySuccessNeedsTheCodeAndNoBody)
{
    EXPECT_TRUE(IsSuccessReply(MakeReply(OPENDATASOURCE, true, 0), OPENDATASOURCE));
    EXPECT_FALSE(IsSuccessReply(MakeReply(OPENDATASOURCE, false, 0), OPENDATASOURCE));
    // The length passed in counts only for a success. A failure reply announces kFailureReplyBody
    // whatever the caller asks for.
    EXPECT_EQ(MakeReply(DAQRATE, false, 3).BodyLength, kFailureReplyBody);
    // A flawless reply to another request is no success for this one.
    EXPECT_FALSE(IsSuccessReply(MakeReply(DAQRATE, true, 0), STARTAI));
}

TEST(DataSourceProtocol, KnownRequestCodes)
{
    for (uint16_t code = 0; code < 32; ++code)
    {
        // The codes are not contiguous: 0, 4 and 6 to 9 lie between or below the known ones, so a
        // simple range check would accept too much.
        const bool known = code == 1 || code == 2 || code == 3 || code == 5 || code == 10 ||
                           code == 11 || code == 12 || code == 13;
        EXPECT_EQ(IsKnownRequest(code), known) << code;
    }
}

TEST(DataSourceProtocol, StatusModeFromName)
{
    struct Row
    {
        std::string name;
        StatusMode mode;
    };
    // A name selects a mode when it is a beginning of IO or of SERVICE, in capitals. The empty
    // name begins both and counts as IO. Anything longer, such as IOX or SERVICES, or in another
    // case, falls to StateAndDevice.
    const Row rows[] = {
        {"IO", StatusMode::DeviceOnly},
        {"", StatusMode::DeviceOnly},
        {"I", StatusMode::DeviceOnly},
        {std::string("IO\0junk", 7), StatusMode::DeviceOnly},
        {"SERVICE", StatusMode::StateOnly},
        {"SERV", StatusMode::StateOnly},
        {"X", StatusMode::StateAndDevice},
        {"IOX", StatusMode::StateAndDevice},
        {"SERVICES", StatusMode::StateAndDevice},
        {"io", StatusMode::StateAndDevice},
    };
    for (const auto& r : rows)
        EXPECT_EQ(StatusModeFromName(Bytes(r.name)), r.mode) << '"' << r.name << '"';
}

TEST(DataSourceProtocol, StatusBodyLengthsByModeAndState)
{
    // The fifth value is wider than a byte on purpose of the checks at the end: only its low byte,
    // 0x03, fits into the header's device byte.
    const DeviceBlock device{2, 48000, 16, 2, 0x0103, 9600};
    struct Row
    {
        StatusMode mode;
        DeviceState state;
        size_t length;
    };
    // The state part is a 2-byte length and the state's name: STANDBY gives 2 + 7 = 9,
    // IO_DEVICE_OPENED 2 + 16 = 18, TRANSMITTING 2 + 12 = 14. The device part is 32 bytes in every
    // state. StateAndDevice is the sum, for example 9 + 32 = 41.
    const Row rows[] = {
        {StatusMode::DeviceOnly, DeviceState::STANDBY, 32},
        {StatusMode::DeviceOnly, DeviceState::TRANSMITTING, 32},
        {StatusMode::StateOnly, DeviceState::STANDBY, 9},
        {StatusMode::StateOnly, DeviceState::IO_DEVICE_OPENED, 18},
        {StatusMode::StateOnly, DeviceState::TRANSMITTING, 14},
        {StatusMode::StateAndDevice, DeviceState::STANDBY, 41},
        {StatusMode::StateAndDevice, DeviceState::IO_DEVICE_OPENED, 50},
        {StatusMode::StateAndDevice, DeviceState::TRANSMITTING, 46},
    };
    for (const auto& r : rows)
        EXPECT_EQ(EncodeStatusBody(r.mode, r.state, device).size(), r.length)
            << static_cast<int>(r.mode) << "/" << DeviceStateName(r.state);

    EXPECT_EQ(StatusDeviceByte(StatusMode::DeviceOnly, device), 0x03);
    EXPECT_EQ(StatusDeviceByte(StatusMode::StateAndDevice, device), 0x03);
    // Without a device part in the body, the header's device byte stays 0.
    EXPECT_EQ(StatusDeviceByte(StatusMode::StateOnly, device), 0);
}

TEST(DataSourceProtocol, StatusBodyFields)
{
    const DeviceBlock device{2, 48000, 16, 2, 1, 9600};
    const auto body = EncodeStatusBody(StatusMode::StateAndDevice, DeviceState::STANDBY, device);
    ASSERT_EQ(body.size(), 41u);
    EXPECT_EQ(GetU16(body.data()), 7);
    EXPECT_EQ(std::string(body.begin() + 2, body.begin() + 9), "STANDBY");
    // The device part starts right behind the state, at 2 + 7 = 9. The offsets below count from
    // here.
    const uint8_t* d = body.data() + 9;
    EXPECT_EQ(GetU16(d), 10);
    EXPECT_EQ(std::string(d + 2, d + 12), "SOUND_CARD");
    EXPECT_EQ(GetU16(d + 12), 2);
    // The 16-bit value before it ends at offset 14, yet this one is read at 16: 32-bit fields
    // start at a multiple of 4 within the device part. The same holds for the last field, which is
    // at 28 and not at 26.
    EXPECT_EQ(GetU32(d + 16), 48000u);
    EXPECT_EQ(GetU16(d + 20), 16);
    EXPECT_EQ(GetU16(d + 22), 2);
    EXPECT_EQ(GetU16(d + 24), 1);
    EXPECT_EQ(GetU32(d + 28), 9600u);
}

TEST(DataSourceProtocol, ParseConfigureStatus)
{
    // Enable 1, period 500, name "SERVICE".
    std::vector<uint8_t> body = {1, 0, 0xF4, 1, 7, 0, 0xEE, 0xEE};
    for (char c : std::string("SERVICE"))
        body.push_back(static_cast<uint8_t>(c));
    auto r = ParseConfigureStatus(body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Enable, 1);
    EXPECT_EQ(r->PeriodMs, 500);
    EXPECT_EQ(StatusModeFromName(r->Name), StatusMode::StateOnly);

    // Enable 0 reads nothing further, even from a 2-byte body.
    r = ParseConfigureStatus(std::vector<uint8_t>{0, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Enable, 0);

    // Bytes behind the name are ignored.
    r = ParseConfigureStatus(std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 'I', 'Z'});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Name, std::vector<uint8_t>{'I'});
}

TEST(DataSourceProtocol, MalformedNamedRequestsParseToNothing)
{
    // Every row breaks off at another point: inside Enable, inside the fixed fields, or inside the
    // name. With Enable 1 all 8 field bytes must be there, so 7 are too few even when the name
    // length can already be read.
    const struct
    {
        const char* what;
        std::vector<uint8_t> body;
    } configure[] = {
        {"empty body", {}},
        {"half an Enable", {1}},
        {"Enable 1 without period and name length", {1, 0, 0, 0}},
        {"Enable 1, 7 of the 8 field bytes", {1, 0, 0xF4, 1, 0, 0, 0}},
        {"name length past the body", {1, 0, 0, 0, 2, 0, 0, 0, 'I'}},
        {"name length 65535", {1, 0, 0, 0, 0xFF, 0xFF, 0, 0, 'I'}},
    };
    for (const auto& c : configure)
    {
        EXPECT_FALSE(ParseConfigureStatus(c.body)) << "CONFIGURE_STATUS: " << c.what;
    }
    // Here the name follows its 2-byte length directly. FF FF is -1 as a signed number and 65535
    // as an unsigned one; neither may be taken as a usable length.
    const struct
    {
        const char* what;
        std::vector<uint8_t> body;
    } status[] = {
        {"empty body", {}},
        {"half a name length", {1}},
        {"negative name length", {0xFF, 0xFF, 'X'}},
        {"name length past the body", {100, 0, 'X'}},
    };
    for (const auto& c : status)
    {
        EXPECT_FALSE(ParseStatusName(c.body)) << "STATUS: " << c.what;
    }
}

TEST(DataSourceProtocol, ParseStatusName)
{
    auto n = ParseStatusName(std::vector<uint8_t>{2, 0, 'I', 'O'});
    ASSERT_TRUE(n);
    EXPECT_EQ(StatusModeFromName(*n), StatusMode::DeviceOnly);
    n = ParseStatusName(std::vector<uint8_t>{0, 0});
    // Tests that a result exists, not that it has content: an empty name is valid, unlike the
    // malformed bodies above.
    ASSERT_TRUE(n);
    EXPECT_TRUE(n->empty()) << "an empty name selects IO";
    n = ParseStatusName(std::vector<uint8_t>{1, 0, 'X', 'Y'});
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, std::vector<uint8_t>{'X'}) << "bytes behind the name are ignored";
}
