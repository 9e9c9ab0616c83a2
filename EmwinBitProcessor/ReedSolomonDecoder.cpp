#include "EmwinBitProcessor/ReedSolomonDecoder.h"

#include <array>
#include <numeric>

namespace
{

constexpr uint32_t kFieldSize = 255;
// CCSDS field polynomial x^8 + x^7 + x^2 + x + 1.
constexpr uint32_t kFieldPolynomial = 0x187;

// Conventional-to-dual basis transformation of CCSDS 131.0-B: the dual-basis
// byte is the XOR of these rows for the conventional bits set, from the most
// significant bit down.
constexpr std::array<uint8_t, 8> kDualRows = {0x8D, 0xEF, 0xEC, 0x86, 0xFA, 0x99, 0xAF, 0x7B};

struct GfTables
{
    std::array<uint8_t, 2 * kFieldSize> power{};
    std::array<uint8_t, kFieldSize + 1> log{};
};

constexpr uint8_t ToDual(uint8_t conventional)
{
    uint8_t d = 0;
    for (unsigned b = 0; b < 8; ++b)
    {
        if (conventional & (0x80u >> b))
            d = static_cast<uint8_t>(d ^ kDualRows[b]);
    }
    return d;
}

constexpr GfTables MakeTables(bool dual)
{
    GfTables t;
    uint32_t x = 1;
    for (uint32_t i = 0; i < kFieldSize; ++i)
    {
        const uint8_t v = dual ? ToDual(static_cast<uint8_t>(x)) : static_cast<uint8_t>(x);
        t.power[i] = v;
        t.power[i + kFieldSize] = v;
        t.log[v] = static_cast<uint8_t>(i);
        x <<= 1;
        if (x & 0x100)
            x ^= kFieldPolynomial;
    }
    t.log[0] = 0;
    return t;
}

constexpr GfTables kConventional = MakeTables(false);
constexpr GfTables kDual = MakeTables(true);

static_assert(kConventional.power[8] == 0x87 && kConventional.power[15] == 0xF4);
static_assert(kDual.power[0] == 0x7B && kDual.power[15] == 0x91);

} // namespace

CReedSolomonDecoder::CReedSolomonDecoder(int m, uint32_t t, uint32_t firstRoot,
                                         uint32_t primitivePower, uint32_t pad, uint32_t depth,
                                         uint32_t blockOffset, bool dualBasis)
    : m_n(m >= 1 && m <= 16 ? (1u << m) - 1 : 0), m_t(t), m_parity(2 * t), m_firstRoot(firstRoot),
      m_primitivePower(primitivePower), m_pad(pad), m_depth(depth), m_blockOffset(blockOffset),
      m_codeBytes(0)
{
    // Sizes in 64 bits: in 32 a large t or depth wraps (pad 127 and depth
    // 2^25 make a block of 0 bytes), and the length check would then pass
    // buffers far shorter than the symbols read.
    const uint64_t n = m_n;
    const uint64_t used = 2 * uint64_t{t} + pad;
    const uint64_t dataSymbols = n > used ? n - used : 0;
    const uint64_t codeBytes = n > pad ? (n - pad) * depth : 0;
    // Only GF(2^8) has tables. The code needs at least one data symbol, the
    // block must be sized in 32 bits, and beta must generate the whole field
    // for the root search to map every position once (the primitive power
    // coprime to 255).
    m_configured = m == 8 && t >= 1 && dataSymbols >= 1 && depth >= 1 && codeBytes <= UINT32_MAX &&
                   std::gcd(primitivePower % kFieldSize, kFieldSize) == 1;
    if (!m_configured)
        return;
    m_codeBytes = static_cast<uint32_t>(codeBytes);

    const GfTables& tables = dualBasis ? kDual : kConventional;
    m_power = tables.power.data();
    m_log = tables.log.data();

    m_rootExponent.resize(m_parity);
    for (uint32_t s = 0; s < m_parity; ++s)
    {
        const uint64_t e = (uint64_t{firstRoot} + s) * primitivePower;
        m_rootExponent[s] = static_cast<uint32_t>(e % kFieldSize);
    }
    m_syndromes.assign(m_parity, 0);
    m_lambda.assign(m_parity + 1, 0);
    m_bmPrevious.assign(m_parity + 1, 0);
    m_bmScratch.assign(m_parity + 1, 0);
    m_evaluator.assign(m_t + 1, 0);
    m_locations.assign(m_t, 0);
    m_rootLogs.assign(m_t, 0);
    m_values.assign(m_t, 0);
    m_chienLog.assign(m_parity + 1, 0);
    m_chienStep.assign(m_parity + 1, 0);
}

