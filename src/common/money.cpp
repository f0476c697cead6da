#include "common/money.hpp"

#include <cstdint>

#include "common/text.hpp"

namespace talverin {

std::string MoneyText(std::int32_t cents) {
  // Amounts are never negative in practice; a negative one is shown with its
  // sign in front ("-0.05") instead of a minus inside the cents.
  std::int64_t amount = cents;
  std::string sign;
  if (amount < 0) {
    sign = "-";
    amount = -amount;
  }
  std::int64_t units = amount / 100;
  std::int64_t rest = amount - 100 * units;
  std::string restText = std::to_string(rest);
  if (rest < 10) restText = "0" + restText;
  return sign + std::to_string(units) + "." + restText;
}

namespace {

// A part of a clock time as an unsigned 8-bit value: anything that is not a
// number, or does not fit, counts as 0.
int ClockPart(std::string_view text) {
  std::int32_t v = TextToInt32(text);
  if (v < 0 || v > 255) return 0;
  return v;
}

struct ClockTime {
  int hours = 0;
  int seconds = 0;  // since midnight
};

ClockTime ReadClock(std::string_view text) {
  std::string t = Trim(text);
  // Without a colon c is 0: no hours, and the minutes and seconds are read
  // from characters 1-2 and 4-5 all the same.
  int c = Position(":", t);
  int h = ClockPart(Chars(t, 1, c - 1));
  int m = ClockPart(Chars(t, c + 1, c + 2));
  int s = ClockPart(Chars(t, c + 4, c + 5));
  return {h, h * 3600 + m * 60 + s};
}

}  // namespace

std::int32_t ClockDifference(std::string_view start, std::string_view end) {
  ClockTime a = ReadClock(start);
  ClockTime b = ReadClock(end);
  // Only the hours decide whether the call ran past midnight.
  if (b.hours >= a.hours) return b.seconds - a.seconds;
  return 86400 - a.seconds + b.seconds;
}

}  // namespace talverin
