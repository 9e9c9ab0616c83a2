// The whole OQPSK sample chain, in input pairs per second and as a multiple
// of real time (48 000 pairs per second), on one core: a recording of the
// test transmitter at 6 dB with a 20 Hz carrier offset, with the shipped
// configuration (config/oqpsk-48k.reg), fed in the data source's 100 ms
// buffers. The soft bytes go to a sink that only counts them. Built with the
// tests only (it needs their transmitter and configuration loader).

#include "Ravlin/OqpskSampleProcessor.h"

#ifdef EMWIN_HAVE_TEST_TRANSMITTER
#include "tests/support/OqpskSignal.h"
#include "tests/support/RegistryConfig.h"
#endif

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace
{

constexpr double kRealTimePairs = 48000.0;
constexpr size_t kBufferPairs = 4800; // 100 ms

struct CountingSink : COqpskSymbolSink
{
    uint64_t bytes = 0;
    void PutSymbolPair(uint8_t, uint8_t) override { bytes += 2; }
};

std::vector<int16_t> Recording()
{
#ifdef EMWIN_HAVE_TEST_TRANSMITTER
    testtx::OqpskSignalSettings s;
    s.ebN0Db = 6.0;
    s.carrierOffsetHz = 20.0;
    s.symbolRateOffsetPpm = 20.0;
    return testtx::MakeOqpskRecording(s, 2.0).samples;
#else
    std::mt19937 rng(7);
    std::normal_distribution<double> d(0.0, 6000.0);
    std::vector<int16_t> v(2 * 96000);
    for (int16_t& x : v)
        x = static_cast<int16_t>(d(rng));
    return v;
#endif
}

_EMWINDemodConfig ShippedConfig()
{
    _EMWINDemodConfig c{};
#ifdef EMWIN_HAVE_TEST_TRANSMITTER
    testsupport::LoadRegistryConfig(EMWIN_SOURCE_DIR "/config/oqpsk-48k.reg", c);
#endif
    return c;
}

void BM_OqpskSampleChain(benchmark::State& state)
{
    const std::vector<int16_t> in = Recording();
    COqpskSampleProcessor chain;
    CountingSink symbols;
    CountingSink raw;
    chain.SetSinks(&symbols, &raw);
    _EMWINDemodConfig config = ShippedConfig();
    config.DemodService.TestPoint = static_cast<uint32_t>(state.range(0));
    chain.ApplyConfig(config, true);
    size_t at = 0;
    for (auto _ : state)
    {
        chain.ApplyConfig(config, false);
        chain.Process(in.data() + at, 2 * kBufferPairs);
        at += 2 * kBufferPairs;
        if (at + 2 * kBufferPairs > in.size())
        {
            at = 0;
        }
    }
    const double pairs = static_cast<double>(state.iterations()) * kBufferPairs;
    state.SetItemsProcessed(static_cast<int64_t>(pairs));
    state.counters["x_real_time"] =
        benchmark::Counter(pairs / kRealTimePairs, benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(symbols.bytes);
}
// Test point 0 captures every pair (the most a test point costs); 5 none.
BENCHMARK(BM_OqpskSampleChain)->Arg(5)->Arg(0);

} // namespace
