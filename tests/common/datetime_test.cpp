/*
 * Pins down the packed date and time value, the 19-character stamp text that converts to and from
 * it, and the month, weekday and upper-case lookups. The upper 16 bits hold the year since 1980,
 * the month and the day; the lower 16 hold the hour, the minute and half the second. With the
 * largest unit on top, comparing two values compares their times, to within two seconds. The
 * current time is tested through a FixedClock that a ScopedClock puts in place, so no result
 * depends on the machine's clock.
 */
#include "common/datetime.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/clock.hpp"

namespace talverin {
namespace {

// The month sits in bits 21 to 24 and the day in bits 16 to 20: 0x1D0F706D gives month 8 here and
// day 15 below.
int MonthOf(PackedDateTime v) { return static_cast<int>((static_cast<std::uint32_t>(v) >> 21) & 0x0F); }
int DayOf(PackedDateTime v) { return static_cast<int>((static_cast<std::uint32_t>(v) >> 16) & 0x1F); }

TEST(PackDateTime, DosLayoutWithWrappingHalves) {
  // Upper half: 14 years << 9, month 8 << 5 and day 15 make 0x1D0F. Lower half: 14 << 11, 3 << 5
  // and 27 / 2 = 13 make 0x706D.
  EXPECT_EQ(PackDateTime(1994, 8, 15, 14, 3, 27), 0x1D0F706D);
  EXPECT_EQ(PackDateTime(1980, 1, 1, 0, 0, 0), 0x00210000);
  EXPECT_EQ(PackDateTime(2107, 12, 31, 23, 59, 59), static_cast<PackedDateTime>(0xFF9FBF7Du));
  // The year 1900 of a "00" stamp wraps round within the upper half.
  EXPECT_EQ(PackDateTime(1900, 1, 1, 0, 0, 0), 0x60210000);
  // An hour out of range wraps within the lower half, never carrying upwards.
  EXPECT_EQ(PackDateTime(1994, 8, 15, 99, 0, 0), 0x1D0F1800);
  // Fields are added unmasked: day 32 spills into the month.
  EXPECT_EQ(PackDateTime(1994, 8, 32, 0, 0, 0), PackDateTime(1994, 9, 0, 0, 0, 0));
  EXPECT_EQ(PackLocalTime(MakeTime(1994, 8, 15, 14, 3, 27)), 0x1D0F706D);
}

TEST(PackStampText, FixedColumns) {
  const PackedDateTime want = PackDateTime(1994, 8, 15, 14, 3, 27);
  EXPECT_EQ(PackStampText("15 Aug 94  14:03:27"), want);
  EXPECT_EQ(PackStampText("15 Aug 94  14:03.27"), want);  // separators are not read
  EXPECT_EQ(PackStampText("15-Aug-94--14x03y27"), want);
  // A leading space counts as padding for a one-digit field, but a space after the digit makes the
  // field 0, as two checks below show.
  EXPECT_EQ(PackStampText(" 5 Aug 94   4:03:27"), PackDateTime(1994, 8, 5, 4, 3, 27));
  // A field that is not wholly a number is 0.
  EXPECT_EQ(DayOf(PackStampText("1x Aug 94  14:03:27")), 0);
  EXPECT_EQ(DayOf(PackStampText("1  Aug 94  14:03:27")), 0);
  EXPECT_EQ(PackStampText("15 Aug 94  14:0 :27"), PackDateTime(1994, 8, 15, 14, 0, 27));
  // Short texts read the missing fields as 0.
  EXPECT_EQ(PackStampText("15 Aug 94"), PackDateTime(1994, 8, 15, 0, 0, 0));
  // Two-digit years 80-99 are 19yy, 00-79 are 20yy.
  EXPECT_EQ(PackStampText("01 Jan 80  00:00:00"), PackDateTime(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(PackStampText("31 Dec 99  00:00:00"), PackDateTime(1999, 12, 31, 0, 0, 0));
  EXPECT_EQ(PackStampText("01 Jan 00  00:00:00"), PackDateTime(2000, 1, 1, 0, 0, 0));
  EXPECT_EQ(PackStampText("05 Jan 05  14:07:32"), PackDateTime(2005, 1, 5, 14, 7, 32));
  EXPECT_EQ(PackStampText("14 Mar 24  10:21:34"), PackDateTime(2024, 3, 14, 10, 21, 34));
  EXPECT_EQ(PackStampText("31 Dec 79  00:00:00"), PackDateTime(2079, 12, 31, 0, 0, 0));
}

TEST(PackStampText, MonthLetters) {
  // A, J and M begin several months, so April, January, June and March need their exact spelling;
  // anything else with those letters becomes August, July or May. The other initials each belong
  // to one month and decide it alone.
  const std::map<std::string, int> months = {
      {"Jan", 1},  {"Feb", 2},  {"Mar", 3}, {"Apr", 4}, {"May", 5},  {"Jun", 6},  {"Jul", 7},
      {"Aug", 8},  {"Sep", 9},  {"Oct", 10}, {"Nov", 11}, {"Dec", 12},
      // Only the first letter is upper-cased; the exact names are case-sensitive.
      {"sep", 9},  {"SEP", 9},  {"dec", 12}, {"feb", 2},  {"nov", 11}, {"oct", 10},
      {"APR", 8},  {"apr", 8},  {"Axx", 8},  {"JAN", 7},  {"jan", 7},  {"JUN", 7},
      {"Jux", 7},  {"Mar", 3},  {"mar", 5},  {"MAR", 5},  {"Mxx", 5},
  };
  for (const auto& [name, month] : months) {
    EXPECT_EQ(MonthOf(PackStampText("01 " + name + " 94  00:00:00")), month) << name;
  }
}

TEST(PackStampText, OrderIsTimeOrder) {
  EXPECT_LT(PackStampText("31 Dec 94  23:59:59"), PackStampText("01 Jan 95  00:00:00"));
  EXPECT_LT(PackStampText("15 Aug 94  14:03:26"), PackStampText("15 Aug 94  14:03:28"));
  // Seconds 26 and 27 both halve to 13, so these two stamps cannot be told apart.
  EXPECT_EQ(PackStampText("15 Aug 94  14:03:26"), PackStampText("15 Aug 94  14:03:27"));
  EXPECT_LT(PackStampText("01 Jan 80  00:00:00"), PackStampText("31 Dec 99  23:59:59"));
  // Across the century and the years that once wrapped into the sign bit.
  EXPECT_LT(PackStampText("31 Dec 99  23:59:59"), PackStampText("01 Jan 00  00:00:00"));
  EXPECT_LT(PackStampText("31 Dec 15  23:59:59"), PackStampText("01 Jan 16  00:00:00"));
  EXPECT_LT(PackStampText("22 Dec 26  14:00:00"), PackStampText("23 Dec 26  09:00:00"));
  EXPECT_GT(PackStampText("22 Dec 26  14:00:00"), 0);
}

TEST(StampText, NineteenCharacters) {
  EXPECT_EQ(StampText(PackStampText("15 Aug 94  14:03:27")), "15 Aug 94  14:03.26");
  EXPECT_EQ(StampText(PackDateTime(1995, 1, 5, 14, 7, 33)), "05 Jan 95  14:07.32");
  EXPECT_EQ(StampText(PackDateTime(2005, 12, 31, 0, 0, 0)), "31 Dec 05  00:00.00");
  // The year is -80 from 1980, which wraps to 48 in its seven bits and reads back as 2028.
  EXPECT_EQ(StampText(PackDateTime(1900, 1, 1, 0, 0, 0)), "01 Jan 28  00:00.00");
  EXPECT_EQ(StampText(PackStampText("14 Mar 24  10:21:34")), "14 Mar 24  10:21.34");
  // A damaged value keeps the shape of the text.
  EXPECT_EQ(StampText(0), "00 ??? 80  00:00.00");
  // With every bit set the year is 1980 + 127 = 2107, the month 15 has no name, and the second is
  // 31 * 2 = 62.
  EXPECT_EQ(StampText(-1), "31 ??? 07  31:63.62");
  for (int month = 1; month <= 12; ++month) {
    // The second must be even here, or the text would still match the value but not the time
    // given.
    PackedDateTime v = PackDateTime(1997, month, 9, 8, 7, 6);
    std::string text = StampText(v);
    EXPECT_EQ(text.size(), 19u);
    EXPECT_EQ(text.substr(3, 3), std::string(MonthName(month), 3));
    EXPECT_EQ(PackStampText(text), v) << text;  // round trip
  }
}

TEST(NowStampText, ReadsTheClock) {
  FixedClock clock(MakeTime(2024, 3, 5, 9, 7, 3));
  ScopedClock use(clock);
  EXPECT_EQ(NowStampText(), "05 Mar 24  09:07.03");  // the second is not made even
  // The guard stays in place; changing the clock it refers to is enough for the next reading.
  clock.Set(MakeTime(2000, 11, 30, 23, 59, 59));
  EXPECT_EQ(NowStampText(), "30 Nov 00  23:59.59");
}

TEST(UpCase437, Table) {
  const std::map<int, int> special = {{129, 154}, {130, 144}, {132, 142}, {134, 143}, {135, 128},
                                      {145, 146}, {148, 153}, {155, 157}, {164, 165}};
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int c = 0; c < 256; ++c) {
    int want = c;
    if (c >= 'a' && c <= 'z') want = c - 32;
    if (auto it = special.find(c); it != special.end()) want = it->second;
    EXPECT_EQ(UpCase437(static_cast<unsigned char>(c)), want) << c;
  }
}

// Months count from 1 and weekdays from 0, Sunday. An index outside the range gives an empty
// string, not a null pointer, which EXPECT_STREQ would tell apart.
TEST(Names, MonthsAndWeekdays) {
  EXPECT_STREQ(MonthName(1), "January");
  EXPECT_STREQ(MonthName(9), "September");
  EXPECT_STREQ(MonthName(12), "December");
  EXPECT_STREQ(MonthName(0), "");
  EXPECT_STREQ(MonthName(13), "");
  EXPECT_STREQ(WeekdayName(0), "Sunday");
  EXPECT_STREQ(WeekdayName(3), "Wednesday");
  EXPECT_STREQ(WeekdayName(6), "Saturday");
  EXPECT_STREQ(WeekdayName(7), "");
  EXPECT_STREQ(WeekdayName(-1), "");
}

}  // namespace
}  // namespace talverin
