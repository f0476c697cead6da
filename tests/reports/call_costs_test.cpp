#include "reports/call_costs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "common/console.hpp"
#include "common/datetime.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/run_log.hpp"
#include "common/screen.hpp"
#include "reports/call_stats.hpp"
#include "reports/report_fixture.hpp"
#include "support/testkit.hpp"

namespace talverin::reports {
namespace {

using testkit::CrLf;
using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;
using Lines = std::vector<std::string>;

std::string Header(const std::string& date) { return "----------  " + date; }
std::string Entry(const std::string& time, const std::string& text) {
  return "+ " + time + "  " + text;
}

// A connected call from `start` whose mail transfer completes at `end`.
Lines Call(const std::string& start, const std::string& end, const std::string& node,
           const std::string& number) {
  return {Entry(start, "Calling Some System, " + node + ", " + number),
          Entry(start, "CONNECT 14400/ARQ"), Entry(start, "+ " + node + " Some System"),
          Entry(end, "Mail transfer completed")};
}

Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const Lines kCosts = {
    "Dial prefix 713", "Local cost 10",   "1-800 25",     "1-900 0",
    "1-999 99999999999", "1-555 1000000000", "1-777 2147483647",
};

class PriceCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config.configFile = "TALVERIN.CFG";
    config.costFile = "COSTS.TBL";
    config.ldLog = true;
    period.periodStartDate = "14 Aug 94";
    WriteFile("COSTS.TBL", CrLf(kCosts));
  }

  std::string Price(const Lines& log) {
    WriteFile("TALVE.$$$", CrLf(log));
    PriceCalls(config, period);
    return ReadFile("CALLCOST.$$$");
  }

  testkit::TempDir dir;
  MemoryScreen screen;
  ScopedScreen scopedScreen{screen};
  RunConfig config;
  digest::LogPeriod period;
};

TEST(CallCost, BillsStartedMinutes) {
  struct Case {
    std::int32_t seconds, rate, cost;
  } cases[] = {
      {1, 25, 25},   {59, 25, 25},  {60, 25, 25}, {61, 25, 50}, {120, 25, 50},
      {121, 25, 75}, {0, 25, 0},    {90, 1, 2},   {86399, 1, 1440},
      {-30, 25, 0},  // log times that run backwards
      {120, 2147483647, -2},  // 2 * (2^31 - 1) wraps as signed 32-bit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CallCost(c.seconds, c.rate), c.cost) << c.seconds << " s at " << c.rate;
  }
}

TEST(CallLine, NodeCostAndMoneyInTheirColumns) {
  EXPECT_EQ(CallLine("1:234/1", 50), "1:234/1             50                0.50");
  EXPECT_EQ(CallLine("1:234/1", 2000000000), "1:234/1             2000000000  20000000.0");
  // A node too long for its field keeps a blank before the cost.
  EXPECT_EQ(CallLine("65535:65535/65535.65535", 50), "65535:65535/65535.65535 50                0.50");
  EXPECT_EQ(CallLine("12345678901234567890", 5), "12345678901234567890 5                 0.05");
}

TEST_F(PriceCallsTest, PricesConnectedCallsWithARate) {
  period.carriedCost = 1000;
  std::string out = Price(Join({
      {Header("Mon 15 Aug 94"), Entry("14:00:00", "Begin, BinkleyTerm")},
      Call("14:03:27", "14:04:28", "1:234/1", "1-800-555-1234"),  // 61 s at 25
      {Entry("14:10:00", "Calling Busy Board, 1:234/2, 1-800-555-9999"),
       Entry("14:10:30", "NO CARRIER")},                          // did not connect
      Call("14:20:00", "14:29:00", "1:234/3", "1-900-555-0000"),  // rate 0
      Call("14:30:00", "14:39:00", "1:234/4", "44-20-7946-0000"),  // no rate at all
      Call("14:40:00", "14:49:00", "1:234/5", "1-999-555-0000"),  // rate beyond 32 bits
      {Header("Tue 16 Aug 94")},
      Call("09:00:00", "09:02:00", "1:106/7", "713-557-1234"),  // local default rate
      Call("10:00:00", "10:00:00", "1:106/8", "713-557-1234"),  // 0 seconds
      Call("23:59:30", "00:01:00", "2:250/1", "1-800-555-4321"),  // past midnight, 90 s
  }));
  EXPECT_EQ(out, CrLf({
                     "1:234/1             50                0.50",
                     "1:106/7             20                0.20",
                     "1:106/8             0                 0.00",
                     "2:250/1             50                0.50",
                     "ACOST  1120",
                     "DAILYTOTAL 120",
                 }));
}

