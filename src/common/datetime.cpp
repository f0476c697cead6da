#include "common/datetime.hpp"

#include "common/text.hpp"

namespace talverin {

namespace {

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

int MonthFromText(std::string_view name) {
  if (name.empty()) return 0;
  switch (UpCase437(static_cast<unsigned char>(name[0]))) {
    case 'A': return name == "Apr" ? 4 : 8;
    case 'D': return 12;
    case 'F': return 2;
    case 'N': return 11;
    case 'O': return 10;
    case 'S': return 9;
    case 'J':
      if (name == "Jan") return 1;
      if (name == "Jun") return 6;
      return 7;
    case 'M': return name == "Mar" ? 3 : 5;
    default: return 0;
  }
}

}  // namespace

// A damaged value with no valid month still gives three characters, so the
// 19-character texts keep their columns.
std::string MonthAbbrev(int month) {
  if (month < 1 || month > 12) return "???";
  return std::string(kMonths[month - 1], 3);
}

PackedDateTime PackDateTime(int year, int month, int day, int hour, int minute, int second) {
  // Each half is summed in 16-bit arithmetic that wraps, fields unmasked, so
  // out-of-range fields spill into their neighbours just as the values in
  // last-run records written by earlier runs did.
  auto upper = static_cast<std::uint16_t>((year - 1980) * 512 + month * 32 + day);
  auto lower = static_cast<std::uint16_t>(hour * 2048 + minute * 32 + second / 2);
  return static_cast<PackedDateTime>((static_cast<std::uint32_t>(upper) << 16) | lower);
}

PackedDateTime PackStampText(std::string_view text) {
  // Fixed columns; the separators are not looked at, so "hh:mm:ss" from the
  // log and "hh:mm.ss" from this program's own texts read alike.
  int day = TextToInt16(Chars(text, 1, 2));
  // Two-digit years 80-99 are 19yy and 00-79 are 20yy. Read as 19yy always,
  // every stamp from 2000 on would print 28 years late and every stamp from
  // 2016 on would sort before the 1990s, so the period of a run would be lost.
  int yy = TextToInt16(Chars(text, 8, 9));
  int year = (yy >= 0 && yy < 80 ? 2000 : 1900) + yy;
  int hour = TextToInt16(Chars(text, 12, 13));
  int minute = TextToInt16(Chars(text, 15, 16));
  int second = TextToInt16(Chars(text, 18, 19));
  int month = MonthFromText(Chars(text, 4, 6));
  return PackDateTime(year, month, day, hour, minute, second);
}

LocalTime UnpackDos(PackedDateTime value) {
  auto v = static_cast<std::uint32_t>(value);
  return MakeTime(1980 + static_cast<int>((v >> 25) & 0x7F), static_cast<int>((v >> 21) & 0x0F),
                  static_cast<int>((v >> 16) & 0x1F), static_cast<int>((v >> 11) & 0x1F),
                  static_cast<int>((v >> 5) & 0x3F), static_cast<int>(v & 0x1F) * 2);
}

std::string StampText(PackedDateTime value) {
  const LocalTime t = UnpackDos(value);
  return TwoDigits(t.day) + " " + MonthAbbrev(t.month) + " " + TwoDigits(t.year) + "  " + TwoDigits(t.hour) +
         ":" + TwoDigits(t.minute) + "." + TwoDigits(t.second);
}

std::string NowStampText() {
  LocalTime t = TheClock().Now();
  return TwoDigits(t.day) + " " + MonthAbbrev(t.month) + " " + TwoDigits(t.year) + "  " + TwoDigits(t.hour) +
         ":" + TwoDigits(t.minute) + "." + TwoDigits(t.second);
}

unsigned char UpCase437(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(AsciiUpper(static_cast<char>(c)));
  switch (c) {
    case 129: return 154;  // u umlaut
    case 130: return 144;  // e acute
    case 132: return 142;  // a umlaut
    case 134: return 143;  // a ring
    case 135: return 128;  // c cedilla
    case 145: return 146;  // ae
    case 148: return 153;  // o umlaut
    case 155: return 157;
    case 164: return 165;  // n tilde
    default: return c;
  }
}

const char* MonthName(int month) {
  if (month < 1 || month > 12) return "";
  return kMonths[month - 1];
}

const char* WeekdayName(int weekday) {
  if (weekday < 0 || weekday > 6) return "";
  return kWeekdays[weekday];
}

PackedDateTime PackLocalTime(const LocalTime& t) {
  return PackDateTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace talverin
