// CEMWINDemod, compiled into libravlin.so itself (not into an archive) so
// that its members are exported; see Ravlin/EMWINDemod.h.
#include "Ravlin/EMWINDemod.h"

#include "Include/DataSourceClient.h"
#include "Ravlin/ConfigGroups.h"
#include "Ravlin/DebugCapture.h"
#include "Ravlin/DemodConfigStore.h"
#include "Ravlin/EMWINIDemodulator.h"
#include "Ravlin/EMWINNDemodulator.h"
#include "source/LogFacility.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace
{

constexpr const char kVersion[] = "1.1.002";
constexpr const char kVersionKeyPrefix[] = "SOFTWARE\\Tarvel Systems\\EMWIN\\";
constexpr const char kStopFailure[] = "C:\\Projects\\EMWIN\\Ravlin\\Ravlin : Exception occurred in Stop\n";

// Creates, configures and starts a demodulator; null when it could not be
// made (out of memory, no thread).
template <typename Demodulator> Demodulator* StartDemodulator(const _EMWINDemodConfig& config)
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

// Stops and deletes one demodulator; the pointer is cleared whatever
// happens. An exception is logged and goes no further, so the caller's next
// demodulator is still stopped.
template <typename Demodulator> void StopDemodulator(Demodulator*& demodulator, const char* name)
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

} // namespace

CEMWINDemod::CEMWINDemod()
    : m_bThreadOwner(true), m_config(DefaultDemodConfig()), m_pIDemodulator(nullptr),
      m_pNDemodulator(nullptr)
{
    std::memset(m_szVersion, 0, sizeof m_szVersion);
    std::memcpy(m_szVersion, kVersion, sizeof kVersion);
}

CEMWINDemod::~CEMWINDemod()
{
    if (m_bThreadOwner)
    {
        Stop();
    }
    tarvel_log.Close();
}

CEMWINDemod& CEMWINDemod::operator=(const CEMWINDemod& other)
{
    if (this == &other)
    {
        return *this;
    }
    const bool sharesAll =
        m_pIDemodulator == other.m_pIDemodulator && m_pNDemodulator == other.m_pNDemodulator;
    const bool keepsOwnership = m_bThreadOwner && sharesAll;
    if (m_bThreadOwner)
    {
        // Demodulators this object owns and would no longer point at would
        // run on with nobody left to stop them.
        if (m_pIDemodulator != other.m_pIDemodulator)
        {
            StopDemodulator(m_pIDemodulator, "m_pIDemodulator");
        }
        if (m_pNDemodulator != other.m_pNDemodulator)
        {
            StopDemodulator(m_pNDemodulator, "m_pNDemodulator");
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

bool CEMWINDemod::SelectDemodFormat(EMWINFormat format)
{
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

int CEMWINDemod::Start()
{
    switch (m_config.BitProcessor.Format)
    {
    case FSK:
        if (m_pIDemodulator == nullptr)
        {
            m_pIDemodulator = StartDemodulator<CEMWINIDemodulator>(m_config);
        }
        break;
    case OQPSK:
        if (m_pNDemodulator == nullptr)
        {
            m_pNDemodulator = StartDemodulator<CEMWINNDemodulator>(m_config);
        }
        break;
    default:
        break;
    }
    return 0;
}

int CEMWINDemod::Stop()
{
    StopDemodulator(m_pIDemodulator, "m_pIDemodulator");
    StopDemodulator(m_pNDemodulator, "m_pNDemodulator");
    return 0;
}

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
