// Cost sharing with the real program under a fixed clock: a reset from the
// hub and node lists, two normal runs that accumulate call costs and mail,
// REPORT ALL in both surcharge modes, the statement of one node, and ADD and
// DELETE. Data files, Cost.RPT, the last-run file and the statements posted
// into the Fido area are compared with golden files byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "support/posted_messages.hpp"
#include "support/testkit.hpp"

namespace talverin {
namespace {

using testkit::CrLf;
using testkit::Exists;
using testkit::MatchesGolden;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

const std::string kGolden = "tests/e2e/golden/costshare/";

// The report texts and message dates carry seconds: RunTalverin stops the
// clock at `when`.
testkit::RunResult RunStopped(const std::vector<std::string>& args, const std::string& when) {
  return testkit::RunTalverin(args, when);
}

std::vector<std::string> Config(const std::string& addCost) {
  return {"NAME The Sysop",       "BBS Test BBS",          "NODEADDR 1:234/5",   "MSGDIR Fnetmail",
          "LOG mailer.log",       "REPORTNAME summary.rpt", "COSTFILE costs.tbl", "HUBLIST hubs.lst",
          "NODELIST nodes.lst",   "LDLOG Yes",             addCost};
}

// Mail for the nodes of hub 1:234/1 is sent when they call in; the calls to
// the hub are long distance.
const std::vector<std::string> kFirstEntries = {
    "----------  Wed 04 Jan 95",
    "+ 22:10:05  BinkleyTerm begin",
    "+ 22:15:00  CONNECT 9600",
    "+ 22:15:05  Ann's Point, 1:234/10",
    "  22:15:20  Sent C:\\OUT\\0000FFFF.MO0",
    "  22:15:30  Eff (30720 bytes) 97%, 900 Cps",
    "+ 22:16:00  transfer completed",
    "----------  Thu 05 Jan 95",
    "+ 10:03:27  Calling Hub Board, 1:234/1, 1-800-555-1234",
    "+ 10:03:40  CONNECT 14400/ARQ",
    "+ 10:03:45  Hub Board, 1:234/1",
    "  10:04:00  Sent C:\\OUT\\00EA0001.PKT",
    "  10:04:10  Eff (20480 bytes) 98%, 1500 Cps",
    "+ 10:09:28  Mail transfer completed",
    "+ 11:00:00  CONNECT 9600",
    "+ 11:00:05  Bob's Place, 1:234/11",
    "  11:00:20  Sent C:\\OUT\\0000FFF0.TU1",
    "  11:00:30  Eff (92160 bytes) 97%, 900 Cps",
    "+ 11:05:00  transfer completed",
    "+ 12:10:00  End",
};

const std::vector<std::string> kLaterEntries = {
    "+ 15:00:00  Calling Hub Board, 1:234/1, 1-800-555-1234",
    "+ 15:00:15  CONNECT 14400/ARQ",
    "+ 15:00:20  Hub Board, 1:234/1",
    "+ 15:02:00  Mail transfer completed",
    "----------  Fri 06 Jan 95",
    "+ 09:00:00  CONNECT 9600",
    "+ 09:00:05  Ann's Point, 1:234/10",
    "  09:00:20  Sent C:\\OUT\\0000FFFF.MO1",
    "  09:00:30  Eff (10240 bytes) 97%, 900 Cps",
    "+ 09:01:00  transfer completed",
    "+ 09:30:00  CONNECT 2400",
    "+ 09:30:05  Cal's Corner, 1:300/7",
    "  09:30:20  Sent C:\\OUT\\0000FF00.WE0",
    "  09:30:30  Eff (5000 bytes) 97%, 900 Cps",
    "+ 09:31:00  transfer completed",
    "+ 09:40:00  End",
};

// Every message of the Fido area, read back through MsgArea, header fields
// and text, one block each; the messages are removed so the next stage
// starts with an empty area.
std::string TakeMessages() {
  std::string out;
  for (const testkit::PostedMessage& m : testkit::ReadPostedMessages("Fnetmail")) {
    out += "=== " + std::to_string(m.number) + ".msg\r\n";
    out += "From: " + m.from + " (" + std::to_string(m.orig.net) + "/" + std::to_string(m.orig.node) + ")\r\n";
    out += "To: " + m.to + " (" + std::to_string(m.dest.net) + "/" + std::to_string(m.dest.node) + ")\r\n";
    out += "Subject: " + m.subject + "\r\n";
    out += "Date: " + m.dateText + " " + m.timeText + "\r\n";
    for (char c : m.text) {
      if (c == '\r') {
        out += "\r\n";
        continue;
      }
      if (c == '\x01') {
        out += "^A";
        continue;
      }
      out += c;
    }
  }
  for (const auto& e : std::filesystem::directory_iterator("netmail")) std::filesystem::remove(e.path());
  return out;
}

class CostShareE2E : public ::testing::Test {
 protected:
  CostShareE2E() {
    std::filesystem::create_directory("netmail");
    WriteFile("TALVERIN.CFG", CrLf(Config("ADDCOST FLAT 25")));
    WriteFile("costs.tbl", CrLf({"; cents per started minute", "DIAL PREFIX 713", "LOCAL COST 10", "555- 5",
                                 "1-800 25", "1-900 0"}));
    WriteFile("hubs.lst", CrLf({"1:234/1 Hal Hubbard", "", "1:100/0 Ann Alpha extra words"}));
    WriteFile("nodes.lst", CrLf({"; nodes of the hubs", "HUB 1:234/1", "1:234/10 Ann Smith", "1:234/11 Bob Jones",
                                 "1:234/12 Dee", ";", "; HUB list ends", "HUB 1:300/0", "1:300/7 Cal Yarrow"}));
    WriteFile("CostRpt.TPL", CrLf({"Dear @NAME@,", "", "Your share of the long-distance calls of hub mail is @COST@",
                                   "for @MSGS@ of mail sent to you from @STARTDATE@ to @ENDDATE@.",
                                   "Please send it to the sysop of @NODE@.", "@NAME@ @NAME@"}));
  }

