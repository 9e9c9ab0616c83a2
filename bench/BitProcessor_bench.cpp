// Soft bytes per second through the OQPSK bit processor (format 1: Viterbi
// channel, frame sync, de-randomiser, Reed-Solomon, frame guard) on a clean
// stream of 32 data frames from the test transmitter: the decoding chain
// alone in packets of 1 (the default "PacketSize"), 1024 and 16384 soft
// bytes, and the whole threaded processor (queue, thread, data server
// without clients, serial output without a line) in packets of 1, 1024
// and 16384. Real-time need: 35 940 soft bytes per second (17 970 symbols per
// second, two soft bytes each); "realtime" is how many times that.
#include "EmwinBitProcessor/BitProcessorChain.h"
#include "EmwinBitProcessor/EmwinBitProcessor.h"

#include <benchmark/benchmark.h>

#ifdef EMWIN_HAVE_TEST_TRANSMITTER
#include "tests/support/CodingTransmitter.h"
#include "tests/support/FrameStream.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{

constexpr double kRealTimeSoftBytesPerSecond = 35940.0;
constexpr uint32_t kFrames = 32;

const std::vector<uint8_t>& CleanStream()
{
    static const std::vector<uint8_t> soft =
        testtx::Transmit(testtx::MakeFrameStream(testtx::Sequence(kFrames), 1).bytes);
    return soft;
}

_EMWINBitProcessorConfig Settings()
{
    _EMWINBitProcessorConfig c{};
    c.Format = CBitProcessorChain::kOqpsk;
    c.CheckLockThreshold = 6;
    c.FlyWheelFrames = 4;
    return c;
}

struct CountingSink : CDecodedBlockSink
{
    bool Output(const uint8_t*, uint32_t length) override
    {
        bytes += length;
        return true;
    }
    uint32_t SerialBytesWritten() override { return 0; }
    uint64_t bytes = 0;
};

void Report(benchmark::State& state, size_t softBytes)
{
    const auto total = static_cast<double>(softBytes) * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(total));
    state.counters["realtime"] =
        benchmark::Counter(total / kRealTimeSoftBytesPerSecond, benchmark::Counter::kIsRate);
}

void BM_ChainFormat1(benchmark::State& state)
{
    const std::vector<uint8_t>& soft = CleanStream();
    const auto packet = static_cast<size_t>(state.range(0));
    for (auto _ : state)
    {
        _EMWINBitProcessorStatus status{};
        CBitProcessorChain chain(CBitProcessorChain::kOqpsk, Settings(), &status);
        CountingSink sink;
        for (size_t at = 0; at < soft.size(); at += packet)
            chain.Process(soft.data() + at,
                          static_cast<uint32_t>(std::min(packet, soft.size() - at)), sink);
        if (status.SyncedFrames != kFrames)
            state.SkipWithError("frames were lost");
        benchmark::DoNotOptimize(sink.bytes);
    }
    Report(state, soft.size());
}
BENCHMARK(BM_ChainFormat1)->Arg(1)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond);

void BM_ThreadedFormat1(benchmark::State& state)
{
    const std::vector<uint8_t>& soft = CleanStream();
    const auto packet = static_cast<size_t>(state.range(0));
    _EMWINBitProcessorStruct record{};
    record.Settings = Settings();
    record.Settings.SerialPort = 250; // no such line
    std::strcpy(record.Settings.ServerHostIP, "127.0.0.1");
    record.Settings.TCPPort = 0; // any free port; nobody connects
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unique_ptr<EmwinBitProcessor> p(EmwinBitProcessor::Create(&record));
        state.ResumeTiming();
        for (size_t at = 0; at < soft.size(); at += packet)
            p->Send(soft.data() + at, static_cast<uint32_t>(std::min(packet, soft.size() - at)), 0);
        _EMWINBitProcessorStatus status{};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do
        {
            std::this_thread::yield();
            p->CopyStatus(&status);
        } while (status.SyncedFrames < kFrames && std::chrono::steady_clock::now() < deadline);
        state.PauseTiming();
        if (status.SyncedFrames != kFrames)
            state.SkipWithError("frames were lost");
        p.reset();
        state.ResumeTiming();
    }
    Report(state, soft.size());
}
BENCHMARK(BM_ThreadedFormat1)
    ->Arg(1)
    ->Arg(1024)
    ->Arg(16384)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
#endif
