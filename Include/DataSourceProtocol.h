#pragma once
// The data-source protocol between the data source service (server) and the
// demodulators (client): one TCP connection, every message a 12-byte
// little-endian header followed by BodyLength body bytes.
//
// This is the codec only: it builds and parses byte images and never does
// I/O, so both sides share one definition of the wire format.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace DataSource
{

constexpr size_t kHeaderSize = 12;

// Largest data-message body a client accepts (10 MiB).
constexpr uint32_t kMaxDataBody = 0xA00000;

// Request codes (client to server). A reply carries the request's code as
// its MessageType; codes not listed here are ignored by the server.
enum RequestCode : uint16_t
{
    OPENDATASOURCE = 1,
    STARTAI = 2,
    STOPAI = 3,
    DAQRATE = 5,
    CLOSEDATASOURCE = 10,
    CONFIGURE_STATUS = 11,
    STATUS = 12,
    CHANNELCNT = 13,
};

// Server-to-client message types other than replies. They share their
// values with OPENDATASOURCE and STARTAI replies; a receiver tells them apart
// by the order of the exchange and by BodyLength.
constexpr uint16_t kStatusMessage = 1;
constexpr uint16_t kDataMessage = 2;

// Whether the server acts on a request code (all others get no reply).
bool IsKnownRequest(uint16_t code);

struct DataSourceHeader
{
    uint16_t MessageType = 0;
    std::array<uint8_t, 3> Reserved{};
    uint8_t DeviceByte = 0;
    uint16_t SequenceNumber = 0;
    uint32_t BodyLength = 0;
};

void EncodeHeader(const DataSourceHeader& header, uint8_t* out12);
DataSourceHeader DecodeHeader(const uint8_t* in12);

// A whole request as the client sends it: the header (all other fields 0)
// and the body in one image of 12 to 16 bytes.
std::vector<uint8_t> EncodeRequest(uint16_t code, std::span<const uint8_t> body = {});
std::vector<uint8_t> EncodeDaqRate(uint32_t rateHz);
std::vector<uint8_t> EncodeChannelCount(uint16_t channels);

// Reply header: success has no body; failure announces 2 body bytes. The
// body bytes the server sends with a failure are 0, which matches no request
// code.
DataSourceHeader MakeReply(uint16_t code, bool success, uint16_t sequence);
constexpr uint32_t kFailureReplyBody = 2;
// A reply read as header plus exactly BodyLength bytes counts as success only
// when it names the request and carries no body.
bool IsSuccessReply(const DataSourceHeader& reply, uint16_t requestCode);

// Device states of the server, reported by name in status messages.
enum class DeviceState : uint32_t
{
    STANDBY = 0,
    IO_DEVICE_OPENED = 1,
    TRANSMITTING = 2,
};
constexpr uint32_t kDeviceStateCount = 3;
std::string_view DeviceStateName(DeviceState state);

// Status mode: which blocks a status message carries.
enum class StatusMode : uint32_t
{
    StateAndDevice = 0,
    DeviceOnly = 1, // "IO"
    StateOnly = 2,  // "SERVICE"
};

// The mode a CONFIGURE_STATUS or STATUS name selects. The name is compared
// over its given length only, stopping at a zero byte, first with "IO" and
// then with "SERVICE", so an empty name or "I" selects "IO".
StatusMode StatusModeFromName(std::span<const uint8_t> name);

// The capture configuration reported in a device block.
struct DeviceBlock
{
    uint16_t Channels = 0;
    uint32_t SampleRate = 0;
    uint16_t BitsPerSample = 0;
    uint16_t BytesPerSample = 0;
    uint16_t DeviceNumber = 0;
    uint32_t BufferSize = 0;
};
constexpr size_t kDeviceBlockSize = 32;

// Body of a status message for a mode and state; its length is the
// message's BodyLength (32; 9, 18, 14; or 41, 50, 46).
std::vector<uint8_t> EncodeStatusBody(StatusMode mode, DeviceState state, const DeviceBlock& device);
// DeviceByte of a status message: the device number's low byte when a
// device block is present, else 0.
uint8_t StatusDeviceByte(StatusMode mode, const DeviceBlock& device);

// Parsed CONFIGURE_STATUS body: Enable (i16), PeriodMs (i16), NameLength
// (u16), two unread bytes, then the name.
struct ConfigureStatusRequest
{
    int16_t Enable = 0;
    int16_t PeriodMs = 0;
    std::vector<uint8_t> Name;
};
//
// One rule for both requests with a name: the body must hold every field the
// server reads, the whole name included; anything else is malformed (nothing,
// and the server answers with a failure reply). Bytes behind what is read are
// ignored. With Enable <= 0 only Enable is read.
std::optional<ConfigureStatusRequest> ParseConfigureStatus(std::span<const uint8_t> body);

// Parsed STATUS body: NameLength (i16) then the name. A negative NameLength,
// or one beyond the body, is malformed (nothing).
std::optional<std::vector<uint8_t>> ParseStatusName(std::span<const uint8_t> body);

// Little-endian field helpers shared by both sides.
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace DataSource
