// Code table, branch outputs and soft-decision metrics of CViterbiDecoder.
#include "EmwinBitProcessor/ConvolutionalCodes.h"
#include "EmwinBitProcessor/SpecialFunctions.h"
#include "EmwinBitProcessor/ViterbiDecoder.h"

#include <cmath>

bool CViterbiDecoder::GetCodeDefinition(int id, uint32_t* generators, uint32_t* constraintLength,
                                        uint32_t* symbolsPerBit)
{
    if (id < 0 || id >= kCodeCount)
        return false;
    const convcodes::CodeDefinition& code = convcodes::kCodes[id];
    for (uint32_t j = 0; j < code.n; ++j)
        generators[j] = code.generators[j];
    *constraintLength = code.K;
    *symbolsPerBit = code.n;
    return true;
}

int CViterbiDecoder::SetCode(int id)
{
    const int previous = m_codeId;
    const uint32_t previousK = m_K;
    m_codeId = id;
    GetCodeDefinition(id, m_generators.get(), &m_K, &m_n);

    convcodes::CodeDefinition code{m_K, m_n, {}};
    for (uint32_t j = 0; j < m_n; ++j)
        code.generators[j] = m_generators[j];
    for (uint32_t r = 0; r < (1u << m_K); ++r)
        m_branchOutput[r] = convcodes::BranchWord(code, r);

    // Window length and threshold in code symbols, by rate.
    switch (m_n)
    {
    case 2:
        m_windowLength = 30000, m_windowThreshold = 3600;
        break;
    case 3:
        m_windowLength = 10000, m_windowThreshold = 1800;
        break;
    case 4:
        m_windowLength = 10000, m_windowThreshold = 2200;
        break;
    case 5:
        m_windowLength = 10000, m_windowThreshold = 2400;
        break;
    case 6:
        m_windowLength = 10000, m_windowThreshold = 2500;
        break;
    default:
        m_windowLength = 10000, m_windowThreshold = 1200;
        break;
    }

    if (m_K != previousK || !m_decisionStore)
        ResizeDecisionStore();
    return previous;
}

uint32_t CViterbiDecoder::BuildMetricTable(uint32_t softWidthCode)
{
    const uint32_t previous = m_softWidth;
    m_softWidth = softWidthCode;
    if (softWidthCode > kMaxSoftWidthCode)
        return previous;

    // Antipodal ±1 in Gaussian noise at a design Es/N0 of 0 dB. Level i of
    // L stands for the amplitude 1 - 2i/(L-1) of a code bit 0; each level's
    // bin is 2/(L-1) wide, the two end bins open. A metric is
    // 255·ln P(bit | level) with equal priors, plus one half, truncated.
    const double sigma = std::sqrt(0.5 / std::pow(10.0, 0.0 / 10.0));
    const int L = 1 << (softWidthCode + 1);
    const double s = 1.0 / (L - 1);
    auto q = [](double p) { return static_cast<int32_t>((std::log(p) + 1.0 / 510.0) * 255.0); };

    const double c = NormalCdf(s / sigma);               // bit 0 lands in bin 0
    const double d = 1.0 - NormalCdf((2.0 - s) / sigma); // bit 1 lands in bin 0
    m_metric0[0] = m_metric1[L - 1] = q(c / (c + d));
    m_metric1[0] = m_metric0[L - 1] = q(d / (c + d));
    for (int i = 1; i <= L / 2 - 1; ++i)
    {
        const double e = NormalCdf((2 * i + 1) * s / sigma) - NormalCdf((2 * i - 1) * s / sigma);
        const int v = 2 * (L - 1 - i);
        const double h = NormalCdf((v + 1) * s / sigma) - NormalCdf((v - 1) * s / sigma);
        m_metric0[i] = m_metric1[L - 1 - i] = q(e / (e + h));
        m_metric1[i] = m_metric0[L - 1 - i] = q(h / (e + h));
    }
    return previous;
}

void CViterbiDecoder::BranchMetric(const uint8_t* symbols, int32_t* metrics,
                                   const uint32_t* inversion, const uint32_t* order) const
{
    const bool invertible = m_softWidth <= kMaxSoftWidthCode;
    const uint32_t top = invertible ? (2u << m_softWidth) - 1 : 0;
    int32_t m0[kMaxSymbolsPerBit];
    int32_t m1[kMaxSymbolsPerBit];
    for (uint32_t j = 0; j < m_n; ++j)
    {
        uint32_t v = symbols[order ? order[j] : j];
        if (inversion && inversion[j] != 0 && invertible)
            v = (top - v) & 0xFF;
        m0[j] = m_metric0[v];
        m1[j] = m_metric1[v];
    }
    const uint32_t words = 1u << m_n;
    for (uint32_t b = 0; b < words; ++b)
    {
        int32_t sum = 0;
        for (uint32_t j = 0; j < m_n; ++j)
            sum += ((b >> (m_n - 1 - j)) & 1u) ? m1[j] : m0[j];
        metrics[b] = sum;
    }
}
