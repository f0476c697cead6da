#include "common/run_log.hpp"


namespace talverin {

void OpenRunLog() { }
void WriteRunLogLine(std::string_view) { }
void CloseRunLog() { }
std::string ClockText12(const LocalTime&) { return {}; }
std::string LongDateText(const LocalTime&) { return {}; }

}  // namespace talverin
