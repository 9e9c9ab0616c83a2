#pragma once
// What the FSK and OQPSK demodulator pages share: a table that binds each
// control to a field of the format's settings record, and the Apply that
// saves the record and hands the sample rate on to the symbol-tracker page
// of the same format (whose rates in Hz are relative to it).
//
// The record is loaded by the sheet launcher before the sheet is shown; the
// pages do not load it again. A page never shown is never asked to apply,
// so it writes nothing.
#include "applet/EMWINSymbolTrackPropPage.h"
#include "applet/toolkit/PropertyPage.h"

#include <cstddef>
#include <cstdint>
#include <span>

enum class DemodFieldKind
{
    Unsigned, // u32 field, "%lu"
    Signed,   // u32 field shown and taken as a signed 32-bit number (-1 is 4294967295)
    Real,     // double field, 15 significant digits
    Check,    // u32 field: checked for 1, stores 1 or 0
};

struct DemodField
{
    int id;
    DemodFieldKind kind;
    size_t offset;
    size_t size;
};

// True when every entry's kind fits its field inside a record of recordSize
// bytes; the pages' tables check themselves with it.
constexpr bool ValidDemodFields(std::span<const DemodField> fields, size_t recordSize)
{
    for (const DemodField& f : fields)
    {
        const size_t need = f.kind == DemodFieldKind::Real ? 8 : 4;
        if (f.size != need || f.offset + f.size > recordSize)
        {
            return false;
        }
    }
    return true;
}

class CDemodFormatPropPage : public CPropertyPage
{
public:
    // The symbol-tracker page of the same format (none until the sheet
    // launcher sets it).
    void SetSymbolPage(CEMWINSymbolTrackPropPage* page) { m_pSymbolPage = page; }
    CEMWINSymbolTrackPropPage* GetSymbolPage() const { return m_pSymbolPage; }

    // Loads the record below its base path; 0 only when every value was read.
    virtual int32_t LoadConfig() = 0;
    // The record's "FESampleRate".
    virtual uint32_t GetSampleRate() const = 0;

protected:
    CDemodFormatPropPage(int templateId, std::span<const DemodField> fields);

    void BuildMessageMap() override;
    bool OnApply() override;

    // Exchanges the table's fields with the record's bytes.
    void ExchangeFields(CDataExchange* pDX, void* record) const;
    // Saves the record, creating its key; false after saying why it failed.
    virtual bool SaveConfig() = 0;

private:
    std::span<const DemodField> m_Fields;
    CEMWINSymbolTrackPropPage* m_pSymbolPage = nullptr;
};
