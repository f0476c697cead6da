/*
 * Runs the report commands on small data files under a fixed clock and checks what they leave
 * behind: the node records, Cost.RPT and the posted messages. WriteCostShareReport stores the
 * shares before it posts the statements, and its summary is the last message; WriteNodeStatement
 * posts a single statement and stores nothing. The first tests pin the fixed columns of
 * NodeCostLine, because StatementValuesFromLine cuts the same line apart by position, and a column
 * moved in one of them has to move in the other.
 */
#include "costshare/cost_report.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "common/clock.hpp"
#include "common/file_error.hpp"
#include "common/text.hpp"
#include "costshare/commands.hpp"
#include "costshare/cost_fixture.hpp"
#include "support/posted_messages.hpp"

namespace talverin::costshare {
namespace {

using test::Nodes;
using test::ReadRecords;
using test::Rec;
using test::WriteRecords;
using testkit::CrLf;
using testkit::ReadPostedMessages;
using testkit::ReportLines;
using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;

constexpr const char* kStart = "04 Jan 95 22:10.05";
constexpr const char* kEnd = "31 Jan 95 23:59.10";

// The columns add up to 22 + 30 + 10 + 10 + 25 + 25 = 122. Texts start at the left of their
// columns, while figures and dates end at the right, so an 18-character start date fills columns
// 80 to 97 and has blanks before it.
TEST(NodeCostLine, PutsEveryFieldInItsColumns) {
  std::string line = NodeCostLine(Rec("1:100/5", "1:100/0", 30, 275, "Ann Smith", kStart, kEnd));
  ASSERT_EQ(line.size(), 122u);
  EXPECT_EQ(Chars(line, 1, 22), LeftJustify("1:100/5", 22));
  EXPECT_EQ(Chars(line, 23, 52), LeftJustify("Ann Smith", 30));
  EXPECT_EQ(Chars(line, 59, 62), "  30");
  EXPECT_EQ(Chars(line, 67, 72), "  2.75");
  EXPECT_EQ(Chars(line, 79, 97), std::string(" ") + kStart);
  EXPECT_EQ(Chars(line, 104, 122), std::string(" ") + kEnd);
}

TEST(NodeCostLine, LongTextsAreCutToTheirColumns) {
  std::string line = NodeCostLine(Rec(std::string(30, 'n'), "h", 2147483647, 2147483647,
                                      std::string(40, 's'), std::string(30, 'a'), std::string(30, 'b')));
  ASSERT_EQ(line.size(), 122u);
  EXPECT_EQ(Chars(line, 1, 22), std::string(22, 'n'));
  EXPECT_EQ(Chars(line, 23, 52), std::string(30, 's'));
  // Ten digits fill columns 53 to 62 completely, so the largest 32-bit figure stands directly
  // against the sysop's name and the money text. Only fixed positions can separate them, not a
  // search for blanks.
  EXPECT_EQ(Chars(line, 53, 62), "2147483647");
  EXPECT_EQ(Chars(line, 63, 72), "21474836.4");  // the money text keeps its first 10
}

TEST(StatementValuesFromLine, TrimsTheFiguresAndKeepsTheDatesBlanks) {
  StatementValues v = StatementValuesFromLine(NodeCostLine(Rec("1:100/5", "1:100/0", 30, 275, "Ann Smith", kStart, kEnd)));
  EXPECT_EQ(v.node, "1:100/5");
  EXPECT_EQ(v.sysop, "Ann Smith");
  EXPECT_EQ(v.kilobytes, "30");
  EXPECT_EQ(v.costText, "2.75");
  // The start date comes back as 25 characters, 6 + 18 + 1, which are columns 74 to 98 of the
  // line; the end date is the 23 characters of columns 100 to 122. The blanks go on into the
  // statement, so trimming them here would change the posted text.
  EXPECT_EQ(v.startDate, std::string(6, ' ') + kStart + " ");
  EXPECT_EQ(v.endDate, std::string(5, ' ') + kEnd);
  // A sysop of one word or of three reaches the statement whole.
  EXPECT_EQ(StatementValuesFromLine(NodeCostLine(Rec("1:1/1", "h", 0, 0, "JOE_SYSOP"))).sysop, "JOE_SYSOP");
  EXPECT_EQ(StatementValuesFromLine(NodeCostLine(Rec("1:1/1", "h", 0, 0, "Mary Ann Smith"))).sysop, "Mary Ann Smith");
}

class CostReportTest : public ::testing::Test {
 protected:
  CostReportTest() {
    std::filesystem::create_directory("mail");
    config.configFile = "TALVERIN.CFG";
    config.name = "Hub Sysop";
    config.bbs = "Test BBS";
    config.nodeAddr = "1:100/1";
    config.msgDir = "Fmail";
    config.addCostType = "FLAT";
    config.addCostAmount = "25";
    WriteFile("CostRpt.TPL", CrLf({"Dear @NAME@,", "Your share is @COST@ for @MSGS@ of mail.",
                                   "From @STARTDATE@ to @ENDDATE@."}));
  }
  // One hub with 1000 cents and two nodes with 30 and 90 of its 120 kilobytes. The proportional
  // parts are 250 and 750; the node costs start at 0, so a figure found there later was stored by
  // the command.
  void WriteHub() {
    WriteRecords("HUBCOST.DAT", {Rec("1:100/0", "0:0/0", 0, 1000, "Hub Owner")});
    WriteRecords("NODECOST.DAT", {Rec("1:100/5", "1:100/0", 30, 0, "Ann Smith", kStart, kEnd),
                                  Rec("1:100/7", "1:100/0", 90, 0, "Bob Jones", kStart, kEnd)});
  }
  testkit::TempDir dir;
  FixedClock clock{MakeTime(1995, 2, 1, 10, 30, 0)};
  // Built from clock, so it has to stay declared after it: members are constructed in this order
  // and destroyed in reverse.
  ScopedClock useClock{clock};
  RunConfig config;
};

TEST_F(CostReportTest, StoresEverySharePostsTheStatementsAndTheSummary) {
  WriteHub();
  WriteCostShareReport(config);
  CostRecords nodes = ReadRecords("NODECOST.DAT");
  ASSERT_EQ(nodes.size(), 2u);
  // 1000 * 30 / 120 = 250, plus the flat 25 of the configuration; the other node gets 750 + 25 =
  // 775. The flat amount is added for each node, so the two shares come to 1050 and not to the
  // hub's 1000.
  EXPECT_EQ(nodes[0].cost, 275);
  EXPECT_EQ(nodes[1].cost, 775);
  EXPECT_EQ(nodes[0].mailKb, 30);  // the accumulated figures stay
  EXPECT_EQ(ReadRecords("HUBCOST.DAT")[0].cost, 1000);

  const std::string header = LeftJustify("Node", 22) + LeftJustify("Sysop", 30) + RightJustify("Msgs Sent", 10) +
                             RightJustify("Cost", 10);
  EXPECT_EQ(header.size(), 72u);
  // A node's line in the summary is the 72 columns under the header plus two blanks; the dates do
  // not appear. The time in the second heading is that of the fixed clock.
  EXPECT_EQ(ReadFile("Cost.RPT"),
            CrLf({Centre("CostShare Report for Nodes", 80), Centre("as of  01 Feb 95  10:30.00", 80), " ", header,
                  " ", LeftJustify("1:100/5", 22) + LeftJustify("Ann Smith", 30) + RightJustify("30", 10) +
                           RightJustify("2.75", 10) + "  ",
                  LeftJustify("1:100/7", 22) + LeftJustify("Bob Jones", 30) + RightJustify("90", 10) +
                      RightJustify("7.75", 10) + "  "}));
  EXPECT_FALSE(Exists("Report.tmp"));
  EXPECT_EQ(test::LeftOver(), std::vector<std::string>{});

  auto messages = ReadPostedMessages("Fmail");
  // One statement for each node in file order, then the summary, which goes to the sysop and
  // address of the configuration.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].to, "Ann Smith");
  EXPECT_EQ(messages[0].subject, "CostShare Statment for 1:100/5");
  EXPECT_EQ(messages[0].dest.net, 100);
  EXPECT_EQ(messages[0].dest.node, 5);
  // The wide gaps are the blanks kept with the dates: one from the template, one that FillTemplate
  // puts before a value, and six from the start column make the eight behind "From".
  EXPECT_EQ(ReportLines(messages[0]),
            (std::vector<std::string>{"Dear  Ann Smith ,", "Your share is  $2.75  for  30 k  of mail.",
                                      "From        04 Jan 95 22:10.05   to       31 Jan 95 23:59.10 ."}));
  EXPECT_EQ(messages[1].subject, "CostShare Statment for 1:100/7");
  EXPECT_EQ(messages[2].to, "Hub Sysop");
  EXPECT_EQ(messages[2].subject, "CostShare Summary Report");
  EXPECT_EQ(messages[2].dest.node, 1);
  EXPECT_EQ(ReportLines(messages[2]).size(), 7u);
}

// A hub with two records (an ADD HUB of a listed hub): its cost is shared
// once, by the first record, and each node is stored and posted once, run
// after run.
TEST_F(CostReportTest, AHubWithTwoRecordsSharesItsCostOnce) {
  // The 9999 would give 1:100/5 a cost of 2499.75 + 25 instead of 275, so a wrong choice of record
  // cannot go unnoticed.
  WriteRecords("HUBCOST.DAT", {Rec("1:100/0", "0:0/0", 0, 1000), Rec("1:200/0", "0:0/0", 0, 300),
                               Rec("1:100/0", "0:0/0", 0, 9999)});
  WriteRecords("NODECOST.DAT", {Rec("1:100/5", "1:100/0", 30, 0), Rec("1:200/9", "1:200/0", 10, 0),
                                Rec("1:100/7", "1:100/0", 90, 0)});
  // Later runs read the file the run before has stored, already grouped by hub and with costs in
  // it. The same figures must come out again, so a share replaces the stored cost and is not added
  // to it.
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    WriteCostShareReport(config);
    CostRecords nodes = ReadRecords("NODECOST.DAT");
    EXPECT_EQ(Nodes(nodes), (std::vector<std::string>{"1:100/5", "1:100/7", "1:200/9"}));
    EXPECT_EQ(nodes[0].cost, 275);
    EXPECT_EQ(nodes[1].cost, 775);
    // The only node of its hub carries the whole cost: 300 * 10 / 10 + 25 = 325.
    EXPECT_EQ(nodes[2].cost, 325);
  }
  // Three statements and the summary each run.
  EXPECT_EQ(ReadPostedMessages("Fmail").size(), 12u);
}

TEST_F(CostReportTest, PercentModeSharesTheHubsCostByMail) {
  WriteHub();
  config.addCostType = "PERCENT";
  config.addCostAmount = "50";
  WriteCostShareReport(config);
  CostRecords nodes = ReadRecords("NODECOST.DAT");
  // An amount of 50 leaves the proportional parts of 250 and 750 as they are, and no flat amount
  // is added.
  EXPECT_EQ(nodes[0].cost, 250);
  EXPECT_EQ(nodes[1].cost, 750);
}

TEST_F(CostReportTest, NodesAreGroupedByHubAndNodesWithoutAHubRecordFollow) {
  // The order of the hub file, not of the node file, decides the order of the groups, so 1:200/9
  // comes first.
  WriteRecords("HUBCOST.DAT", {Rec("1:200/0", "0:0/0", 0, 300), Rec("1:100/0", "0:0/0", 0, 1000)});
  WriteRecords("NODECOST.DAT", {Rec("1:100/5", "1:100/0", 30, 0), Rec("1:900/1", "1:900/0", 5, 123),
                                Rec("1:200/9", "1:200/0", 10, 0), Rec("1:900/1", "1:900/0", 6, 456),
                                Rec("1:100/7", "1:100/0", 90, 0), Rec("1:100/5", "1:999/0", 1, 99)});
  WriteCostShareReport(config);
  CostRecords nodes = ReadRecords("NODECOST.DAT");
  // Six records become four. The second 1:900/1 is dropped, and so is the 1:100/5 under 1:999/0,
  // because its address was already stored in the group of 1:100/0.
  EXPECT_EQ(Nodes(nodes), (std::vector<std::string>{"1:200/9", "1:100/5", "1:100/7", "1:900/1"}));
  EXPECT_EQ(nodes[0].cost, 325);
  EXPECT_EQ(nodes[3].cost, 123);  // kept, the first of its address
  // Four statements and the summary; a dropped record gets no statement.
  EXPECT_EQ(ReadPostedMessages("Fmail").size(), 5u);
}

TEST_F(CostReportTest, AnEmptyHubFileKeepsEveryCostAndStillPostsStatements) {
  // 40000 cents do not fit a 16-bit integer, so this also shows that the stored cost is carried
  // whole into the $400.00 of the statement.
  const CostRecords nodes = {Rec("1:100/5", "1:100/0", 30, 40000)};
  WriteRecords("HUBCOST.DAT", {});
  WriteRecords("NODECOST.DAT", nodes);
  WriteCostShareReport(config);
  EXPECT_EQ(ReadRecords("NODECOST.DAT"), nodes);
  auto messages = ReadPostedMessages("Fmail");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(ReportLines(messages[0])[1], "Your share is  $400.00  for  30 k  of mail.");
}

TEST_F(CostReportTest, AnEmptyNodeFileGivesOnlyTheHeadingsOfTheSummary) {
  WriteRecords("HUBCOST.DAT", {Rec("1:100/0", "0:0/0", 0, 1000)});
  WriteRecords("NODECOST.DAT", {});
  WriteCostShareReport(config);
  auto messages = ReadPostedMessages("Fmail");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].subject, "CostShare Summary Report");
  // Two centred headings of 80, a line of one blank, the header of 72 and another line of one
  // blank, each with its two line-end bytes: 242 in all.
  EXPECT_EQ(ReadFile("Cost.RPT").size(), 80 + 2 + 80 + 2 + 1 + 2 + 72 + 2 + 1 + 2u);
}

