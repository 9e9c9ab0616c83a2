#pragma once
// Input of the signal-processing benchmarks: blocks of random 16-bit I/Q
// pairs, the same for every run of a given seed, so figures compare.
#include <cstdint>
#include <random>
#include <vector>

namespace dspbench
{

constexpr int kBlock = 4096; // pairs per timed block

// 2 x kBlock values, interleaved I and Q.
inline std::vector<int32_t> Samples(unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> d(-32768, 32767);
    std::vector<int32_t> v(2 * kBlock);
    for (int32_t& x : v)
    {
        x = d(rng);
    }
    return v;
}

} // namespace dspbench
