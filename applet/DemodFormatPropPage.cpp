/*
 * Moves settings between a page's controls and a raw record by walking a field table, so one loop
 * serves pages with different records. Apply takes the controls in, saves the record and then
 * passes its sample rate to the tracker page, if one is set. A step that fails ends the sequence,
 * and the base class's OnApply is not reached.
 */
#include "applet/DemodFormatPropPage.h"
#include "applet/toolkit/DataExchange.h"

#include <cstring>

// The span does not own its entries, so the table passed in must outlive the page.
CDemodFormatPropPage::CDemodFormatPropPage(int templateId, std::span<const DemodField> fields)
    : CPropertyPage(templateId), m_Fields(fields)
{
}

void CDemodFormatPropPage::BuildMessageMap()
{
    for (const DemodField& f : m_Fields)
    {
        if (f.kind == DemodFieldKind::Check)
        {
            MapClicked(f.id, [this] { SetModified(); });
        }
        else
        {
            MapEditChange(f.id, [this] { SetModified(); });
        }
    }
}

void CDemodFormatPropPage::ExchangeFields(CDataExchange* pDX, void* record) const
{
    char* bytes = static_cast<char*>(record);
    for (const DemodField& f : m_Fields)
    {
        char* field = bytes + f.offset;
        if (f.kind == DemodFieldKind::Real)
        {
            double value = 0.0;
            // The field is known only by its byte offset, so it is copied through a local of the
            // right type instead of being accessed through a cast pointer.
            std::memcpy(&value, field, sizeof value);
            DDX_Text(pDX, f.id, value);
            std::memcpy(field, &value, sizeof value);
            continue;
        }
        uint32_t value = 0;
        std::memcpy(&value, field, sizeof value);
        switch (f.kind)
        {
        case DemodFieldKind::Unsigned:
            DDX_Text(pDX, f.id, value);
            break;
        case DemodFieldKind::Signed:
        {
            // The bit pattern survives the round trip: entering -2 stores 4294967294, which is
            // shown as -2 again.
            auto signedValue = static_cast<int32_t>(value);
            DDX_Text(pDX, f.id, signedValue);
            value = static_cast<uint32_t>(signedValue);
            break;
        }
        case DemodFieldKind::Check:
            DDX_Check(pDX, f.id, value);
            break;
        // Real fields took the branch above; the case keeps the switch complete for the enum.
        case DemodFieldKind::Real:
            break;
        }
        std::memcpy(field, &value, sizeof value);
    }
}

bool CDemodFormatPropPage::OnApply()
{
    if (!UpdateData(true) || !SaveConfig())
    {
        return false;
    }
    if (m_pSymbolPage != nullptr)
    {
        m_pSymbolPage->SetSampleRate(static_cast<double>(GetSampleRate()), true);
        // The tracker's rescaled settings are part of this apply: when they
        // cannot be saved the page stays modified and the next Apply tries
        // again.
        if (!m_pSymbolPage->ProcessSampleRateChange())
        {
            return false;
        }
    }
    return CPropertyPage::OnApply();
}
