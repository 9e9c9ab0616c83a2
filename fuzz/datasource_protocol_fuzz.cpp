// The data-source protocol codec on arbitrary bytes: a header image, and a
// request body as CONFIGURE_STATUS and STATUS carry it. The parsers must
// read nothing beyond the body, give back only bytes the body holds, and
// refuse exactly the bodies whose lengths do not fit (worked out here from
// the bytes, apart from the codec).
#include "Include/DataSourceProtocol.h"
#include "fuzz/FuzzCheck.h"

#include <algorithm>
#include <cstring>

namespace
{

uint16_t Field16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool IsInside(std::span<const uint8_t> part, std::span<const uint8_t> body, size_t from)
{
    return part.size() <= body.size() - std::min(from, body.size()) &&
           (part.empty() || std::memcmp(part.data(), body.data() + from, part.size()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace DataSource;
    if (size >= kHeaderSize)
    {
        const DataSourceHeader h = DecodeHeader(data);
        uint8_t again[kHeaderSize];
        EncodeHeader(h, again);
        FUZZ_REQUIRE(std::memcmp(again, data, kHeaderSize) == 0);
        FUZZ_REQUIRE(!IsSuccessReply(h, h.MessageType) || h.BodyLength == 0);
    }

    // Exact-size copies, so that ASan sees any read past the body.
    const std::vector<uint8_t> copy(data, data + size);
    const std::span<const uint8_t> body(copy.data(), copy.size());

    // CONFIGURE_STATUS: Enable (i16); when above 0, PeriodMs (i16), NameLength
    // (u16), two reserved bytes, then the name, which must fit the body.
    const bool configureFits =
        size >= 2 && (static_cast<int16_t>(Field16(data)) <= 0 ||
                      (size >= 8 && Field16(data + 4) <= size - 8));
    // STATUS: NameLength (i16), then the name; a negative one is malformed.
    const bool statusFits =
        size >= 2 && static_cast<int16_t>(Field16(data)) >= 0 && Field16(data) <= size - 2;

    const auto configure = ParseConfigureStatus(body);
    FUZZ_REQUIRE(configure.has_value() == configureFits);
    if (const auto& r = configure)
    {
        FUZZ_REQUIRE(r->Enable > 0 || r->Name.empty());
        if (r->Enable > 0)
        {
            FUZZ_REQUIRE(r->Name.size() == Field16(data + 4));
            FUZZ_REQUIRE(IsInside(r->Name, body, 8));
        }
        StatusModeFromName(r->Name);
    }

    const auto name = ParseStatusName(body);
    FUZZ_REQUIRE(name.has_value() == statusFits);
    if (name)
    {
        FUZZ_REQUIRE(name->size() == Field16(data));
        FUZZ_REQUIRE(IsInside(*name, body, 2));
        StatusModeFromName(*name);
    }

    StatusModeFromName(body);
    return 0;
}
