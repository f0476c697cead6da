#include "common/money.hpp"

#include <gtest/gtest.h>

namespace talverin {
namespace {

TEST(MoneyText, UnitsPointTwoDigits) {
  struct Case {
    std::int32_t cents;
    const char* want;
  };
  const Case cases[] = {
      {0, "0.00"},     {5, "0.05"},          {9, "0.09"},     {10, "0.10"},
      {99, "0.99"},    {100, "1.00"},        {101, "1.01"},   {1234, "12.34"},
      {250075, "2500.75"}, {INT32_MAX, "21474836.47"},
      // Never produced by the reports, but kept readable.
      {-5, "-0.05"},   {-1234, "-12.34"},    {INT32_MIN, "-21474836.48"},
  };
  for (const Case& c : cases) EXPECT_EQ(MoneyText(c.cents), c.want) << c.cents;
}

TEST(ClockDifference, SecondsBetweenClockTexts) {
  struct Case {
    const char* start;
    const char* end;
    std::int32_t want;
  };
  const Case cases[] = {
      {"10:59:50", "11:00:10", 20},
      {"9:05:07", "09:06:07", 60},
      {"23:00:00", "01:00:00", 7200},
      {"12:00:00", "12:00:00", 0},
      {"23:59:50", "00:00:10", 20},  // past midnight
      {"10:00:05", "10:00:55", 50},
      {"  10:00:00 ", " 10:01:00", 60},  // blanks around are removed
      {"0:00:00", "23:59:59", 86399},
      // Only the hours decide midnight: the same hour going back is negative.
      {"10:30:00", "10:29:00", -60},
      // Parts that are not numbers count as 0.
      {"10:xx:00", "10:01:00", 60},
      {"10:00", "10:00:30", 30},   // missing seconds
      {"", "00:00:10", 10},        // an empty text is midnight
      {"abc", "00:01:00", 60},
      // Without a colon the minutes and seconds still stand at 1-2 and 4-5.
      {"1234567", "1:00:00", 3600 - 12 * 60 - 45},
      {"10: 1:00", "10:02:00", 60},  // a leading blank inside a part is skipped
      {"10:1 :00", "10:02:00", 120},  // a trailing blank makes the part 0
      {"300:00:00", "0:00:10", 10},  // an hour above 255 does not fit: 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClockDifference(c.start, c.end), c.want) << "'" << c.start << "' -> '" << c.end << "'";
}

}  // namespace
}  // namespace talverin
