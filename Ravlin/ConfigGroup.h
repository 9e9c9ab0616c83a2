#pragma once
// What the configuration groups share: a table per group that says, in
// registry order, which value fills which field of the group record, how it is
// encoded and what it defaults to. The defaults, Load and Save all walk the
// same table, so they cannot disagree.
//
// Encodings (all numbers are REG_DWORD in the registry except Real):
//   Dword  u32 field, 4 bytes straight into it
//   Word   u16 field, the low 16 bits of the DWORD
//   Byte   u8 field, the low 8 bits of the DWORD
//   Flag   a byte followed by 3 reserved bytes; the DWORD fills all four and
//          only the first counts (256 is off); saved as the first byte
//   Real   f64, REG_BINARY of exactly 8 bytes
//   Text   char array, REG_SZ read with the table's buffer size
// A value that cannot be read leaves its field as it was (the default after
// construction); this holds for Word and Byte fields too.
#include "source/RegistryKey.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The version key the demodulator library and the applet work below.
inline constexpr const char* kEmwinVersionKey = "SOFTWARE\\Tarvel Systems\\EMWIN\\1.1.002";
// Where a group looks until its owner sets a base path.
inline constexpr const char* kEmwinDefaultBasePath = "SOFTWARE\\Tarvel Systems\\EMWIN\\1.0";

enum class ConfigEncoding
{
    Dword,
    Word,
    Byte,
    Flag,
    Real,
    Text,
};

struct ConfigField
{
    const char* name; // registry value name
    ConfigEncoding encoding;
    size_t offset;     // of the field in the group record
    size_t size;       // of the field (the whole array for Text)
    uint32_t readSize; // Text: buffer size of the read, NUL included
    double number;     // default of a numeric field
    const char* text;  // default of a Text field
};

#define EMWIN_CONFIG_FIELD(Record, member) offsetof(Record, member), sizeof(Record::member)

// Where a save first failed: the value (empty when the key itself could not
// be opened) and the status of that call; status 0 when nothing failed.
struct ConfigSaveFailure
{
    std::string value;
    int32_t status = 0;
};

namespace config_fields
{

// True when every entry's encoding fits its field and the field lies in a
// record of recordSize bytes; the tables check themselves with it.
constexpr bool Valid(std::span<const ConfigField> fields, size_t recordSize)
{
    for (const ConfigField& f : fields)
    {
        size_t need = 0;
        switch (f.encoding)
        {
        case ConfigEncoding::Dword:
            need = 4;
            break;
        case ConfigEncoding::Word:
            need = 2;
            break;
        case ConfigEncoding::Byte:
            need = 1;
            break;
        case ConfigEncoding::Flag:
            need = 1;
            break;
        case ConfigEncoding::Real:
            need = 8;
            break;
        case ConfigEncoding::Text:
            need = f.size;
            break;
        }
        if (f.size != need)
        {
            return false;
        }
        const size_t span = f.encoding == ConfigEncoding::Flag ? 4 : f.size;
        if (f.offset + span > recordSize)
        {
            return false;
        }
        if (f.encoding == ConfigEncoding::Text &&
            (f.readSize == 0 || f.readSize > f.size || f.text == nullptr))
        {
            return false;
        }
    }
    return true;
}

// Zeroes the record, then writes every field's default.
void ApplyDefaults(std::span<const ConfigField> fields, void* record, size_t recordSize);
// Reads every field in table order; the OR of the reads' statuses.
int32_t Load(CRegistryKey& key, std::span<const ConfigField> fields, void* record);
// Writes every field in table order; the OR of the writes' statuses. The
// first write that fails is named in failure (when given) unless it already
// holds an earlier failure.
int32_t Save(CRegistryKey& key, std::span<const ConfigField> fields, const void* record,
             ConfigSaveFailure* failure = nullptr);

} // namespace config_fields

// One settings group: its record (defaults after construction), the base path
// below HKEY_LOCAL_MACHINE and the group's key below that.
template <typename Record> class CConfigGroup
{
public:
    virtual ~CConfigGroup() = default;

    void SetValues(const Record& values) { m_Values = values; }
    bool GetValues(Record* target) const
    {
        if (target == nullptr)
        {
            return false;
        }
        *target = m_Values;
        return true;
    }
    void SetBasePath(const char* path) { m_BasePath = path != nullptr ? path : ""; }
    const std::string& GetBasePath() const { return m_BasePath; }

    // Opens the key without creating it and reads every value. 0 only when the
    // key opened and every value was read; values read stay in the record
    // whatever else failed.
    int32_t Load()
    {
        CRegistryKey key;
        int32_t status = OpenKey(key);
        status |= config_fields::Load(key, m_Fields, &m_Values);
        AfterLoad();
        return status;
    }

    // Opens the key (creating it when create is set) and writes every value.
    // The OR of the statuses; failure, when given, learns what failed first.
    int32_t Save(bool create, ConfigSaveFailure* failure = nullptr)
    {
        CRegistryKey key;
        key.SetCreateFlag(create);
        int32_t status = OpenKey(key);
        if (status != 0 && failure != nullptr && failure->status == 0)
        {
            failure->value.clear();
            failure->status = status;
        }
        status |= config_fields::Save(key, m_Fields, &m_Values, failure);
        return status;
    }

    // The group's key below HKEY_LOCAL_MACHINE.
    std::string KeyPath() const { return m_BasePath + m_Subkey; }

protected:
    CConfigGroup(std::span<const ConfigField> fields, const char* subkey, const char* basePath)
        : m_Fields(fields), m_Subkey(subkey), m_BasePath(basePath)
    {
        config_fields::ApplyDefaults(m_Fields, &m_Values, sizeof m_Values);
    }

    // Points key at base path + subkey and opens it.
    int32_t OpenKey(CRegistryKey& key) const
    {
        key.SetPath((m_BasePath + m_Subkey).c_str());
        return key.Open();
    }

    // The group's own rules after the values are read.
    virtual void AfterLoad() {}

    Record m_Values;
    std::span<const ConfigField> m_Fields;
    const char* m_Subkey; // "\Name", or "" for the base path itself
    std::string m_BasePath;
};
