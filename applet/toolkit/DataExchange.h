#pragma once
// Dialog data exchange (DDX): moves a member into its control
// (m_bSaveAndValidate false) or parses the control back into the member
// (true). A control whose text does not parse refuses the entry: the
// message box below says why, the focus goes back to the control with its
// text selected, and the exchange stops there (UpdateData returns false);
// the member keeps its value.
//
// | kind                   | shown as           | accepted                         | refused with |
// | unsigned 32-bit        | "%lu"              | 0..4294967295                     | "Please enter a positive integer." |
// | signed 32-bit          | "%d"               | -2147483648..2147483647           | "Please enter an integer." |
// | signed 16-bit          | "%hd"              | -32768..32767                     | "Please enter an integer." |
// | 8-bit                  | "%u"               | 0..255                            | "Please enter an integer between 0 and 255." |
// | double                 | "%.*g", 15 digits  | a finite decimal number           | "Please enter a number." |
// | text in a char array   | the text           | anything; at most size - 1 bytes  | — (the rest is cut off) |
// | window text            | the text           | anything                          | — |
// | check box              | checked for 1      | stores 1 checked, 0 not           | — |
// | list position          | selects the entry  | the selected position, -1 none    | — |
//
// Numbers may have blanks (spaces, tabs) around them and a '+' or (signed
// kinds) '-' sign; nothing else. Values outside the kind's range are refused,
// never wrapped. Texts are UTF-8; a cut never splits a character. Parsing and
// showing are independent of the user's locale (the decimal point is '.').
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class CWnd;
class QString;
class QWidget;

class CDataExchange
{
public:
    CDataExchange(CWnd* dialog, bool saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog)
    {
    }

    // The control the next exchange works on (remembered for Fail).
    QWidget* PrepareCtrl(int id);
    // Focus back to the last prepared control, its text selected, and the
    // exchange abandoned.
    [[noreturn]] void Fail();

    const bool m_bSaveAndValidate;
    CWnd* const m_pDlgWnd;

private:
    int m_idLastControl = 0;
};

// Thrown by Fail and caught by UpdateData; never leaves the toolkit.
struct CUserException
{
};

void DDX_Text(CDataExchange* pDX, int id, uint32_t& value);
void DDX_Text(CDataExchange* pDX, int id, int32_t& value);
void DDX_Text(CDataExchange* pDX, int id, int16_t& value);
void DDX_Text(CDataExchange* pDX, int id, uint8_t& value);
void DDX_Text(CDataExchange* pDX, int id, double& value);
// buffer holds a NUL-terminated text of at most size - 1 bytes.
void DDX_Text(CDataExchange* pDX, int id, char* buffer, size_t size);
// The window text of any control (an edit, a label, a button).
void DDX_Text(CDataExchange* pDX, int id, QString& value);
void DDX_Check(CDataExchange* pDX, int id, int& value);
void DDX_Check(CDataExchange* pDX, int id, uint8_t& value);
void DDX_Check(CDataExchange* pDX, int id, uint32_t& value);
void DDX_CBIndex(CDataExchange* pDX, int id, int& index);

// The parsing and showing rules of the table, for the exchange and for
// callers that convert without a control.
namespace ddx
{

std::optional<uint32_t> ParseUnsigned(std::string_view text);
std::optional<int32_t> ParseSigned(std::string_view text);
std::optional<int16_t> ParseShort(std::string_view text);
std::optional<uint8_t> ParseByte(std::string_view text);
std::optional<double> ParseDouble(std::string_view text);
std::string FormatDouble(double value);

// At most maxBytes bytes of text's UTF-8, cut before a character that does
// not fit whole.
std::string CapUtf8(const QString& text, size_t maxBytes);

inline constexpr const char* kParseUnsignedMessage = "Please enter a positive integer.";
inline constexpr const char* kParseIntMessage = "Please enter an integer.";
inline constexpr const char* kParseByteMessage = "Please enter an integer between 0 and 255.";
inline constexpr const char* kParseRealMessage = "Please enter a number.";

} // namespace ddx
