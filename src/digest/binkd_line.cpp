#include "digest/binkd_line.hpp"

#include <bit>
#include <cstring>

namespace talverin::digest {

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::uint32_t Code(const char* name) {
  return static_cast<unsigned char>(name[0]) | static_cast<unsigned char>(name[1]) << 8 |
         static_cast<unsigned char>(name[2]) << 16;
}

// Every line names its month: its three letters are taken as one number.
int MonthOf(const char* name) {
  switch (Code(name)) {
    case Code("Jan"): return 1;
    case Code("Feb"): return 2;
    case Code("Mar"): return 3;
    case Code("Apr"): return 4;
    case Code("May"): return 5;
    case Code("Jun"): return 6;
    case Code("Jul"): return 7;
    case Code("Aug"): return 8;
    case Code("Sep"): return 9;
    case Code("Oct"): return 10;
    case Code("Nov"): return 11;
    case Code("Dec"): return 12;
    default: return 0;
  }
}

// How many of the eight bytes of `word` (the first in its lowest byte) are
// digits before the first that is not; 8 when all are.
int LeadingDigits(std::uint64_t word) {
  constexpr std::uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0ull, kThrees = 0x3030303030303030ull;
  constexpr std::uint64_t kSixes = 0x0606060606060606ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
  // A byte is a digit when its high nibble is 3 and it stays so with 6
  // added; a carry out of a byte only disturbs the bytes above it, which
  // lie after a byte that is no digit.
  const std::uint64_t other = ((word & kHighNibbles) ^ kThrees) | (((word + kSixes) & kHighNibbles) ^ kThrees);
  const std::uint64_t nonzero = (((other & kLow7) + kLow7) | other) & ~kLow7;
  return nonzero == 0 ? 8 : std::countr_zero(nonzero) >> 3;
}

// The number written by the first `digits` (1-8) bytes of `word`.
std::uint32_t ValueOfDigits(std::uint64_t word, int digits) {
  // Moved up so that the bytes below are leading zeros, then summed in
  // pairs, fours and eights.
  std::uint64_t v = (word - 0x3030303030303030ull) << (8 * (8 - digits));
  v = v * 10 + (v >> 8);
  v = ((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
       ((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >> 32;
  return static_cast<std::uint32_t>(v);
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
  out.month = MonthOf(line.data() + 5);
  if (out.month == 0 || out.day < 1 || out.day > 31) return false;
  if (!TwoDigits(line[9], line[10], out.hour) || !TwoDigits(line[12], line[13], out.minute) ||
      !TwoDigits(line[15], line[16], out.second) || out.hour > 23 || out.minute > 59 || out.second > 59) {
    return false;
  }
  std::size_t i = 19;
  std::uint32_t pid = 0;
  if (line.size() >= 27) {
    // The pid's digits, up to seven of them, told and read eight bytes at a
    // time: lines of different processes have pids of different lengths,
    // and a loop over the digits would run a varying number of times.
    std::uint64_t word;
    std::memcpy(&word, line.data() + 19, 8);
    const int digits = LeadingDigits(word);
    if (digits < 8) {
      pid = digits == 0 ? 0 : ValueOfDigits(word, digits);
      i += static_cast<std::size_t>(digits);
    }
  }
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

Day BinkdCalendar::NewDay(int month, int day) {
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

}  // namespace talverin::digest
