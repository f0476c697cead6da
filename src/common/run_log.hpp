// The run log TALVERIN.LOG: one header per run, one line per error or posted
// message. It stays open for the whole run and is closed on every way out.
#pragma once

#include <string>
#include <string_view>

#include "common/clock.hpp"

namespace talverin {

inline constexpr const char* kRunLogName = "TALVERIN.LOG";

// Opens (or creates) TALVERIN.LOG in the current directory for appending and
// writes the run header; a log that cannot be opened is a file-error ending.
void OpenRunLog();
void WriteRunLogLine(std::string_view text);
// Safe to call more than once and when the log was never opened.
void CloseRunLog();

std::string ClockText12(const LocalTime& t);
std::string LongDateText(const LocalTime& t);

}  // namespace talverin
