#pragma once

#include "Ravlin/dsp/ArcTable.h"
#include "Ravlin/dsp/FixedPoint.h"

#include <cstdint>

// Phase of an (I, Q) pair from an arc table, measured from the positive I
// axis, in arc-table units: the amplitude (32767) is half a cycle, so angles
// run from -amplitude to +amplitude. The table must outlive the detector.
class CPhaseDetector
{
public:
    CPhaseDetector() = default;
    virtual ~CPhaseDetector();
    CPhaseDetector(const CPhaseDetector&) = delete;
    CPhaseDetector& operator=(const CPhaseDetector&) = delete;

    // False for a null or empty table (nothing changes). A table attached
    // before is released first.
    bool Attach(CArcTable* table);

    // Per sample. m is the caller's magnitude of (I, Q); below 2 (or without
    // a table) the angle is 0. The ratio (Q or I << shift) / m wraps at 32
    // bits and is limited to the table.
    int32_t Angle(int32_t i, int32_t q, int32_t m)
    {
        m_magnitude = static_cast<uint32_t>(m);
        if (m < 2 || m_pAsin == nullptr)
        {
            m_angle = 0;
            return 0;
        }
        if (fx::UAbs(q) <= fx::UAbs(i))
        {
            const int32_t k = Index(q, m);
            const int32_t as = m_pAsin[k];
            if (i > 0)
            {
                m_angle = as;
            }
            else if (q >= 0)
            {
                m_angle = fx::Sub(m_amplitude, as);
            }
            else
            {
                m_angle = fx::Neg(fx::Add(as, m_amplitude));
            }
        }
        else
        {
            const int32_t ac = m_pAcos[Index(i, m)];
            m_angle = q < 0 ? fx::Neg(ac) : ac;
        }
        return m_angle;
    }

    int32_t GetAngle() const { return m_angle; }
    uint32_t GetMagnitude() const { return m_magnitude; }
    uint32_t GetShift() const { return m_shift; }

private:
    // Gives back the attached table's users (the pointers stay until replaced).
    void ReleaseTable();
    int32_t Index(int32_t v, int32_t m) const
    {
        const int32_t k = fx::Add(fx::Div(fx::Shl(v, m_shift), m), static_cast<int32_t>(m_offset));
        if (k < 0)
        {
            return 0;
        }
        if (static_cast<uint32_t>(k) >= m_size)
        {
            return static_cast<int32_t>(m_size - 1);
        }
        return k;
    }

    uint32_t m_shift = 0;
    uint32_t m_offset = 0;
    uint32_t m_size = 0;
    int32_t m_amplitude = 0;
    CArcTable* m_pTable = nullptr;
    const int32_t* m_pAsin = nullptr;
    const int32_t* m_pAcos = nullptr;
    int32_t m_angle = 0;
    uint32_t m_magnitude = 0;
};
