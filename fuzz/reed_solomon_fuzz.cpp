// The Reed-Solomon decoder of the CCSDS frame on random code blocks and on
// true code blocks (libfec's encoder) with symbol errors where the fuzzer
// puts them. libfec's decode_rs_ccsds is the oracle for every codeword:
// both must agree on success and on the corrected codeword, a success must
// be a codeword within 16 symbols of what was received (the count returned
// being the symbols changed), and a failure leaves the codeword as received.
#include "EmwinBitProcessor/CcsdsFrame.h"
#include "fuzz/FuzzCheck.h"
#include "tests/support/FrameTransmitter.h"
#include "tests/support/Libfec.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <vector>

namespace
{

using Codeword = std::array<uint8_t, testtx::kSymbolsPerCodeword>;

Codeword Extract(const uint8_t* frame, unsigned codeword)
{
    Codeword c;
    for (unsigned j = 0; j < c.size(); ++j)
        c[j] = frame[testtx::SymbolIndex(codeword, j)];
    return c;
}

// libfec's decoding of one received codeword: the count, or -1.
int LibfecDecode(Codeword& c)
{
    return decode_rs_ccsds(c.data(), nullptr, 0, 0);
}

std::vector<uint8_t> MakeFrame(FuzzedDataProvider& in)
{
    std::vector<uint8_t> frame(testtx::kFrameBytes, 0);
    if (in.ConsumeBool())
    {
        // Any bytes at all.
        const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(frame.size());
        std::copy(bytes.begin(), bytes.end(), frame.begin());
        return frame;
    }
    // A true code block, then errors: per codeword a count (up to a few
    // beyond what can be corrected) of positions and non-zero values.
    std::vector<uint8_t> transfer = testtx::RandomBytes(testtx::kTransferFrameBytes,
                                                        in.ConsumeIntegral<uint64_t>());
    const std::vector<uint8_t> block = testtx::EncodeCodeBlock(transfer);
    std::copy(block.begin(), block.end(), frame.begin() + testtx::kCodeBlockOffset);
    for (unsigned i = 0; i < testtx::kInterleave; ++i)
    {
        const auto errors = in.ConsumeIntegralInRange<unsigned>(0, 20);
        for (unsigned e = 0; e < errors; ++e)
        {
            const auto j = in.ConsumeIntegralInRange<unsigned>(0, testtx::kSymbolsPerCodeword - 1);
            const auto v = in.ConsumeIntegralInRange<unsigned>(1, 255);
            frame[testtx::SymbolIndex(i, j)] ^= static_cast<uint8_t>(v);
        }
    }
    return frame;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::vector<uint8_t> received = MakeFrame(in);

    CCcsdsFrame frame(received.data());
    uint32_t corrected = 0;
    uint32_t failed = 0;
    for (unsigned i = 0; i < testtx::kInterleave; ++i)
    {
        const int32_t r = frame.DecodeCodeword(frame.GetData(), frame.GetLength(), i);
        const Codeword before = Extract(received.data(), i);
        const Codeword after = Extract(frame.GetData(), i);
        Codeword reference = before;
        const int libfec = LibfecDecode(reference);

        FUZZ_REQUIRE((r >= 0) == (libfec >= 0));
        if (r < 0)
        {
            FUZZ_REQUIRE(after == before);
            ++failed;
            continue;
        }
        int changed = 0;
        for (unsigned j = 0; j < before.size(); ++j)
            changed += before[j] != after[j] ? 1 : 0;
        FUZZ_REQUIRE(changed == r && r <= 16);
        FUZZ_REQUIRE(r == libfec && after == reference);
        Codeword recheck = after;
        FUZZ_REQUIRE(LibfecDecode(recheck) == 0);
        corrected += static_cast<uint32_t>(r);
    }
    // The marker is not part of the code block and is never touched.
    FUZZ_REQUIRE(std::equal(received.begin(), received.begin() + testtx::kCodeBlockOffset,
                            frame.GetData()));

    // The whole block at once: the same bytes and counts.
    CCcsdsFrame whole(received.data());
    const bool clean = whole.CheckReedSolomon();
    FUZZ_REQUIRE(clean == (corrected == 0 && failed == 0));
    FUZZ_REQUIRE(whole.GetCorrectedCount() == corrected);
    FUZZ_REQUIRE(whole.GetUncorrectableCount() == failed);
    FUZZ_REQUIRE(std::equal(whole.GetData(), whole.GetData() + whole.GetLength(), frame.GetData()));
    return 0;
}
