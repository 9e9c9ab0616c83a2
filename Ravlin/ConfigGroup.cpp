/*
 * Moves settings between a group's plain record and the registry, driven by a table with one entry
 * per value. ApplyDefaults fills the record first, Load then overwrites the fields whose values
 * can be read, and Save writes the fields back. The record is untyped here, so every access relies
 * on the table's offsets and encodings, which config_fields::Valid can check at compile time. A
 * value that fails does not stop the walk; its status is merged into the result.
 */
#include "Ravlin/ConfigGroup.h"

#include <algorithm>
#include <cstring>

namespace config_fields
{

namespace
{

// Copying bytes instead of casting the pointer avoids alignment and aliasing trouble at any
// offset. T has to match the field's width, because nothing is checked here.
template <typename T> T Read(const void* record, size_t offset)
{
    T v;
    std::memcpy(&v, static_cast<const char*>(record) + offset, sizeof v);
    return v;
}

template <typename T> void Write(void* record, size_t offset, T v)
{
    std::memcpy(static_cast<char*>(record) + offset, &v, sizeof v);
}

} // namespace

// Clearing the record first matters for two encodings: a Flag default writes one byte and relies
// on its three reserved bytes being 0, and a Text default copies at most size - 1 characters and
// relies on the last byte being the NUL.
void ApplyDefaults(std::span<const ConfigField> fields, void* record, size_t recordSize)
{
    std::memset(record, 0, recordSize);
    for (const ConfigField& f : fields)
    {
        switch (f.encoding)
        {
        case ConfigEncoding::Dword:
            Write(record, f.offset, static_cast<uint32_t>(f.number));
            break;
        case ConfigEncoding::Word:
            Write(record, f.offset, static_cast<uint16_t>(f.number));
            break;
        case ConfigEncoding::Byte:
        case ConfigEncoding::Flag:
            Write(record, f.offset, static_cast<uint8_t>(f.number));
            break;
        case ConfigEncoding::Real:
            Write(record, f.offset, f.number);
            break;
        case ConfigEncoding::Text:
            std::strncpy(static_cast<char*>(record) + f.offset, f.text, f.size - 1);
            break;
        }
    }
}

int32_t Load(CRegistryKey& key, std::span<const ConfigField> fields, void* record)
{
    int32_t status = 0;
    for (const ConfigField& f : fields)
    {
        switch (f.encoding)
        {
        case ConfigEncoding::Dword:
        case ConfigEncoding::Flag:
        {
            // A flag's DWORD fills its whole 4-byte slot.
            uint32_t v = Read<uint32_t>(record, f.offset);
            const int32_t s = key.GetDword(f.name, v);
            if (s == 0)
            {
                Write(record, f.offset, v);
            }
            status |= s;
            break;
        }
        case ConfigEncoding::Word:
        case ConfigEncoding::Byte:
        {
            // Starts at 0, not at the field's present value, so it may be stored only after a
            // successful read. A Byte keeps the low 8 bits: 300 is stored as 44.
            uint16_t v = 0;
            const int32_t s = key.GetWord(f.name, v);
            if (s == 0)
            {
                if (f.encoding == ConfigEncoding::Word)
                {
                    Write(record, f.offset, v);
                }
                else
                {
                    Write(record, f.offset, static_cast<uint8_t>(v));
                }
            }
            status |= s;
            break;
        }
        case ConfigEncoding::Real:
        {
            double v = Read<double>(record, f.offset);
            const int32_t s = key.GetDouble(f.name, v);
            if (s == 0)
            {
                Write(record, f.offset, v);
            }
            status |= s;
            break;
        }
        case ConfigEncoding::Text:
        {
            uint32_t size = f.readSize;
            status |= key.GetString(f.name, static_cast<char*>(record) + f.offset, size);
            break;
        }
        }
    }
    // The merged status separates success from failure but need not equal any single code: 2 and 5
    // together give 7.
    return status;
}

int32_t Save(CRegistryKey& key, std::span<const ConfigField> fields, const void* record,
             ConfigSaveFailure* failure)
{
    int32_t status = 0;
    for (const ConfigField& f : fields)
    {
        int32_t s = 0;
        switch (f.encoding)
        {
        case ConfigEncoding::Dword:
            s = key.SetDword(f.name, Read<uint32_t>(record, f.offset));
            break;
        case ConfigEncoding::Word:
            s = key.SetWord(f.name, Read<uint16_t>(record, f.offset));
            break;
        case ConfigEncoding::Byte:
        case ConfigEncoding::Flag:
            s = key.SetWord(f.name, Read<uint8_t>(record, f.offset));
            break;
        case ConfigEncoding::Real:
            s = key.SetDouble(f.name, Read<double>(record, f.offset));
            break;
        case ConfigEncoding::Text:
        {
            // A caller's record may hold an array without its NUL: save what
            // fits, never read past the array.
            const char* text = static_cast<const char*>(record) + f.offset;
            const std::string value(text, std::find(text, text + f.size, '\0'));
            s = key.SetString(f.name, value.c_str());
            break;
        }
        }
        // An open failure that CConfigGroup::Save has already noted has a nonzero status, so it is
        // kept and later write failures do not replace it.
        if (s != 0 && failure != nullptr && failure->status == 0)
        {
            failure->value = f.name;
            failure->status = s;
        }
        status |= s;
    }
    return status;
}

} // namespace config_fields
