/*
 * Counts the borrowers of the two arrays and replaces both arrays as a pair. Allocate does not
 * consult those counts, so a derived table must check InUse first.
 */
#include "Ravlin/dsp/LookupTable.h"

#include "Ravlin/dsp/FixedPoint.h"

#include <new>

const int32_t* CLookupTable::AttachCos()
{
    ++m_cosUsers;
    return m_cos.get();
}

const int32_t* CLookupTable::AttachSin()
{
    ++m_sinUsers;
    return m_sin.get();
}

void CLookupTable::ReleaseCos()
{
    if (m_cosUsers != 0)
    {
        --m_cosUsers;
    }
}

void CLookupTable::ReleaseSin()
{
    if (m_sinUsers != 0)
    {
        --m_sinUsers;
    }
}

bool CLookupTable::Allocate(uint32_t n)
{
    m_sin.reset();
    m_cos.reset();
    m_size = 0;
    m_sin.reset(new (std::nothrow) int32_t[n]);
    m_cos.reset(new (std::nothrow) int32_t[n]);
    if (!m_sin || !m_cos)
    {
        m_sin.reset();
        m_cos.reset();
        return false;
    }
    // Size is still 0 here, so the table reads as empty until the derived class sets it.
    return true;
}

bool CLookupTable::IsUsableSize(uint32_t n)
{
    return n >= 2 && fx::IsPowerOfTwo(n);
}