  void Run(const std::vector<std::string>& args, const std::string& when, int want = 0) {
    testkit::RunResult r = RunStopped(args, when);
    ASSERT_EQ(r.exitCode, want) << r.output;
  }

  // RESET, then two normal runs over a growing log.
  void ResetAndTwoRuns(bool check) {
    ASSERT_NO_FATAL_FAILURE(Run({"RESET"}, "1995-01-05 09:00:00"));
    if (check) {
      EXPECT_TRUE(MatchesGolden(kGolden + "reset_hubs.lst", ReadFile("hubs.lst")));
      EXPECT_TRUE(MatchesGolden(kGolden + "reset_hubcost.dat", ReadFile("HUBCOST.DAT")));
      EXPECT_TRUE(MatchesGolden(kGolden + "reset_nodecost.dat", ReadFile("NODECOST.DAT")));
      EXPECT_EQ(ReadFile("TALVERIN.LR"), std::string(12, '\0'));
    }
    WriteFile("mailer.log", CrLf(kFirstEntries));
    ASSERT_NO_FATAL_FAILURE(Run({}, "1995-01-05 13:00:00"));
    if (check) {
      EXPECT_TRUE(MatchesGolden(kGolden + "run1_hubcost.dat", ReadFile("HUBCOST.DAT")));
      EXPECT_TRUE(MatchesGolden(kGolden + "run1_nodecost.dat", ReadFile("NODECOST.DAT")));
      EXPECT_TRUE(MatchesGolden(kGolden + "run1.lr", ReadFile("TALVERIN.LR")));
    }
    std::vector<std::string> all = kFirstEntries;
    all.insert(all.end(), kLaterEntries.begin(), kLaterEntries.end());
    WriteFile("mailer.log", CrLf(all));
    ASSERT_NO_FATAL_FAILURE(Run({}, "1995-01-06 10:00:00"));
    if (check) {
      EXPECT_TRUE(MatchesGolden(kGolden + "run2_hubcost.dat", ReadFile("HUBCOST.DAT")));
      EXPECT_TRUE(MatchesGolden(kGolden + "run2_nodecost.dat", ReadFile("NODECOST.DAT")));
      EXPECT_TRUE(MatchesGolden(kGolden + "run2.lr", ReadFile("TALVERIN.LR")));
    }
    TakeMessages();  // the summary reports of the two runs
  }

