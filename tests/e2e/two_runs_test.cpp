// Runs over a growing mailer log: each run summarises only what was logged
// since the run before it, and carries the accumulated call cost on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "reports/report_fixture.hpp"
#include "support/posted_messages.hpp"
#include "support/testkit.hpp"

namespace talverin {
namespace {

using testkit::BodyText;
using testkit::ReadPostedMessages;
using testkit::CrLf;
using testkit::MatchesGolden;
using testkit::ReadFile;
using testkit::RunTalverin;
using testkit::WriteFile;

const char* kGolden = "tests/e2e/golden/two_runs/";

const std::vector<std::string> kFirstEntries = {
    "----------  Mon 15 Aug 94",
    "+ 14:00:01  BinkleyTerm begin",
    "+ 14:03:27  Calling Hub Board, 1:234/1, 1-800-555-1234",
    "+ 14:03:40  CONNECT 14400/ARQ",
    "* 14:03:45  1:234/1 Hub Board",
    "+ 14:09:28  Mail transfer completed",
    "+ 14:10:00  Calling Local Node, 1:106/7, 713-557-1234",
    "+ 14:10:10  CONNECT 9600",
    "+ 14:12:10  Mail transfer completed",
    "+ 14:15:00  Calling Busy Board, 1:234/9, 1-800-555-9999",
    "+ 14:15:40  NO CARRIER",
    "+ 14:16:00  Calling Free Board, 1:234/8, 1-900-555-0000",
    "+ 14:16:10  CONNECT 2400",
    "+ 14:17:00  Mail transfer completed",
    "+ 14:20:00  End",
};

// Logged after the first run: one more call on the same day, then a new day.
const std::vector<std::string> kLaterEntries = {
    "+ 15:00:00  Calling Hub Board, 1:234/1, 1-800-555-1234",
    "+ 15:00:15  CONNECT 14400/ARQ",
    "+ 15:02:00  Mail transfer completed",
    "----------  Tue 16 Aug 94",
    "+ 09:00:00  Calling Local Node, 1:106/7, 713-555-1234",
    "+ 09:00:12  CONNECT 9600",
    "+ 09:03:30  Mail transfer completed",
    "+ 09:10:00  End",
};

std::vector<std::string> LeftoverWorkFiles() {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    std::string name = e.path().filename().string();
    if (name.find("$$") != std::string::npos) found.push_back(name);
  }
  return found;
}

void RunAt(const std::string& when) {
  testkit::RunResult r = RunTalverin({}, when);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(LeftoverWorkFiles(), std::vector<std::string>{});
}

TEST(TwoRuns, EachRunSummarisesOnlyTheNewEntries) {
  testkit::TempDir dir;
  std::filesystem::create_directory("netmail");
  WriteFile("TALVERIN.CFG", CrLf({"NAME The Sysop", "BBS Test BBS", "NODEADDR 1:234/5",
                                  "MSGDIR Fnetmail", "LOG mailer.log", "REPORTNAME summary.rpt",
                                  "COSTFILE costs.tbl", "LDLOG Yes"}));
  WriteFile("costs.tbl", CrLf({"; cents per started minute", "DIAL PREFIX 713", "LOCAL COST 10",
                               "555- 5", "1-800 25", "1-900 0"}));
  WriteFile("mailer.log", CrLf(kFirstEntries));

  // The first run takes the whole log: 7 minutes at 25 and 3 minutes at the
  // local rate of 10.
  ASSERT_NO_FATAL_FAILURE(RunAt("1994-08-15 15:00:00"));
  EXPECT_TRUE(MatchesGolden(std::string(kGolden) + "first.lr", ReadFile("TALVERIN.LR")));
  EXPECT_TRUE(MatchesGolden(std::string(kGolden) + "first_ldcalls.log", ReadFile("LDCalls.LOG")));

  // Nothing was logged since: nothing is priced again, and the record stays.
  ASSERT_NO_FATAL_FAILURE(RunAt("1994-08-15 16:00:00"));
  EXPECT_TRUE(MatchesGolden(std::string(kGolden) + "first.lr", ReadFile("TALVERIN.LR")));
  EXPECT_TRUE(MatchesGolden(std::string(kGolden) + "first_ldcalls.log", ReadFile("LDCalls.LOG")));

  // The mailer went on logging: only the two new calls are added.
  std::vector<std::string> grown = kFirstEntries;
  grown.insert(grown.end(), kLaterEntries.begin(), kLaterEntries.end());
  WriteFile("mailer.log", CrLf(grown));
  ASSERT_NO_FATAL_FAILURE(RunAt("1994-08-16 10:00:00"));
  EXPECT_TRUE(MatchesGolden(std::string(kGolden) + "appended.lr", ReadFile("TALVERIN.LR")));
  EXPECT_TRUE(
      MatchesGolden(std::string(kGolden) + "appended_ldcalls.log", ReadFile("LDCalls.LOG")));
}

// Dashes inside an entry: a chat line of the sysop and a received file's
// name. Only the mailer's day headers, written from the first column, date
// the entries.
const std::vector<std::string> kDashedEntries = {
    "----------  Mon 15 Aug 94",
    "+ 12:00:00  BinkleyTerm begin",
    "+ 12:05:00  Calling Hub Board, 1:234/1, 1-800-555-1234",
    "+ 12:05:10  CONNECT 14400/ARQ",
    "+ 12:05:15  Hub Board, Sam Hubbard, 1:234/1",
    "+ 12:05:40  Mail transfer completed",
    "+ 12:10:00  Sysop: ---=== Cool Dude ===---",
    "+ 12:20:00  Calling Hub Board, 1:234/1, 1-800-555-1234",
    "+ 12:20:10  CONNECT 14400/ARQ",
    "+ 12:20:15  Hub Board, Sam Hubbard, 1:234/1",
    "* 12:20:20  Rcvd C:\\IN\\file---name.zip",
    "* 12:20:40  Eff: efficiency 97%, (18210 bytes), 1650 Cps",
    "+ 12:20:50  Mail transfer completed",
    "+ 12:30:50  BinkleyTerm end",
};

void WriteDashesSystem(const std::vector<std::string>& extraConfig, const std::vector<std::string>& log) {
  std::filesystem::create_directory("netmail");
  std::vector<std::string> config = {"NAME The Sysop", "BBS Test BBS", "NODEADDR 1:234/5", "MSGDIR Fnetmail",
                                     "LOG mailer.log", "REPORTNAME summary.rpt", "COSTFILE costs.tbl"};
  config.insert(config.end(), extraConfig.begin(), extraConfig.end());
  WriteFile("TALVERIN.CFG", CrLf(config));
  WriteFile("costs.tbl", CrLf({"DIAL PREFIX 713", "LOCAL COST 10", "1-800 25"}));
  WriteFile("mailer.log", CrLf(log));
}

TEST(TwoRuns, DashesInsideAnEntryNeitherDateThePeriodNorBillItsCallsAgain) {
  testkit::TempDir dir;
  WriteDashesSystem({"LDLOG Y"}, kDashedEntries);
  // Two calls of a started minute at 25: 0.50, over 15 Aug 94 12:00 to 12:30.
  ASSERT_NO_FATAL_FAILURE(RunAt("1994-08-15 13:00:00"));
  EXPECT_TRUE(MatchesGolden(std::string(kGolden) + "dashes_first.rpt", ReadFile("summary.rpt")));
  const std::string record = ReadFile("TALVERIN.LR");
  EXPECT_TRUE(MatchesGolden(std::string(kGolden) + "dashes.lr", record));
  // Both calls are of the day of the mailer's header.
  const std::string ldCalls = ReadFile("LDCalls.LOG");
  EXPECT_TRUE(MatchesGolden(std::string(kGolden) + "dashes_ldcalls.log", ldCalls));
  // The log did not change: every later run finds nothing new and costs
  // nothing more.
  for (const char* when : {"1994-08-15 14:00:00", "1994-08-15 15:00:00", "1994-08-15 16:00:00"}) {
    ASSERT_NO_FATAL_FAILURE(RunAt(when));
    EXPECT_TRUE(MatchesGolden(std::string(kGolden) + "dashes_again.rpt", ReadFile("summary.rpt"))) << when;
    EXPECT_EQ(ReadFile("TALVERIN.LR"), record) << when;
    EXPECT_EQ(ReadFile("LDCalls.LOG"), ldCalls) << when;
  }
}

TEST(TwoRuns, AFirstEntryWithDashesAndARequestedFileNamedWithDashes) {
  testkit::TempDir dir;
  WriteDashesSystem({"REQUESTREPORT Y"}, {
                                             "----------  Mon 15 Aug 94",
                                             "+ 12:00:00  Sysop: ---=== Cool Dude ===--- on duty",
                                             ": 12:10:00  RING",
                                             ": 12:10:04  CONNECT 9600/ARQ",
                                             "+ 12:10:07  Riverside Point, Rita Rivers, 1:234/77",
                                             "* 12:10:09  file---name.zip requested",
                                             "* 12:10:12  Sent C:\\FILES\\file---name.zip",
                                             "* 12:10:30  Eff: efficiency 95%, (18210 bytes), 1400 Cps",
                                             "+ 12:10:40  Mail transfer completed",
                                         });
  ASSERT_NO_FATAL_FAILURE(RunAt("1994-08-15 13:00:00"));
  EXPECT_TRUE(MatchesGolden(std::string(kGolden) + "dashes_first_entry.rpt", ReadFile("summary.rpt")));
  const auto posted = ReadPostedMessages("Fnetmail");
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_TRUE(MatchesGolden(std::string(kGolden) + "dashes_request.body", BodyText(posted[1])));
}

}  // namespace
}  // namespace talverin