TEST_F(PriceCallsTest, WithoutPricedCallsOnlyTheTotals) {
  period.carriedCost = 1234;
  EXPECT_EQ(Price({}), CrLf({"ACOST  1234", "DAILYTOTAL 0"}));
  EXPECT_EQ(Price({Header("Mon 15 Aug 94"), Entry("14:00:00", "Calling X, 1:1/1, 1-800-1")}),
            CrLf({"ACOST  1234", "DAILYTOTAL 0"}));
}

TEST_F(PriceCallsTest, ACallWithoutCompletionTakesTheNextOneDown) {
  std::string out = Price(Join({
      {Header("Mon 15 Aug 94"), Entry("13:00:00", "Mail transfer completed")},  // no call yet
      {Entry("14:00:00", "Calling Lost Line, 1:234/1, 1-800-555-1234"),
       Entry("14:00:10", "CONNECT 2400")},
      // The next call is swallowed by the search for the first one's completion.
      Call("14:30:00", "14:40:00", "1:234/2", "1-800-555-5678"),
      // This one connects but the log ends before it completes.
      {Entry("15:00:00", "Calling Last One, 1:234/3, 1-800-555-0001"),
       Entry("15:00:10", "CONNECT 2400"), Entry("15:00:20", "Sent 0000FFFF.MO0")},
  }));
  // 14:00:00 to 14:40:00 is 40 minutes at 25.
  EXPECT_EQ(out, CrLf({"1:234/1             1000             10.00", "ACOST  1000",
                       "DAILYTOTAL 1000"}));
  // Every call that got a rate is in the long-distance log, the unfinished one too.
  std::string ld = ReadFile("LDCalls.LOG");
  EXPECT_NE(ld.find("Calling Lost Line"), std::string::npos);
  EXPECT_EQ(ld.find("Calling Some System"), std::string::npos);
  EXPECT_NE(ld.find("Calling Last One"), std::string::npos);
}

TEST_F(PriceCallsTest, LongDistanceLogEntries) {
  WriteFile("ldcalls.log", "earlier entries\r\n");
  Price(Join({
      Call("08:00:00", "08:01:00", "1:234/1", "1-800-555-1234"),  // before any header
      {Header("Mon 15 Aug 94   ")},
      Call("14:00:00", "14:01:00", "1:234/2", "713-555-0000"),    // local: priced too
      Call("14:10:00", "14:11:00", "1:234/3", "1-900-555-0000"),  // free: not logged
  }));
  // The existing log is found without regard to case and appended to.
  EXPECT_FALSE(Exists("LDCalls.LOG"));
  EXPECT_EQ(ReadFile("ldcalls.log"),
            CrLf({"earlier entries", "14 Aug 94",
                  "   + 08:00:00  Calling Some System, 1:234/1, 1-800-555-1234", " ",
                  "Mon 15 Aug 94", "   + 14:00:00  Calling Some System, 1:234/2, 713-555-0000",
                  " "}));
}

TEST_F(PriceCallsTest, LongDistanceEntriesAreWrittenAsTheCallsArePriced) {
  // The disk fills up when the call costs are written, after both calls have
  // been priced: the long-distance log already holds both entries.
  WriteFile("TALVE.$$$", CrLf(Join({Call("08:00:00", "08:01:00", "1:234/1", "1-800-555-1234"),
                                    Call("09:00:00", "09:01:00", "1:234/2", "1-800-555-1234")})));
  FaultyFileSystem faulty;
  faulty.FailWrite(3, ENOSPC);
  ScopedFs scoped(faulty);
  EXPECT_THROW(PriceCalls(config, period), FileError);
  std::string ld = ReadFile("LDCalls.LOG");
  EXPECT_NE(ld.find("Calling Some System, 1:234/1"), std::string::npos) << ld;
  EXPECT_NE(ld.find("Calling Some System, 1:234/2"), std::string::npos) << ld;
}

