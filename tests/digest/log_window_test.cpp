#include "digest/log_window.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "common/datetime.hpp"
#include "common/line_reader.hpp"
#include "common/run_log.hpp"
#include "common/screen.hpp"
#include "support/testkit.hpp"

namespace talverin::digest {
namespace {

using testkit::CrLf;
using testkit::ReadFile;
using testkit::WriteFile;

RunConfig Config(const std::string& file = "TALVERIN.CFG") {
  RunConfig c;
  c.configFile = file;
  return c;
}

void WriteLastRun(PackedDateTime lastRun, PackedDateTime since = 0, std::int32_t cost = 0) {
  Bytes b = EncodeLastRunRecord({lastRun, since, cost});
  WriteFile("TALVERIN.LR", std::string(as_view(b)));
}

// The steps of a run that establish its period, in their order.
LogPeriod EstablishPeriod(const RunConfig& config = Config()) {
  LogPeriod p;
  FindPeriodStartDate(config, p);
  FindPeriodStartTime(config, p);
  FindLastEntryDate(config, p);
  FindLastEntryTime(config, p);
  LoadPeriod(config, p);
  FindPeriodStartOffset(p);
  return p;
}

// The line that a pass reads first after SeekPeriodStart; "(end)" when none.
std::string FirstLineOfPeriod(const LogPeriod& period) {
  LineReader reader(kLogCopy);
  SeekPeriodStart(reader, period);
  std::string_view line;
  if (!reader.Next(line)) return "(end)";
  return std::string(line);
}

const std::vector<std::string> kSampleLog = {
    "",
    "----------  Sun 14 Aug 94",
    "+ 22:10:00  Begin, BinkleyTerm Version 2.60",
    "+ 23:58:40  Calling Lone Star BBS, 1:234/5, 713-555-1234",
    "----------  Mon 15 Aug 94",
    "  09:00:00  RING",
    "+ 14:03:26  Calling Night Owl, 1:234/6, 713-555-9876",
    "+ 14:03:27  CONNECT 14400",
    "+ 14:05:10  Mail transfer completed",
    "----------  Tue 16 Aug 94",
    "  00:10:02  RING",
    "----------  Wed 17 Aug 94",
    "    a header with no entry after it",
};

// ---- A first run: the period from the copy --------------------------------------

TEST(LogWindow, FirstRunTakesTheWholeCopy) {
  testkit::TempDir dir;
  WriteFile(kLogCopy, CrLf(kSampleLog));
  LogPeriod p = EstablishPeriod();
  EXPECT_EQ(p.periodStartDate, "14 Aug 94");
  EXPECT_EQ(p.periodStartTime, "22:10.00");
  // The last header has no entry after it; the one before it has.
  EXPECT_EQ(p.lastEntryDate, "16 Aug 94");
  EXPECT_EQ(p.lastEntryTime, "00:10.02");
  EXPECT_FALSE(p.hasLastRun);
  EXPECT_EQ(p.periodStart, PackStampText("14 Aug 94  22:10:00"));
  EXPECT_EQ(p.accumulationStart, p.periodStart);
  EXPECT_EQ(p.carriedCost, 0);
  EXPECT_EQ(FirstLineOfPeriod(p), "");
}

TEST(LogWindow, StartDateIsTheDateInForceAtTheFirstEntry) {
  struct Case {
    std::vector<std::string> log;
    const char* date;
    const char* time;
  };
  const Case cases[] = {
      // Two headers in a row: the second one's date.
      {{"noise", "----------  Mon 15 Aug 94", "----------  Tue 16 Aug 94", "+ 10:00:00  x"}, "16 Aug 94",
       "10:00.00"},
      // A header that is also timestamped sets the date and ends the search.
      {{"----------  Mon 15 Aug 94", "----------  Tue 16 Aug 94 12:00", "----------  Wed 17 Aug 94"},
       "16 Aug 94 12:00", "-------."},
      // A "---" inside an entry is no header.
      {{"----------  Mon 15 Aug 94", "+ 10:00:00  Sysop: ---=== Tue 16 Aug 94 ===---", "----------  Wed 17 Aug 94"},
       "15 Aug 94", "10:00.00"},
      // An entry before the first header gives the time, not the date.
      {{"+ 08:00:00  early", "----------  Mon 15 Aug 94", "+ 09:00:00  x"}, "15 Aug 94", "08:00.00"},
      // Headers without any entry: the date of the last one.
      {{"----------  Mon 15 Aug 94", "----------  Tue 16 Aug 94"}, "16 Aug 94", ""},
      // Entries without any header.
      {{"+ 08:00:00  x"}, "", "08:00.00"},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    WriteFile(kLogCopy, CrLf(c.log));
    LogPeriod p = EstablishPeriod();
    EXPECT_EQ(p.periodStartDate, c.date) << c.log.back();
    EXPECT_EQ(p.periodStartTime, c.time) << c.log.back();
  }
}

TEST(LogWindow, LastEntryDateSkipsHeadersUntilAnEntryFollows) {
  testkit::TempDir dir;
  // After a header the lines up to the next entry are not looked at for
  // headers, so the 17 Aug header inside that run never counts.
  WriteFile(kLogCopy, CrLf({"----------  Mon 15 Aug 94", "+ 10:00:00  x", "----------  Tue 16 Aug 94",
                            "----------  Wed 17 Aug 94", "+ 11:00:00  y", "----------  Thu 18 Aug 94"}));
  LogPeriod p = EstablishPeriod();
  EXPECT_EQ(p.lastEntryDate, "16 Aug 94");
  EXPECT_EQ(p.lastEntryTime, "11:00.00");
}

TEST(LogWindow, AnEmptyCopyLeavesTheTextsEmptyAndThePeriodStartZero) {
  testkit::TempDir dir;
  WriteFile(kLogCopy, "");
  LogPeriod p = EstablishPeriod();
  EXPECT_EQ(p.periodStartDate, "");
  EXPECT_EQ(p.periodStartTime, "");
  EXPECT_EQ(p.lastEntryDate, "");
  EXPECT_EQ(p.lastEntryTime, "");
  EXPECT_EQ(p.periodStart, 0);
  EXPECT_EQ(p.accumulationStart, 0);
  EXPECT_EQ(FirstLineOfPeriod(p), "(end)");
}

// ---- Later runs: the period from the last-run record --------------------------------

TEST(LogWindow, APositiveLastRunGivesTheStartTextsAndThePeriodStart) {
  testkit::TempDir dir;
  WriteFile(kLogCopy, CrLf(kSampleLog));
  PackedDateTime lastRun = PackStampText("15 Aug 94  14:03:27");
  WriteLastRun(lastRun, PackStampText("01 Aug 94  00:00:00"), 4321);
  LogPeriod p = EstablishPeriod();
  EXPECT_EQ(p.periodStartDate, "15 Aug 94");
  EXPECT_EQ(p.periodStartTime, "14:03.26");  // the packed value keeps even seconds
  EXPECT_EQ(p.lastEntryDate, "16 Aug 94");
  EXPECT_TRUE(p.hasLastRun);
  EXPECT_EQ(p.periodStart, lastRun);
  EXPECT_EQ(p.accumulationStart, PackStampText("01 Aug 94  00:00:00"));
  EXPECT_EQ(p.carriedCost, 4321);
  // 14:03:26 is in the same two-second step as the last run and ends the
  // search; the passes begin with the line after it.
  EXPECT_EQ(FirstLineOfPeriod(p), "+ 14:03:27  CONNECT 14400");
}

TEST(LogWindow, AZeroLastRunSearchesTheCopyButKeepsTheAccumulation) {
  testkit::TempDir dir;
  WriteFile(kLogCopy, CrLf(kSampleLog));
  WriteLastRun(0, 0, 900);
  LogPeriod p = EstablishPeriod();
  EXPECT_EQ(p.periodStartDate, "14 Aug 94");
  EXPECT_EQ(p.periodStartTime, "22:10.00");
  EXPECT_EQ(p.periodStart, PackStampText("14 Aug 94  22:10:00"));
  EXPECT_EQ(p.accumulationStart, p.periodStart);  // accumulatedSince 0 follows the period start
  EXPECT_EQ(p.carriedCost, 900);
  // The search still runs and stops at the first entry, whose stamp equals
  // the period start.
  EXPECT_EQ(FirstLineOfPeriod(p), "+ 23:58:40  Calling Lone Star BBS, 1:234/5, 713-555-1234");
}

TEST(LogWindow, ANegativeLastRunLeavesTheStartTextsEmpty) {
  testkit::TempDir dir;
  WriteFile(kLogCopy, CrLf(kSampleLog));
  PackedDateTime lastRun = static_cast<PackedDateTime>(0x80210000u);  // year field 64
  WriteLastRun(lastRun, 5, 0);
  LogPeriod p = EstablishPeriod();
  EXPECT_EQ(p.periodStartDate, "");
  EXPECT_EQ(p.periodStartTime, "");
  EXPECT_EQ(p.periodStart, lastRun);
  EXPECT_EQ(p.accumulationStart, 5);
  // Every stamp of the copy is above a negative period start.
  EXPECT_EQ(FirstLineOfPeriod(p), "+ 23:58:40  Calling Lone Star BBS, 1:234/5, 713-555-1234");
}

TEST(SeekPeriodStart, StopsAtTheFirstStampAtOrAfterThePeriodStart) {
  struct Case {
    const char* lastRun;
    const char* firstLine;  // what the passes read first
  };
  const Case cases[] = {
      // Before every entry (a log started afresh): the first entry is skipped.
      {"01 Jan 94  00:00:00", "+ 23:58:40  Calling Lone Star BBS, 1:234/5, 713-555-1234"},
      {"14 Aug 94  23:58:40", "----------  Mon 15 Aug 94"},
      // The header of the last run's day does not end the search, although
      // the day before ended later in the day than the last run.
      {"15 Aug 94  09:00:00", "+ 14:03:26  Calling Night Owl, 1:234/6, 713-555-9876"},
      {"15 Aug 94  09:00:01", "+ 14:03:26  Calling Night Owl, 1:234/6, 713-555-9876"},
      {"15 Aug 94  09:00:02", "+ 14:03:27  CONNECT 14400"},
      {"15 Aug 94  14:05:10", "----------  Tue 16 Aug 94"},
      // A header of a later day is itself at or after the period start.
      {"15 Aug 94  23:00:00", "  00:10:02  RING"},
      {"16 Aug 94  00:10:02", "----------  Wed 17 Aug 94"},
      // After the last entry: only the header of a later day ends the search.
      {"16 Aug 94  12:00:00", "    a header with no entry after it"},
      {"17 Aug 94  12:00:00", "(end)"},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    WriteFile(kLogCopy, CrLf(kSampleLog));
    WriteLastRun(PackStampText(c.lastRun));
    LogPeriod p = EstablishPeriod();
    EXPECT_EQ(FirstLineOfPeriod(p), c.firstLine) << c.lastRun;
  }
}

TEST(SeekPeriodStart, ACopyWithoutAHeaderHasNothingNew) {
  testkit::TempDir dir;
  WriteFile(kLogCopy, CrLf({"+ 10:00:00  x", "+ 11:00:00  y"}));
  WriteLastRun(PackStampText("01 Jan 90  00:00:00"));
  EXPECT_EQ(FirstLineOfPeriod(EstablishPeriod()), "(end)");
}

TEST(SeekPeriodStart, LaterPassesReuseTheFoundPlace) {
  testkit::TempDir dir;
  WriteFile(kLogCopy, CrLf(kSampleLog));
  WriteLastRun(PackStampText("15 Aug 94  14:03:27"));
  LogPeriod p = EstablishPeriod();
  EXPECT_EQ(FirstLineOfPeriod(p), "+ 14:03:27  CONNECT 14400");
  ASSERT_GT(p.startOffset, 0);
  // A pass over the same copy goes straight to the cached place (here moved
  // by hand to show that no search runs)...
  p.startOffset = 2;
  EXPECT_EQ(FirstLineOfPeriod(p), "----------  Sun 14 Aug 94");
  // ...but a changed period start or copy searches again.
  p.periodStart = PackStampText("15 Aug 94  09:00:00");
  EXPECT_EQ(FirstLineOfPeriod(p), "+ 14:03:26  Calling Night Owl, 1:234/6, 713-555-9876");
  p.startOffset = 2;
  WriteFile(kLogCopy, CrLf(kSampleLog) + "+ 23:00:00  appended\r\n");
  EXPECT_EQ(FirstLineOfPeriod(p), "+ 14:03:26  Calling Night Owl, 1:234/6, 713-555-9876");
}

TEST(SeekPeriodStart, ACrLfSplitAtTheStopLineDoesNotAddAnEmptyLine) {
  testkit::TempDir dir;
  // The stop line's CR is the last byte of the reader's first buffer fill.
  std::string head = "----------  Mon 15 Aug 94\r\n";
  std::string stop = "+ 10:00:00  ";
  std::size_t buffer = 1 << 20;
  stop += std::string(buffer - head.size() - stop.size() - 1, 'x');
  WriteFile(kLogCopy, head + stop + "\r\n" + "+ 10:00:02  next\r\n");
  WriteLastRun(PackStampText("15 Aug 94  10:00:00"));
  LogPeriod p = EstablishPeriod();
  EXPECT_EQ(FirstLineOfPeriod(p), "+ 10:00:02  next");
  EXPECT_EQ(FirstLineOfPeriod(p), "+ 10:00:02  next");  // from the cached place
}

// ---- The copy is missing --------------------------------------------------------------

TEST(LogWindow, AMissingCopyIsReportedInTwoSpellings) {
  testkit::TempDir dir;
  MemoryScreen screen;
  ScopedScreen use(screen);
  ChooseColours();
  OpenRunLog();
  LogPeriod p;
  p.periodStartDate = "kept";
  FindPeriodStartDate(Config(), p);
  EXPECT_EQ(p.periodStartDate, "kept");
  std::string row = screen.Row(10);
  EXPECT_EQ(row.find("Cannot locate temporary files"), 40u - 29 / 2 - 1) << row;
  EXPECT_EQ(screen.ForegroundAt(40 - 14, 10), kYellow);
  EXPECT_EQ(screen.BackgroundAt(40 - 14, 10), kRed);
  FindPeriodStartTime(Config(), p);
  screen.Clear();
  FindLastEntryDate(Config(), p);
  EXPECT_EQ(screen.ForegroundAt(40 - 14, 10), kWhite);
  EXPECT_EQ(screen.BackgroundAt(40 - 14, 10), kBlack);
  FindLastEntryTime(Config(), p);
  CloseRunLog();
  std::string log = ReadFile(kRunLogName);
  std::string want = CrLf({"  ERROR - Cannot Locate Temporary Files", "  ERROR - Cannot Locate Temporary Files",
                           "  ERROR - Cannot locate temporary files", "  ERROR - Cannot locate temporary files"});
  ASSERT_GE(log.size(), want.size());
  EXPECT_EQ(log.substr(log.size() - want.size()), want);
}

TEST(LogWindow, StartTextsFromTheRecordNeedNoCopy) {
  testkit::TempDir dir;
  MemoryScreen screen;
  ScopedScreen use(screen);
  WriteLastRun(PackStampText("15 Aug 94  14:03:27"));
  LogPeriod p;
  FindPeriodStartDate(Config(), p);
  FindPeriodStartTime(Config(), p);
  EXPECT_EQ(p.periodStartDate, "15 Aug 94");
  EXPECT_EQ(screen.Row(10), std::string(80, ' '));
}

// ---- Odd lines ------------------------------------------------------------------------

TEST(LogWindow, SurvivesEveryLineShape) {
  const std::vector<std::string> odd = {
      "",
      ":",
      "---",
      "+ 1a:b3:cc  letters in the time",
      "----------  a header without a date",
      "----------",
      std::string(12, '-'),
      std::string(255, ':'),
      std::string(256, '-'),
      "--- 12:00:00 " + std::string(100000, 'x'),
      std::string("+ \0\xFF:\xFF\0", 7),
      std::string(1, '\xFF'),
      "1234567890:-",
  };
  for (std::size_t first = 0; first < odd.size(); ++first) {
    testkit::TempDir dir;
    std::vector<std::string> lines(odd.begin() + static_cast<std::ptrdiff_t>(first), odd.end());
    lines.insert(lines.end(), odd.begin(), odd.begin() + static_cast<std::ptrdiff_t>(first));
    WriteFile(kLogCopy, CrLf(lines));
    WriteLastRun(first % 2 ? PackStampText("15 Aug 94  10:00:00") : 0);
    LogPeriod p = EstablishPeriod();
    FirstLineOfPeriod(p);
    EXPECT_LE(p.periodStartDate.size(), 255u);
    EXPECT_LE(p.lastEntryDate.size(), 255u);
  }
}

}  // namespace
}  // namespace talverin::digest
