// CEMWINDemod, compiled into libravlin.so itself (not into an archive) so
// that its members are exported; see Ravlin/EMWINDemod.h.
#include "Ravlin/EMWINDemod.h"

#include "Include/DataSourceClient.h"
#include "Ravlin/ConfigGroups.h"
#include "Ravlin/DebugCapture.h"
#include "Ravlin/DemodConfigStore.h"
#include "Ravlin/DemodulatorLifetime.h"
#include "Ravlin/EMWINIDemodulator.h"
#include "Ravlin/EMWINNDemodulator.h"
#include "source/LogFacility.h"

#include <cstring>
#include <string>

namespace
{

constexpr const char kVersion[] = "1.1.002";
constexpr const char kVersionKeyPrefix[] = "SOFTWARE\\Tarvel Systems\\EMWIN\\";

} // namespace

CEMWINDemod::CEMWINDemod()
    : m_bThreadOwner(true), m_config(DefaultDemodConfig()), m_pIDemodulator(nullptr),
      m_pNDemodulator(nullptr)
{
    // The whole array is cleared first because the text with its terminator fills just 8 bytes,
    // while operator= and SelectDemodFormat copy the full array.
    std::memset(m_szVersion, 0, sizeof m_szVersion);
    std::memcpy(m_szVersion, kVersion, sizeof kVersion);
}

// An object that is not the owner, such as one that took its pointers by assignment, leaves the
// demodulators running for the owner to stop.
CEMWINDemod::~CEMWINDemod()
{
    if (m_bThreadOwner)
    {
        Stop();
    }
    tarvel_log.Close();
}

// This object ends up pointing at the demodulators of other, but stays owner only if it was the
// owner and both pointers already matched. A new object assigned from a running one therefore gets
// m_bThreadOwner false, and destroying it stops nothing. Two idle objects match on null, so the
// left one keeps its ownership.
CEMWINDemod& CEMWINDemod::operator=(const CEMWINDemod& other)
{
    if (this == &other)
    {
        return *this;
    }
    const bool sharesAll =
        m_pIDemodulator == other.m_pIDemodulator && m_pNDemodulator == other.m_pNDemodulator;
    // Decided before the pointers are copied, since afterwards both comparisons would hold for any
    // pair of objects.
    const bool keepsOwnership = m_bThreadOwner && sharesAll;
    if (m_bThreadOwner)
    {
        // Demodulators this object owns and would no longer point at would
        // run on with nobody left to stop them.
        if (m_pIDemodulator != other.m_pIDemodulator)
        {
            demod_lifetime::Stop(m_pIDemodulator, "m_pIDemodulator");
        }
        if (m_pNDemodulator != other.m_pNDemodulator)
        {
            demod_lifetime::Stop(m_pNDemodulator, "m_pNDemodulator");
        }
    }
    m_config = other.m_config;
    m_pIDemodulator = other.m_pIDemodulator;
    m_pNDemodulator = other.m_pNDemodulator;
    std::memcpy(m_szVersion, other.m_szVersion, sizeof m_szVersion);
    m_bThreadOwner = keepsOwnership;
    return *this;
}

bool CEMWINDemod::LoadConfigFromRegistry(_EMWINDemodConfig* config)
{
    CDemodConfigStore store;
    const bool complete = store.Load();
    store.GetValues(config);
    return complete;
}

bool CEMWINDemod::SaveConfigToRegistry(const _EMWINDemodConfig* config)
{
    if (config == nullptr)
    {
        return false;
    }
    CDemodConfigStore store;
    store.SetValues(*config);
    return store.Save(true);
}

// Changes Format in the stored bit processor group and leaves m_config alone. The group is loaded
// first so that its other values are saved back as they were, and a failed load returns before
// anything is written.
bool CEMWINDemod::SelectDemodFormat(EMWINFormat format)
{
    // The extra zero byte ends the text even if m_szVersion is filled to its last byte.
    char version[sizeof m_szVersion + 1] = {};
    std::memcpy(version, m_szVersion, sizeof m_szVersion);
    const std::string basePath = std::string(kVersionKeyPrefix) + version;
    CBitProcessorConfig group;
    group.SetBasePath(basePath.c_str());
    if (group.Load() != 0)
    {
        return false;
    }
    _EMWINBitProcessorConfig values;
    group.GetValues(&values);
    values.Format = format;
    group.SetValues(values);
    return group.Save(false) == 0;
}

