#pragma once

#include <cstdint>
#include <memory>

// The common part of the sine/cosine and arc tables: two owned arrays of the
// same size, borrowed by oscillators and phase detectors that count themselves
// in. While anyone is counted the arrays stay as they are, so a borrowed
// pointer never dangles; the table object itself must outlive its users,
// whose destructors count themselves out.
class CLookupTable
{
public:
    CLookupTable(const CLookupTable&) = delete;
    CLookupTable& operator=(const CLookupTable&) = delete;

    // 0 when the last build failed; users refuse to attach then.
    uint32_t GetSize() const { return m_size; }
    int32_t GetAmplitude() const { return m_amplitude; }

    // The "cos" array is the cosine or arccosine array, the "sin" array the
    // sine or arcsine array. Null while the table is empty.
    const int32_t* AttachCos();
    const int32_t* AttachSin();
    void ReleaseCos();
    void ReleaseSin();

    uint32_t GetCosUsers() const { return m_cosUsers; }
    uint32_t GetSinUsers() const { return m_sinUsers; }

protected:
    CLookupTable() = default;
    virtual ~CLookupTable() = default;

    bool InUse() const { return m_cosUsers != 0 || m_sinUsers != 0; }
    // Replaces both arrays with fresh ones of n entries; false (and size 0,
    // no arrays) when memory runs out.
    bool Allocate(uint32_t n);
    // Only powers of two from 2 up can be indexed by a shifted 32-bit phase.
    static bool IsUsableSize(uint32_t n);

    uint32_t m_cosUsers = 0;
    uint32_t m_sinUsers = 0;
    uint32_t m_size = 0;
    std::unique_ptr<int32_t[]> m_sin;
    std::unique_ptr<int32_t[]> m_cos;
    int32_t m_amplitude = 0;
};
