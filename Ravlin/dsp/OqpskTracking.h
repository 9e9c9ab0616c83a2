#pragma once
// The carrier and symbol tracking glue of the OQPSK chain: the per-symbol
// carrier detection that feeds CCarrierLoop and steers the front end, the
// automatic lock threshold that follows the Eb/N0 estimate, and the
// resampler's rate word from the symbol timing loop.
//
// Carrier detection, once per symbol sample with the half values (hI, hQ)
// and the quadrant q of the decision:
//   - the decision rotator turns the pair by minus (45 degrees + q quarter
//     cycles), which brings a correct decision onto the positive I axis: its
//     angle is the phase error;
//   - the reference rotator turns it by a fixed +22.5 degrees (its phase is
//     minus a sixteenth of a cycle and the mixer rotates by minus the phase).
// Both angles (arc-table units, 32767 = half a cycle) are summed as
// |angle >> 2| over CTErrorIntegrationLimit symbols. With the carrier
// locked the decision angles are small and the reference angles average a
// quarter cycle; with no lock the decision angles spread over +-45 degrees.
// The reference sum less the decision sum above the carrier loop's lock
// threshold is the external lock the loop's state machine runs on.
//
// Rotators: 8192-entry table of amplitude 65536 (the rotation keeps the
// scale). Everything is 32-bit integer arithmetic except the carrier
// magnitude, a rounded square root.

#include "Ravlin/dsp/ArcTable.h"
#include "Ravlin/dsp/CarrierLoop.h"
#include "Ravlin/dsp/DecimationCounter.h"
#include "Ravlin/dsp/FilterBankFir.h"
#include "Ravlin/dsp/FixedPoint.h"
#include "Ravlin/dsp/FrontEnd.h"
#include "Ravlin/dsp/PhaseDetector.h"
#include "Ravlin/dsp/SinCosTable.h"
#include "Ravlin/dsp/SymbolTimingLoop.h"
#include "Ravlin/dsp/TunerNco.h"

#include <cstdint>

class COqpskCarrierDetector
{
public:
    static constexpr uint32_t kRotatorTableSize = 8192;
    static constexpr int32_t kRotatorAmplitude = 65536;
    static constexpr uint32_t kDecisionPhase = 0x20000000u;  // 45 degrees
    static constexpr uint32_t kReferencePhase = 0xF0000000u; // -22.5 degrees

    // Builds the rotator table and sets both rotators up; the angle sums
    // have length 1 until SetIntegrationLimit.
    COqpskCarrierDetector();
    virtual ~COqpskCarrierDetector();
    COqpskCarrierDetector(const COqpskCarrierDetector&) = delete;
    COqpskCarrierDetector& operator=(const COqpskCarrierDetector&) = delete;

    // Quadrant of a decision from the signs of its two soft values: 0 both
    // non-negative, 1 only I negative, 2 both negative, 3 only Q negative.
    static uint32_t Quadrant(int32_t i, int32_t q)
    {
        if (i >= 0)
        {
            return q >= 0 ? 0u : 3u;
        }
        return q >= 0 ? 1u : 2u;
    }

    // Symbols per lock decision (CTErrorIntegrationLimit): the length of
    // both angle sums, and the window the carrier loop's lock detector gets
    // again at every decision. Lengths below 1 are ignored by the sums.
    void SetIntegrationLimit(uint32_t n);
    // Carrier low-pass filter (CTLPFEnable, CTLPFSelection 0..19; other
    // banks keep the previous one).
    void SetLowPassEnable(bool on) { m_lowPassEnable = on; }
    void SelectLowPassBank(uint32_t bank) { m_lowPass.SelectBank(static_cast<int>(bank)); }
    // OQPSKEnableCT: when off the loop still runs but the front end keeps
    // its tuning.
    void SetSteerFrontEnd(bool on) { m_steerFrontEnd = on; }

