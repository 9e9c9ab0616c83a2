/*
 * Moves values between a dialog's members and its controls, in the direction m_bSaveAndValidate
 * gives. The numeric DDX_Text overloads differ only in type, parser, formatter and message, and
 * ExchangeNumber does the work for them. Integers are parsed once as 64-bit values and then
 * narrowed by range. PrepareCtrl must run before Fail, which puts the focus on the id recorded
 * there. Fail's exception skips the rest of the exchange, so members taken back earlier keep their
 * new values while the refused one stays as it was.
 */
#include "applet/toolkit/DataExchange.h"
#include "applet/toolkit/Wnd.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include <charconv>
#include <cmath>
#include <limits>

namespace ddx
{

namespace
{

std::string_view TrimBlanks(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
    {
        return {};
    }
    // For " 12 " first is 1 and the last non-blank is 2, so the length is 2 - 1 + 1 = 2.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A decimal integer with an optional sign, as a 64-bit value; nullopt for
// anything else or for magnitudes beyond 64 bits.
std::optional<int64_t> ParseInteger(std::string_view text, bool allowMinus)
{
    text = TrimBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
    {
        negative = text.front() == '-';
        if (negative && !allowMinus)
        {
            return std::nullopt;
        }
        // The sign is taken off by hand because from_chars accepts no '+'. For an unsigned target
        // it accepts no '-' either, so "+-5" is refused below.
        text.remove_prefix(1);
    }
    if (text.empty())
    {
        return std::nullopt;
    }
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // The end check refuses "12a", of which from_chars would read just the 12. The upper limit
    // keeps the cast and the negation below from overflowing.
    if (error != std::errc() || end != text.data() + text.size() ||
        magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    {
        return std::nullopt;
    }
    const int64_t value = static_cast<int64_t>(magnitude);
    return negative ? -value : value;
}

// Narrows a parsed integer to T and passes nullopt through. The comparison is made on the 64-bit
// value before the cast, so 300 for uint8_t is refused and does not become 44.
template <typename T> std::optional<T> InRange(std::optional<int64_t> value)
{
    if (!value || *value < std::numeric_limits<T>::min() || *value > std::numeric_limits<T>::max())
    {
        return std::nullopt;
    }
    return static_cast<T>(*value);
}

} // namespace

// Even "-0" is refused, since the minus is turned away before a digit is read.
std::optional<uint32_t> ParseUnsigned(std::string_view text)
{
    return InRange<uint32_t>(ParseInteger(text, false));
}

std::optional<int32_t> ParseSigned(std::string_view text)
{
    return InRange<int32_t>(ParseInteger(text, true));
}

std::optional<int16_t> ParseShort(std::string_view text)
{
    return InRange<int16_t>(ParseInteger(text, true));
}

std::optional<uint8_t> ParseByte(std::string_view text)
{
    return InRange<uint8_t>(ParseInteger(text, false));
}

std::optional<double> ParseDouble(std::string_view text)
{
    text = TrimBlanks(text);
    // Only the decimal forms: from_chars alone would also take "inf", "nan".
    for (const char c : text)
    {
        const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' ||
                             c == '+' || c == '-';
        if (!allowed)
        {
            return std::nullopt;
        }
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
    {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A second sign has to be caught here: from_chars accepts a '-' for doubles, so "--5" would
    // otherwise be negated twice and come out as 5.
    if (text.empty() || text.front() == '+' || text.front() == '-')
    {
        return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value,
                                              std::chars_format::general);
    // "1e999" fails with a range error, and "1e" fails because reading stops at the 'e', before
    // the end of the text.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// With 15 significant digits 0.1 + 0.2 shows as "0.3", not 0.30000000000000004. Parsing the shown
// text back can therefore give a double that differs in its last bits.
std::string FormatDouble(double value)
{
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    if (error != std::errc())
    {
        return {};
    }
    return std::string(buffer, end);
}

std::string CapUtf8(const QString& text, size_t maxBytes)
{
    std::string bytes = text.toStdString();
    if (bytes.size() <= maxBytes)
    {
        return bytes;
    }
    // The text is longer than maxBytes here, so bytes[cut] exists. With the bytes 61 C3 A9 and
    // maxBytes 2, bytes[2] is a continuation byte, cut drops to 1, and just the 61 remains.
    size_t cut = maxBytes;
    // Back over continuation bytes (10xxxxxx) to the start of the character
    // that does not fit.
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
    {
        --cut;
    }
    bytes.resize(cut);
    return bytes;
}

} // namespace ddx

QWidget* CDataExchange::PrepareCtrl(int id)
{
    m_idLastControl = id;
    return m_pDlgWnd->GetDlgItem(id);
}

// Throws even if the control is missing or is no edit; then just the focus or the selection is
// left out.
void CDataExchange::Fail()
{
    if (QWidget* control = m_pDlgWnd->GetDlgItem(m_idLastControl))
    {
        control->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(control))
        {
            edit->selectAll();
        }
    }
    throw CUserException{};
}

namespace
{

// An id that names no edit of the template exchanges nothing: that is a
// fault of the program, not of the user's entry, and must not stop an apply.
template <typename Parse, typename Value>
void ExchangeNumber(CDataExchange* pDX, int id, Value& value, Parse parse, const char* message,
                    std::string (*format)(Value))
{
    QWidget* control = pDX->PrepareCtrl(id);
    auto* edit = qobject_cast<QLineEdit*>(control);
    if (edit == nullptr)
    {
        return;
    }
    if (!pDX->m_bSaveAndValidate)
    {
        edit->setText(QString::fromStdString(format(value)));
        return;
    }
    const std::optional<Value> parsed = parse(edit->text().toStdString());
    if (!parsed)
    {
        // The box is modal, so it has closed before Fail moves the focus. Fail does not return,
        // which is why parsed holds a value at the assignment below.
        AfxMessageBox(QString::fromUtf8(message));
        pDX->Fail();
    }
    value = *parsed;
}

template <typename Value> std::string FormatInteger(Value value)
{
    return std::to_string(value);
}

} // namespace

void DDX_Text(CDataExchange* pDX, int id, uint32_t& value)
{
    ExchangeNumber(pDX, id, value, ddx::ParseUnsigned, ddx::kParseUnsignedMessage,
                   FormatInteger<uint32_t>);
}

void DDX_Text(CDataExchange* pDX, int id, int32_t& value)
{
    ExchangeNumber(pDX, id, value, ddx::ParseSigned, ddx::kParseIntMessage, FormatInteger<int32_t>);
}

void DDX_Text(CDataExchange* pDX, int id, int16_t& value)
{
    ExchangeNumber(pDX, id, value, ddx::ParseShort, ddx::kParseIntMessage, FormatInteger<int16_t>);
}

void DDX_Text(CDataExchange* pDX, int id, uint8_t& value)
{
    ExchangeNumber(pDX, id, value, ddx::ParseByte, ddx::kParseByteMessage, FormatInteger<uint8_t>);
}

void DDX_Text(CDataExchange* pDX, int id, double& value)
{
    ExchangeNumber(pDX, id, value, ddx::ParseDouble, ddx::kParseRealMessage, ddx::FormatDouble);
}

void DDX_Text(CDataExchange* pDX, int id, char* buffer, size_t size)
{
    auto* edit = qobject_cast<QLineEdit*>(pDX->PrepareCtrl(id));
    // A size of 0 must stop here, or size - 1 below would wrap round to a huge limit.
    if (edit == nullptr || buffer == nullptr || size == 0)
    {
        return;
    }
    if (!pDX->m_bSaveAndValidate)
    {
        // strnlen keeps the read within size bytes even when the buffer holds no terminator.
        edit->setText(QString::fromUtf8(buffer, static_cast<qsizetype>(strnlen(buffer, size))));
        return;
    }
    // One byte is kept for the terminator: with size 4, "abcdef" is stored as "abc". Bytes behind
    // the terminator keep their old contents.
    const std::string text = ddx::CapUtf8(edit->text(), size - 1);
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
}

void DDX_Text(CDataExchange* pDX, int id, QString& value)
{
    pDX->PrepareCtrl(id);
    if (!pDX->m_bSaveAndValidate)
    {
        pDX->m_pDlgWnd->SetDlgItemText(id, value);
        return;
    }
    value = pDX->m_pDlgWnd->GetDlgItemText(id);
}

// A member holding 2 shows as unchecked, and taking that state back stores 0.
void DDX_Check(CDataExchange* pDX, int id, int& value)
{
    auto* button = qobject_cast<QAbstractButton*>(pDX->PrepareCtrl(id));
    if (button == nullptr)
    {
        return;
    }
    if (!pDX->m_bSaveAndValidate)
    {
        button->setChecked(value == 1);
        return;
    }
    value = button->isChecked() ? 1 : 0;
}

void DDX_Check(CDataExchange* pDX, int id, uint8_t& value)
{
    int wide = value;
    DDX_Check(pDX, id, wide);
    // When showing, wide comes back unchanged, so this write leaves the member as it was, even if
    // it holds a 2.
    value = static_cast<uint8_t>(wide);
}

void DDX_Check(CDataExchange* pDX, int id, uint32_t& value)
{
    // Shown checked only for 1; the member changes only when taken back.
    int narrow = value == 1 ? 1 : 0;
    DDX_Check(pDX, id, narrow);
    if (pDX->m_bSaveAndValidate)
    {
        value = static_cast<uint32_t>(narrow);
    }
}

void DDX_CBIndex(CDataExchange* pDX, int id, int& index)
{
    auto* list = qobject_cast<QComboBox*>(pDX->PrepareCtrl(id));
    if (list == nullptr)
    {
        return;
    }
    if (!pDX->m_bSaveAndValidate)
    {
        // An index outside the list clears the selection: 5 in a list of 3 entries shows nothing,
        // and if the user picks nothing, taking it back replaces the 5 with -1.
        list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
        return;
    }
    index = list->currentIndex();
}
