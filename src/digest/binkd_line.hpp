// The lines of a binkd log: "<marker> <dd Mon> <hh:mm:ss> [<pid>] <text>",
// without a year, and the calendar that gives each line its year.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/clock.hpp"

namespace talverin::digest {

struct Day {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;
  bool operator==(const Day&) const = default;
};

// Days since 1 Mar of year 0 in the Gregorian calendar: a count that orders
// days and measures the distance between them.
std::int64_t DayNumber(const Day& d);
Day DayOfNumber(std::int64_t n);

struct Stamp {
  Day day;
  int hour = 0, minute = 0, second = 0;
};

std::int64_t Seconds(const Stamp& s);
Stamp StampOfSeconds(std::int64_t seconds);

struct BinkdLine {
  char marker = ' ';
  int month = 0;  // 1-12
  int day = 0;
  int hour = 0, minute = 0, second = 0;
  std::uint32_t pid = 0;
  std::string_view text;  // after "] "
};

// False for a line of any other shape: another program's line, a line
// without a pid, a line cut off before its text.
bool ParseBinkdLine(std::string_view line, BinkdLine& out);

// binkd writes no year. The first line's year is the current year, or the
// year before when its month is later than the current month (a log read in
// January that still holds December). After that days are taken to run
// forward: a date more than a day before the one before it moves into the
// next year, unless that would put it after today, which no log line can
// be: such a jump backwards stays in its year.
class BinkdCalendar {
 public:
  explicit BinkdCalendar(const LocalTime& now);
  Day DayOf(int month, int day) {
    // Most lines fall on the day of the line before them.
    if (started_ && month == lastMonth_ && day == lastDay_) return {year_, month, day};
    return NewDay(month, day);
  }
  // DayNumber of the day that DayOf returned last.
  std::int64_t LastDayNumber() const { return previous_; }

 private:
  Day NewDay(int month, int day);

  std::int64_t today_;
  int currentYear_;
  int currentMonth_;
  int year_ = 0;
  std::int64_t previous_ = 0;
  bool started_ = false;
  int lastMonth_ = 0, lastDay_ = 0;
};

}  // namespace talverin::digest
