#include "digest/binkd_line.hpp"

namespace talverin::digest {

namespace {

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Every line names its month: found by its second letter first, which
// leaves at most three names to compare.
int MonthOf(std::string_view name) {
  int first = 0, last = -1;
  switch (name[1]) {
    case 'a': first = 0, last = 4; break;  // Jan, Mar, May
    case 'e': first = 1, last = 11; break;  // Feb, Sep, Dec
    case 'p': first = 3, last = 3; break;
    case 'u': first = 5, last = 7; break;  // Jun, Jul, Aug
    case 'c': first = 9, last = 9; break;
    case 'o': first = 10, last = 10; break;
    default: return 0;
  }
  for (int m = first; m <= last; ++m) {
    if (name == kMonths[m]) return m + 1;
  }
  return 0;
}

inline bool TwoDigits(char tens, char ones, int& value) {
  const unsigned t = static_cast<unsigned char>(tens) - '0', o = static_cast<unsigned char>(ones) - '0';
  if (t > 9 || o > 9) return false;
  value = static_cast<int>(t * 10 + o);
  return true;
}

}  // namespace

std::int64_t DayNumber(const Day& d) {
  const std::int64_t y = d.month <= 2 ? d.year - 1 : d.year;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (d.month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe;
}

Day DayOfNumber(std::int64_t n) {
  const std::int64_t era = (n >= 0 ? n : n - 146096) / 146097;
  const std::int64_t doe = n - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  Day d;
  d.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  d.year = static_cast<int>(yoe + era * 400 + (d.month <= 2 ? 1 : 0));
  return d;
}

std::int64_t Seconds(const Stamp& s) {
  return DayNumber(s.day) * 86400 + s.hour * 3600 + s.minute * 60 + s.second;
}

Stamp StampOfSeconds(std::int64_t seconds) {
  Stamp s;
  std::int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  s.day = DayOfNumber(days);
  s.hour = static_cast<int>(rest / 3600);
  s.minute = static_cast<int>(rest / 60 % 60);
  s.second = static_cast<int>(rest % 60);
  return s;
}

bool ParseBinkdLine(std::string_view line, BinkdLine& out) {
  // "+ 23 Dec 02:00:05 [1235] call to ..."; binkd pads the day with a zero,
  // a blank is taken as well.
  if (line.size() < 21 || line[1] != ' ' || line[4] != ' ' || line[8] != ' ' ||
      line[11] != ':' || line[14] != ':' || line[17] != ' ' || line[18] != '[') {
    return false;
  }
  out.marker = line[0];
  if (!TwoDigits(line[2] == ' ' ? '0' : line[2], line[3], out.day)) return false;
  out.month = MonthOf(line.substr(5, 3));
  if (out.month == 0 || out.day < 1 || out.day > 31) return false;
  if (!TwoDigits(line[9], line[10], out.hour) || !TwoDigits(line[12], line[13], out.minute) ||
      !TwoDigits(line[15], line[16], out.second) || out.hour > 23 || out.minute > 59 || out.second > 59) {
    return false;
  }
  std::size_t i = 19;
  std::uint32_t pid = 0;
  while (i < line.size() && Digit(line[i]) && i < 29) pid = pid * 10 + (line[i++] - '0');
  if (i == 19 || i + 1 >= line.size() || line[i] != ']' || line[i + 1] != ' ') return false;
  out.pid = pid;
  out.text = line.substr(i + 2);
  return true;
}

BinkdCalendar::BinkdCalendar(const LocalTime& now)
    : today_(DayNumber({now.year, now.month, now.day})),
      currentYear_(now.year),
      currentMonth_(now.month) {}

Day BinkdCalendar::DayOf(int month, int day) {
  // Most lines fall on the day of the line before them.
  if (started_ && month == lastMonth_ && day == lastDay_) return {year_, month, day};
  lastMonth_ = month;
  lastDay_ = day;
  if (!started_) {
    started_ = true;
    year_ = month > currentMonth_ ? currentYear_ - 1 : currentYear_;
  } else {
    const std::int64_t here = DayNumber({year_, month, day});
    if (here < previous_ - 1 && DayNumber({year_ + 1, month, day}) <= today_ + 1) ++year_;
  }
  const Day result{year_, month, day};
  previous_ = DayNumber(result);
  return result;
}

std::int64_t BinkdCalendar::LastDayNumber() const { return previous_;
}

}  // namespace talverin::digest
