#include "Ravlin/dsp/SinCosTable.h"

#include "Ravlin/dsp/FixedPoint.h"

#include <cmath>

CSinCosTable::CSinCosTable()
{
    Build(512, 32768, 0.0);
}

CSinCosTable::~CSinCosTable() = default;

uint32_t CSinCosTable::Build(uint32_t size, int32_t amplitude, double phaseOffset)
{
    if (InUse() || (size == m_size && amplitude == m_amplitude) || !IsUsableSize(size))
    {
        return m_size;
    }
    m_amplitude = amplitude;
    if (!Allocate(size))
    {
        return m_size;
    }
    m_size = size;
    // 6.28318530718 rather than the full-precision 2 pi, and the step times i
    // rather than a running sum: the entries must come out the same as the
    // tables the loops were tuned with, bit for bit.
    const double step = 6.28318530718 / size;
    const double a = amplitude;
    for (uint32_t i = 0; i < size; ++i)
    {
        const double w = step * i;
        m_cos[i] = fx::TruncToInt(std::cos(w) * a);
        m_sin[i] = fx::TruncToInt(std::sin(w + phaseOffset) * a);
    }
    return m_size;
}
