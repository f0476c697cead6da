#include "common/money.hpp"


namespace talverin {

std::string MoneyText(std::int32_t) { return {}; }
std::int32_t ClockDifference(std::string_view, std::string_view) { return {}; }

}  // namespace talverin
