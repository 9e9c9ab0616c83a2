#pragma once
// The format tag shared by the wave-input and the RIFF file stand-ins.
#include <cstdint>

namespace plat
{

constexpr uint16_t kWaveFormatPcm = 1; // WAVE_FORMAT_PCM

} // namespace plat