TEST_F(PriceCallsTest, LongDistanceLogOnlyWhenConfigured) {
  Lines log = Call("08:00:00", "08:01:00", "1:234/1", "1-800-555-1234");
  Price(log);
  EXPECT_TRUE(Exists("LDCalls.LOG"));  // created with its own spelling
  std::remove("LDCalls.LOG");
  config.ldLog = false;
  Price(log);
  EXPECT_FALSE(Exists("LDCalls.LOG"));
}

// Without COSTFILE every call is free, as on a system that pays for none
// (an Internet node), and that is nothing to report; a cost file that is
// configured but cannot be used is reported once.
TEST_F(PriceCallsTest, WithoutAUsableCostFileEveryCallIsFree) {
  struct Case {
    const char* costFile;
    const char* contents;  // null: no file
    bool reported;
  } cases[] = {
      {"", nullptr, false},
      {"NOSUCH.TBL", nullptr, true},
      {"EMPTY.TBL", "", true},
      {"NODIAL.TBL", "Local cost 10\r\n1-800 25\r\n", true},
      {"NOCOST.TBL", "Dial prefix 713\r\n1-800 25\r\n", true},
  };
  Lines log = Join({Call("08:00:00", "08:01:00", "1:234/1", "1-800-555-1234"),
                    Call("09:00:00", "09:01:00", "1:234/2", "1-800-555-1234")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.costFile);
    std::remove("TALVERIN.LOG");
    std::remove("LDCalls.LOG");
    if (c.contents) WriteFile(c.costFile, c.contents);
    config.costFile = c.costFile;
    MemoryScreen fresh;
    ScopedScreen s(fresh);
    OpenRunLog();
    std::string out = Price(log);
    CloseRunLog();
    EXPECT_EQ(out, CrLf({"ACOST  0", "DAILYTOTAL 0"}));
    EXPECT_FALSE(Exists("LDCalls.LOG"));
    std::string runLog = ReadFile("TALVERIN.LOG");
    if (!c.reported) {
      EXPECT_EQ(runLog.find("ERROR"), std::string::npos) << runLog;
      EXPECT_EQ(fresh.Row(10), std::string(80, ' '));
      continue;
    }
    std::string text = std::string("ERROR - Cannot use cost file ") + c.costFile;
    std::string logLine = "\r\n  " + text + "\r\n";
    std::size_t at = runLog.find(logLine);
    EXPECT_NE(at, std::string::npos) << runLog;
    EXPECT_EQ(runLog.find(logLine, at + 1), std::string::npos) << "reported more than once";
    int column = 40 - static_cast<int>(text.size()) / 2;
    EXPECT_EQ(fresh.Row(10).substr(column - 1, text.size()), text);
    EXPECT_EQ(fresh.ForegroundAt(column, 10), kWhite);
    EXPECT_EQ(fresh.BackgroundAt(column, 10), kBlack);
  }
}

TEST_F(PriceCallsTest, ACostFileIsOnlyLookedAtForAConnectedCall) {
  config.costFile = "NOSUCH.TBL";
  OpenRunLog();
  Price({Header("Mon 15 Aug 94"), Entry("14:00:00", "Calling X, 1:1/1, 1-800-1"),
         Entry("14:00:30", "NO CARRIER")});
  CloseRunLog();
  EXPECT_EQ(ReadFile("TALVERIN.LOG").find("Cannot use cost file"), std::string::npos);
}

TEST_F(PriceCallsTest, ACostFileThatCannotBeReadEndsTheRun) {
  FaultyFileSystem faulty;
  faulty.FailPath("open", "COSTS.TBL", EACCES);
  ScopedFs scoped(faulty);
  WriteFile("TALVE.$$$", CrLf(Call("08:00:00", "08:01:00", "1:234/1", "1-800-555-1234")));
  try {
    PriceCalls(config, period);
    FAIL() << "no FileError";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), EACCES);
  }
}

TEST_F(PriceCallsTest, SumsWrapAsSigned32Bit) {
  period.carriedCost = 1000;
  std::string out = Price(Join({
      Call("08:00:00", "08:01:01", "1:234/1", "1-555-0001"),  // 2 min at 10^9
      Call("09:00:00", "09:01:01", "1:234/2", "1-555-0002"),
      Call("10:00:00", "10:01:01", "1:234/3", "1-777-0003"),  // 2 * (2^31 - 1)
  }));
  Lines want = {"1:234/1             2000000000  20000000.0",
                "1:234/2             2000000000  20000000.0"};
  ASSERT_EQ(out.substr(0, CrLf(want).size()), CrLf(want));
  // 4000000000 - 2 wraps to -294967298; the accumulated cost wraps the same way.
  EXPECT_NE(out.find("\r\n1:234/3             -2  "), std::string::npos) << out;
  EXPECT_NE(out.find("\r\nACOST  -294966298\r\nDAILYTOTAL -294967298\r\n"), std::string::npos)
      << out;
}