TEST_F(CostReportTest, AMissingDataFileStopsBeforeAnythingIsWritten) {
  // HUBCOST.DAT is the file left out. Both data files have to be read before Cost.RPT is replaced,
  // or the last summary would be lost to a run that fails.
  WriteRecords("NODECOST.DAT", {Rec("1:100/5", "1:100/0", 30)});
  WriteFile("Cost.RPT", "last summary\r\n");
  try {
    WriteCostShareReport(config);
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), ENOENT);
    EXPECT_FALSE(e.hint.empty());
  }
  EXPECT_EQ(ReadFile("Cost.RPT"), "last summary\r\n");
  EXPECT_TRUE(ReadPostedMessages("Fmail").empty());
}

TEST_F(CostReportTest, AMissingTemplateIsAFileErrorAtTheFirstStatementAfterTheSharesAreStored) {
  WriteHub();
  std::filesystem::remove("CostRpt.TPL");
  try {
    WriteCostShareReport(config);
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), ENOENT);
  }
  // The shares are on disk before the first statement needs the template, so this error does not
  // undo them. A new run works them out again from the hub's cost.
  EXPECT_EQ(ReadRecords("NODECOST.DAT")[0].cost, 275);
}

TEST_F(CostReportTest, ANodeStatementWorksTheShareOutWithoutStoringIt) {
  WriteHub();
  const std::string before = ReadFile("NODECOST.DAT");
  WriteNodeStatement(config, "1:100/7");  // the last record of the file
  // Comparing inside EXPECT_TRUE keeps a failure from printing two files of 2584 binary bytes
  // each.
  EXPECT_TRUE(ReadFile("NODECOST.DAT") == before);
  EXPECT_FALSE(Exists("Report.tmp"));
  auto messages = ReadPostedMessages("Fmail");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].to, "Bob Jones");
  EXPECT_EQ(messages[0].subject, "CostShare Statement for 1:100/7");
  // The $7.75 is worked out for the message while the stored cost is still 0. The dates stand here
  // without the column blanks that the statements of WriteCostShareReport have.
  EXPECT_EQ(ReportLines(messages[0]),
            (std::vector<std::string>{"Dear  Bob Jones ,", "Your share is  $7.75  for  90 k  of mail.",
                                      std::string("From  ") + kStart + "  to  " + kEnd + " ."}));
}

TEST_F(CostReportTest, ANodeStatementMatchesTheAddressExactly) {
  WriteHub();
  // An unknown address, one with a blank behind it and one that merely begins like 1:100/5. None
  // may match, and a miss ends quietly: no message and no error.
  for (const char* node : {"1:999/9", "1:100/5 ", "1:100/50"}) WriteNodeStatement(config, node);
  EXPECT_TRUE(ReadPostedMessages("Fmail").empty());
}

TEST_F(CostReportTest, ANodeWhoseHubHasNoRecordShowsItsStoredCost) {
  WriteRecords("HUBCOST.DAT", {});
  WriteRecords("NODECOST.DAT", {Rec("1:100/5", "1:100/0", 30, 1234, "Ann Smith", kStart, kEnd)});
  WriteNodeStatement(config, "1:100/5");
  auto messages = ReadPostedMessages("Fmail");
  ASSERT_EQ(messages.size(), 1u);
  // With no hub cost to share, the 1234 cents in the record are shown as they are, without the
  // flat 25 of the configuration.
  EXPECT_EQ(ReportLines(messages[0])[1], "Your share is  $12.34  for  30 k  of mail.");
}

}  // namespace
}  // namespace talverin::costshare
