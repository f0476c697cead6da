/*
 * Converts moments between LocalTime, which is the common form, and packed DOS values,
 * fixed-position texts, templates and seconds since 1970. Texts are read and written by position,
 * and the seconds are computed through a day number that both directions share. The results depend
 * on the arguments alone, except in PackedNow, which reads the clock.
 */
#include "msgbase/date_texts.hpp"

#include "common/text.hpp"
#include "msgbase/number_text.hpp"

namespace talverin::msgbase {

namespace {

// Characters a to b (1-based) of a text, clipped to it.
std::string_view Slice(std::string_view s, std::size_t a, std::size_t b) {
  // Without this check, asking for characters 7 to 8 of a five-character text would make substr
  // throw.
  if (a > s.size()) return {};
  return s.substr(a - 1, b - a + 1);
}

// The token must be in upper case, because only the text's characters are raised for the
// comparison.
std::size_t FindNoCase(std::string_view text, std::string_view token) {
  if (token.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + token.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < token.size() && AsciiUpper(text[i + k]) == token[k]) ++k;
    if (k == token.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace

// The whole text must match: "jan" gives 1, but "January" gives 0.
int MonthFromAbbrev(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = AsciiUpper(c);
  for (int m = 1; m <= 12; ++m) {
    std::string name = MonthAbbrev(m);
    for (char& c : name) c = AsciiUpper(c);
    if (upper == name) return m;
  }
  return 0;
}

int FullYear(int yy) {
  if (yy < 0 || yy > 99) yy = 0;
  return yy >= 80 ? 1900 + yy : 2000 + yy;
}


std::uint16_t DosDateWord(PackedDateTime value) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) >> 16);
}
std::uint16_t DosTimeWord(PackedDateTime value) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFF);
}

// The century is dropped here, and FullYear restores it only for 1980 to 2079.
std::string DateText(PackedDateTime value) {
  LocalTime t = UnpackDos(value);
  return TwoDigits(t.month) + "-" + TwoDigits(t.day) + "-" + TwoDigits(t.year % 100);
}

std::string TimeText(PackedDateTime value) {
  LocalTime t = UnpackDos(value);
  return TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
}

LocalTime TimeOfTexts(std::string_view dateText, std::string_view timeText) {
  LocalTime t;
  // The separators are skipped unchecked: "03-15-24" gives 2024, month 3, day 15.
  t.year = FullYear(DatePartNumber(Slice(dateText, 7, 8)));
  t.month = DatePartNumber(Slice(dateText, 1, 2));
  t.day = DatePartNumber(Slice(dateText, 4, 5));
  t.hour = DatePartNumber(Slice(timeText, 1, 2));
  t.minute = DatePartNumber(Slice(timeText, 4, 5));
  t.second = 0;
  t.weekday = 0;
  return t;
}

std::string FormatDateTemplate(const LocalTime& t, std::string_view templ) {
  std::string out(templ.substr(0, 15));
  bool fourDigitYear = FindNoCase(out, "YYYY") != std::string_view::npos;
  // The YY entry also finds the start of YYYY, so a four-digit value there fills all four places.
  std::string year = fourDigitYear ? std::to_string(t.year) : TwoDigits(t.year % 100);
  const std::pair<const char*, std::string> fields[] = {
      {"DD", TwoDigits(t.day)},           {"YY", year},
      {"MM", TwoDigits(t.month)},         {"HH", TwoDigits(t.hour, ' ')},
      {"SS", TwoDigits(t.second)},        {"II", TwoDigits(t.minute)},
      {"NNN", MonthAbbrev(t.month)},
  };
  for (const auto& [token, value] : fields) {
    std::size_t at = FindNoCase(out, token);
    if (at == std::string::npos) continue;
    // Values overwrite their tokens in place and the text never grows: "DD NNN YY" becomes "15 Mar
    // 24".
    for (std::size_t k = 0; k < value.size() && at + k < out.size(); ++k) out[at + k] = value[k];
  }
  return out;
}

// Day numbers by the Julian-day rule with March as the first month of the
// computational year, so that the leap day falls at its end.
std::uint32_t SecondsSince1970(const LocalTime& t) {
  std::int64_t year = t.year, month = t.month;
  // January and February count as months 13 and 14 of the year before.
  if (month <= 2) {
    month += 12;
    year -= 1;
  }
  std::int64_t century = year / 100, yearInCentury = year % 100;
  // For 1 Jan 1970, taken as month 13 of 1969, the terms are 693960 + 25202 + 306 + 1 + 1721119 =
  // 2440588, the day number subtracted below to give 0.
  std::int64_t days = 146097 * century / 4 + 1461 * yearInCentury / 4 + (153 * (month - 3) + 2) / 5 +
                      t.day + 1721119;
  std::int64_t seconds = (days - 2440588) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  // Moments before 1970 or beyond early 2106 wrap modulo 2^32.
  return static_cast<std::uint32_t>(seconds);
}

LocalTime TimeOfSeconds(std::uint32_t seconds) {
  std::int64_t j = seconds / 86400 + 2440588 - 1721119;
  std::int64_t rest = seconds % 86400;
  // The steps undo the sum in SecondsSince1970 by centuries, years, months and days, each passing
  // on its remainder. For 0 seconds j starts at 719469, giving century 19, year 69, month 10 and
  // day 1.
  std::int64_t century = (4 * j - 1) / 146097;
  j = 4 * j - 1 - 146097 * century;
  std::int64_t d = j / 4;
  std::int64_t yearInCentury = (4 * d + 3) / 1461;
  d = (4 * d + 3 - 1461 * yearInCentury + 4) / 4;
  std::int64_t m = (5 * d - 3) / 153;
  d = (5 * d - 3 - 153 * m + 5) / 5;
  std::int64_t y = 100 * century + yearInCentury;
  // Here m counts from March as 0, so 10 and 11 are January and February of the next calendar
  // year.
  if (m < 10) {
    m += 3;
  } else {
    m -= 9;
    y += 1;
  }
  return MakeTime(static_cast<int>(y), static_cast<int>(m), static_cast<int>(d),
                  static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60),
                  static_cast<int>(rest % 60));
}

PackedDateTime PackedNow() { return PackLocalTime(TheClock().Now()); }

}  // namespace talverin::msgbase