TEST_F(PriceCallsTest, MalformedCallingLines) {
  std::string out = Price({
      // One comma: the node runs to the end but loses its last character.
      Entry("08:00:00", "Calling 1:234/1, 1-800-555-1234"), Entry("08:00:00", "CONNECT"),
      Entry("08:01:01", "Mail transfer completed"),
      // No comma: the "number" is the line from its second character, which
      // has no rate.
      Entry("08:10:00", "Calling 1-800-555-1234"), Entry("08:10:00", "CONNECT"),
      Entry("08:11:01", "Mail transfer completed"),
      // A node too long for its column.
      Entry("08:20:00", "Calling X, 65535:65535/65535.65535, 1-800-555-1234"),
      Entry("08:20:00", "CONNECT"), Entry("08:21:01", "Mail transfer completed"),
      // Letters in the start time count as 0 hours: 00:30:00 to 08:40:00.
      Entry("0x:30:00", "Calling X, 1:234/4, 1-800-555-1234"), Entry("08:30:00", "CONNECT"),
      Entry("08:40:00", "Mail transfer completed"),
      // An end time that runs backwards within the hour costs nothing.
      Entry("08:59:59", "Calling X, 1:234/5, 1-800-555-1234"), Entry("08:59:59", "CONNECT"),
      Entry("08:5x:00", "Mail transfer completed"),
      // The line after "Calling" is only looked at for CONNECT: a second
      // "Calling" line there is not a call.
      Entry("08:59:59", "Calling X, 1:234/7, 1-800-555-1234"),
      Entry("08:59:59", "Calling X, 1:234/8, 1-800-555-1234"), Entry("08:59:59", "CONNECT"),
      Entry("08:59:59", "Mail transfer completed"),
      // "Calling" as the last line of the log.
      Entry("09:00:00", "Calling X, 1:234/6, 1-800-555-1234"),
  });
  EXPECT_EQ(out, CrLf({
                     "1-800-555-123       50                0.50",
                     "65535:65535/65535.65535 50                0.50",
                     "1:234/4             12250           122.50",
                     "1:234/5             0                 0.00",
                     "ACOST  12350",
                     "DAILYTOTAL 12350",
                 }));
}

TEST_F(PriceCallsTest, TenThousandCalls) {
  Lines log = {Header("Mon 15 Aug 94")};
  for (int i = 0; i < 10000; ++i) {
    Lines call = Call("10:00:00", "10:01:01", "1:234/" + std::to_string(i), "1-800-555-1234");
    log.insert(log.end(), call.begin(), call.end());
  }
  std::string out = Price(log);
  EXPECT_EQ(out.substr(0, 44), CrLf({"1:234/0             50                0.50"}));
  EXPECT_NE(out.find("\r\n1:234/9999          50                0.50\r\n"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 34), CrLf({"ACOST  500000", "DAILYTOTAL 500000"}));
  std::string ld = ReadFile("LDCalls.LOG");
  std::size_t entries = 0;
  for (std::size_t at = 0; (at = ld.find("\r\n   + 10:00:00  Calling", at)) != std::string::npos; ++at) {
    ++entries;
  }
  EXPECT_EQ(entries, 10000u);
}

// Logs pieced together at random from the markers and the characters that
// the passes cut lines at: the passes finish and the totals close the file.
TEST_F(PriceCallsTest, ScrambledLogsNeverBreakThePasses) {
  const char* pieces[] = {"Calling ", "CONNECT", "Mail transfer completed", "---", ", ", ",",
                          "1-800-", "1-555-", "1-777-", "713-", "-", ":", "RING", "NO CARRIER",
                          "Incoming", "99", "x", " ", "23:59:59", "00:00:01", "\xFF", "9"};
  std::uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  std::size_t priced = 0;
  for (int round = 0; round < 20; ++round) {
    Lines log;
    for (int i = 0; i < 2000; ++i) {
      std::string line = next() % 2 ? "+ " : "";
      for (std::uint32_t n = next() % 9; n > 0; --n) line += pieces[next() % std::size(pieces)];
      log.push_back(line);
    }
    std::string out = Price(log);
    ASSERT_NE(out.find("DAILYTOTAL "), std::string::npos) << round;
    priced += static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) - 2;
    CountCalls(period);
  }
  EXPECT_GT(priced, 0u);  // the scrambling does reach the pricing
}

