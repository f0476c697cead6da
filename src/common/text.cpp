#include "common/text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace talverin {

namespace {

constexpr std::size_t kMaxText = 255;

// Every text is at most 255 bytes; anything longer that reaches a helper is
// taken as its first 255, as a fixed-size text variable would hold it.
std::string_view Clip(std::string_view text) { return text.substr(0, std::min(text.size(), kMaxText)); }

std::size_t ClampWidth(int width) {
  if (width <= 0) return 0;
  return std::min<std::size_t>(static_cast<std::size_t>(width), kMaxText);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The word at the start of `rest` after its blanks, and `rest` moved past
// it and its blank. The last word stays in place, so asking past it yields
// it again.
std::string_view NextWord(std::string_view& rest) {
  // Words and the blanks between them are short: walked byte by byte
  // rather than searched for through calls.
  std::size_t start = 0;
  while (start < rest.size() && rest[start] == ' ') ++start;
  if (start == rest.size()) {
    rest = std::string_view();
    return rest;
  }
  rest = rest.substr(start);
  std::size_t blank = 0;
  while (blank < rest.size() && rest[blank] != ' ') ++blank;
  if (blank == rest.size()) return rest;
  const std::string_view word = rest.substr(0, blank);
  rest = rest.substr(blank + 1);
  return word;
}

}  // namespace

std::optional<std::int32_t> ReadInt32(std::string_view text, NumberDigits digits) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (digits == NumberDigits::kDecimalOrDollarHex && i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i >= text.size()) return std::nullopt;
  // 2^31 is the largest magnitude any 32-bit result can have (-2147483648).
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  std::int64_t value = 0;
  if (base == 10) {
    // The usual case, every number field of every list line: kept apart so
    // that its loop is a test and a multiply per digit.
    for (; i < text.size(); ++i) {
      const unsigned digit = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
      if (digit > 9) return std::nullopt;
      value = value * 10 + digit;
      if (value > kLimit) return std::nullopt;
    }
  } else {
    for (; i < text.size(); ++i) {
      const int digit = HexDigit(text[i]);
      if (digit < 0) return std::nullopt;
      value = value * 16 + digit;
      if (value > kLimit) return std::nullopt;
    }
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::string LeftJustify(std::string_view text, int width, char fill) {
  std::string field;
  AppendLeftJustified(field, text, width, fill);
  return field;
}

void AppendLeftJustified(std::string& out, std::string_view text, int width, char fill) {
  text = Clip(text);
  const std::size_t w = ClampWidth(width);
  const std::size_t n = std::min(text.size(), w);
  out.append(text.substr(0, n));
  out.append(w - n, fill);
}

std::string Centre(std::string_view text, int width, char fill) {
  text = Clip(text);
  std::size_t w = ClampWidth(width);
  if (text.size() > w) return std::string(text.substr((text.size() - w) / 2, w));
  std::string field(w, fill);
  field.replace((w - text.size()) / 2, text.size(), text);
  return field;
}

std::string RightJustify(std::string_view text, int width, char fill) {
  std::string field;
  AppendRightJustified(field, text, width, fill);
  return field;
}

void AppendRightJustified(std::string& out, std::string_view text, int width, char fill) {
  text = Clip(text);
  const std::size_t w = ClampWidth(width);
  // A longer text keeps its first characters, as in a left-justified field.
  const std::size_t n = std::min(text.size(), w);
  out.append(w - n, fill);
  out.append(text.substr(0, n));
}

std::string UpperCase(std::string_view text) {
  std::string out(Clip(text));
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

std::string TrimRight(std::string_view text) { return std::string(TrimmedRight(text)); }

std::string_view TrimmedRight(std::string_view text) {
  text = Clip(text);
  std::size_t end = text.size();
  // The fields of the lists are padded to 20 columns: eight blanks are
  // tested at once.
  constexpr std::uint64_t kBlanks = 0x2020202020202020ull;
  for (std::uint64_t word; end >= 8; end -= 8) {
    std::memcpy(&word, text.data() + end - 8, 8);
    if (word != kBlanks) break;
  }
  while (end > 0 && text[end - 1] == ' ') --end;
  return text.substr(0, end);
}

std::string TrimLeft(std::string_view text) {
  text = Clip(text);
  std::size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  return std::string(text.substr(start));
}

std::string Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

int LastPosition(char c, std::string_view text) {
  text = Clip(text);
  // memrchr tests many bytes at a time; every transfer line asks this twice.
  const void* at = text.empty() ? nullptr : memrchr(text.data(), c, text.size());
  return at == nullptr ? 0 : static_cast<int>(static_cast<const char*>(at) - text.data()) + 1;
}

int NthPosition(char c, std::string_view text, int n) {
  text = Clip(text);
  int seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != c) continue;
    if (++seen >= n) return static_cast<int>(i) + 1;
  }
  // The first occurrence is "not found" when missing; a later one falls back
  // to the end of the text, so callers cutting "after the n-th" get nothing.
  if (n <= 1) return 0;
  return static_cast<int>(text.size());
}

std::string NthWord(std::string_view text, int n) { return std::string(NthWordOf(text, n)); }

std::string_view NthWordOf(std::string_view text, int n) {
  std::string_view rest = Clip(text);
  std::string_view word;
  for (int i = 0; i < n; ++i) word = NextWord(rest);
  return word;
}

void FirstWordsOf(std::string_view text, std::span<std::string_view> words) {
  std::string_view rest = Clip(text);
  for (std::string_view& word : words) word = NextWord(rest);
}

std::int16_t TextToInt16(std::string_view text) {
  std::optional<std::int32_t> v = ReadInt32(Clip(text), NumberDigits::kDecimalOrDollarHex);
  if (!v || *v < INT16_MIN || *v > INT16_MAX) return 0;
  return static_cast<std::int16_t>(*v);
}

std::int32_t TextToInt32(std::string_view text) {
  return ReadInt32(Clip(text), NumberDigits::kDecimalOrDollarHex).value_or(0);
}

std::string Int16ToText(std::int16_t v) { return std::to_string(v); }
std::string Int32ToText(std::int32_t v) { return std::to_string(v); }

std::string Chars(std::string_view text, int a, int b) { return std::string(CharsOf(text, a, b)); }

std::string_view CharsOf(std::string_view text, int a, int b) {
  text = Clip(text);
  if (a < 1) a = 1;
  int size = static_cast<int>(text.size());
  if (b > size) b = size;
  if (a > b) return {};
  return text.substr(static_cast<std::size_t>(a - 1), static_cast<std::size_t>(b - a + 1));
}

std::string CharsFrom(std::string_view text, int a) { return std::string(CharsFromOf(text, a)); }
std::string_view CharsFromOf(std::string_view text, int a) { return CharsOf(text, a, static_cast<int>(kMaxText)); }

int Position(std::string_view what, std::string_view text) {
  text = Clip(text);
  // An empty pattern is found nowhere, so a blank marker never matches a line.
  if (what.empty()) return 0;
  std::size_t at = text.find(what);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

bool Contains(std::string_view text, std::string_view what) { return Position(what, text) > 0; }

std::string Cut255(std::string_view text) { return std::string(Clip(text)); }

std::string TwoDigits(int v, char fill) {
  long long x = v < 0 ? -static_cast<long long>(v) : v;
  x %= 100;
  return {x < 10 ? fill : static_cast<char>('0' + x / 10), static_cast<char>('0' + x % 10)};
}

}  // namespace talverin