    // Per symbol sample: detection, CCarrierLoop::Update with the
    // integrator's sign-change flag as the false-lock event, then the front
    // end's step = loop output + sweep value when steering.
    void Update(int32_t hI, int32_t hQ, uint32_t quadrant, bool signChange, CCarrierLoop& loop,
                CFrontEnd& frontEnd);

    // Rounded Euclidean length, computed so that no input overflows: the
    // largest inputs give INT32_MAX.
    static int32_t RoundedMagnitude(int32_t x, int32_t y);

    // The carrier input of the last symbol (decision-rotated, filtered when
    // the filter is on) and its angle.
    int32_t GetCarrierX() const { return m_x; }
    int32_t GetCarrierY() const { return m_y; }
    int32_t GetCarrierAngle() const { return m_angle; }
    // trunc(atan2(y, x) x 10430.0) of the carrier input: the angle in
    // arc-table units from the library's arctangent, for the test points.
    int32_t GetCarrierAtan2() const;
    int32_t GetReferenceAngle() const { return m_referenceAngle; }
    int32_t GetDecisionAngle() const { return m_decisionAngle; }
    // The sums of the last completed block.
    int32_t GetReferenceSum() const { return m_referenceSum.GetOutput(); }
    int32_t GetDecisionSum() const { return m_decisionSum.GetOutput(); }
    bool GetExternalLock() const { return m_externalLock; }
    uint32_t GetIntegrationLimit() const { return m_integrationLimit; }
    bool GetSteerFrontEnd() const { return m_steerFrontEnd; }
    const CTunerNco& DecisionRotator() const { return m_decision; }
    const CTunerNco& ReferenceRotator() const { return m_reference; }

private:
    // Tables first: they outlive the rotators and the detector attached.
    CSinCosTable m_rotatorTable;
    CArcTable m_arcTable;
    CTunerNco m_decision;
    CTunerNco m_reference;
    CPhaseDetector m_phaseDetector;
    CDecimationCounter m_referenceSum;
    CDecimationCounter m_decisionSum;
    CFilterBankFir m_lowPass;
    uint32_t m_integrationLimit = 1;
    bool m_lowPassEnable = false;
    bool m_steerFrontEnd = false;
    bool m_externalLock = false;
    int32_t m_referenceAngle = 0;
    int32_t m_decisionAngle = 0;
    int32_t m_x = 0;
    int32_t m_y = 0;
    int32_t m_angle = 0;
};

// The automatic lock threshold and sweep step for an Eb/N0 estimate E (dB)
// and CTErrorIntegrationLimit n:
//   threshold = trunc(trunc((E x 250 + 350) x 1024) x (n x 0.00025)),
//   sweep step = trunc((E x 17.143 + 80.409) x E + 100), at most 1000.
struct OqpskAutoThreshold
{
    int32_t threshold;
    int32_t sweepStep;
};
OqpskAutoThreshold ComputeAutoThreshold(double ebN0, uint32_t integrationLimit);

// After each new Eb/N0 estimate: the automatic values when enabled
// (EnableAutoThreshold), else the configured CTErrorAccumulatorLimit and
// trunc(OQPSKSweepRate) again. A new sweep step keeps the sweep direction.
void ApplyAutoThreshold(CCarrierLoop& loop, double ebN0, bool enableAuto, uint32_t integrationLimit,
                        uint32_t accumulatorLimit, double sweepRate);

// The resampler's rate word after each dump: the timing loop's sweep value
// plus its output when symbol tracking is on (EnableST), else the nominal
// rate word (SymbolRateNominal). Sums wrap at 32 bits.
inline uint32_t OqpskRateWord(const CSymbolTimingLoop& loop, bool enableSymbolTracking,
                              uint32_t nominal)
{
    if (!enableSymbolTracking)
    {
        return nominal;
    }
    return static_cast<uint32_t>(fx::Add(loop.Sweep().GetValue(), loop.GetOutput()));
}
