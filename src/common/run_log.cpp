#include "common/run_log.hpp"

#include <cerrno>
#include <memory>

#include "common/datetime.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"

namespace talverin {

namespace {

// The log is written line by line with no buffer of its own, so every line
// is in the file the moment it is written, even when the run dies later.
std::unique_ptr<File>& TheLog() {
  static std::unique_ptr<File> log;
  return log;
}

void WriteLine(File& log, std::string_view text) {
  std::string line(text);
  line += "\r\n";
  log.WriteAll(line);
}

// The whole file, locked on its open file description: the lock goes with
// the descriptor when the run log is closed or the process ends, however.
void LockRunLog(const File& log) {
  const int r = Fs().Lock(log.fd(), 0, 0, true);
  if (r == 0) return;
  if (r == -EAGAIN || r == -EACCES) throw ProgramExit(kAnotherRunExit, kAnotherRunMessage);
  throw FileError(-r, "lock", log.path());
}

}  // namespace

void OpenRunLog() {
  CloseRunLog();
  auto log = std::make_unique<File>(File::OpenAppend(ResolveCase(kRunLogName)));
  LockRunLog(*log);
  const LocalTime now = TheClock().Now();
  // Both texts come from one reading of the clock, so a run started at
  // midnight cannot get the old day's time with the new day's date.
  WriteLine(*log, "");
  WriteLine(*log, "--- " + ClockText12(now) + "  " + LongDateText(now));
  TheLog() = std::move(log);
}

void WriteRunLogLine(std::string_view text) {
  // Before OpenRunLog and after CloseRunLog there is no log to write to.
  if (!TheLog()) return;
  WriteLine(*TheLog(), text);
}

void CloseRunLog() {
  std::unique_ptr<File> log = std::move(TheLog());
  if (!log) return;
  // Every line already went out with its own write; the close is called on
  // the way out of a failed run too, where a second error must not replace
  // the first.
  try {
    log->Close();
  } catch (const FileError&) {
  }
}

std::string ClockText12(const LocalTime& t) {
  const std::string mmss = ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
  if (t.hour == 0) return "24" + mmss + " a.m.";
  if (t.hour < 12) return std::to_string(t.hour) + mmss + " a.m.";
  if (t.hour == 12) return "12" + mmss + " p.m.";
  std::string h = std::to_string(t.hour - 12);
  if (h.size() < 2) h = " " + h;
  return h + mmss + " p.m.";
}

std::string LongDateText(const LocalTime& t) {
  // The weekday is worked out from the date, so the two can never disagree.
  const bool validMonth = t.month >= 1 && t.month <= 12;
  const int weekday = validMonth ? WeekdayOf(t.year, t.month, t.day) : t.weekday;
  return std::string(WeekdayName(weekday)) + " " + MonthName(t.month) + " " +
         std::to_string(t.day) + ", " + std::to_string(t.year);
}

}  // namespace talverin
