// The FSK descrambler and asynchronous deframer.
//
// Random: soft bytes or bits in blocks of any size, restarts with any stop
// bit count. Checked: never more characters than the stated capacity, and
// the result says whether there were any.
//
// Clean: bytes from the input framed as characters with 1 or 2 stop bits
// behind some idle bits, scrambled, as soft symbols cut into blocks where
// the fuzzer likes. Every character must come out, in order, and nothing
// else.
#include "EmwinBitProcessor/Descrambler.h"
#include "fuzz/FuzzCheck.h"
#include "tests/support/FskTransmitter.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

Bytes Deframe(CAsyncDeframer& deframer, const uint8_t* bits, size_t n)
{
    Bytes chars = {0xEE};
    const bool any = deframer.Deframe(bits, n, chars);
    FUZZ_REQUIRE(any == !chars.empty());
    FUZZ_REQUIRE(chars.size() <= CAsyncDeframer::Capacity(n));
    return chars;
}

void RandomInput(FuzzedDataProvider& in)
{
    CDescrambler descrambler;
    CAsyncDeframer deframer(in.ConsumeIntegral<uint32_t>());
    while (in.remaining_bytes() > 0)
    {
        switch (in.ConsumeIntegralInRange<int>(0, 7))
        {
        case 0:
            deframer.Init(in.ConsumeIntegralInRange<uint32_t>(0, 3));
            break;
        case 1:
        {
            // Bits straight into the deframer, any byte values.
            const Bytes bits = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 512));
            Deframe(deframer, bits.data(), bits.size());
            break;
        }
        case 2:
            FUZZ_REQUIRE(descrambler.Descramble(nullptr, in.ConsumeIntegral<uint16_t>()).empty());
            Deframe(deframer, nullptr, in.ConsumeIntegral<uint16_t>());
            break;
        default:
        {
            const Bytes soft = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 2048));
            const Bytes bits = descrambler.Descramble(soft.data(), soft.size());
            FUZZ_REQUIRE(bits.size() == soft.size());
            Deframe(deframer, bits.data(), bits.size());
            break;
        }
        }
    }
}

void CleanStream(FuzzedDataProvider& in)
{
    const auto stopBits = in.ConsumeIntegralInRange<unsigned>(1, 2);
    const auto idleBits = in.ConsumeIntegralInRange<unsigned>(0, 64);
    const Bytes sent = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 600));
    const Bytes soft =
        testtx::FskSoft(testtx::FskScramble(testtx::FrameAsync(sent, stopBits, idleBits)));

    CDescrambler descrambler;
    CAsyncDeframer deframer(stopBits);
    Bytes got;
    for (size_t at = 0; at < soft.size();)
    {
        const size_t n = in.remaining_bytes() > 0
                             ? in.ConsumeIntegralInRange<size_t>(0, soft.size() - at)
                             : soft.size() - at;
        const Bytes bits = descrambler.Descramble(soft.data() + at, n);
        const Bytes chars = Deframe(deframer, bits.data(), bits.size());
        got.insert(got.end(), chars.begin(), chars.end());
        at += n;
    }
    FUZZ_REQUIRE(got == sent);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool())
        CleanStream(in);
    else
        RandomInput(in);
    return 0;
}
