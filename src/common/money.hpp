// Money is a signed 32-bit number of cents; call durations are seconds
// between two clock texts of the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talverin {

std::string MoneyText(std::int32_t cents);
std::int32_t ClockDifference(std::string_view start, std::string_view end);

}  // namespace talverin
