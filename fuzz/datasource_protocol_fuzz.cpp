// The data-source protocol codec on arbitrary bytes: a header image, and a
// request body as CONFIGURE_STATUS and STATUS carry it. The parsers must
// read nothing beyond the body and give back only bytes the body holds.
#include "Include/DataSourceProtocol.h"
#include "fuzz/FuzzCheck.h"

#include <algorithm>
#include <cstring>

namespace
{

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

    if (const auto r = ParseConfigureStatus(body))
    {
        FUZZ_REQUIRE(r->Enable > 0 || r->Name.empty());
        if (r->Enable > 0)
            FUZZ_REQUIRE(IsInside(r->Name, body, 8));
        StatusModeFromName(r->Name);
    }
    else
    {
        FUZZ_REQUIRE(size < 8);
    }

    if (const auto name = ParseStatusName(body))
    {
        FUZZ_REQUIRE(IsInside(*name, body, 2));
        StatusModeFromName(*name);
    }
    else
    {
        FUZZ_REQUIRE(size < 2);
    }

    StatusModeFromName(body);
    return 0;
}
