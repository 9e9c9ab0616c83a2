// The FSK sample chain with the shipped configurations (config/): input
// pairs per second as a multiple of real time (x_realtime: seconds of
// signal per second), and a sensitivity run, one pass per Eb/N0 from 6 to
// 16 dB, beside non-coherent FSK theory.
//
// Sensitivity columns: ber = line-bit error rate of the symbols handed on
// (raw hard decisions against the bits sent, from the first symbol handed
// on), theory = 1/2 exp(-Eb/2N0); chars = characters out of the descrambler
// and deframer that are sent characters, per character sent while the
// chain was handing symbols on; chars_theory = (1 - theory)^23, since a
// character needs its 10 bits and the descrambler makes each of them from
// three line bits (23 distinct ones); acq_s and lock_s: seconds to
// acquisition and to timing lock. Recordings: 60 s at 1200 Bd, 20 s at
// 9600 Bd, carrier offset half the sweep range, clock error +200 ppm.
#include "EmwinBitProcessor/Descrambler.h"
#include "Ravlin/FskSampleProcessor.h"
#include "tests/support/FskSignal.h"
#include "tests/support/ShippedConfig.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

const char* const kConfigs[] = {"fsk-1200-12k.reg", "fsk-9600-48k.reg"};
constexpr double kOffsetFraction = 0.5; // of the sweep range

struct Collect : CSoftSymbolSink
{
    std::vector<uint8_t> bytes;
    void Put(uint8_t b) override { bytes.push_back(b); }
};

struct Discard : CSoftSymbolSink
{
    uint64_t count = 0;
    void Put(uint8_t) override { ++count; }
};

_EMWINDemodConfig Config(int which)
{
    return testsupport::LoadShippedConfig(kConfigs[which]).config;
}

testtx::FskSignalSpec Spec(const _EMWINDemodConfig& c, std::optional<double> ebn0)
{
    testtx::FskSignalSpec spec = testtx::FskSpecFor(c);
    spec.carrierOffsetHz = kOffsetFraction * (c.FskDemod.FSKMaxFreq - c.FskDemod.FEInitialTuneFreq);
    spec.symbolRateOffsetPpm = 200;
    spec.amplitude = 0.1; // room for the noise peaks at 6 dB
    spec.ebn0Db = ebn0;
    spec.seed = 77;
    return spec;
}

void BM_FskChain(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    const _EMWINDemodConfig c = Config(which);
    const std::vector<int16_t> iq = testtx::MakeFskRecording(Spec(c, 12.0), 20.0, 5).iq;
    CFskSampleProcessor chain;
    Discard symbols, raw;
    chain.SetSinks(&symbols, &raw);
    chain.ApplyConfig(c, true);
    chain.ProcessSamples(iq.data(), iq.size()); // acquired and locked from here on
    constexpr size_t kPairs = 4096;
    size_t at = 0;
    for (auto _ : state)
    {
        if (at + 2 * kPairs > iq.size())
            at = 0;
        chain.ProcessSamples(iq.data() + at, 2 * kPairs);
        at += 2 * kPairs;
    }
    const double pairs = static_cast<double>(state.iterations()) * kPairs;
    state.SetItemsProcessed(static_cast<int64_t>(pairs));
    state.counters["x_realtime"] =
        benchmark::Counter(pairs / c.FskDemod.FESampleRate, benchmark::Counter::kIsRate);
    state.counters["acquired"] = chain.Monitor().IsAcquired() ? 1 : 0;
    state.SetLabel(kConfigs[which]);
}
BENCHMARK(BM_FskChain)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FskSensitivity(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    const double ebn0 = static_cast<double>(state.range(1));
    const _EMWINDemodConfig c = Config(which);
    const testtx::FskSignalSpec spec = Spec(c, ebn0);
    const double seconds = which == 0 ? 60.0 : 20.0;
    const testtx::FskRecording rec = testtx::MakeFskRecording(spec, seconds, 8);
    for (auto _ : state)
    {
        CFskSampleProcessor chain;
        Collect symbols, raw;
        chain.SetSinks(&symbols, &raw);
        chain.ApplyConfig(c, true);
        const size_t block = 4096;
        double acquiredAt = -1, lockedAt = -1;
        size_t rawAtFirstSymbol = 0;
        for (size_t at = 0; at < rec.iq.size(); at += 2 * block)
        {
            chain.ProcessSamples(rec.iq.data() + at, std::min(2 * block, rec.iq.size() - at));
            const double t = static_cast<double>(at / 2 + block) / spec.sampleRate;
            if (acquiredAt < 0 && chain.Monitor().IsAcquired())
                acquiredAt = t;
            if (lockedAt < 0 && chain.TimingLoop().IsLocked())
                lockedAt = t;
            if (symbols.bytes.empty())
                rawAtFirstSymbol = raw.bytes.size();
        }
        CDescrambler descrambler;
        CAsyncDeframer deframer(1);
        std::vector<uint8_t> chars;
        const size_t packet = c.DemodService.PacketSize;
        for (size_t at = 0; at < symbols.bytes.size(); at += packet)
        {
            const size_t n = std::min(packet, symbols.bytes.size() - at);
            const std::vector<uint8_t> bits = descrambler.Descramble(symbols.bytes.data() + at, n);
            std::vector<uint8_t> out;
            deframer.Deframe(bits.data(), bits.size(), out);
            chars.insert(chars.end(), out.begin(), out.end());
        }
        const testtx::CharacterMatch m = testtx::MatchCharacters(rec.bytes, chars);
        const std::vector<uint8_t> handedOn(raw.bytes.begin() + static_cast<long>(rawAtFirstSymbol),
                                            raw.bytes.end());
        const testtx::LineErrors e = testtx::CountLineErrors(rec.lineBits, handedOn);
        const double theory = 0.5 * std::exp(-std::pow(10.0, ebn0 / 10) / 2);
        const double sentWhileOn = static_cast<double>(symbols.bytes.size()) / 10;
        state.counters["ber"] = e.bits ? static_cast<double>(e.errors) / e.bits : 1.0;
        state.counters["theory"] = theory;
        state.counters["chars_pct"] = sentWhileOn > 0 ? 100.0 * m.recovered / sentWhileOn : 0;
        state.counters["chars_theory_pct"] = 100.0 * std::pow(1 - theory, 23);
        state.counters["acq_s"] = acquiredAt;
        state.counters["lock_s"] = lockedAt;
        state.counters["slips"] = static_cast<double>(e.slips);
    }
    state.SetLabel(kConfigs[which]);
}
BENCHMARK(BM_FskSensitivity)
    ->ArgsProduct({{0, 1}, benchmark::CreateDenseRange(6, 16, 1)})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
