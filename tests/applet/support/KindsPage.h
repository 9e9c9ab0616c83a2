/*
 * A property page that ties one public member to each of seven controls and leaves traces a test
 * can read directly. DoDataExchange holds the pairing of control and member, and the message map
 * turns a change in one of those controls into SetModified. OnApply runs the exchange towards the
 * members first and counts the apply after it has succeeded. The counters and the list of show
 * notices are public, so a test compares them without going through the sheet.
 */
#pragma once
// A page of the toolkit's tests: one member of each exchange kind in the
// edits of the Data Source Service template (used here only for its edits),
// marked modified by typing, counting its applies, initialisations and
// show notices.
#include "applet/resource.h"
#include "applet/toolkit/DataExchange.h"
#include "applet/toolkit/PropertyPage.h"

#include <QComboBox>

#include <cstdint>
#include <vector>

namespace applettest
{

class KindsPage : public CPropertyPage
{
public:
    KindsPage() : CPropertyPage(IDD_DATASOURCE) {}

    static constexpr int kUnsigned = IDC_INPUT_GAIN;
    static constexpr int kSigned = IDC_SAMPLE_RATE;
    static constexpr int kShort = IDC_SAMPLE_SIZE;
    static constexpr int kByte = IDC_CHANNEL_COUNT;
    static constexpr int kDouble = IDC_BUFFER_SIZE;
    static constexpr int kText = IDC_DS_TCP_PORT;
    static constexpr int kList = IDC_INPUT_DEVICE;

    uint32_t u = 7;
    int32_t s = -7;
    int16_t h = -1;
    // 200 lies above 127, so an exchange that took the byte as signed would show -56.
    uint8_t b = 200;
    double d = 0.1;
    // The exchange gets the size of the whole array, so 7 characters and the terminator fit.
    char text[8] = "abc";
    int listIndex = 1;

    int applies = 0;
    int cancels = 0;
    int inits = 0;
    bool initBeforeFirstShow = false;
    std::vector<bool> shows;

protected:
    bool OnInitDialog() override
    {
        ++inits;
        // Show notices are what fills shows, so an empty list here means that none came before
        // this initialisation.
        initBeforeFirstShow = shows.empty();
        if (auto* list = GetDlgItemAs<QComboBox>(kList))
        {
            // Filled before the base class runs, so that an exchange made from there finds an item
            // for listIndex 1, which is "one".
            list->addItems({QStringLiteral("zero"), QStringLiteral("one"), QStringLiteral("two")});
        }
        return CPropertyPage::OnInitDialog();
    }
    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Text(pDX, kUnsigned, u);
        DDX_Text(pDX, kSigned, s);
        DDX_Text(pDX, kShort, h);
        DDX_Text(pDX, kByte, b);
        DDX_Text(pDX, kDouble, d);
        DDX_Text(pDX, kText, text, sizeof text);
        DDX_CBIndex(pDX, kList, listIndex);
    }
    void BuildMessageMap() override
    {
        for (const int id : {kUnsigned, kSigned, kShort, kByte, kDouble, kText})
        {
            MapEditChange(id, [this] { SetModified(); });
        }
        MapSelChange(kList, [this] { SetModified(); });
    }
    bool OnApply() override
    {
        if (!UpdateData(true))
        {
            // A refused exchange leaves applies as it was and does not reach the base class.
            return false;
        }
        ++applies;
        return CPropertyPage::OnApply();
    }
    void OnCancel() override { ++cancels; }
    void OnShowWindow(bool show) override { shows.push_back(show); }
};

} // namespace applettest