// Starts a demodulator when the configured format has none, so a second call does not replace a
// running one. An unknown format starts nothing and still returns 0.
int CEMWINDemod::Start()
{
    switch (m_config.BitProcessor.Format)
    {
    case FSK:
        if (m_pIDemodulator == nullptr)
        {
            m_pIDemodulator = demod_lifetime::Start<CEMWINIDemodulator>(m_config);
        }
        break;
    case OQPSK:
        if (m_pNDemodulator == nullptr)
        {
            m_pNDemodulator = demod_lifetime::Start<CEMWINNDemodulator>(m_config);
        }
        break;
    default:
        break;
    }
    return 0;
}

int CEMWINDemod::Stop()
{
    // Each on its own: a failure with the first must not leave the second
    // running with the data-source connection and the output ports.
    demod_lifetime::Stop(m_pIDemodulator, "m_pIDemodulator");
    demod_lifetime::Stop(m_pNDemodulator, "m_pNDemodulator");
    return 0;
}

// Stop comes first because Start leaves an existing demodulator alone, and after a change of
// format the previous one would run on beside the new one.
int CEMWINDemod::ReInit()
{
    Stop();
    Start();
    return 0;
}

void CEMWINDemod::EnableLogging(bool enable)
{
    if (enable)
    {
        tarvel_log.SetOutputs(CLogFacility::kFileOutput);
        tarvel_log.SetLevel(10);
    }
    else
    {
        tarvel_log.SetOutputs(0);
        tarvel_log.SetLevel(0);
    }
}

// The answer follows the format in m_config, not whichever demodulator is running. If Configure
// switches from FSK to OQPSK, callers get the default status until Start or ReInit creates the
// OQPSK demodulator.
int CEMWINDemod::GetStatus(_EMWINDemodStatus* status)
{
    if (status == nullptr)
    {
        return 0;
    }
    CStatusHolder holder;
    const uint32_t format = m_config.BitProcessor.Format;
    if (format == FSK && m_pIDemodulator != nullptr)
    {
        m_pIDemodulator->GetStatus(holder);
        *status = holder.Get();
    }
    else if (format == OQPSK && m_pNDemodulator != nullptr)
    {
        m_pNDemodulator->GetStatus(holder);
        *status = holder.Get();
    }
    else
    {
        *status = DefaultDemodStatus();
    }
    return 0;
}

// When FSK or OQPSK has no demodulator, just SampleCount is set, to 0, and the rest of the record
// keeps its old content, so callers must check the count first.
int CEMWINDemod::GetDebugStatus(_WaveformDebugStatus* status)
{
    if (status == nullptr)
    {
        return 0;
    }
    switch (m_config.BitProcessor.Format)
    {
    case FSK:
        if (m_pIDemodulator != nullptr)
        {
            m_pIDemodulator->GetDebugStatus(status);
        }
        else
        {
            status->SampleCount = 0;
        }
        break;
    case OQPSK:
        if (m_pNDemodulator != nullptr)
        {
            m_pNDemodulator->GetDebugStatus(status);
        }
        else
        {
            status->SampleCount = 0;
        }
        break;
    default:
    {
        const CDebugCapture empty(CDebugCapture::kChannels, CDebugCapture::kSamples);
        empty.CopyOut(status);
        break;
    }
    }
    return 0;
}

// Passes the settings to the existing demodulators of both formats but starts and stops none, so a
// new format also needs Start or ReInit. A null config changes nothing.
int CEMWINDemod::Configure(const _EMWINDemodConfig* config)
{
    if (config == nullptr)
    {
        return 0;
    }
    m_config = *config;
    const CConfigHolder holder(m_config);
    if (m_pIDemodulator != nullptr)
    {
        m_pIDemodulator->SetConfig(holder);
    }
    if (m_pNDemodulator != nullptr)
    {
        m_pNDemodulator->SetConfig(holder);
    }
    return 0;
}

// The flag matters to the destructor and operator=; an explicit Stop acts whatever it says.
void CEMWINDemod::ThreadOwner(bool owner)
{
    m_bThreadOwner = owner;
}

void CEMWINDemod::ClearStatus()
{
    if (m_pIDemodulator != nullptr)
    {
        m_pIDemodulator->ClearStatus();
    }
    if (m_pNDemodulator != nullptr)
    {
        m_pNDemodulator->ClearStatus();
    }
}

const char* CEMWINDemod::Version()
{
    return m_szVersion;
}
