// The numbers inside area texts, addresses and dates, read as decimal
// numbers by ReadInt32 (common/text.hpp) and held to the range of their use.
#pragma once

#include <cstdint>
#include <string_view>

namespace talverin::msgbase {

// A number in 0..65535, or 0 with false for anything else (not a number,
// negative, too large).
bool ReadWord(std::string_view text, std::uint16_t& value);

// The text with blanks stripped at both ends, read as a decimal number; 0
// when it is not one. Used for the parts of date and time texts.
int DatePartNumber(std::string_view text);

}  // namespace talverin::msgbase
