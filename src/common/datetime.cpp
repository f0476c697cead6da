#include "common/datetime.hpp"


namespace talverin {

PackedDateTime PackDateTime(int, int, int, int, int, int) { return {}; }
PackedDateTime PackStampText(std::string_view) { return {}; }
std::string StampText(PackedDateTime) { return {}; }
std::string NowStampText() { return {}; }
unsigned char UpCase437(unsigned char) { return {}; }
const char* MonthName(int) { return {}; }
const char* WeekdayName(int) { return {}; }
PackedDateTime PackLocalTime(const LocalTime&) { return {}; }

}  // namespace talverin
