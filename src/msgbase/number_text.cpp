/*
 * Narrows decimal readings to what callers store, turning failures into 0.
 */
#include "msgbase/number_text.hpp"

#include "common/text.hpp"

namespace talverin::msgbase {

bool ReadWord(std::string_view text, std::uint16_t& value) {
  const std::optional<std::int32_t> v = ReadInt32(text, NumberDigits::kDecimal);
  // Checked before the cast, which would turn 65536 into 0.
  const bool ok = v && *v >= 0 && *v <= 65535;
  value = ok ? static_cast<std::uint16_t>(*v) : 0;
  return ok;
}

int DatePartNumber(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Failure and a real 0 look alike here.
  return ReadInt32(text, NumberDigits::kDecimal).value_or(0);
}

}  // namespace talverin::msgbase