// A period of over four megabytes, read beside the real file system in
// parts cut after a line that completes a call and neither places nor
// connects one: calls that complete, that never do and take the next
// completion further down (across a cut too), calls over binkp, calls that
// fail, completions that place or connect a call, headers at any line and
// long stretches without a completion. Priced in parts and whole, with the
// long-distance log, and with a cost table that cannot be used (the
// period is then read whole, the table's error told at its place); a read
// or a write that fails ends it the same either way.
TEST_F(PriceCallsTest, APeriodPricedInPartsPricesAsOneReading) {
  std::uint32_t seed = 19940815;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  const Lines oddLines = {Entry("10:00:05", "Calling Odd, 1:234/9, 1-800-555-1111 Mail transfer completed"),
                          Entry("10:00:06", "CONNECT 2400 Mail transfer completed"),
                          "---------- Tue 16 Aug 94 Mail transfer completed",
                          Entry("10:00:07", "NO CARRIER"),
                          Entry("10:00:08", "Calling Binkp, 1:234/8, -Binkp-"),
                          Entry("10:00:09", "CONNECT 14400"),
                          Entry("10:00:10", "RING")};
  Lines log;
  std::size_t bytes = 0;
  std::size_t cuts = 0;  // megabytes passed
  auto add = [&](const std::string& line) {
    log.push_back(line);
    bytes += line.size() + 2;
    if (bytes >> 20 <= cuts) return;
    // Right after each megabyte, where a part is cut at the first
    // completion: a completion that connects a call, or that places one.
    if (++cuts % 2 == 1) {
      log.push_back(Entry("10:00:04", "Calling Some System, 1:234/7, 1-800-555-1234"));
      log.push_back(oddLines[1]);
    } else {
      log.push_back(oddLines[0]);
      log.push_back(Entry("10:00:04", "CONNECT 14400"));
    }
    log.push_back(Entry("10:00:11", "Mail transfer completed"));
  };
  auto addAll = [&](const Lines& lines) {
    for (const std::string& line : lines) add(line);
  };
  while (bytes < (std::size_t{6} << 20)) {
    switch (next() % 8) {
      case 0: add(Header("Mon " + std::to_string(10 + next() % 18) + " Aug 94")); break;
      case 1: add(oddLines[next() % oddLines.size()]); break;
      case 2:  // no completion: the next one down completes it
        addAll({Entry("10:00:00", "Calling Some System, 1:234/7, 1-800-555-1234"), Entry("10:00:00", "CONNECT 14400/ARQ")});
        break;
      case 3:
        if (next() % 200 == 0) {
          for (int n = 0; n < 30000; ++n) add(oddLines[3 + n % 4]);
        }
        break;
      default:
        addAll(Call("10:00:00", "10:0" + std::to_string(next() % 10) + ":01", "1:234/" + std::to_string(next() % 50),
                    next() % 3 ? "1-800-555-1234" : "713-555-1234"));
    }
  }
  WriteFile("TALVE.$$$", CrLf(log));
  auto price = [&](bool inParts, const CallFault* fault) {
    std::remove("LDCalls.LOG");
    return testing::EndingInParts(
        inParts, fault, [&] { PriceCalls(config, period); },
        [&] { return ReadFile("CALLCOST.$$$") + ReadFile("LDCalls.LOG") + screen.Row(10); });
  };
  const std::string whole = price(false, nullptr);
  ASSERT_GT(whole.size(), std::size_t{500000});
  EXPECT_TRUE(price(true, nullptr) == whole);
  testing::ExpectFailuresInPartsEndAsWhole(price, whole);
  config.costFile = "NOSUCH.TBL";
  const std::string free = price(false, nullptr);
  EXPECT_NE(free.find("Cannot use cost file"), std::string::npos);
  EXPECT_TRUE(price(true, nullptr) == free);
}

