/*
 * Runs CountCalls on small and large logs and compares the two files it writes: CALLSTOT.$$$ with
 * the totals, and FAILED.$$$ with the calling line of each outgoing call that found no carrier. A
 * test makes its temporary directory first, since the file names are relative, then writes the log
 * as TALVE.$$$, runs the count and reads the results back. Hand-made logs pin down single rules;
 * generated logs are judged by CountedKindByKind, which restates those rules and must change along
 * with them.
 */
#include "reports/call_stats.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "common/datetime.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "reports/list_parts.hpp"
#include "reports/report_fixture.hpp"
#include "support/testkit.hpp"

namespace talverin::reports {
namespace {

using testkit::CrLf;
using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;
using Lines = std::vector<std::string>;

std::string Entry(const std::string& time, const std::string& text) {
  return "+ " + time + "  " + text;
}

const std::string kCall1 = Entry("10:00:00", "Calling Hub, 1:234/1, 1-800-555-1234");
const std::string kCall2 = Entry("10:05:00", "Calling Other, 1:234/2, 1-800-555-9999");

// A line of each kind, and lines that are of several kinds at once.
const std::string kKinds[] = {Entry("10:00:00", "Calling Hub, 1:234/1, 1-800-555-1234"),
                              Entry("10:00:01", "RING"),
                              Entry("10:00:02", "CONNECT 2400"),
                              Entry("10:00:03", "NO CARRIER"),
                              Entry("10:00:04", "Incoming call"),
                              Entry("10:00:05", "RING CONNECT Incoming"),
                              Entry("10:00:06", "Calling back, NO CARRIER"),
                              Entry("10:00:07", "idle")};

// Filled by position, in the order in which Totals prints the lines: {0, 0, 0, 1, 1} is one
// connected and one failed outgoing call.
struct Counts {
  int bbs, incomingMail, failedIncoming, outgoingMail, failedOutgoing;
};

std::string Totals(const Counts& c) {
  return CrLf({
      "BBS Calls . . . . . . . .  " + std::to_string(c.bbs),
      "Incoming Mail Calls . . .  " + std::to_string(c.incomingMail),
      "Failed Incoming Calls . .  " + std::to_string(c.failedIncoming),
      "Out Going Mail Calls. . .  " + std::to_string(c.outgoingMail),
      "Failed Calls. . . . . . .  " + std::to_string(c.failedOutgoing),
  });
}

// An outgoing call is judged by the line after Calling; an incoming one is mail if RING is
// followed by CONNECT and then by a line without Incoming. Lines used this way cannot start
// another call of the same kind: in kCall1, kCall2, CONNECT the second call is read as the first
// one's result, and nothing is counted.
TEST(CountCalls, CountsEveryKindOfCall) {
  struct Case {
    const char* what;
    Lines log;
    Counts want;
    Lines failed;
  } cases[] = {
      {"no calls", {}, {0, 0, 0, 0, 0}, {}},
      {"failed then connected outgoing",
       {kCall1, Entry("10:00:30", "NO CARRIER"), kCall2, Entry("10:05:30", "CONNECT 14400")},
       {0, 0, 0, 1, 1},
       {kCall1}},
      {"a line with both results counts both",
       {kCall1, Entry("10:00:30", "CONNECT then NO CARRIER")},
       {0, 0, 0, 1, 1},
       {kCall1}},
      {"the line after Calling is used up",
       {kCall1, kCall2, Entry("10:05:30", "CONNECT 14400")},
       {0, 0, 0, 0, 0},
       {}},
      {"Calling as the last line", {Entry("10:00:30", "CONNECT"), kCall1}, {0, 0, 0, 0, 0}, {}},
      {"a BBS caller",
       {Entry("11:00:00", "RING"), Entry("11:00:05", "CONNECT 2400"),
        Entry("11:00:10", "Incoming call, not a mailer")},
       {1, 0, 0, 0, 0},
       {}},
      {"a mailer calling in",
       {Entry("11:00:00", "RING"), Entry("11:00:05", "CONNECT 2400"),
        Entry("11:00:10", "* 1:234/7 Remote System")},
       {0, 1, 0, 0, 0},
       {}},
      {"a failed incoming call is counted once",
       {Entry("11:00:00", "RING"), Entry("11:00:30", "NO CARRIER"), Entry("11:01:00", "idle"),
        Entry("11:02:00", "idle")},
       {0, 0, 1, 0, 0},
       {}},
      {"RING as the last line", {Entry("11:00:00", "RING")}, {0, 0, 0, 0, 0}, {}},
      {"CONNECT as the last line", {Entry("11:00:00", "RING"), Entry("11:00:05", "CONNECT")},
       {0, 0, 0, 0, 0},
       {}},
      {"the line after an incoming CONNECT is used up",
       {Entry("11:00:00", "RING"), Entry("11:00:05", "CONNECT"), Entry("11:00:06", "RING"),
        Entry("11:00:07", "CONNECT"), Entry("11:00:08", "* 1:234/7")},
       {0, 1, 0, 0, 0},
       {}},
      {"markers are case-sensitive",
       {Entry("11:00:00", "ring"), Entry("11:00:05", "Connect"), Entry("11:00:06", "incoming"),
        Entry("11:00:07", "calling"), Entry("11:00:08", "no carrier")},
       {0, 0, 0, 0, 0},
       {}},
      {"the three passes each read the whole period",
       {Entry("11:00:00", "RING"), Entry("11:00:05", "CONNECT 2400"),
        Entry("11:00:10", "Incoming"), kCall1, Entry("11:00:30", "NO CARRIER"),
        Entry("11:01:00", "RING"), Entry("11:01:05", "CONNECT 9600"), Entry("11:01:06", "* x"),
        kCall2, Entry("11:02:30", "CONNECT 9600"), Entry("11:03:00", "Incoming again")},
       {2, 1, 0, 1, 1},
       {kCall1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so that files of the case before cannot satisfy the checks.
    testkit::TempDir dir;
    WriteFile("TALVE.$$$", CrLf(c.log));
    CountCalls(digest::LogPeriod{});
    EXPECT_EQ(ReadFile("CALLSTOT.$$$"), Totals(c.want));
    EXPECT_EQ(ReadFile("FAILED.$$$"), CrLf(c.failed));
    // The file is written even when no call failed; it is then empty, not absent.
    EXPECT_TRUE(Exists("FAILED.$$$"));
  }
}

// The three kinds of call counted as three passes over the lines, each
// kind on its own, as the counts are defined.
struct Reference {
  Counts counts{0, 0, 0, 0, 0};
  Lines failed;
};

// Scans the lines once for each kind, so a line used up by one kind is still seen by the others.
Reference CountedKindByKind(const Lines& log) {
  Reference r;
  auto has = [](const std::string& line, const char* mark) { return line.find(mark) != std::string::npos; };
  for (const std::string& line : log) r.counts.bbs += has(line, "Incoming");
  for (std::size_t i = 0; i < log.size(); ++i) {
    // A mark on the last line has no result to judge and counts as nothing.
    if (!has(log[i], "Calling") || i + 1 == log.size()) continue;
    const std::string& result = log[++i];
    r.counts.outgoingMail += has(result, "CONNECT");
    if (has(result, "NO CARRIER")) {
      ++r.counts.failedOutgoing;
      // i already stands on the result, so the calling line is one back.
      r.failed.push_back(log[i - 1]);
    }
  }
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (!has(log[i], "RING") || i + 1 == log.size()) continue;
    const std::string& result = log[++i];
    // The order of the conditions matters: i moves to the third line only after a CONNECT with a
    // line behind it, and that line is then used up even if it holds Incoming. result still refers
    // to the second line for the check below.
    if (has(result, "CONNECT") && i + 1 < log.size() && !has(log[++i], "Incoming")) ++r.counts.incomingMail;
    r.counts.failedIncoming += has(result, "NO CARRIER");
  }
  return r;
}

TEST(CountCalls, KindsThatFollowEachOtherCountAsEachOnItsOwn) {
  // The line that tells how one call went is another call's mark line, in
  // every order: the one pass over the lines must count as three would.
  std::uint32_t state = 19940815;
  // round % 12 gives lengths from 0 to 11, ten times each, so the empty log is among them.
  for (int round = 0; round < 120; ++round) {
    Lines log;
    for (std::size_t n = round % 12; n > 0; --n) {
      state = state * 1103515245u + 12345u;
      // The fixed seed makes the same logs in each run. The low bits of such a generator repeat
      // after short cycles, hence the shift.
      log.push_back(kKinds[(state >> 16) % std::size(kKinds)]);
    }
    SCOPED_TRACE(::testing::PrintToString(log));
    testkit::TempDir dir;
    WriteFile("TALVE.$$$", CrLf(log));
    CountCalls(digest::LogPeriod{});
    const Reference want = CountedKindByKind(log);
    EXPECT_EQ(ReadFile("CALLSTOT.$$$"), Totals(want.counts));
    EXPECT_EQ(ReadFile("FAILED.$$$"), CrLf(want.failed));
  }
}

// A period of over four megabytes, read beside the real file system in
// parts cut after lines that no kind of call waits past: the kinds of
// lines in every order, so that calls stand across every cut, and long
// runs of lines that each tell how the call before went. Counted in parts
// and whole, as kind by kind; a read or a write that fails ends it the
// same either way.
TEST(CountCalls, APeriodCountedInPartsCountsAsKindByKind) {
  testkit::TempDir dir;
  std::uint32_t state = 20240314;
  Lines log;
  std::size_t bytes = 0;
  while (bytes < (std::size_t{6} << 20)) {
    state = state * 1103515245u + 12345u;
    const std::size_t runs = (state >> 8) % 5000 == 0 ? 30000 : 1;
    for (std::size_t n = 0; n < runs; ++n) {
      // In a run Calling, RING and CONNECT take turns, and after each of them a call still waits
      // for the next line. That leaves no place to cut for about 940,000 bytes: 10,000 rounds of
      // 50 + 18 + 26.
      log.push_back(runs > 1 ? kKinds[n % 3] : kKinds[(state >> 16) % std::size(kKinds)]);
      bytes += log.back().size() + 2;
    }
  }
  WriteFile("TALVE.$$$", CrLf(log));
  const Reference want = CountedKindByKind(log);
  // Runs the count one way and returns both output files as one text; a null fault means that
  // nothing is made to fail.
  auto count = [](bool inParts, const CallFault* fault) {
    return testing::EndingInParts(
        inParts, fault, [] { CountCalls(digest::LogPeriod{}); },
        [] { return ReadFile("CALLSTOT.$$$") + ReadFile("FAILED.$$$"); });
  };
  ASSERT_GT(want.failed.size(), 1000u);
  for (const bool inParts : {false, true}) {
    // EXPECT_TRUE on the comparison keeps a failure from printing both long texts.
    EXPECT_TRUE(count(inParts, nullptr) == Totals(want.counts) + CrLf(want.failed)) << inParts;
  }
  testing::ExpectFailuresInPartsEndAsWhole(count, count(false, nullptr));
}

TEST(CountCalls, OnlyThePeriodCounts) {
  testkit::TempDir dir;
  // The header line supplies the date that the entries lack. kCall2 is stamped 10:05:00, before
  // the period starts, yet it is expected to count: its place after the 12:00:00 entry decides,
  // not its own time.
  WriteFile("TALVE.$$$", CrLf({"----------  Mon 15 Aug 94", kCall1, Entry("10:00:30", "NO CARRIER"),
                               Entry("11:00:00", "RING"), Entry("11:00:05", "CONNECT 2400"),
                               Entry("11:00:10", "* 1:234/7"),
                               Entry("12:00:00", "End of the last run's entries"), kCall2,
                               Entry("12:05:30", "CONNECT 14400")}));
  digest::LogPeriod period;
  period.hasLastRun = true;
  period.periodStart = PackStampText("15 Aug 94  12:00:00");
  CountCalls(period);
  EXPECT_EQ(ReadFile("CALLSTOT.$$$"), Totals({0, 0, 0, 1, 0}));
  EXPECT_EQ(ReadFile("FAILED.$$$"), "");
}

// A year's log of a busy node holds more calls of a kind than 16 bits
// count: the count goes on, it does not wrap to a negative number.
TEST(CountCalls, CountsPastSixteenBits) {
  testkit::TempDir dir;
  // One more than 65536: a 16-bit counter would come round to 1.
  Lines log(65537, Entry("11:00:10", "Incoming"));
  WriteFile("TALVE.$$$", CrLf(log));
  CountCalls(digest::LogPeriod{});
  EXPECT_EQ(ReadFile("CALLSTOT.$$$").substr(0, 34), "BBS Calls . . . . . . . .  65537\r\n");
}

// Without TALVE.$$$ neither file is made, whereas an empty log gives zero totals and an empty
// FAILED.$$$.
TEST(CountCalls, NothingWithoutTheLogCopy) {
  testkit::TempDir dir;
  CountCalls(digest::LogPeriod{});
  EXPECT_FALSE(Exists("CALLSTOT.$$$"));
  EXPECT_FALSE(Exists("FAILED.$$$"));
}

// The leftovers differ from the usual names in letter case and must be replaced under the spelling
// they have. The old failed list must go even though no call failed this time.
TEST(CountCalls, ReplacesLeftoversOfAnEarlierRun) {
  testkit::TempDir dir;
  WriteFile("Callstot.$$$", "old\r\n");
  WriteFile("failed.$$$", "old\r\n");
  WriteFile("TALVE.$$$", CrLf({kCall1, Entry("10:00:30", "CONNECT")}));
  CountCalls(digest::LogPeriod{});
  EXPECT_EQ(ReadFile("Callstot.$$$"), Totals({0, 0, 0, 1, 0}));
  EXPECT_EQ(ReadFile("failed.$$$"), "");
}

}  // namespace
}  // namespace talverin::reports
