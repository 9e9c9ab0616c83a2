#pragma once
// The six settings groups of _EMWINDemodConfig, one class per registry key.
// Each is built with its defaults and the base path
// "SOFTWARE\Tarvel Systems\EMWIN\1.0" (the symbol-track group: no base path),
// loads and saves its values through CRegistryKey, and is meant to live only
// for one load or save: nothing is cached between calls.
#include "Include/EMWINDemodConfig.h"
#include "Ravlin/ConfigGroup.h"

#include <cstdint>

// Key "\Data Source Client".
class CDataSourceClientConfig : public CConfigGroup<_EMWINDataSourceClientConfig>
{
public:
    CDataSourceClientConfig();
};

// Key "\FSK Demod".
class CFskDemodConfig : public CConfigGroup<_EMWINFskDemodConfig>
{
public:
    CFskDemodConfig();
};

// Key "\OQPSK Demod". FEDecimationRatio is 1 after every load, whatever the
// registry holds; Save writes the record's value as it stands.
class COqpskDemodConfig : public CConfigGroup<_EMWINOqpskDemodConfig>
{
public:
    COqpskDemodConfig();

protected:
    void AfterLoad() override;
};

// Key "\FSK Symbol Track" (selector 0), "\OQPSK Symbol Track" (selector 1) or,
// for any other selector, the base path itself.
class CSymbolTrackConfig : public CConfigGroup<_EMWINSymbolTrackConfig>
{
public:
    CSymbolTrackConfig();

    void SetSelector(uint32_t selector);
    uint32_t GetSelector() const { return m_Selector; }
    // Points key at base path + the chosen subkey and opens it.
    int32_t BuildKeyPath(CRegistryKey& key) const { return OpenKey(key); }

private:
    uint32_t m_Selector;
};

// Key "\Bit Processor"; the record is also the settings half of the bit
// processor's own record.
class CBitProcessorConfig : public CConfigGroup<_EMWINBitProcessorConfig>
{
public:
    CBitProcessorConfig();
};

// The values directly in the base path. PacketSize and BitsPerSymbol read as 0
// become 1.
class CDemodServiceConfig : public CConfigGroup<_EMWINDemodServiceConfig>
{
public:
    CDemodServiceConfig();

protected:
    void AfterLoad() override;
};
