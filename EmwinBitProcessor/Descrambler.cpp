#include "EmwinBitProcessor/Descrambler.h"

#include "EmwinBitProcessor/BitField.h"

#include <new>

namespace
{

constexpr uint32_t kRegisterMask = 0xFFFFFF;
constexpr unsigned kTapNear = 3; // bits back
constexpr unsigned kTapFar = 20; // bits back
// A start bit's first stop bit follows its eight data bits.
constexpr size_t kStopBitDistance = CAsyncDeframer::kLookAhead;

} // namespace

std::vector<uint8_t> CDescrambler::Descramble(const uint8_t* soft, size_t n)
{
    std::vector<uint8_t> bits;
    if (soft == nullptr)
        return bits;
    bits.resize(n);
    uint32_t r = m_register;
    for (size_t i = 0; i < n; ++i)
    {
        const uint32_t b = soft[i] < 128 ? 1 : 0;
        r = ((r << 1) | b) & kRegisterMask;
        bits[i] = static_cast<uint8_t>(1 ^ b ^ ((r >> kTapNear) & 1) ^ ((r >> kTapFar) & 1));
    }
    m_register = r;
    return bits;
}

void CAsyncDeframer::Init(uint32_t stopBits)
{
    m_stopBits = stopBits;
    m_dataBits.fill(0);
    m_bitIndex = 0;
    m_searching = 1;
    m_collecting = 0;
    m_inStopPhase = 0;
    m_stopCount = 0;
    m_held.fill(0);
    m_heldCount = 0;
}

bool CAsyncDeframer::Deframe(const uint8_t* bits, size_t n, std::vector<uint8_t>& chars)
{
    std::vector<uint8_t> out;
    try
    {
        out.resize(Capacity(n));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    if (bits == nullptr)
        n = 0;

    // The bits held back by the previous block come first.
    const size_t held = m_heldCount;
    const size_t length = held + n;
    const auto at = [&](size_t k) -> uint8_t
    { return k < held ? m_held[k] : (bits[k - held] != 0 ? 1 : 0); };

    size_t count = 0;
    size_t i = 0;
    for (; i < length; ++i)
    {
        const uint8_t bit = at(i);
        if (m_searching)
        {
            // Where this start bit's first stop bit belongs must hold a 1.
            // When that bit has not arrived yet, this bit and the rest wait
            // for the next block, so the decision never depends on where
            // the stream was cut.
            const size_t stopAt = i + kStopBitDistance;
            if (bit == 0 && stopAt >= length)
                break;
            if (bit == 0 && at(stopAt) != 0)
            {
                m_searching = 0;
                m_collecting = 1;
            }
        }
        else if (m_collecting)
        {
            m_dataBits[m_bitIndex++] = bit;
            if (m_bitIndex == m_dataBits.size())
            {
                // Never reached with a start, eight data bits and a stop bit
                // per character; kept so no input can write past the buffer.
                if (count < out.size())
                {
                    CBitField::PackBits(&out[count], m_dataBits.data(), m_dataBits.size(), false);
                    ++count;
                }
                m_bitIndex = 0;
                m_collecting = 0;
                m_inStopPhase = 1;
            }
        }
        else if (m_inStopPhase)
        {
            if (bit != 0)
            {
                ++m_stopCount;
                // At least one stop bit ends the phase, also when configured
                // with none: otherwise the deframer would never search again.
                if (m_stopCount >= m_stopBits)
                {
                    m_stopCount = 0;
                    m_inStopPhase = 0;
                    m_searching = 1;
                }
            }
        }
    }

    // What waits (fewer than the look-ahead distance) moves to the front of
    // the held bits; it may include held bits not yet looked at.
    std::array<uint8_t, kLookAhead> rest{};
    const size_t waiting = length - i;
    for (size_t k = 0; k < waiting; ++k)
        rest[k] = at(i + k);
    m_held = rest;
    m_heldCount = waiting;

    out.resize(count);
    chars.swap(out);
    return count != 0;
}
