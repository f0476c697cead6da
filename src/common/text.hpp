// Text helpers: cutting, padding, comparing and converting the fields of log,
// configuration and report lines. A text is a std::string of code page 437
// bytes; positions are 1-based and 0 means "not found". Their edge behaviour
// decides what every file looks like, so it is fixed here once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talverin {

std::string LeftJustify(std::string_view text, int width, char fill = ' ');
// LeftJustify added to the end of `out`, for lines built field by field.
void AppendLeftJustified(std::string& out, std::string_view text, int width, char fill = ' ');
std::string Centre(std::string_view text, int width, char fill = ' ');
std::string RightJustify(std::string_view text, int width, char fill = ' ');
// RightJustify added to the end of `out`.
void AppendRightJustified(std::string& out, std::string_view text, int width, char fill = ' ');
// ASCII case folding: only a-z and A-Z change; bytes of code page 437
// above 127 stay as they are.
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool SameIgnoringAsciiCase(std::string_view a, std::string_view b);
std::string UpperCase(std::string_view text);  // a-z only
std::string TrimRight(std::string_view text);  // blanks only
std::string_view TrimmedRight(std::string_view text);  // the same, as a view into `text`
std::string TrimLeft(std::string_view text);
std::string Trim(std::string_view text);
int LastPosition(char c, std::string_view text);
int NthPosition(char c, std::string_view text, int n);
std::string NthWord(std::string_view text, int n);
std::string_view NthWordOf(std::string_view text, int n);  // the same, as a view into `text`
// NthWordOf for n = 1 to words.size(), in one walk over the text.
void FirstWordsOf(std::string_view text, std::span<std::string_view> words);
// A whole text read as a number: leading blanks, an optional sign, then
// digits to the end and nothing else; no value for anything else or for a
// number outside 32 bits. The fields of configuration, log and report lines
// may give a number in hexadecimal after a "$"; the texts inside a message
// base (addresses, board numbers, message file names, date parts) are
// decimal only.
enum class NumberDigits { kDecimal, kDecimalOrDollarHex };
std::optional<std::int32_t> ReadInt32(std::string_view text, NumberDigits digits);
// A field's number (its first 255 characters, "$" hexadecimal allowed); 0
// when it is none or does not fit.
std::int16_t TextToInt16(std::string_view text);
std::int32_t TextToInt32(std::string_view text);
std::string Int16ToText(std::int16_t v);
std::string Int32ToText(std::int32_t v);

// Characters a to b (1-based, inclusive) of a text: empty when a > b, clipped
// to the text. The extractors of log-line fields are built on it.
std::string Chars(std::string_view text, int a, int b);
// The same, as a view into `text`: the per-line passes cut fields without
// making strings of them.
std::string_view CharsOf(std::string_view text, int a, int b);
// Characters from a to the end.
std::string CharsFrom(std::string_view text, int a);
std::string_view CharsFromOf(std::string_view text, int a);  // the same, as a view into `text`
// Position of the first occurrence of `what`, 0 when none.
int Position(std::string_view what, std::string_view text);
bool Contains(std::string_view text, std::string_view what);
// A text cut to its first 255 characters.
std::string Cut255(std::string_view text);
// The last two digits of v (of its size when negative); `fill` in place of a
// leading zero ("08", or " 8" for an hour that a template wants so).
std::string TwoDigits(int v, char fill = '0');

}  // namespace talverin
