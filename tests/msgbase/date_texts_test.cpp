#include "msgbase/date_texts.hpp"

#include <gtest/gtest.h>

namespace talverin::msgbase {
namespace {

TEST(DateTexts, PackedMomentAsDateAndTimeTexts) {
  PackedDateTime p = PackDateTime(2024, 3, 4, 9, 5, 7);
  EXPECT_EQ(DateText(p), "03-04-24");
  // Seconds are stored halved: 7 becomes 3 and reads back as 6.
  EXPECT_EQ(TimeText(p), "09:05:06");  // two-second resolution
  p = PackDateTime(1999, 12, 31, 23, 59, 58);
  EXPECT_EQ(DateText(p), "12-31-99");
  EXPECT_EQ(TimeText(p), "23:59:58");
}

TEST(DateTexts, DosWordsSplitThePackedValue) {
  PackedDateTime p = PackDateTime(2024, 3, 14, 10, 21, 34);
  // The year counts from 1980: 44 << 9 is 0x5800, month 3 << 5 is 0x60 and day 14 is 0x0E,
  // together 0x586E.
  EXPECT_EQ(DosDateWord(p), 0x586E);
  // 10 << 11 is 0x5000, 21 << 5 is 0x2A0 and 34 / 2 is 0x11, together 0x52B1.
  EXPECT_EQ(DosTimeWord(p), 0x52B1);
  LocalTime t = UnpackDos(p);
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 14);
  EXPECT_EQ(t.hour, 10);
  EXPECT_EQ(t.minute, 21);
  EXPECT_EQ(t.second, 34);
}

// A stored date word without a month, as a message posted without a date
// text carries, reads back without going outside the weekday table.
TEST(DateTexts, PackedDateWithoutAMonthReadsBack) {
  auto p = static_cast<PackedDateTime>(0x58000000u | (14u << 16));  // 2024, month 0, day 14
  EXPECT_EQ(DateText(p), "00-14-24");
  EXPECT_EQ(UnpackDos(p).month, 0);
}

// 80 to 99 belong to the 1900s and 0 to 79 to the 2000s; a value outside two digits falls back to
// 2000.
TEST(DateTexts, TwoDigitYearWindow) {
  struct Case {
    int yy, want;
  } cases[] = {{79, 2079}, {80, 1980}, {0, 2000}, {99, 1999}, {24, 2024}, {-1, 2000}, {100, 2000}};
  for (const auto& c : cases) EXPECT_EQ(FullYear(c.yy), c.want) << c.yy;
}

TEST(DateTexts, MomentOfDateAndTimeTexts) {
  LocalTime t = TimeOfTexts("03-14-24", "10:21:34");
  EXPECT_EQ(t.year, 2024);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 14);
  EXPECT_EQ(t.hour, 10);
  EXPECT_EQ(t.minute, 21);
  // The seconds in the text are dropped.
  EXPECT_EQ(t.second, 0);
  // A leading space counts as nothing, so " 3" is 3, but a field with a letter such as "x4" reads
  // as 0 without spoiling its neighbours.
  t = TimeOfTexts(" 3-x4-85", " 9: 5");
  EXPECT_EQ(t.year, 1985);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 0);
  EXPECT_EQ(t.hour, 9);
  EXPECT_EQ(t.minute, 5);
  t = TimeOfTexts("", "");
  EXPECT_EQ(t.year, 2000);
  EXPECT_EQ(t.month, 0);
}

// Names are matched in either case but must fit exactly, so "Sept" is not September; 0 means no
// month.
TEST(DateTexts, MonthNames) {
  EXPECT_EQ(MonthAbbrev(1), "Jan");
  EXPECT_EQ(MonthAbbrev(12), "Dec");
  EXPECT_EQ(MonthAbbrev(0), "???");
  EXPECT_EQ(MonthAbbrev(13), "???");
  EXPECT_EQ(MonthFromAbbrev("jan"), 1);
  EXPECT_EQ(MonthFromAbbrev("SEP"), 9);
  EXPECT_EQ(MonthFromAbbrev("Sept"), 0);
  EXPECT_EQ(MonthFromAbbrev(""), 0);
}

// Values overwrite their tokens in place, so the text keeps its length. The hour is padded with a
// space, the day with a zero. The cut to 15 characters comes before the tokens are looked up,
// which is why the last case ends in a lone "I" where "II" was split.
TEST(FormatDateTemplate, WritesValuesOverTokens) {
  LocalTime t = MakeTime(2024, 3, 4, 9, 5, 7);
  struct Case {
    const char* templ;
    const char* want;
  } cases[] = {
      {"DD NNN YY  ", "04 Mar 24  "},
      {"dd nnn yy  ", "04 Mar 24  "},
      {"YYYY-MM-DD", "2024-03-04"},
      {"HH:II:SS", " 9:05:07"},
      {"MM/DD/YY", "03/04/24"},
      {"no tokens", "no tokens"},
      {"DD DD", "04 DD"},  // only the first occurrence
      {"DD NNN YY  HH:II:SS extra", "04 Mar 24   9:I"},  // 15 characters at most
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTemplate(t, c.templ), c.want) << c.templ;
}

TEST(SecondsSince1970, KnownMomentsAndTheReverse) {
  EXPECT_EQ(SecondsSince1970(MakeTime(1970, 1, 1, 0, 0, 0)), 0u);
  EXPECT_EQ(SecondsSince1970(MakeTime(2024, 3, 14, 10, 21, 34)), 1710411694u);
  EXPECT_EQ(SecondsSince1970(MakeTime(2000, 2, 29, 12, 0, 0)), 951825600u);
  EXPECT_EQ(SecondsSince1970(MakeTime(2100, 3, 1, 0, 0, 0)), 4107542400u);
  // Every day from 1970 to 2105, and back.
  for (std::uint32_t s = 0; s < 4'290'000'000u; s += 86400 + 3661) {
    // Each step is a day plus 1:01:01, so the time of day changes along with the date. The limit
    // leaves room for one more step below 2^32, so s cannot wrap round and loop for good.
    LocalTime t = TimeOfSeconds(s);
    ASSERT_EQ(SecondsSince1970(t), s) << t.year << "-" << t.month << "-" << t.day;
  }
  // 3723 seconds are 1:02:03, added to noon of the leap day.
  LocalTime t = TimeOfSeconds(951825600u + 3723);
  EXPECT_EQ(t.year, 2000);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.hour, 13);
  EXPECT_EQ(t.minute, 2);
  EXPECT_EQ(t.second, 3);
}

}  // namespace
}  // namespace talverin::msgbase
