#include "EmwinBitProcessor/ViterbiDecoder.h"

#include "EmwinBitProcessor/ConvolutionalCodes.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr int kFallbackCode = 5;
constexpr size_t kSymbolStoreBytes = 88 * 6; // largest D × n
} // namespace

CViterbiDecoder::CViterbiDecoder(int codeId, uint32_t softWidthCode)
    : m_generators(new uint32_t[kMaxSymbolsPerBit]()),
      m_branchOutput(new uint32_t[1u << kMaxConstraintLength]()),
      m_symbolStore(new uint8_t[kSymbolStoreBytes]())
{
    // An id outside the table keeps "the previous code": start from code 5
    // so that K, n and the generators are always a real code.
    GetCodeDefinition(kFallbackCode, m_generators.get(), &m_K, &m_n);
    m_codeId = kFallbackCode;
    SetCode(codeId);
    BuildMetricTable(softWidthCode);
    Reset();
}

CViterbiDecoder::~CViterbiDecoder() = default;

uint32_t CViterbiDecoder::StoredVectors() const
{
    return DecisionDepth() + std::max(m_K - 1, 8 - std::min(m_K, 8u));
}

void CViterbiDecoder::ResizeDecisionStore()
{
    m_decisionStoreWords = size_t{StoredVectors()} * WordsPerVector();
    m_decisionStore.reset(new uint32_t[m_decisionStoreWords]());
}

void CViterbiDecoder::ClearStreamState()
{
    m_carried = 0;
    m_reencoder = 0;
    m_windowErrors = 0;
    m_windowSymbols = 0;
    m_estimateCount = 0;
    m_estimateErrors = 0;
    m_estimateSymbols = 0;
    m_lastEsN0 = 43.0;
    m_smoothedEsN0 = 43.0;
    std::fill_n(m_decisionStore.get(), m_decisionStoreWords, 0u);
    std::fill_n(m_symbolStore.get(), kSymbolStoreBytes, uint8_t{0});
}

void CViterbiDecoder::Reset()
{
    ClearStreamState();
    m_startUp = true;
}

void CViterbiDecoder::ResetPaths()
{
    ClearStreamState();
    m_startUp = false;
}

int CViterbiDecoder::SetMonitor(uint32_t windowLength, uint32_t threshold)
{
    m_windowLength = windowLength;
    m_windowThreshold = threshold;
    m_windowErrors = 0;
    m_windowSymbols = 0;
    return 0;
}

void CViterbiDecoder::SetErrorWindow(uint32_t errors)
{
    m_errorWindow = errors;
}

void CViterbiDecoder::GetStatistics(uint32_t* estimateCount, double* lastEsN0,
                                    double* smoothedEsN0) const
{
    *estimateCount = m_estimateCount;
    *lastEsN0 = m_lastEsN0;
    *smoothedEsN0 = m_smoothedEsN0;
}
