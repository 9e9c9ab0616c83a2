#include "Ravlin/dsp/ArcTable.h"

#include "Ravlin/dsp/FixedPoint.h"

#include <cmath>

CArcTable::CArcTable()
{
    Build(65536, 32767);
}

CArcTable::~CArcTable() = default;

uint32_t CArcTable::Build(uint32_t size, int32_t amplitude)
{
    if (InUse() || size == m_size || !IsUsableSize(size))
    {
        return m_size;
    }
    m_amplitude = amplitude;
    if (!Allocate(size))
    {
        return m_size;
    }
    m_size = size;
    // Products in this order (angle x amplitude x 1/pi) keep the entries
    // identical to the tables the detectors were tuned with.
    const double a = amplitude;
    for (uint32_t i = 0; i < size; ++i)
    {
        const double x = i * (2.0 / size) - 1.0;
        m_cos[i] = fx::TruncToInt(std::acos(x) * a * 0.3183098861837907);
        m_sin[i] = fx::TruncToInt(std::asin(x) * a * 0.3183098861837907);
    }
    return m_size;
}
