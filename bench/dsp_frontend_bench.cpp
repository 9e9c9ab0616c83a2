// Per-sample kernels of the OQPSK front end and the symbol timing loop, in
// input pairs (or half symbols) per second. Real time is 48 000 pairs and
// 2 x 17 970 half symbols per second.

#include "Ravlin/dsp/Agc.h"
#include "Ravlin/dsp/FrontEnd.h"
#include "Ravlin/dsp/SymbolTimingLoop.h"
#include "bench/DspSamples.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{

using dspbench::kBlock;
using dspbench::Samples;

void BM_AgcMixDecimate(benchmark::State& state)
{
    CAgc agc;
    CFrontEnd fe;
    fe.SetDecimation(1);
    fe.SetFrequency(0.01);
    const std::vector<int32_t> in = Samples(5);
    for (auto _ : state)
    {
        for (int n = 0; n < kBlock; ++n)
        {
            int32_t a = in[2 * n];
            int32_t b = in[2 * n + 1];
            agc.Update(a, b);
            benchmark::DoNotOptimize(fe.Process(a, b));
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_AgcMixDecimate);

void BM_SymbolTimingLoopUpdate(benchmark::State& state)
{
    CSymbolTimingLoop loop;
    loop.SetInvert(true);
    loop.SetRange(4096);
    loop.SetFilterEnable(true);
    const std::vector<int32_t> in = Samples(6);
    for (auto _ : state)
    {
        for (int n = 0; n < kBlock; ++n)
        {
            benchmark::DoNotOptimize(loop.Update(in[2 * n] >> 3, in[2 * n + 1] >> 3));
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_SymbolTimingLoopUpdate);

} // namespace
