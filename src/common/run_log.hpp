// The run log TALVERIN.LOG: one header per run, one line per error or posted
// message. It stays open for the whole run and is closed on every way out.
// Every run and command appends to it, so its lock, held from start-up to
// the end, keeps two runs in one directory from sharing their work files.
#pragma once

#include <string>
#include <string_view>

#include "common/clock.hpp"

namespace talverin {

inline constexpr const char* kRunLogName = "TALVERIN.LOG";

// The exit code of a run that finds another run at work in its directory.
inline constexpr int kAnotherRunExit = 11;
inline constexpr const char* kAnotherRunMessage = "another talverin run is working in this directory";

// Opens (or creates) TALVERIN.LOG in the current directory for appending,
// takes the run's exclusive lock on it and writes the run header; a log that
// cannot be opened or locked is a file-error ending. When another run holds
// the lock nothing is written: ProgramExit 11 with kAnotherRunMessage.
void OpenRunLog();
void WriteRunLogLine(std::string_view text);
// Safe to call more than once and when the log was never opened.
void CloseRunLog();

std::string ClockText12(const LocalTime& t);
std::string LongDateText(const LocalTime& t);

}  // namespace talverin