uint8_t CReedSolomonDecoder::Power(uint32_t i) const
{
    return m_power ? m_power[i % kFieldSize] : 0;
}

uint32_t CReedSolomonDecoder::Log(uint8_t value) const
{
    return m_log ? m_log[value] : 0;
}

inline uint8_t CReedSolomonDecoder::Mul(uint8_t a, uint8_t b) const
{
    if (a == 0 || b == 0)
        return 0;
    return m_power[m_log[a] + m_log[b]];
}

inline uint8_t CReedSolomonDecoder::Div(uint8_t a, uint8_t b) const
{
    // b is never 0 here: callers test the divisor first.
    if (a == 0)
        return 0;
    return m_power[m_log[a] + kFieldSize - m_log[b]];
}

bool CReedSolomonDecoder::DecodeBlock(uint8_t* buffer, size_t length)
{
    m_corrected = 0;
    m_uncorrectable = 0;
    if (!m_configured)
    {
        // Every codeword fails alike; no need to try up to 2^32 of them.
        m_uncorrectable = m_depth;
        return false;
    }
    for (uint32_t i = 0; i < m_depth; ++i)
    {
        const int32_t r = DecodeCodeword(buffer, length, i);
        if (r >= 1)
            m_corrected += static_cast<uint32_t>(r);
        else if (r < 0)
            ++m_uncorrectable;
    }
    return m_corrected == 0 && m_uncorrectable == 0;
}

int32_t CReedSolomonDecoder::DecodeCodeword(uint8_t* buffer, size_t length, uint32_t codeword)
{
    if (!m_configured || buffer == nullptr || codeword >= m_depth ||
        length < size_t{m_blockOffset} + m_codeBytes)
        return kNotConfigured;

    uint8_t* symbols = buffer + m_blockOffset + codeword;
    if (!ComputeSyndromes(symbols))
        return 0;

    const uint32_t degree = BerlekampMassey();
    // More than t errors cannot be located; the root search would fail too.
    if (degree == 0 || degree > m_t)
        return kRootSearchFailed;
    const int32_t roots = ChienSearch(degree);
    if (roots < 0)
        return kRootSearchFailed;
    if (!Forney(degree, static_cast<uint32_t>(roots)))
        return kErrorValueFailed;

    for (uint32_t r = 0; r < static_cast<uint32_t>(roots); ++r)
        symbols[size_t{m_depth} * m_locations[r]] ^= m_values[r];
    return static_cast<int32_t>(degree);
}

bool CReedSolomonDecoder::ComputeSyndromes(const uint8_t* symbols)
{
    // Horner evaluation at each root, symbol 0 (highest power of x) first.
    // The running value is kept as a byte; its product with the root is a
    // log look-up unless it is zero.
    const uint32_t count = m_n - m_pad;
    const uint32_t stride = m_depth;
    uint8_t* s = m_syndromes.data();
    const uint32_t* e = m_rootExponent.data();
    const uint32_t parity = m_parity;

    const uint8_t first = symbols[0];
    for (uint32_t i = 0; i < parity; ++i)
        s[i] = first;
    for (uint32_t j = 1; j < count; ++j)
    {
        const uint8_t r = symbols[size_t{stride} * j];
        for (uint32_t i = 0; i < parity; ++i)
        {
            const uint8_t v = s[i];
            s[i] = static_cast<uint8_t>(r ^ (v ? m_power[m_log[v] + e[i]] : 0));
        }
    }
    uint8_t any = 0;
    for (uint32_t i = 0; i < parity; ++i)
        any = static_cast<uint8_t>(any | s[i]);
    return any != 0;
}

uint32_t CReedSolomonDecoder::BerlekampMassey()
{
    // Massey's shift-register synthesis over S_0 .. S_{2t-1}. Degrees run to
    // 2t, so the arrays hold 2t + 1 coefficients.
    const uint32_t size = m_parity + 1;
    uint8_t* c = m_lambda.data();
    uint8_t* b = m_bmPrevious.data();
    uint8_t* tmp = m_bmScratch.data();
    const uint8_t one = m_power[0];
    for (uint32_t i = 0; i < size; ++i)
        c[i] = b[i] = 0;
    c[0] = b[0] = one;

    uint32_t L = 0;
    uint32_t shift = 1;
    uint8_t lastDiscrepancy = one;
    for (uint32_t r = 0; r < m_parity; ++r)
    {
        uint8_t d = m_syndromes[r];
        for (uint32_t i = 1; i <= L && i <= r; ++i)
            d ^= Mul(c[i], m_syndromes[r - i]);
        if (d == 0)
        {
            ++shift;
            continue;
        }
        const uint8_t coef = Div(d, lastDiscrepancy);
        if (2 * L <= r)
        {
            for (uint32_t i = 0; i < size; ++i)
                tmp[i] = c[i];
            for (uint32_t i = 0; i + shift < size; ++i)
                c[i + shift] ^= Mul(coef, b[i]);
            L = r + 1 - L;
            for (uint32_t i = 0; i < size; ++i)
                b[i] = tmp[i];
            lastDiscrepancy = d;
            shift = 1;
        }
        else
        {
            for (uint32_t i = 0; i + shift < size; ++i)
                c[i + shift] ^= Mul(coef, b[i]);
            ++shift;
        }
    }
    return L;
}

