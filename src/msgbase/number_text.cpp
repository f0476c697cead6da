#include "msgbase/number_text.hpp"

namespace talverin::msgbase {

bool ReadDecimal(std::string_view text, std::int64_t& value) {
  value = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return false;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    if (v > (INT64_MAX - 9) / 10) return false;
    v = v * 10 + (c - '0');
  }
  value = negative ? -v : v;
  return true;
}

bool ReadWord(std::string_view text, std::uint16_t& value) {
  value = 0;
  std::int64_t v;
  if (!ReadDecimal(text, v) || v < 0 || v > 65535) return false;
  value = static_cast<std::uint16_t>(v);
  return true;
}

int DatePartNumber(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::int64_t v;
  if (!ReadDecimal(text, v) || v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<int>(v);
}

}  // namespace talverin::msgbase
