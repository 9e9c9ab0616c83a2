// Filter kernels, in input samples (pairs) per second. Real time is 48 000
// I/Q pairs per second into the resampler and 2 x 17 970 resampler outputs
// per second through the 25-tap filters.

#include "Ravlin/dsp/FilterBankFir.h"
#include "Ravlin/dsp/PolyphaseFilterBank.h"
#include "bench/DspSamples.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{

using dspbench::kBlock;
using dspbench::Samples;

// The OQPSK resampler: 32 phases of 35 taps, two outputs per symbol of
// 17 970 symbols per second from 48 000 pairs per second.
void BM_PolyphaseResamplePair35(benchmark::State& state)
{
    CPolyphaseFilterBank bank;
    bank.Design(0.25, 0.5, 32, 35, CPolyphaseFilterBank::kRootRaisedCosine);
    bank.SetRate(static_cast<uint32_t>(17970.0 * 4294967296.0 / 48000.0));
    const std::vector<int32_t> in = Samples(1);
    int64_t outputs = 0;
    for (auto _ : state)
    {
        for (int n = 0; n < kBlock; ++n)
        {
            outputs += bank.ResamplePair(in[2 * n], in[2 * n + 1]);
        }
        benchmark::DoNotOptimize(bank.GetOutputA());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["outputs/s"] =
        benchmark::Counter(static_cast<double>(outputs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PolyphaseResamplePair35);

// The FSK resampler: 128 phases of 35 taps on one rail, an output about
// every 5 inputs at the starting rate.
void BM_PolyphaseResampleA35(benchmark::State& state)
{
    CPolyphaseFilterBank bank;
    bank.Design(0.25, 0.35, 128, 35, CPolyphaseFilterBank::kRaisedCosine);
    bank.SetRate(429496730);
    const std::vector<int32_t> in = Samples(2);
    for (auto _ : state)
    {
        for (int n = 0; n < kBlock; ++n)
        {
            bank.ResampleA(in[n]);
        }
        benchmark::DoNotOptimize(bank.GetOutputA());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_PolyphaseResampleA35);

void BM_FilterBankFilterPair25(benchmark::State& state)
{
    CFilterBankFir f;
    const std::vector<int32_t> in = Samples(3);
    for (auto _ : state)
    {
        for (int n = 0; n < kBlock; ++n)
        {
            int32_t a = in[2 * n];
            int32_t b = in[2 * n + 1];
            f.FilterPair(a, b);
            benchmark::DoNotOptimize(a);
            benchmark::DoNotOptimize(b);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_FilterBankFilterPair25);

void BM_FilterBankFilter25(benchmark::State& state)
{
    CFilterBankFir f;
    const std::vector<int32_t> in = Samples(4);
    for (auto _ : state)
    {
        for (int n = 0; n < kBlock; ++n)
        {
            int32_t x = in[n];
            f.Filter(x);
            benchmark::DoNotOptimize(x);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_FilterBankFilter25);

} // namespace