int32_t CReedSolomonDecoder::ChienSearch(uint32_t degree)
{
    // Lambda(beta^i) for i = pad + 1 .. n; a zero marks an error at the
    // coefficient of x^(n - i), byte j = n - 1 - pad - (n - i) = i - 1 - pad.
    // Each term Lambda_k beta^(i k) is stepped by beta^k per position.
    const uint32_t n = m_n;
    uint32_t active = 0;
    for (uint32_t k = 1; k <= degree; ++k)
    {
        if (m_lambda[k] == 0)
            continue;
        const uint32_t step = static_cast<uint32_t>((uint64_t{k} * m_primitivePower) % n);
        const uint64_t start = uint64_t{m_log[m_lambda[k]]} + uint64_t{step} * (m_pad + 1);
        m_chienLog[active] = static_cast<uint32_t>(start % n);
        m_chienStep[active] = step;
        ++active;
    }

    const uint8_t one = m_power[0];
    const uint32_t betaLog = m_primitivePower % n;
    uint32_t xLog = static_cast<uint32_t>((uint64_t{betaLog} * (m_pad + 1)) % n);
    uint32_t roots = 0;
    for (uint32_t i = m_pad + 1; i <= n; ++i)
    {
        uint8_t sum = one;
        for (uint32_t a = 0; a < active; ++a)
        {
            sum ^= m_power[m_chienLog[a]];
            uint32_t next = m_chienLog[a] + m_chienStep[a];
            m_chienLog[a] = next >= n ? next - n : next;
        }
        if (sum == 0)
        {
            if (roots == m_t)
                return -1;
            m_locations[roots] = i - 1 - m_pad;
            m_rootLogs[roots] = xLog;
            // A polynomial of degree L has at most L roots.
            if (++roots == degree)
                break;
        }
        xLog += betaLog;
        if (xLog >= n)
            xLog -= n;
    }
    return roots == degree ? static_cast<int32_t>(roots) : -1;
}

bool CReedSolomonDecoder::Forney(uint32_t degree, uint32_t roots)
{
    // Evaluator Omega(x) = S(x) Lambda(x) mod x^L (its higher terms up to
    // x^(2t-1) vanish by construction of Lambda). With x = X^-1 the root of
    // an error at locator X, the error value is
    //   x^(fcr - 1) Omega(x) / Lambda'(x),
    // Lambda' keeping the odd coefficients (characteristic 2).
    for (uint32_t k = 0; k < degree; ++k)
    {
        uint8_t v = 0;
        for (uint32_t j = 0; j <= k; ++j)
            v ^= Mul(m_syndromes[k - j], m_lambda[j]);
        m_evaluator[k] = v;
    }

    const uint32_t n = m_n;
    const uint32_t fcrMinusOne = (m_firstRoot % n + n - 1) % n;
    for (uint32_t r = 0; r < roots; ++r)
    {
        const uint32_t xLog = m_rootLogs[r];
        uint8_t num = 0;
        for (uint32_t k = 0; k < degree; ++k)
        {
            if (m_evaluator[k] != 0)
            {
                const uint32_t e = static_cast<uint32_t>((uint64_t{xLog} * k) % n);
                num ^= m_power[m_log[m_evaluator[k]] + e];
            }
        }
        uint8_t den = 0;
        for (uint32_t k = 1; k <= degree; k += 2)
        {
            if (m_lambda[k] != 0)
            {
                const uint32_t e = static_cast<uint32_t>((uint64_t{xLog} * (k - 1)) % n);
                den ^= m_power[m_log[m_lambda[k]] + e];
            }
        }
        if (num == 0 || den == 0)
            return false;
        const uint32_t scale = static_cast<uint32_t>((uint64_t{xLog} * fcrMinusOne) % n);
        m_values[r] = Mul(Div(num, den), m_power[scale]);
    }
    return true;
}
