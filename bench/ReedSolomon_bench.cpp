// Reed-Solomon decoding of whole 1024-byte CCSDS frames (four interleaved
// RS(255,223) codewords behind the 4-byte marker), ours against libfec's
// decode_rs_ccsds in the same run. Figures are frames per second; the
// broadcast delivers about 2.3 frames per second (19 200 bit/s / 8192).
#include "EmwinBitProcessor/CcsdsFrame.h"
#include "EmwinBitProcessor/ReedSolomonDecoder.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#ifdef EMWIN_HAVE_LIBFEC
#include "tests/support/Libfec.h"
#endif

namespace
{

// Builds a fixed set of CCSDS frames with a chosen number of byte errors per codeword and times
// how fast they are decoded. The frames are made before each timed loop from a constant seed, so
// our decoder and libfec get identical input for the same argument. Both of these loops decode a
// fresh copy of the next frame and sum the corrected bytes, while the whole-frame run adds no
// errors and goes through the frame class.
constexpr unsigned kFrames = 64; // distinct frames, cycled, so no one pattern is cached

struct Workload
{
    std::vector<std::vector<uint8_t>> frames;
};

Workload MakeWorkload(unsigned errorsPerCodeword)
{
    Workload w;
    std::mt19937_64 rng(0xBE7C4);
    for (unsigned f = 0; f < kFrames; ++f)
    {
        std::vector<uint8_t> frame(1024);
        frame[0] = 0x1A;
        frame[1] = 0xCF;
        frame[2] = 0xFC;
        frame[3] = 0x1D;
        for (unsigned i = 0; i < 4; ++i)
        {
            unsigned char cw[255];
            for (unsigned j = 0; j < 223; ++j)
                cw[j] = static_cast<unsigned char>(rng());
#ifdef EMWIN_HAVE_LIBFEC
            encode_rs_ccsds(cw, cw + 223, 0);
#endif
            std::vector<unsigned> pos(255);
            for (unsigned j = 0; j < 255; ++j)
                pos[j] = j;
            // The first entries of a shuffled position list are distinct, so no two errors fall on
            // one byte. The XOR value is 1 + rng() % 255, which is 1 to 255 and never 0, so each
            // error really changes its byte.
            std::shuffle(pos.begin(), pos.end(), rng);
            for (unsigned e = 0; e < errorsPerCodeword; ++e)
                cw[pos[e]] ^= static_cast<unsigned char>(1 + rng() % 255);
            // Interleaves behind the marker: codeword 3 puts its byte 0 at index 7 and its byte
            // 254 at 4 + 3 + 1016 = 1023, the end of the frame.
            for (unsigned j = 0; j < 255; ++j)
                frame[4 + i + 4 * j] = cw[j];
        }
        w.frames.push_back(std::move(frame));
    }
    return w;
}

void Ours(benchmark::State& state)
{
    const Workload w = MakeWorkload(static_cast<unsigned>(state.range(0)));
    CReedSolomonDecoder rs(8, 16, 112, 11, 0, 4, 4, true);
    std::vector<uint8_t> buf(1024);
    unsigned f = 0;
    uint64_t corrected = 0;
    for (auto _ : state)
    {
        // The stored frame must keep its errors for the next cycle, so decoding works on a copy.
        // The copy is part of the timed work, here and in the libfec loop.
        std::memcpy(buf.data(), w.frames[f].data(), 1024);
        f = (f + 1) % kFrames;
        benchmark::DoNotOptimize(rs.DecodeBlock(buf.data(), buf.size()));
        corrected += rs.GetCorrectedCount();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["corrected/frame"] = benchmark::Counter(static_cast<double>(corrected) /
                                                           static_cast<double>(state.iterations()));
}

// The bit processor's path per frame: a new frame object, de-randomising
// and the check (the workload is not randomised, so de-randomising adds
// errors: this one runs on clean frames only).
void OursWholeFrame(benchmark::State& state)
{
    Workload w = MakeWorkload(0);
    // CCSDS randomising is an XOR with a fixed sequence, so applying it once here lets the timed
    // pass undo it.
    for (auto& fr : w.frames)
        ccsds::Derandomize(fr.data(), 1024);
    unsigned f = 0;
    for (auto _ : state)
    {
        CCcsdsFrame frame(w.frames[f].data());
        f = (f + 1) % kFrames;
        frame.Derandomize();
        benchmark::DoNotOptimize(frame.CheckReedSolomon());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

#ifdef EMWIN_HAVE_LIBFEC
void Libfec(benchmark::State& state)
{
    const Workload w = MakeWorkload(static_cast<unsigned>(state.range(0)));
    std::vector<uint8_t> buf(1024);
    unsigned f = 0;
    uint64_t corrected = 0;
    for (auto _ : state)
    {
        std::memcpy(buf.data(), w.frames[f].data(), 1024);
        f = (f + 1) % kFrames;
        for (unsigned i = 0; i < 4; ++i)
        {
            unsigned char cw[255];
            for (unsigned j = 0; j < 255; ++j)
                cw[j] = buf[4 + i + 4 * j];
            const int r = decode_rs_ccsds(cw, nullptr, 0, 0);
            // libfec returns the number of corrected bytes, 0 for a clean codeword and -1 for one
            // it can't correct. Only a repaired codeword is written back and counted.
            if (r > 0)
            {
                corrected += static_cast<unsigned>(r);
                for (unsigned j = 0; j < 255; ++j)
                    buf[4 + i + 4 * j] = cw[j];
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    // With argument 8 and all codewords recovered this reads 4 x 8 = 32.
    state.counters["corrected/frame"] = benchmark::Counter(static_cast<double>(corrected) /
                                                           static_cast<double>(state.iterations()));
}
BENCHMARK(Libfec)->Arg(0)->Arg(8)->ArgName("errors_per_codeword");
#endif

BENCHMARK(Ours)->Arg(0)->Arg(8)->ArgName("errors_per_codeword");
BENCHMARK(OursWholeFrame);

} // namespace
