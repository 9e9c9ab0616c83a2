/*
 * Checks the conversion between the text in a page's controls and the typed members behind it, at
 * two levels. The first tests call the parsers, the number formatter and the byte cap directly,
 * with tables of input and expected result. The later ones use a page inside a property sheet:
 * creating it fills the controls from the members, and a click on Apply takes typed text back into
 * them. An entry that cannot be converted must stop that way back, leaving the members as they
 * were and the apply count at 0.
 */
#include "applet/toolkit/DataExchange.h"
#include "applet/toolkit/PropertySheet.h"
#include "tests/applet/support/KindsPage.h"
#include "tests/applet/support/QtDriving.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <optional>

using namespace applettest;

namespace
{

// Selects the parser for a table row, so that one table can cover all five.
enum class Kind
{
    Unsigned,
    Signed,
    Short,
    Byte,
    Double,
};

// The value a kind's parser gives for text, as a double (nullopt: refused).
std::optional<double> Parse(Kind kind, const std::string& text)
{
    // Double is wide enough for every result: a 32-bit integer fits in its 53-bit significand, so
    // 4294967295 compares exactly. Each if asks whether there is a value, not whether it is
    // nonzero, so a parsed 0 is returned as 0 and not taken for a refusal.
    switch (kind)
    {
    case Kind::Unsigned:
        if (auto v = ddx::ParseUnsigned(text))
            return *v;
        break;
    case Kind::Signed:
        if (auto v = ddx::ParseSigned(text))
            return *v;
        break;
    case Kind::Short:
        if (auto v = ddx::ParseShort(text))
            return *v;
        break;
    case Kind::Byte:
        if (auto v = ddx::ParseByte(text))
            return *v;
        break;
    case Kind::Double:
        if (auto v = ddx::ParseDouble(text))
            return *v;
        break;
    }
    return std::nullopt;
}

// A row whose expected is nullopt demands that the text be refused.
struct ParseRow
{
    Kind kind;
    const char* text;
    std::optional<double> expected;
};

TEST(DataExchangeParse, AcceptsTheKindsRangeAndRefusesTheRest)
{
    // The integer kinds are tried at their limits and beyond them: 255 is a byte, 256 is not.
    // Blanks around a number are dropped, but one inside it refuses the text. "-0" is refused as
    // unsigned although its value would fit: the sign alone is enough.
    const ParseRow rows[] = {
        {Kind::Unsigned, "0", 0},
        {Kind::Unsigned, "4294967295", 4294967295.0},
        {Kind::Unsigned, "4294967296", std::nullopt}, // never wrapped or clipped
        {Kind::Unsigned, " \t48000 ", 48000},
        {Kind::Unsigned, "+5", 5},
        {Kind::Unsigned, "-1", std::nullopt},
        {Kind::Unsigned, "-0", std::nullopt},
        {Kind::Unsigned, "", std::nullopt},
        {Kind::Unsigned, "  ", std::nullopt},
        {Kind::Unsigned, "abc", std::nullopt},
        {Kind::Unsigned, "12abc", std::nullopt},
        {Kind::Unsigned, "1 2", std::nullopt},
        {Kind::Unsigned, "0x10", std::nullopt},
        {Kind::Unsigned, "1.5", std::nullopt},
        {Kind::Unsigned, "99999999999999999999999", std::nullopt},
        {Kind::Signed, "-2147483648", -2147483648.0},
        {Kind::Signed, "2147483647", 2147483647.0},
        {Kind::Signed, "2147483648", std::nullopt},
        {Kind::Signed, "-1", -1},
        {Kind::Signed, "--1", std::nullopt},
        {Kind::Short, "32767", 32767},
        {Kind::Short, "-32768", -32768},
        {Kind::Short, "40000", std::nullopt},
        {Kind::Short, "-32769", std::nullopt},
        {Kind::Byte, "255", 255},
        {Kind::Byte, "0", 0},
        {Kind::Byte, "256", std::nullopt},
        {Kind::Byte, "-1", std::nullopt},
        {Kind::Double, "0.25", 0.25},
        {Kind::Double, "-1e-3", -0.001},
        {Kind::Double, "+2.5E2", 250},
        {Kind::Double, " 7 ", 7},
        {Kind::Double, ".5", 0.5},
        {Kind::Double, "5.", 5},
        {Kind::Double, "", std::nullopt},
        {Kind::Double, "1,5", std::nullopt}, // the decimal point is '.' whatever the locale
        {Kind::Double, "inf", std::nullopt},
        {Kind::Double, "nan", std::nullopt},
        {Kind::Double, "1e999", std::nullopt},
        {Kind::Double, "0x1p3", std::nullopt},
        {Kind::Double, "1e", std::nullopt},
        {Kind::Double, "+-1", std::nullopt},
    };
    for (const ParseRow& row : rows)
    {
        // Two empty optionals are equal and an empty one differs from any value, so this fails
        // both when bad text is accepted and when good text is refused.
        EXPECT_EQ(Parse(row.kind, row.text), row.expected)
            << "kind " << static_cast<int>(row.kind) << " text \"" << row.text << "\"";
    }
}

TEST(DataExchangeParse, DoublesShowFifteenSignificantDigits)
{
    // Fifteen digits hide the binary rounding: 0.1 stays "0.1", where seventeen would give
    // 0.10000000000000001. The price is that longer values are rounded: 123456789012345678 loses
    // its last three digits, and the 5 before them goes up to 6.
    const std::pair<double, const char*> rows[] = {
        {0.1, "0.1"},
        {1.0 / 3.0, "0.333333333333333"},
        {48000.0, "48000"},
        {1e-20, "1e-20"},
        {123456789012345678.0, "1.23456789012346e+17"},
        {-0.5, "-0.5"},
        {0.0, "0"},
    };
    for (const auto& [value, shown] : rows)
    {
        EXPECT_EQ(ddx::FormatDouble(value), shown) << value;
    }
}

TEST(DataExchangeParse, TextIsCutToWholeCharacters)
{
    // The limit counts bytes, not characters; for plain letters the two agree.
    EXPECT_EQ(ddx::CapUtf8(QStringLiteral("abcdefghij"), 7), "abcdefg");
    EXPECT_EQ(ddx::CapUtf8(QStringLiteral("abc"), 7), "abc");
    // "é" is two bytes: it does not fit after six letters in seven bytes.
    EXPECT_EQ(ddx::CapUtf8(QString::fromUtf8("abcdef\xC3\xA9"), 7), "abcdef");
    // Five letters and the two bytes of "é" make exactly seven, so it stays and the x is dropped.
    EXPECT_EQ(ddx::CapUtf8(QString::fromUtf8("abcde\xC3\xA9x"), 7), "abcde\xC3\xA9");
    // A four-byte character (U+1F4E1) is never split either.
    EXPECT_EQ(ddx::CapUtf8(QString::fromUtf8("ab\xF0\x9F\x93\xA1"), 5), "ab");
}

class DataExchangeOnPage : public testing::Test
{
protected:
    void SetUp() override
    {
        sheet.AddPage(&page);
        sheet.Create();
        // Control lookups and typing need a page that exists and is shown, so events are pumped
        // until both hold.
        ASSERT_TRUE(PumpUntil([&] { return page.IsCreated() && page.isVisible(); }));
    }
    QLineEdit* Edit(int id) { return page.GetDlgItemAs<QLineEdit>(id); }
    QPushButton* Button(int id) { return sheet.GetDlgItemAs<QPushButton>(id); }

