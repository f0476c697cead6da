// Reading the numbers inside area texts, addresses, dates and message file
// names: leading blanks skipped, an optional sign, decimal digits, and
// nothing after them. Anything else is not a number.
#pragma once

#include <cstdint>
#include <string_view>

namespace talverin::msgbase {

// False when the text is not a number or does not fit 64 bits.
bool ReadDecimal(std::string_view text, std::int64_t& value);

// A number in 0..65535, or 0 with false for anything else (not a number,
// negative, too large).
bool ReadWord(std::string_view text, std::uint16_t& value);

// The text with blanks stripped at both ends, read as a decimal number; 0
// when it is not one. Used for the parts of date and time texts.
int DatePartNumber(std::string_view text);

}  // namespace talverin::msgbase
