// Hand-over rate of the bit processor's queue with one record per soft byte
// (the demodulators' "PacketSize" 1): one producer thread, one consumer.
// Real-time need: 17 970 OQPSK symbols per second, two soft bytes each.
#include "EmwinBitProcessor/MessageQueue.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace
{

void BM_PushPopBetweenThreads(benchmark::State& state)
{
    const auto records = static_cast<uint32_t>(state.range(0));
    const auto bytes = static_cast<uint32_t>(state.range(1));
    CMessageQueue q;
    for (auto _ : state)
    {
        std::thread producer(
            [&]
            {
                for (uint32_t i = 0; i < records; ++i)
                    q.Push(new uint8_t[bytes](), bytes);
            });
        for (uint32_t i = 0; i < records; ++i)
        {
            uint8_t* b = nullptr;
            uint32_t len = 0;
            q.Pop(&b, &len, plat::kInfinite);
            delete[] b;
        }
        producer.join();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * records / (2 * 17970.0),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PushPopBetweenThreads)->Args({20000, 1})->Args({20000, 64})->UseRealTime();

// The same records without a thread switch: the queue's own cost.
void BM_PushPopOneThread(benchmark::State& state)
{
    CMessageQueue q;
    for (auto _ : state)
    {
        q.Push(new uint8_t[1](), 1);
        uint8_t* b = nullptr;
        uint32_t len = 0;
        q.Pop(&b, &len, plat::kInfinite);
        delete[] b;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PushPopOneThread);

} // namespace
