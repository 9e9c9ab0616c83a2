#pragma once
// How the exported object (CEMWINDemod) creates and ends a demodulator
// thread, one format at a time. Kept apart so that the failure paths can be
// tested with demodulators that fail on purpose.
#include "Include/DataSourceClient.h"
#include "Include/EMWINDemodConfig.h"
#include "source/LogFacility.h"

#include <cinttypes>
#include <cstdint>

namespace demod_lifetime
{

inline constexpr const char kStopFailure[] =
    "C:\\Projects\\EMWIN\\Ravlin\\Ravlin : Exception occurred in Stop\n";

// Creates a demodulator, hands it the configuration and starts its thread;
// null, with nothing left behind, when it cannot be made (out of memory, a
// constructor that throws).
template <typename Demodulator> Demodulator* Start(const _EMWINDemodConfig& config)
{
    Demodulator* demodulator = nullptr;
    try
    {
        demodulator = new Demodulator();
    }
    catch (...)
    {
        return nullptr;
    }
    demodulator->SetConfig(CConfigHolder(config));
    demodulator->Resume();
    return demodulator;
}

// Stops and deletes one demodulator (name: the member it is held in, for the
// log); the pointer is null afterwards whatever happened. An exception is
// logged and goes no further, so a caller's next demodulator is still
// stopped; the object it came from is then not deleted, since its thread may
// still use it.
template <typename Demodulator> void Stop(Demodulator*& demodulator, const char* name)
{
    if (demodulator == nullptr)
    {
        return;
    }
    try
    {
        demodulator->Stop();
        // The whole address: "%X" of a pointer would drop its upper half.
        tarvel_log.Log(9, "Delete %s %" PRIXPTR "\n", name, reinterpret_cast<uintptr_t>(demodulator));
        delete demodulator;
    }
    catch (...)
    {
        tarvel_log.Log(0, kStopFailure);
    }
    demodulator = nullptr;
}

} // namespace demod_lifetime
