/*
 * Checks how AccumulateCosts adds one run's figures to the stored accounts: call costs from
 * CALLCOST.$$$ go to the hubs in HUBCOST.DAT, and kilobytes sent from TOTMSGS.$$$ go to the nodes
 * in NODECOST.DAT. A record that is found also takes dates from the log period and moves to the
 * front of its file. The tests write small input files, run the function and read the records
 * back. The two data files have to change together or not at all, because a failed run is counted
 * again later.
 */
#include "costshare/accumulate.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"
#include "costshare/cost_fixture.hpp"

namespace talverin::costshare {
namespace {

using test::Nodes;
using test::ReadRecords;
using test::Rec;
using test::WriteRecords;
using testkit::CrLf;
using testkit::ReadFile;
using testkit::WriteFile;

// There are two blanks between date and time here, while the dates AccumulateCosts writes have
// one. The expected records below therefore show which dates were rewritten.
constexpr const char* kMade = "05 Jan 95  09:00.00";  // as a reset or ADD dates a record

// The amount is the second field. The tail is no number, so a reader that took the last field as
// the cost would fail.
std::string CallLine(const std::string& node, int cents) {
  return LeftJustify(node, 20) + LeftJustify(std::to_string(cents), 12) + "      x.xx";
}

std::string MailLine(const std::string& node, int kb) {
  return "   " + LeftJustify(node, 45) + LeftJustify(std::to_string(kb), 16) + "1200";
}

// The sorted call costs of a run: the calls, then ACOST and DAILYTOTAL.
void WriteCalls(const std::vector<std::string>& calls, int total = 0) {
  std::vector<std::string> lines = calls;
  lines.push_back("ACOST  1225");
  // This line has to stay last, because the last line of the file is skipped unread. The total is
  // not checked against the calls: it stays 0 here even where they add up to 265.
  lines.push_back("DAILYTOTAL " + std::to_string(total));
  WriteFile("CALLCOST.$$$", CrLf(lines));
}

// Cuts both stamps at fixed places: nine characters of date, two blanks, then the time from
// position 11. The text needs both blanks; with one, "04 Jan 95 22:10.05" would give the time
// "2:10.05".
digest::LogPeriod Period(const std::string& start, const std::string& end) {
  digest::LogPeriod p;
  p.periodStartDate = start.substr(0, 9);
  p.periodStartTime = start.substr(11);
  p.lastEntryDate = end.substr(0, 9);
  p.lastEntryTime = end.substr(11);
  p.periodStart = PackStampText(start);
  return p;
}

class AccumulateTest : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  RunConfig config;
  digest::LogPeriod period = Period("04 Jan 95  22:10.05", "31 Jan 95  23:59.10");
};

TEST_F(AccumulateTest, CallsToAHubRaiseItsCost) {
  WriteRecords("HUBCOST.DAT", {Rec("1:100/0", "0:0/0", 0, 1000, "Ann Alpha", kMade, kMade)});
  WriteRecords("NODECOST.DAT", {});
  WriteCalls({CallLine("1:100/0", 150), CallLine("1:100/0", 75), CallLine("1:200/0", 40)});
  WriteFile("TOTMSGS.$$$", "");
  AccumulateCosts(config, period);
  CostRecords hubs = ReadRecords("HUBCOST.DAT");
  ASSERT_EQ(hubs.size(), 1u);
  // The cost is 1000 + 150 + 75 = 1225. The 40 cents for 1:200/0 have no record to go to and none
  // is created. The start moves back from 05 Jan to 04 Jan because the period began earlier.
  EXPECT_EQ(hubs[0], Rec("1:100/0", "0:0/0", 0, 1225, "Ann Alpha", "04 Jan 95 22:10.05", "31 Jan 95 23:59.10"));
  EXPECT_EQ(test::LeftOver(), std::vector<std::string>{});
}

TEST_F(AccumulateTest, UpdatedRecordsComeFirstInTheOrderTheyWereFirstFound) {
  WriteRecords("HUBCOST.DAT", {Rec("1:300/0", "0:0/0", 0, 5), Rec("1:100/0", "0:0/0"), Rec("1:200/0", "0:0/0")});
  WriteRecords("NODECOST.DAT", {});
  // No TOTMSGS.$$$ is written in this test, and the run must still succeed. 1:300/0 was first in
  // the file but had no call, so it ends up behind the two updated records; 1:200/0 gets 20 + 1 =
  // 21.
  WriteCalls({CallLine("1:100/0", 10), CallLine("1:200/0", 20), CallLine("1:200/0", 1)});
  AccumulateCosts(config, period);
  CostRecords hubs = ReadRecords("HUBCOST.DAT");
  EXPECT_EQ(Nodes(hubs), (std::vector<std::string>{"1:100/0", "1:200/0", "1:300/0"}));
  EXPECT_EQ(hubs[1].cost, 21);
  EXPECT_EQ(hubs[2], Rec("1:300/0", "0:0/0", 0, 5));  // untouched, dates included
}

TEST_F(AccumulateTest, TheTotalLinesAreNoCalls) {
  // Hubs named after the two total lines act as bait: if either line were taken for a call, its
  // record would change.
  WriteRecords("HUBCOST.DAT", {Rec("1:100/0", "0:0/0"), Rec("ACOST", "0:0/0"), Rec("DAILYTOTAL", "0:0/0")});
  WriteRecords("NODECOST.DAT", {});
  // The last line is skipped whatever it holds.
  WriteFile("CALLCOST.$$$", CrLf({CallLine("1:100/0", 10), "ACOST  1225", CallLine("1:100/0", 99)}));
  AccumulateCosts(config, period);
  CostRecords hubs = ReadRecords("HUBCOST.DAT");
  EXPECT_EQ(hubs[0].cost, 10);
  EXPECT_EQ(hubs[1].cost, 0);
  EXPECT_EQ(hubs[2].cost, 0);
}

TEST_F(AccumulateTest, MailSentRaisesTheNodesKilobytesLastLineIncluded) {
  const CostRecords before = {Rec("1:100/9", "1:100/0", 4), Rec("1:100/7", "1:100/0", 10),
                              Rec("1:100/5", "1:100/0", 0, 275)};
  WriteRecords("HUBCOST.DAT", {});
  WriteRecords("NODECOST.DAT", before);
  WriteCalls({});
  // Unlike the call costs, this file has no total line at its end, so its last line counts. The
  // empty line in the middle must not end the reading. The order of the result follows these
  // lines: 1:100/5 with 0 + 12, then 1:100/7 with 10 + 3, then the untouched 1:100/9.
  WriteFile("TOTMSGS.$$$", CrLf({MailLine("1:100/5", 12), "", MailLine("1:100/7", 3)}));
  AccumulateCosts(config, period);
  CostRecords nodes = ReadRecords("NODECOST.DAT");
  EXPECT_EQ(Nodes(nodes), (std::vector<std::string>{"1:100/5", "1:100/7", "1:100/9"}));
  EXPECT_EQ(nodes[0].mailKb, 12);
  EXPECT_EQ(nodes[0].cost, 275);  // a node's share is only set by REPORT ALL
  EXPECT_EQ(nodes[1].mailKb, 13);
  EXPECT_EQ(nodes[2], before[0]);
}

TEST_F(AccumulateTest, ARunWithoutMailLeavesTheNodesAsTheyWere) {
  const CostRecords nodes = {Rec("1:100/9", "1:100/0", 4), Rec("1:100/7", "1:100/0", 10)};
  WriteRecords("HUBCOST.DAT", {});
  WriteRecords("NODECOST.DAT", nodes);
  WriteCalls({});
  WriteFile("TOTMSGS.$$$", "");
  AccumulateCosts(config, period);
  EXPECT_EQ(ReadRecords("NODECOST.DAT"), nodes);
}

TEST_F(AccumulateTest, TheStartDateMovesBackOnlyToAnEarlierPeriodStart) {
  // Both forms of a record's date text read alike.
  for (const char* made : {"05 Jan 95  09:00.00", "05 Jan 95 09:00.00"}) {
    WriteRecords("HUBCOST.DAT", {});
    WriteRecords("NODECOST.DAT", {Rec("1:100/5", "1:100/0", 0, 0, "Ann Smith", made, made)});
    WriteCalls({});
    WriteFile("TOTMSGS.$$$", CrLf({MailLine("1:100/5", 12)}));
    AccumulateCosts(config, Period("04 Jan 95  22:10.05", "05 Jan 95  21:00.00"));
    CostRecord n = ReadRecords("NODECOST.DAT")[0];
    EXPECT_EQ(n.startDate, "04 Jan 95 22:10.05") << made;
    EXPECT_EQ(n.endDate, "05 Jan 95 21:00.00") << made;
    // The second period starts after the stored start, so only the end date moves on. The input
    // files are still there from the first run, so the same 12 kilobytes are added again and make
    // 24.
    AccumulateCosts(config, Period("05 Jan 95  22:00.00", "06 Jan 95  08:00.00"));
    n = ReadRecords("NODECOST.DAT")[0];
    EXPECT_EQ(n.startDate, "04 Jan 95 22:10.05") << made;
    EXPECT_EQ(n.endDate, "06 Jan 95 08:00.00") << made;
    EXPECT_EQ(n.mailKb, 24) << made;
  }
}

TEST_F(AccumulateTest, AnAmountThatIsNoNumberAddsNothingButDatesTheRecord) {
  WriteRecords("HUBCOST.DAT", {Rec("1:100/0", "0:0/0", 0, 50, "Ann Alpha", kMade, kMade)});
  WriteRecords("NODECOST.DAT", {});
  // The amount is refused as a whole; reading it up to the comma would add 1. The line is not laid
  // out in columns, so the address has to end at the first blank for the record to be found at
  // all.
  WriteCalls({"1:100/0 1,000"});
  AccumulateCosts(config, period);
  CostRecord h = ReadRecords("HUBCOST.DAT")[0];
  EXPECT_EQ(h.cost, 50);
  EXPECT_EQ(h.endDate, "31 Jan 95 23:59.10");
}

TEST_F(AccumulateTest, AddressesCompareExactly) {
  // A trailing blank, an extra zero or an added ".0" each make a different address, so none of
  // these records may take the amounts below.
  WriteRecords("HUBCOST.DAT", {Rec("1:100/0 ", "0:0/0"), Rec("1:100/00", "0:0/0")});
  WriteRecords("NODECOST.DAT", {Rec("1:100/5.0", "1:100/0")});
  WriteCalls({CallLine("1:100/0", 10)});
  WriteFile("TOTMSGS.$$$", CrLf({MailLine("1:100/5", 12)}));
  AccumulateCosts(config, period);
  for (const auto& r : ReadRecords("HUBCOST.DAT")) EXPECT_EQ(r.cost, 0) << r.node;
  EXPECT_EQ(ReadRecords("NODECOST.DAT")[0].mailKb, 0);
}

TEST_F(AccumulateTest, WithoutCallCostsNothingChanges) {
  const CostRecords nodes = {Rec("1:100/5", "1:100/0")};
  WriteRecords("NODECOST.DAT", nodes);
  WriteFile("TOTMSGS.$$$", CrLf({MailLine("1:100/5", 12)}));
  // The mail is left uncounted as well: the missing CALLCOST.$$$ ends the work before either data
  // file is changed.
  AccumulateCosts(config, period);  // HUBCOST.DAT is not even needed then
  EXPECT_EQ(ReadRecords("NODECOST.DAT"), nodes);
}

// An ending half way must not leave the hub costs counted: the last-run
// record is not updated then, and the next run counts the same calls again.
TEST_F(AccumulateTest, AnOverflowOrAMissingNodeFileRewritesNeitherFile) {
  const CostRecords hubs = {Rec("1:100/0", "0:0/0", 0, 2147483600)};
  const CostRecords nodes = {Rec("1:100/5", "1:100/0", 2147483600)};
  struct Case {
    const char* what;
    std::vector<std::string> calls;
    std::string mail;
    bool nodeFile;
    int code;
  };
  // 2147483600 + 48 is 2147483648, one more than a signed 32-bit number holds. In the second and
  // third cases the hub sum of 2147483601 still fits and the trouble comes only with the nodes, so
  // the hub file must not have been replaced by then.
  const Case cases[] = {
      {"hub cost overflow", {CallLine("1:100/0", 48)}, "", true, kOverflow},
      {"node kilobytes overflow", {CallLine("1:100/0", 1)}, CrLf({MailLine("1:100/5", 48)}), true, kOverflow},
      {"no NODECOST.DAT", {CallLine("1:100/0", 1)}, "", false, ENOENT},
  };
  for (const auto& k : cases) {
    WriteRecords("HUBCOST.DAT", hubs);
    // Removes the node file of the round before, which would otherwise hide the case without one.
    // In the first round there is nothing to remove and the result is ignored.
    std::remove("NODECOST.DAT");
    if (k.nodeFile) WriteRecords("NODECOST.DAT", nodes);
    WriteCalls(k.calls);
    WriteFile("TOTMSGS.$$$", k.mail);
    try {
      AccumulateCosts(config, period);
      ADD_FAILURE() << k.what << ": no error";
    } catch (const FileError& e) {
      EXPECT_EQ(e.code(), k.code) << k.what;
    }
    EXPECT_EQ(ReadRecords("HUBCOST.DAT"), hubs) << k.what;
    if (k.nodeFile) {
      EXPECT_EQ(ReadRecords("NODECOST.DAT"), nodes) << k.what;
    }
  }
}

TEST_F(AccumulateTest, AFullDiskWhileEitherNewFileIsWrittenLeavesBothOldFiles) {
  const CostRecords hubs = {Rec("1:100/0", "0:0/0", 0, 1000)};
  const CostRecords nodes = {Rec("1:100/5", "1:100/0", 30)};
  // The first failing write hits one new file and the second hits the other. Both old files
  // survive the second case only if both new ones are fully written before either is put in place.
  for (int nth : {1, 2}) {
    WriteRecords("HUBCOST.DAT", hubs);
    WriteRecords("NODECOST.DAT", nodes);
    WriteCalls({CallLine("1:100/0", 10)});
    WriteFile("TOTMSGS.$$$", CrLf({MailLine("1:100/5", 12)}));
    FaultyFileSystem faulty;
    ScopedFs use(faulty);
    faulty.FailWrite(nth, ENOSPC, true);
    try {
      AccumulateCosts(config, period);
      ADD_FAILURE() << "write " << nth << ": no error";
    } catch (const FileError& e) {
      EXPECT_EQ(e.code(), kWriteFailed);
    }
    EXPECT_EQ(ReadRecords("HUBCOST.DAT"), hubs) << "write " << nth;
    EXPECT_EQ(ReadRecords("NODECOST.DAT"), nodes) << "write " << nth;
  }
  // Once there is room again the run's figures go in.
  AccumulateCosts(config, period);
  // 1000 + 10 and 30 + 12: the figures are counted once, so the two failed runs left nothing
  // behind. The faulty file system went out of use at the end of each round.
  EXPECT_EQ(ReadRecords("HUBCOST.DAT")[0].cost, 1010);
  EXPECT_EQ(ReadRecords("NODECOST.DAT")[0].mailKb, 42);
  EXPECT_EQ(test::LeftOver(), std::vector<std::string>{});
}

}  // namespace
}  // namespace talverin::costshare
