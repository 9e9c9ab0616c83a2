/*
 * Turns requests, replies and status bodies into little-endian byte images and parses them back,
 * keeping no state between calls. Request builders encode their value into a small body and pass
 * it to EncodeRequest, which puts the header in front. For status traffic, a parsed name goes
 * through StatusModeFromName, and the resulting mode must be given to both EncodeStatusBody and
 * StatusDeviceByte so that body and header agree. The span parsers check lengths before reading,
 * while the header functions take bare pointers and rely on the caller for 12 bytes.
 */
#include "Include/DataSourceProtocol.h"

#include <algorithm>
#include <cstring>

namespace DataSource
{

namespace
{

constexpr std::array<std::string_view, kDeviceStateCount> kStateNames = {
    "STANDBY", "IO_DEVICE_OPENED", "TRANSMITTING"};
// Ties the table to the enum: names are looked up by numeric state, so a new last state needs a
// new count and a name at the same position.
static_assert(kStateNames.size() == static_cast<size_t>(DeviceState::TRANSMITTING) + 1);

constexpr std::string_view kDeviceName = "SOUND_CARD";

// Compares name with what over the name's length, stopping at a zero byte in
// the name; the rest of what is not looked at.
bool NamePrefixMatches(std::span<const uint8_t> name, std::string_view what)
{
    for (size_t i = 0; i < name.size(); ++i)
    {
        // "I" followed by a zero byte matches "IO" here, whatever comes after the zero.
        if (name[i] == 0)
            return true;
        // The length test comes first so that a name longer than the keyword, such as "IOX", fails
        // at index 2 instead of reading past it.
        if (i >= what.size() || static_cast<char>(name[i]) != what[i])
            return false;
    }
    return true;
}

} // namespace

bool IsKnownRequest(uint16_t code)
{
    switch (code)
    {
    case OPENDATASOURCE:
    case STARTAI:
    case STOPAI:
    case DAQRATE:
    case CLOSEDATASOURCE:
    case CONFIGURE_STATUS:
    case STATUS:
    case CHANNELCNT:
        return true;
    default:
        return false;
    }
}

void EncodeHeader(const DataSourceHeader& header, uint8_t* out12)
{
    PutU16(out12, header.MessageType);
    // Fields are copied one at a time to fixed offsets because the struct may contain padding that
    // must not reach the wire.
    std::memcpy(out12 + 2, header.Reserved.data(), 3);
    out12[5] = header.DeviceByte;
    PutU16(out12 + 6, header.SequenceNumber);
    PutU32(out12 + 8, header.BodyLength);
}

DataSourceHeader DecodeHeader(const uint8_t* in12)
{
    DataSourceHeader h;
    h.MessageType = GetU16(in12);
    std::memcpy(h.Reserved.data(), in12 + 2, 3);
    h.DeviceByte = in12[5];
    h.SequenceNumber = GetU16(in12 + 6);
    h.BodyLength = GetU32(in12 + 8);
    return h;
}

std::vector<uint8_t> EncodeRequest(uint16_t code, std::span<const uint8_t> body)
{
    std::vector<uint8_t> out(kHeaderSize + body.size());
    DataSourceHeader h;
    h.MessageType = code;
    h.BodyLength = static_cast<uint32_t>(body.size());
    EncodeHeader(h, out.data());
    std::copy(body.begin(), body.end(), out.begin() + kHeaderSize);
    return out;
}

std::vector<uint8_t> EncodeDaqRate(uint32_t rateHz)
{
    // A rate of 48000 (0xBB80) becomes the bytes 80 BB 00 00, giving a 16-byte request.
    uint8_t body[4];
    PutU32(body, rateHz);
    return EncodeRequest(DAQRATE, body);
}

std::vector<uint8_t> EncodeChannelCount(uint16_t channels)
{
    uint8_t body[2];
    PutU16(body, channels);
    return EncodeRequest(CHANNELCNT, body);
}

DataSourceHeader MakeReply(uint16_t code, bool success, uint16_t sequence)
{
    DataSourceHeader h;
    h.MessageType = code;
    h.SequenceNumber = sequence;
    h.BodyLength = success ? 0 : kFailureReplyBody;
    return h;
}

bool IsSuccessReply(const DataSourceHeader& reply, uint16_t requestCode)
{
    // The length test also rejects a status message read in place of an OPENDATASOURCE reply: both
    // have type 1, but a status body is never empty.
    return reply.MessageType == requestCode && reply.BodyLength == 0;
}

std::string_view DeviceStateName(DeviceState state)
{
    const auto i = static_cast<size_t>(state);
    return i < kStateNames.size() ? kStateNames[i] : std::string_view("UNKNOWN");
}

StatusMode StatusModeFromName(std::span<const uint8_t> name)
{
    // The order matters: an empty name matches both keywords, so the first test decides.
    if (NamePrefixMatches(name, "IO"))
        return StatusMode::DeviceOnly;
    if (NamePrefixMatches(name, "SERVICE"))
        return StatusMode::StateOnly;
    return StatusMode::StateAndDevice;
}

std::vector<uint8_t> EncodeStatusBody(StatusMode mode, DeviceState state, const DeviceBlock& device)
{
    std::vector<uint8_t> out;
    if (mode != StatusMode::DeviceOnly)
    {
        const std::string_view name = DeviceStateName(state);
        const size_t at = out.size();
        out.resize(at + 2 + name.size());
        PutU16(out.data() + at, static_cast<uint16_t>(name.size()));
        std::memcpy(out.data() + at + 2, name.data(), name.size());
    }
    if (mode != StatusMode::StateOnly)
    {
        // The device block starts right behind the state block, if any: STANDBY takes 2 + 7 bytes,
        // so the block begins at 9 and the body ends at 41.
        const size_t at = out.size();
        out.resize(at + kDeviceBlockSize, 0); // reserved fields are sent as 0
        uint8_t* p = out.data() + at;
        PutU16(p, static_cast<uint16_t>(kDeviceName.size()));
        // The ten name bytes fill offsets 2 to 11 exactly; a longer name would run into Channels
        // at 12.
        std::memcpy(p + 2, kDeviceName.data(), kDeviceName.size());
        PutU16(p + 12, device.Channels);
        PutU32(p + 16, device.SampleRate);
        PutU16(p + 20, device.BitsPerSample);
        PutU16(p + 22, device.BytesPerSample);
        PutU16(p + 24, device.DeviceNumber);
        PutU32(p + 28, device.BufferSize);
    }
    return out;
}

uint8_t StatusDeviceByte(StatusMode mode, const DeviceBlock& device)
{
    return mode == StatusMode::StateOnly ? 0 : static_cast<uint8_t>(device.DeviceNumber);
}

std::optional<ConfigureStatusRequest> ParseConfigureStatus(std::span<const uint8_t> body)
{
    if (body.size() < 2)
        return std::nullopt;
    ConfigureStatusRequest r;
    r.Enable = static_cast<int16_t>(GetU16(body.data()));
    // Returns before the 8-byte check, so a two-byte body is enough to disable.
    if (r.Enable <= 0)
        return r;
    if (body.size() < 8)
        return std::nullopt;
    r.PeriodMs = static_cast<int16_t>(GetU16(body.data() + 2));
    const size_t nameLength = GetU16(body.data() + 4);
    // The subtraction cannot wrap, since at least 8 bytes are present. A 10-byte body allows a
    // name of 2 bytes; 3 is rejected.
    if (nameLength > body.size() - 8)
        return std::nullopt;
    r.Name.assign(body.begin() + 8, body.begin() + 8 + static_cast<ptrdiff_t>(nameLength));
    return r;
}

std::optional<std::vector<uint8_t>> ParseStatusName(std::span<const uint8_t> body)
{
    if (body.size() < 2)
        return std::nullopt;
    const auto length = static_cast<int16_t>(GetU16(body.data()));
    if (length < 0 || static_cast<size_t>(length) > body.size() - 2)
        return std::nullopt;
    return std::vector<uint8_t>(body.begin() + 2, body.begin() + 2 + length);
}

} // namespace DataSource