TEST_F(PriceCallsTest, NothingWithoutTheLogCopy) {
  PriceCalls(config, period);
  EXPECT_FALSE(Exists("CALLCOST.$$$"));
}

// ---- SaveLastRun -------------------------------------------------------------

class SaveLastRunTest : public PriceCallsTest {
 protected:
  void SetUp() override {
    PriceCallsTest::SetUp();
    period.lastEntryDate = "15 Aug 94";
    period.lastEntryTime = "14:03.27";
    period.periodStart = 0x1D0E0000;
    period.accumulationStart = 0x1C210000;
    period.carriedCost = 1000;
  }
};

TEST_F(SaveLastRunTest, CarriesTheLastEntryAndTheAccumulatedCost) {
  Price(Join({Call("08:00:00", "08:06:00", "1:234/1", "1-800-555-1234"),    // 150
              Call("09:00:00", "09:03:00", "1:234/2", "1-800-555-1234")}));  // 75
  ASSERT_NE(ReadFile("CALLCOST.$$$").find("ACOST  1225\r\nDAILYTOTAL 225"), std::string::npos);
  SaveLastRun(config, period);
  std::string record = ReadFile("TALVERIN.LR");
  ASSERT_EQ(record.size(), 12u);
  // 15 Aug 94 14:03:27 packs to 0x1D0F706D (seconds in steps of two).
  EXPECT_EQ(record.substr(0, 4), std::string("\x6D\x70\x0F\x1D", 4));
  EXPECT_EQ(get_i32le(record, 0), PackStampText("15 Aug 94  14:03:27"));
  EXPECT_EQ(get_i32le(record, 4), 0x1C210000);
  EXPECT_EQ(get_i32le(record, 8), 1225);
}

TEST_F(SaveLastRunTest, TakesTheACostLineWhereverTheSortPutIt) {
  WriteFile("CALLCOST.$$$", CrLf({"1:234/1             150               1.50",
                                  "ACOST  -5", "DAILYTOTAL 150"}));
  SaveLastRun(config, period);
  EXPECT_EQ(get_i32le(ReadFile("TALVERIN.LR"), 8), -5);
  WriteFile("CALLCOST.$$$", CrLf({"ACOST  12x", "DAILYTOTAL 0"}));
  SaveLastRun(config, period);
  EXPECT_EQ(get_i32le(ReadFile("TALVERIN.LR"), 8), 0);  // not a number
}

TEST_F(SaveLastRunTest, WithoutAnACostLineTheAccumulatedCostIsZero) {
  SaveLastRun(config, period);
  EXPECT_EQ(get_i32le(ReadFile("TALVERIN.LR"), 8), 0);
  WriteFile("CALLCOST.$$$", CrLf({"1:234/1             150               1.50"}));
  SaveLastRun(config, period);
  EXPECT_EQ(get_i32le(ReadFile("TALVERIN.LR"), 8), 0);
}

TEST_F(SaveLastRunTest, AnEmptyLogLeavesTheBoundaryWhereItWas) {
  period.lastEntryDate.clear();
  period.lastEntryTime.clear();
  SaveLastRun(config, period);
  EXPECT_EQ(get_i32le(ReadFile("TALVERIN.LR"), 0), 0x1D0E0000);
}

TEST_F(SaveLastRunTest, ReplacesTheRecordWholeOrNotAtAll) {
  WriteFile("talverin.lr", std::string(12, '\x11'));
  WriteFile("CALLCOST.$$$", CrLf({"ACOST  1000", "DAILYTOTAL 0"}));
  SaveLastRun(config, period);
  // The existing record is found without regard to case and replaced.
  EXPECT_FALSE(Exists("TALVERIN.LR"));
  std::string saved = ReadFile("talverin.lr");
  EXPECT_EQ(get_i32le(saved, 8), 1000);

  FaultyFileSystem faulty;
  faulty.FailWrite(1, ENOSPC);
  ScopedFs scoped(faulty);
  WriteFile("CALLCOST.$$$", CrLf({"ACOST  2000", "DAILYTOTAL 0"}));
  EXPECT_THROW(SaveLastRun(config, period), FileError);
  EXPECT_EQ(ReadFile("talverin.lr"), saved);
  std::vector<std::string> names;
  PosixFs().ListDir("", names);
  for (const auto& n : names) EXPECT_EQ(n.find("talverin-"), std::string::npos) << n;
}

}  // namespace
}  // namespace talverin::reports
