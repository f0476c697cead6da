// Runs over binkd logs: every report made from a dial-up log is made from a
// binkd log too, calls over binkp cost nothing, and a run summarises only
// the sessions that ended since the run before it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/testkit.hpp"

namespace talverin {
namespace {

using testkit::CrLf;
using testkit::ReadFile;
using testkit::SourcePath;
using testkit::WriteFile;

const std::string kGolden = "tests/e2e/golden/binkd/";

void RunAt(const std::string& when) {
  testkit::RunResult r = testkit::RunTalverin({}, when);
  ASSERT_EQ(r.exitCode, 0) << r.output;
}

TEST(BinkdRuns, ReportAndThenOnlyTheNewSessions) {
  testkit::TempDir dir;
  std::filesystem::create_directory("netmail");
  WriteFile("TALVERIN.CFG",
            CrLf({"NAME The Sysop", "BBS Test BBS", "NODEADDR 2:5020/1", "MSGDIR Fnetmail",
                  "LOG binkd.log", "REPORTNAME summary.rpt", "DETAILED Y", "COSTFILE costs.tbl",
                  "LDLOG Y", "REQUESTREPORT Y"}));
  // A rate for every number that begins with "b": a binkp call that were
  // looked up would be priced.
  WriteFile("costs.tbl", CrLf({"DIAL PREFIX 713", "LOCAL COST 10", "b 25", "2 25"}));
  const std::string first = ReadFile(SourcePath("tests/digest/golden/binkd/sessions.log"));
  WriteFile("binkd.log", first);

  ASSERT_NO_FATAL_FAILURE(RunAt("2027-01-01 06:00:00"));
  EXPECT_TRUE(testkit::MatchesGolden(kGolden + "first.rpt", ReadFile("summary.rpt")));
  EXPECT_TRUE(testkit::MatchesGolden(kGolden + "first.dtl", ReadFile("summary.dtl")));
  EXPECT_FALSE(testkit::Exists("LDCalls.LOG"));

  // The session in flight at the first run ended later, and more followed:
  // the second run reports those and nothing of the first run's.
  WriteFile("binkd.log", first + ReadFile(SourcePath(kGolden + "later.log")));
  ASSERT_NO_FATAL_FAILURE(RunAt("2027-01-01 10:00:00"));
  EXPECT_TRUE(testkit::MatchesGolden(kGolden + "second.rpt", ReadFile("summary.rpt")));
  EXPECT_TRUE(testkit::MatchesGolden(kGolden + "second.dtl", ReadFile("summary.dtl")));
}

// Packed stamps have two-second steps. A run that reads the log while binkd
// still logs in the step of its last line leaves the sessions of that step
// to the next run: one that ends in the same step after the log was read
// is reported with them, and neither is lost or reported twice.
TEST(BinkdRuns, ASessionEndingInTheStepOfTheLastLineReadIsReportedOnce) {
  testkit::TempDir dir;
  std::filesystem::create_directory("netmail");
  WriteFile("TALVERIN.CFG",
            CrLf({"NAME The Sysop", "BBS Test BBS", "NODEADDR 2:5020/1", "MSGDIR Fnetmail", "LOG binkd.log",
                  "REPORTNAME summary.rpt", "DETAILED Y"}));
  const std::string first = CrLf({
      "+ 01 Jan 09:00:00 [10] call to 2:5020/60@fidonet",
      "+ 01 Jan 09:00:01 [10] outgoing session with 127.0.0.1:24554",
      "+ 01 Jan 09:00:02 [11] incoming session with 198.51.100.7",
      "+ 01 Jan 09:00:03 [10] sent: /outb/0000003c.pkt (4100, 4100.00 CPS, 2:5020/60@fidonet)",
      "+ 01 Jan 09:00:04 [10] done (to 2:5020/60@fidonet, OK, S/R: 1/0 (4100/0 bytes))",
      "+ 01 Jan 09:00:05 [11] addr: 2:5020/77@fidonet",
  });
  WriteFile("binkd.log", first);
  ASSERT_NO_FATAL_FAILURE(RunAt("2027-01-01 09:00:05"));
  EXPECT_TRUE(testkit::MatchesGolden(kGolden + "step-first.dtl", ReadFile("summary.dtl")));

  WriteFile("binkd.log", first + CrLf({
                                     "+ 01 Jan 09:00:05 [11] rcvd: 0f1e2a3d.su1 (2048, 2048.00 CPS, 2:5020/77@fidonet)",
                                     "+ 01 Jan 09:00:05 [11] done (from 2:5020/77@fidonet, OK, S/R: 0/1 (0/2048 bytes))",
                                     "+ 01 Jan 09:30:00 [12] call to 2:5020/61@fidonet",
                                     "? 01 Jan 09:30:01 [12] call to 2:5020/61@fidonet failed: Connection refused",
                                 }));
  ASSERT_NO_FATAL_FAILURE(RunAt("2027-01-01 10:00:00"));
  EXPECT_TRUE(testkit::MatchesGolden(kGolden + "step-second.dtl", ReadFile("summary.dtl")));
}

}  // namespace
}  // namespace talverin
