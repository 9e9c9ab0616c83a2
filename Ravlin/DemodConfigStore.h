#pragma once
// Loads and saves the whole demodulator configuration below the version key
// "SOFTWARE\Tarvel Systems\EMWIN\1.1.002" through the six group classes. The
// symbol-track group comes from, and goes to, the key of the record's Format:
// "\FSK Symbol Track" for 0, "\OQPSK Symbol Track" for any other value.
#include "Include/EMWINDemodConfig.h"

class CDemodConfigStore
{
public:
    CDemodConfigStore();
    virtual ~CDemodConfigStore() = default;

    void SetValues(const _EMWINDemodConfig& values) { m_Config = values; }
    // False, copying nothing, for a null target.
    bool GetValues(_EMWINDemodConfig* target) const;

    // Fills the whole record: the values read plus the defaults of those that
    // could not be read. True only when every group loaded completely.
    bool Load();
    // Saves every group (creating missing keys when create is set). True only
    // when every group saved completely.
    bool Save(bool create);

private:
    _EMWINDemodConfig m_Config;
};

// Every group's defaults in one record (reserved bytes 0), as the groups hold
// them before a load: Format 1, data source "127.0.0.1" port 5021.
_EMWINDemodConfig DefaultDemodConfig();
