// The Viterbi channel as the OQPSK bit processor drives it.
//
// Random: packets of any soft bytes and length, bit slips and statistics
// resets in any order. (Packets long enough to be split into several
// decoder blocks take about a second each here; the channel's unit tests
// cover them.) Checked: every call succeeds, bytes come out exactly
// for the bits the decoder delivered, the held-back store never overflows,
// and the Es/N0 estimate stays a number.
//
// Clean: bytes from the input through the test transmitter (NRZ-M, code 5,
// clean soft symbols), possibly turned by 180 degrees, in packets cut where
// the fuzzer likes. What comes out must be what was sent (after a turn, all
// but the first bit, which NRZ-M cannot know), and at most the decoder's
// delay short of it.
#include "EmwinBitProcessor/ViterbiChannel.h"
#include "fuzz/FuzzCheck.h"
#include "tests/support/CodingTransmitter.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// Codewords that may still be inside the channel at the end of the input:
// held back (55), the decoder's decision depth and memory (54), and bits
// short of a byte (7), rounded up to bytes.
constexpr size_t kMaxDelayBytes = (55 + 54 + 7 + 7) / 8;

Bytes Decode(CViterbiChannel& channel, const uint8_t* symbols, uint32_t count)
{
    const uint32_t bitsBefore = channel.DecodedBitsTotal();
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t byteCount = 0xDEADBEEF;
    FUZZ_REQUIRE(channel.DecodeBuffer(symbols, count, bytes, byteCount));
    FUZZ_REQUIRE((bytes == nullptr) == (byteCount == 0));
    FUZZ_REQUIRE(channel.DecodedBitsTotal() - bitsBefore == 8 * byteCount);
    FUZZ_REQUIRE(channel.HeldBackCount() <= CViterbiChannel::kMaxHeldBack);
    FUZZ_REQUIRE(std::isfinite(channel.GetEsN0()));
    return bytes ? Bytes(bytes.get(), bytes.get() + byteCount) : Bytes();
}

void RandomPackets(FuzzedDataProvider& in)
{
    CViterbiChannel channel;
    while (in.remaining_bytes() > 0)
    {
        switch (in.ConsumeIntegralInRange<int>(0, 9))
        {
        case 0:
            channel.SlipBit();
            FUZZ_REQUIRE(channel.SlipPending());
            break;
        case 1:
            channel.ResetStatistics();
            FUZZ_REQUIRE(channel.SymbolErrors() == 0 && channel.Slips() == 0 &&
                         channel.DecodedBits() == 0);
            break;
        case 2:
            Decode(channel, nullptr, in.ConsumeIntegral<uint16_t>());
            break;
        default:
        {
            const Bytes packet = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 2048));
            const bool slipWasPending = channel.SlipPending();
            Decode(channel, packet.data(), static_cast<uint32_t>(packet.size()));
            // An empty packet leaves a pending slip alone.
            FUZZ_REQUIRE(channel.SlipPending() == (slipWasPending && packet.empty()));
            break;
        }
        }
    }
}

void CleanStream(FuzzedDataProvider& in)
{
    const bool turned = in.ConsumeBool();
    const Bytes sent = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 1500));
    Bytes soft = testtx::Transmit(sent);
    if (turned)
        for (uint8_t& s : soft)
            s = static_cast<uint8_t>(255 - s);

    CViterbiChannel channel;
    Bytes got;
    for (size_t at = 0; at < soft.size();)
    {
        const size_t n = in.remaining_bytes() > 0
                             ? in.ConsumeIntegralInRange<size_t>(0, soft.size() - at)
                             : soft.size() - at;
        const Bytes out = Decode(channel, soft.data() + at, static_cast<uint32_t>(n));
        got.insert(got.end(), out.begin(), out.end());
        at += n;
    }

    FUZZ_REQUIRE(got.size() <= sent.size());
    FUZZ_REQUIRE(got.size() + kMaxDelayBytes >= sent.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        const uint8_t mask = (turned && i == 0) ? 0x7F : 0xFF;
        FUZZ_REQUIRE((got[i] & mask) == (sent[i] & mask));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool())
        CleanStream(in);
    else
        RandomPackets(in);
    return 0;
}
