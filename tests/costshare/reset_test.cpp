/*
 * Checks the reset that starts a new accounting period: ResetCostData sorts the hub list, builds
 * new hub and node records from the two lists, restarts the last-run record and deletes the call
 * log. The order matters when something fails: both lists have to be read before a data file, the
 * last-run record or the log is touched. The fixtures give each test its own directory,
 * configuration and clock, and the tests compare whole files or decoded records before and after a
 * reset.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "common/bytes.hpp"
#include "common/clock.hpp"
#include "common/file_error.hpp"
#include "costshare/commands.hpp"
#include "costshare/cost_fixture.hpp"

namespace talverin::costshare {
namespace {

using test::Nodes;
using test::ReadRecords;
using test::Rec;
using test::WriteRecords;
using testkit::CrLf;
using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;

// A clock that moves on by one second at every reading.
class TickingClock : public Clock {
 public:
  // The first reading is 09:00.00 and a second one would be 09:00.01. Records that all carry
  // 09:00.00 therefore show that a reset reads the time once for its records.
  LocalTime Now() override { return MakeTime(1995, 1, 5, 9, 0, second_++); }
  void SleepMs(int) override {}

 private:
  int second_ = 0;
};

// The 12 bytes of a last-run file: three 32-bit integers, little-endian, with nothing between
// them. A reset keeps the first, copies it over the second and sets the third to 0.
std::string LastRunBytes(std::int32_t a, std::int32_t b, std::int32_t c) {
  Bytes bytes;
  put_i32le(bytes, a);
  put_i32le(bytes, b);
  put_i32le(bytes, c);
  return std::string(as_view(bytes));
}

// Starts with both lists configured but neither of them written, so a test has to write its lists
// or call WithoutHubList before the reset.
class ResetTest : public ::testing::Test {
 protected:
  ResetTest() {
    config.configFile = "TALVERIN.CFG";
    config.hubList = true;
    config.hubListFile = "hubs.lst";
    config.nodeList = "nodes.lst";
  }
  // No HUBLIST line: a reset of the last-run record and the call log only.
  void WithoutHubList() {
    config.hubList = false;
    config.hubListFile.clear();
  }
  testkit::TempDir dir;
  TickingClock clock;
  // Takes clock, so clock has to stay declared before it.
  ScopedClock useClock{clock};
  RunConfig config;
};

TEST_F(ResetTest, SortsTheHubListAndBuildsOneRecordPerHub) {
  WriteFile("hubs.lst", CrLf({"2:500/0 Zed Zulu", "1:100/0 Ann Alpha", ""}));
  WriteFile("nodes.lst", "");
  ResetCostData(config);
  // The list file itself is rewritten in sorted order, and its empty line is gone; the records
  // then follow the sorted order.
  EXPECT_EQ(ReadFile("hubs.lst"), CrLf({"1:100/0 Ann Alpha", "2:500/0 Zed Zulu"}));
  CostRecords hubs = ReadRecords("HUBCOST.DAT");
  ASSERT_EQ(hubs.size(), 2u);
  EXPECT_EQ(hubs[0], Rec("1:100/0", "0:0/0", 0, 0, "Ann Alpha", "05 Jan 95  09:00.00", "05 Jan 95  09:00.00"));
  EXPECT_EQ(hubs[1].node, "2:500/0");
  EXPECT_EQ(hubs[1].sysop, "Zed Zulu");
  // An empty node list still produces the data file, with a length of 0.
  EXPECT_EQ(ReadFile("NODECOST.DAT"), "");
  EXPECT_FALSE(Exists("$$.$$"));
  EXPECT_EQ(test::LeftOver(), std::vector<std::string>{});
}

TEST_F(ResetTest, BuildsTheNodesOfEveryGroupWithOneResetTime) {
  WriteFile("hubs.lst", CrLf({"1:100/0 Ann Alpha"}));
  // A group runs from a HUB line to a line with a semicolon. 1:200/0 is not in hubs.lst, yet its
  // node gets a record: groups are not checked against the hub list.
  WriteFile("nodes.lst", CrLf({"; nodes of the hubs", "HUB 1:100/0", "1:100/5 Ann Smith", "1:100/7 Bob Jones",
                               ";", "HUB 1:200/0", "1:200/9 Cal Yarrow", ";"}));
  ResetCostData(config);
  CostRecords nodes = ReadRecords("NODECOST.DAT");
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0], Rec("1:100/5", "1:100/0", 0, 0, "Ann Smith", "05 Jan 95  09:00.00", "05 Jan 95  09:00.00"));
  EXPECT_EQ(nodes[1], Rec("1:100/7", "1:100/0", 0, 0, "Bob Jones", "05 Jan 95  09:00.00", "05 Jan 95  09:00.00"));
  EXPECT_EQ(nodes[2], Rec("1:200/9", "1:200/0", 0, 0, "Cal Yarrow", "05 Jan 95  09:00.00", "05 Jan 95  09:00.00"));
}

TEST_F(ResetTest, NodeListGroups) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> nodes, hubs, sysops;
  };
  // A group line is split at blanks into address, first name and last name, and a missing word
  // repeats the last one there is. So "1:100/8 Dee" gives the sysop "Dee Dee", and a header of
  // just "HUB" names the hub HUB. A header needs HUB in capitals somewhere in the line, no
  // semicolon in front and no group still open; the hub is its second word, whatever that is.
  const Case cases[] = {
      {"a last group without an end line", {"HUB 1:1/0", "1:1/1 A B"}, {"1:1/1"}, {"1:1/0"}, {"A B"}},
      {"a header on the last line", {"HUB 1:1/0", "1:1/1 A B", ";", "HUB 1:2/0"}, {"1:1/1"}, {"1:1/0"}, {"A B"}},
      {"lines after the last end line", {"HUB 1:1/0", ";", "1:9/9 X Y", "more"}, {}, {}, {}},
      {"HUB inside a group is a node line", {"HUB 1:1/0", "1:1/2 HUB Owner", ";"}, {"1:1/2"}, {"1:1/0"}, {"HUB Owner"}},
      {"a commented HUB is no header", {"; HUB list", "1:9/9 X Y", "hub 1:9/0", "1:9/8 X Y"}, {}, {}, {}},
      {"a header without word 2", {"HUB", "1:1/3 C D", ";"}, {"1:1/3"}, {"HUB"}, {"C D"}},
      {"HUB anywhere in the header", {"THE HUB 1:1/0 IS HERE", "1:1/4 E F"}, {"1:1/4"}, {"HUB"}, {"E F"}},
      {"missing names repeat the last word", {"HUB 1:1/0", "1:100/8 Dee", "1:100/9", ";"},
       {"1:100/8", "1:100/9"}, {"1:1/0", "1:1/0"}, {"Dee Dee", "1:100/9 1:100/9"}},
      {"an empty line in a group", {"HUB 1:1/0", "", ";"}, {""}, {"1:1/0"}, {" "}},
      {"words after the third are ignored", {"HUB 1:1/0 extra", "1:1/5 G H I J"}, {"1:1/5"}, {"1:1/0"}, {"G H"}},
      {"a tab is part of a word", {"HUB\t1:1/0", "1:1/6\tJo Doe"}, {"1:1/6\tJo"}, {"HUB\t1:1/0"}, {"Doe Doe"}},
      {"no header at all", {"1:1/1 A B", "; end"}, {}, {}, {}},
  };
  // Written once for all cases, since a reset leaves a sorted list in place. NODECOST.DAT is built
  // anew each time, so no record of one case reaches the next.
  WriteFile("hubs.lst", CrLf({"1:1/0 Hub One"}));
  for (const auto& k : cases) {
    WriteFile("nodes.lst", CrLf(k.lines));
    ResetCostData(config);
    CostRecords nodes = ReadRecords("NODECOST.DAT");
    EXPECT_EQ(Nodes(nodes), k.nodes) << k.what;
    std::vector<std::string> hubs, sysops;
    for (const auto& n : nodes) {
      hubs.push_back(n.hub);
      sysops.push_back(n.sysop);
    }
    EXPECT_EQ(hubs, k.hubs) << k.what;
    EXPECT_EQ(sysops, k.sysops) << k.what;
  }
}

TEST_F(ResetTest, LongLinesAreReadTo255CharactersAndThousandsOfNodesAreKept) {
  // The line is cut to 255 characters before it is split, so the name behind the H's is never
  // seen. The single word left stands in for both names, and the 511 characters of the doubled
  // name are cut to 255.
  WriteFile("hubs.lst", std::string(300, 'H') + " Long Name\r\n");
  std::string list = "HUB 1:1/0\r\n";
  for (int i = 0; i < 5000; ++i) list += "1:1/" + std::to_string(i) + " Sysop Number\r\n";
  list += "1:1/9999 " + std::string(290, 'n') + "\r\n;\r\n";
  WriteFile("nodes.lst", list);
  ResetCostData(config);
  CostRecords hubs = ReadRecords("HUBCOST.DAT");
  ASSERT_EQ(hubs.size(), 1u);
  EXPECT_EQ(hubs[0].node, std::string(255, 'H'));
  EXPECT_EQ(hubs[0].sysop, std::string(255, 'H'));  // a name past its room is cut
  CostRecords nodes = ReadRecords("NODECOST.DAT");
  ASSERT_EQ(nodes.size(), 5001u);
  EXPECT_EQ(nodes[4999].node, "1:1/4999");
  // The address and its blank take 9 of the 255 characters read, which leaves 246 n's. That word
  // repeats as the last name, and 246 + 1 + 8 fills the 255 characters of the field.
  EXPECT_EQ(nodes[5000].sysop, std::string(246, 'n') + " " + std::string(8, 'n'));
  EXPECT_EQ(ReadFile("NODECOST.DAT").size(), 5001 * kCostRecordSize);
}

TEST_F(ResetTest, StartsANewAccumulationPeriodInTheLastRunRecord) {
  WriteFile("TALVERIN.LR", LastRunBytes(0x1E2F3A4B, 0x1D000000, 900));
  WithoutHubList();
  ResetCostData(config);
  // The first value now stands in the second place too, where 0x1D000000 was, and the 900 is back
  // to 0.
  EXPECT_EQ(ReadFile("TALVERIN.LR"), LastRunBytes(0x1E2F3A4B, 0x1E2F3A4B, 0));
}

// A file that is not there counts as three zeros and is no error, unlike a file that is too short.
TEST_F(ResetTest, WithoutALastRunFileTheNewRecordIsAllZero) {
  WithoutHubList();
  ResetCostData(config);
  EXPECT_EQ(ReadFile("TALVERIN.LR"), std::string(12, '\0'));
}

TEST_F(ResetTest, ALastRunFileShorterThanItsRecordIsAReadPastTheEnd) {
  // Five bytes of the twelve. The file must come through unchanged, so the new record may be
  // written only after the old one was read whole.
  WriteFile("TALVERIN.LR", "12345");
  WithoutHubList();
  try {
    ResetCostData(config);
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), kReadPastEnd);
  }
  EXPECT_EQ(ReadFile("TALVERIN.LR"), "12345");
}

TEST_F(ResetTest, DeletesTheLongDistanceLogWhenThereIsOne) {
  WithoutHubList();
  // The name is in small letters here and LDCalls.LOG in ResetStateTest; the reset has to remove
  // the log under both spellings.
  WriteFile("ldcalls.log", "old calls\r\n");
  ResetCostData(config);
  EXPECT_FALSE(Exists("ldcalls.log"));
  ResetCostData(config);  // and says nothing when there is none
}

// Adds the state of a period under way to ResetTest: records, a last-run record and a call log.
// The base constructor and the two constant lists are done before this constructor writes the
// files, and the tests compare against the same lists.
class ResetStateTest : public ResetTest {
 protected:
  ResetStateTest() {
    WriteRecords("HUBCOST.DAT", hubs);
    WriteRecords("NODECOST.DAT", nodes);
    WriteFile("TALVERIN.LR", LastRunBytes(7, 3, 900));
    WriteFile("LDCalls.LOG", "x");
  }
  const CostRecords hubs = {Rec("1:100/0", "0:0/0", 0, 500)};
  const CostRecords nodes = {Rec("1:100/5", "1:100/0", 30)};
};

// Without a HUBLIST line a reset only starts a new accumulation period.
TEST_F(ResetStateTest, WithoutAHubListTheDataFilesStayAsTheyAre) {
  WithoutHubList();
  ResetCostData(config);
  EXPECT_EQ(ReadRecords("HUBCOST.DAT"), hubs);
  EXPECT_EQ(ReadRecords("NODECOST.DAT"), nodes);
  // The period restarts although no list was read: 7 is copied over the 3, and the 900 is cleared.
  EXPECT_EQ(ReadFile("TALVERIN.LR"), LastRunBytes(7, 7, 0));
  EXPECT_FALSE(Exists("LDCalls.LOG"));
}

// A HUBLIST line whose file is not there is a mistake: the reset changes
// nothing, the accumulated cost and the call log included.
TEST_F(ResetStateTest, AConfiguredHubListThatIsNotThereIsAFileErrorThatChangesNothing) {
  // An empty file name with the HUBLIST flag still set fails just like a missing file. Only the
  // flag turns the lists off, not the empty name.
  for (const char* hubList : {"missing.lst", ""}) {
    SCOPED_TRACE(hubList);
    config.hubListFile = hubList;
    try {
      ResetCostData(config);
      FAIL() << "no error";
    } catch (const FileError& e) {
      EXPECT_EQ(e.code(), ENOENT);
      EXPECT_EQ(e.path(), hubList);
      EXPECT_NE(e.hint.find("HUBLIST"), std::string::npos) << e.hint;
    }
    EXPECT_EQ(ReadRecords("HUBCOST.DAT"), hubs);
    EXPECT_EQ(ReadRecords("NODECOST.DAT"), nodes);
    EXPECT_EQ(ReadFile("TALVERIN.LR"), LastRunBytes(7, 3, 900));
    EXPECT_EQ(ReadFile("LDCalls.LOG"), "x");
  }
}

TEST_F(ResetTest, WithoutANodeListSettingNoNodeRecordsAreMade) {
  WriteFile("hubs.lst", CrLf({"1:100/0 Ann Alpha"}));
  // An old record that must go: without a node list the file is emptied, not left alone as it is
  // when the hub list is off.
  WriteRecords("NODECOST.DAT", {Rec("1:100/5", "1:100/0", 30)});
  config.nodeList = "";
  ResetCostData(config);
  EXPECT_EQ(ReadRecords("HUBCOST.DAT").size(), 1u);
  EXPECT_TRUE(Exists("NODECOST.DAT"));
  EXPECT_EQ(ReadFile("NODECOST.DAT"), "");
}

TEST_F(ResetTest, AMissingNodeListIsAFileErrorThatChangesNoDataFile) {
  WriteFile("hubs.lst", CrLf({"2:500/0 Zed Zulu", "1:100/0 Ann Alpha"}));
  const CostRecords hubs = {Rec("1:100/0", "0:0/0", 0, 4321)};
  const CostRecords nodes = {Rec("1:100/5", "1:100/0", 30)};
  WriteRecords("HUBCOST.DAT", hubs);
  WriteRecords("NODECOST.DAT", nodes);
  WriteFile("TALVERIN.LR", LastRunBytes(7, 3, 900));
  WriteFile("LDCalls.LOG", "x");
  try {
    ResetCostData(config);
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), ENOENT);
  }
  // The one change that stays: the hub list is sorted before the node list is opened. Sorting it
  // again does no harm, so the reset can be repeated once the node list is there.
  EXPECT_EQ(ReadFile("hubs.lst"), CrLf({"1:100/0 Ann Alpha", "2:500/0 Zed Zulu"}));
  // The accumulated figures stay until both lists can replace them.
  EXPECT_EQ(ReadRecords("HUBCOST.DAT"), hubs);
  EXPECT_EQ(ReadRecords("NODECOST.DAT"), nodes);
  EXPECT_EQ(ReadFile("TALVERIN.LR"), LastRunBytes(7, 3, 900));
  EXPECT_TRUE(Exists("LDCalls.LOG"));
}

}  // namespace
}  // namespace talverin::costshare
