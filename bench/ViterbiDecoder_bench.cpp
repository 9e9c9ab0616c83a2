// Decoded information bits per second for code 5 (K = 7, rate 1/2) with
// 8-bit soft symbols at Eb/N0 4 dB: our stream decoder (blocks of 512
// codewords, the bit processor's 1024-byte packets, including the
// re-encoding check) and libfec's portable viterbi27 on frames of 2048 bits
// plus the 6-bit tail, in the same run on the same kind of input.
// Real-time need: 17 970 bits per second.
//
// After the timings, what the decoding recovers: CCSDS data frames through
// NRZ-M, code 5 and AWGN (tests/support/ViterbiTrial.h), decoded by the
// Viterbi channel in packets of 1 (the default "PacketSize"), 47, 1024 and
// 16384 symbols and by libfec's viterbi27 over the same symbols, as frames
// that Reed-Solomon corrects back to what was sent, and bit errors, against
// Eb/N0.
#include "EmwinBitProcessor/ViterbiDecoder.h"

#include <benchmark/benchmark.h>

#ifdef EMWIN_HAVE_LIBFEC
#include "tests/support/Libfec.h"
#endif
#ifdef EMWIN_HAVE_VITERBI_TRIAL
#include "tests/support/ViterbiTrial.h"
#endif

#include <bit>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace
{

constexpr uint32_t kFrameBits = 2048;
constexpr uint32_t kFrames = 32;
constexpr uint32_t kTail = 6;

// Frames of random bits, each followed by 6 zero bits, encoded with code 5
// (generators 0x6D and 0x4F) and sent through AWGN at Eb/N0 4 dB.
const std::vector<uint8_t>& Symbols()
{
    static const std::vector<uint8_t> symbols = []
    {
        std::mt19937_64 rng(12345);
        const double esN0 = 0.5 * std::pow(10.0, 4.0 / 10.0);
        std::normal_distribution<double> noise(0.0, std::sqrt(1.0 / (2.0 * esN0)));
        std::vector<uint8_t> out;
        uint32_t reg = 0;
        for (uint32_t f = 0; f < kFrames; ++f)
            for (uint32_t i = 0; i < kFrameBits + kTail; ++i)
            {
                const uint32_t bit = i < kFrameBits ? rng() & 1 : 0;
                reg = ((reg << 1) | bit) & 0x7F;
                for (uint32_t g : {0x6Du, 0x4Fu})
                {
                    const double x = ((std::popcount(reg & g) & 1) ? 1.0 : -1.0) + noise(rng);
                    out.push_back(static_cast<uint8_t>(
                        std::clamp(std::round(127.5 + 127.5 * x), 0.0, 255.0)));
                }
            }
        return out;
    }();
    return symbols;
}

void BM_ViterbiDecoderCode5(benchmark::State& state)
{
    const std::vector<uint8_t>& symbols = Symbols();
    constexpr uint32_t kBlockSymbols = 1024;
    CViterbiDecoder dec(5, 7);
    dec.SetErrorWindow(4000); // as the bit processor's channel sets it
    const uint32_t inversion[2] = {0, 0};
    const uint32_t order[2] = {0, 1};
    std::vector<uint8_t> bits(kBlockSymbols / 2 + 8);
    uint64_t decoded = 0;
    for (auto _ : state)
    {
        for (size_t at = 0; at + kBlockSymbols <= symbols.size(); at += kBlockSymbols)
        {
            uint32_t delivered = 0, errors = 0;
            uint8_t loss = 0;
            dec.Decode(symbols.data() + at, kBlockSymbols, bits.data(), &delivered, &loss, &errors,
                       inversion, order);
            decoded += delivered;
            benchmark::DoNotOptimize(bits.data());
        }
    }
    state.counters["bits_per_s"] =
        benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(decoded) / 17970.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ViterbiDecoderCode5);

#ifdef EMWIN_HAVE_LIBFEC
void BM_LibfecViterbi27(benchmark::State& state)
{
    const std::vector<uint8_t>& symbols = Symbols();
    void* vp = create_viterbi27(kFrameBits);
    std::vector<uint8_t> data(kFrameBits / 8);
    std::vector<uint8_t> frame(2 * (kFrameBits + kTail));
    uint64_t decoded = 0;
    for (auto _ : state)
    {
        for (uint32_t f = 0; f < kFrames; ++f)
        {
            // update_viterbi27_blk takes a non-const buffer.
            std::copy_n(symbols.data() + f * frame.size(), frame.size(), frame.data());
            init_viterbi27(vp, 0);
            update_viterbi27_blk(vp, frame.data(), kFrameBits + kTail);
            chainback_viterbi27(vp, data.data(), kFrameBits, 0);
            decoded += kFrameBits;
            benchmark::DoNotOptimize(data.data());
        }
    }
    delete_viterbi27(vp);
    state.counters["bits_per_s"] =
        benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(decoded) / 17970.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LibfecViterbi27);
#endif

#if defined(EMWIN_HAVE_LIBFEC) && defined(EMWIN_HAVE_VITERBI_TRIAL)
void PrintRecoveryTable()
{
    constexpr size_t kTrialFrames = 100;
    constexpr size_t kPackets[] = {1, 47, 1024, 16384};
    std::printf("\nFrames recovered of %zu (bit errors of %zu), code 5, NRZ-M, AWGN\n",
                kTrialFrames, kTrialFrames * 8192);
    std::printf("| Eb/N0 | libfec | packet 1 | packet 47 | packet 1024 | packet 16384 |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (double ebN0 : {1.0, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 3.5, 4.0})
    {
        const testtx::ViterbiTrial trial =
            testtx::MakeViterbiTrial(kTrialFrames, ebN0, static_cast<uint64_t>(ebN0 * 100));
        const testtx::TrialScore theirs =
            testtx::JudgeTrial(trial, testtx::DecodeWithLibfec(trial.soft));
        std::printf("| %.2f dB | %zu (%zu) |", ebN0, theirs.frames, theirs.bitErrors);
        for (size_t packet : kPackets)
        {
            const testtx::TrialScore ours =
                testtx::JudgeTrial(trial, testtx::DecodeWithChannel(trial.soft, packet));
            std::printf(" %zu (%zu) |", ours.frames, ours.bitErrors);
        }
        std::printf("\n");
    }
}
#else
void PrintRecoveryTable()
{
    std::printf("\nThe recovery table needs libfec and the test support library.\n");
}
#endif

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRecoveryTable();
    return 0;
}