  TempDir dir;
};

TEST_F(CostShareE2E, ResetThenTwoRunsAccumulate) {
  ASSERT_NO_FATAL_FAILURE(ResetAndTwoRuns(true));
  // A second reset starts the accumulation at the end of the last run and
  // drops the long-distance call log.
  ASSERT_TRUE(Exists("LDCalls.LOG"));
  ASSERT_NO_FATAL_FAILURE(Run({"RESET"}, "1995-01-31 18:00:00"));
  EXPECT_TRUE(MatchesGolden(kGolden + "reset_again.lr", ReadFile("TALVERIN.LR")));
  EXPECT_FALSE(Exists("LDCalls.LOG"));
}

// A mistyped HUBLIST must not wipe the accumulated cost: the reset ends
// with the file-error ending before it changes anything.
TEST_F(CostShareE2E, ResetWithAHubListThatIsNotThereChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(ResetAndTwoRuns(false));
  std::vector<std::string> config = Config("ADDCOST FLAT 25");
  config[7] = "HUBLIST hubs.lts";
  WriteFile("TALVERIN.CFG", CrLf(config));
  const std::vector<std::string> kept = {"TALVERIN.LR", "LDCalls.LOG", "HUBCOST.DAT", "NODECOST.DAT", "hubs.lst"};
  std::vector<std::string> before;
  for (const auto& f : kept) before.push_back(ReadFile(f));
  ASSERT_FALSE(before[1].empty());

  testkit::RunResult r = RunStopped({"RESET"}, "1995-01-31 18:00:00");
  EXPECT_EQ(r.exitCode, ENOENT) << r.output;
  EXPECT_NE(r.output.find("Error 2 (No such file or directory) - open hubs.lts"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("RESET changed nothing"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Finished Resetting Data Files"), std::string::npos) << r.output;
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(ReadFile(kept[i]), before[i]) << kept[i];
  // The accumulated cost is still the one of the two runs.
  EXPECT_TRUE(MatchesGolden(kGolden + "run2.lr", ReadFile("TALVERIN.LR")));
}

TEST_F(CostShareE2E, ReportAllInFlatAndPercentMode) {
  ASSERT_NO_FATAL_FAILURE(ResetAndTwoRuns(false));
  const std::string hubs = ReadFile("HUBCOST.DAT");
  ASSERT_NO_FATAL_FAILURE(Run({"REPORT", "ALL"}, "1995-01-31 12:00:00"));
  EXPECT_TRUE(MatchesGolden(kGolden + "flat_nodecost.dat", ReadFile("NODECOST.DAT")));
  EXPECT_TRUE(MatchesGolden(kGolden + "flat_cost.rpt", ReadFile("Cost.RPT")));
  EXPECT_TRUE(MatchesGolden(kGolden + "flat_messages.txt", TakeMessages()));
  EXPECT_TRUE(ReadFile("HUBCOST.DAT") == hubs);
  for (const char* gone : {"Report.tmp", "CostRpt.$$$", "New.Dat"}) EXPECT_FALSE(Exists(gone)) << gone;

  WriteFile("TALVERIN.CFG", CrLf(Config("ADDCOST PERCENT 50")));
  ASSERT_NO_FATAL_FAILURE(Run({"report", "all"}, "1995-01-31 12:05:00"));
  EXPECT_TRUE(MatchesGolden(kGolden + "percent_nodecost.dat", ReadFile("NODECOST.DAT")));
  EXPECT_TRUE(MatchesGolden(kGolden + "percent_cost.rpt", ReadFile("Cost.RPT")));
  EXPECT_TRUE(MatchesGolden(kGolden + "percent_messages.txt", TakeMessages()));
}

TEST_F(CostShareE2E, ReportOfOneNodeStoresNothing) {
  ASSERT_NO_FATAL_FAILURE(ResetAndTwoRuns(false));
  const std::string nodes = ReadFile("NODECOST.DAT");
  ASSERT_NO_FATAL_FAILURE(Run({"REPORT", "1:234/11"}, "1995-01-31 12:10:00"));
  EXPECT_TRUE(MatchesGolden(kGolden + "one_node_messages.txt", TakeMessages()));
  EXPECT_TRUE(ReadFile("NODECOST.DAT") == nodes);
  EXPECT_FALSE(Exists("Report.tmp"));
  EXPECT_FALSE(Exists("Cost.RPT"));
  // An address without a record posts nothing.
  ASSERT_NO_FATAL_FAILURE(Run({"REPORT", "1:999/9"}, "1995-01-31 12:11:00"));
  EXPECT_EQ(TakeMessages(), "");
}

TEST_F(CostShareE2E, AStatementToAPointGoesToThePoint) {
  WriteFile("nodes.lst", CrLf({"HUB 1:234/1", "1:234/10.3 Pat Point", "1:234/10 Ann Smith", ";"}));
  ASSERT_NO_FATAL_FAILURE(Run({"RESET"}, "1995-01-05 09:00:00"));
  ASSERT_NO_FATAL_FAILURE(Run({"REPORT", "1:234/10.3"}, "1995-01-31 12:10:00"));
  EXPECT_TRUE(MatchesGolden(kGolden + "point_messages.txt", TakeMessages()));
}

TEST_F(CostShareE2E, AddAndDeleteEditTheDataFiles) {
  ASSERT_NO_FATAL_FAILURE(Run({"RESET"}, "1995-01-05 09:00:00"));
  const std::string nodesAfterReset = ReadFile("NODECOST.DAT");
  ASSERT_NO_FATAL_FAILURE(Run({"ADD", "hub", "1:400/0", "new_hub", "0:0/0"}, "1995-01-07 08:00:00"));
  EXPECT_TRUE(MatchesGolden(kGolden + "add_hubcost.dat", ReadFile("HUBCOST.DAT")));
  EXPECT_TRUE(ReadFile("NODECOST.DAT") == nodesAfterReset);
  // A node that has a record already is not added a second time.
  ASSERT_NO_FATAL_FAILURE(Run({"ADD", "NODE", "1:234/11", "Joe_Sysop", "1:400/0"}, "1995-01-07 08:01:00", 10));
  EXPECT_TRUE(ReadFile("NODECOST.DAT") == nodesAfterReset);
  EXPECT_NE(ReadFile("TALVERIN.LOG").find(" ERROR - Node 1:234/11 Is Already Listed\r\n"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(Run({"ADD", "NODE", "1:234/13", "Joe_Sysop", "1:400/0"}, "1995-01-07 08:01:00"));
  EXPECT_TRUE(MatchesGolden(kGolden + "add_nodecost.dat", ReadFile("NODECOST.DAT")));
  ASSERT_NO_FATAL_FAILURE(Run({"DELETE", "1:234/11", "ignored"}, "1995-01-07 08:02:00"));
  EXPECT_TRUE(MatchesGolden(kGolden + "delete_nodecost.dat", ReadFile("NODECOST.DAT")));
  ASSERT_NO_FATAL_FAILURE(Run({"ADD", "BOSS", "1:1/1", "X", "1:1/0"}, "1995-01-07 08:03:00", 10));
  EXPECT_TRUE(MatchesGolden(kGolden + "delete_nodecost.dat", ReadFile("NODECOST.DAT")));
  EXPECT_FALSE(Exists("New.Dat"));
}

TEST_F(CostShareE2E, WithoutDataFilesTheSysopIsToldToRunResetFirst) {
  testkit::RunResult r = RunStopped({"DELETE", "1:234/11"}, "1995-01-07 08:00:00");
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find("RESET"), std::string::npos) << r.output;
  WriteFile("mailer.log", CrLf(kFirstEntries));
  r = RunStopped({}, "1995-01-05 13:00:00");  // a normal run with a HUBLIST line
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find("RESET"), std::string::npos) << r.output;
  EXPECT_FALSE(Exists("TALVERIN.LR"));
}

}  // namespace
}  // namespace talverin