    // Declared before the sheet, and so destroyed after it: the sheet was given a pointer to this
    // object.
    KindsPage page;
    CPropertySheet sheet{QStringLiteral("Kinds")};
};

TEST_F(DataExchangeOnPage, MembersAreShownInTheirFormats)
{
    EXPECT_EQ(Edit(KindsPage::kUnsigned)->text(), "7");
    EXPECT_EQ(Edit(KindsPage::kSigned)->text(), "-7");
    EXPECT_EQ(Edit(KindsPage::kShort)->text(), "-1");
    // 200 is above 127, so this also shows that the byte is treated as unsigned; as a signed one
    // it would read -56.
    EXPECT_EQ(Edit(KindsPage::kByte)->text(), "200");
    EXPECT_EQ(Edit(KindsPage::kDouble)->text(), "0.1");
    EXPECT_EQ(Edit(KindsPage::kText)->text(), "abc");
    EXPECT_EQ(page.GetDlgItemAs<QComboBox>(KindsPage::kList)->currentIndex(), 1);
    // Filling the controls is not a change of the user's.
    EXPECT_FALSE(page.IsModified());
    EXPECT_FALSE(Button(ID_APPLY_NOW)->isEnabled());
}

TEST_F(DataExchangeOnPage, TypedEntriesAreTakenBackOnApply)
{
    // Most of these entries are at a limit of their type, where a conversion through a narrower or
    // differently signed type would change the value.
    TypeInto(Edit(KindsPage::kUnsigned), "4294967295");
    TypeInto(Edit(KindsPage::kSigned), "-2147483648");
    TypeInto(Edit(KindsPage::kShort), "32767");
    TypeInto(Edit(KindsPage::kByte), "0");
    TypeInto(Edit(KindsPage::kDouble), "1e-3");
    TypeInto(Edit(KindsPage::kText), "abcdefghij");
    QTest::mouseClick(Button(ID_APPLY_NOW), Qt::LeftButton);
    EXPECT_EQ(page.applies, 1);
    EXPECT_EQ(page.u, 4294967295u);
    EXPECT_EQ(page.s, INT32_MIN);
    EXPECT_EQ(page.h, 32767);
    EXPECT_EQ(page.b, 0);
    EXPECT_EQ(page.d, 0.001);
    EXPECT_STREQ(page.text, "abcdefg"); // seven bytes and the NUL
}

// A control, an entry it must refuse, and the complete text of the message box that must follow.
struct RefusalRow
{
    int id;
    const char* entry;
    const char* message;
};

TEST_F(DataExchangeOnPage, ARefusedEntrySaysWhyKeepsTheFocusAndStopsTheApply)
{
    const RefusalRow rows[] = {
        {KindsPage::kUnsigned, "letters", "Please enter a positive integer."},
        {KindsPage::kUnsigned, "-1", "Please enter a positive integer."},
        {KindsPage::kSigned, "1.5", "Please enter an integer."},
        {KindsPage::kShort, "40000", "Please enter an integer."},
        {KindsPage::kByte, "256", "Please enter an integer between 0 and 255."},
        {KindsPage::kDouble, "twelve", "Please enter a number."},
    };
    for (const RefusalRow& row : rows)
    {
        SCOPED_TRACE(row.entry);
        QLineEdit* edit = Edit(row.id);
        // The page is shared by all the rows, so the good text is kept and typed back at the end;
        // otherwise the next row's Apply would also meet this row's bad entry.
        const QString before = edit->text();
        TypeInto(edit, row.entry);
        // The focus is moved elsewhere first, so that finding it on the refused field afterwards
        // proves the refusal put it there.
        Edit(KindsPage::kText)->setFocus();
        MessageBoxes boxes;
        QTest::mouseClick(Button(ID_APPLY_NOW), Qt::LeftButton);
        ASSERT_EQ(boxes.texts, std::vector<std::string>{row.message});
        // The count runs over all the rows, so it also shows that none of the earlier ones was
        // applied.
        EXPECT_EQ(page.applies, 0);
        EXPECT_EQ(edit->window()->focusWidget(), edit);
        // With the whole bad entry selected, the next key typed replaces it.
        EXPECT_EQ(edit->selectedText(), row.entry);
        EXPECT_TRUE(page.IsModified());
        EXPECT_TRUE(Button(ID_APPLY_NOW)->isEnabled());
        TypeInto(edit, before);
    }
    // The values the page started with: no refused entry got through to these members.
    EXPECT_EQ(page.u, 7u);
    EXPECT_EQ(page.d, 0.1);
}

} // namespace
