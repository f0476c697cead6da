/*
 * Checks adding and deleting accounts in the hub and node cost files, and that a failed change
 * leaves the stored costs as they were. AddAccount picks the file by account type and puts the new
 * record first, while DeleteNode works on the node file alone. A refused request ends in
 * ProgramExit with code 10 and a line in the run log; trouble with a data file is thrown as
 * FileError. The last test goes below these commands and drives the functions that write one or
 * both files through a sweep of faults.
 */
#include "costshare/cost_data.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/clock.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/run_log.hpp"
#include "costshare/commands.hpp"
#include "costshare/cost_fixture.hpp"
#include "support/fault_sweep.hpp"

namespace talverin::costshare {
namespace {

using test::Nodes;
using test::ReadRecords;
using test::Rec;
using test::WriteRecords;
using testkit::Exists;
using testkit::ReadFile;
using testkit::TempDir;

// A clock that moves on by one second at every reading.
class TickingClock : public Clock {
 public:
  // The second is raised after it is used, so the first reading shows 33 and the next 34. It is
  // not carried into the minute, so the clock is good for 27 readings, up to second 59.
  LocalTime Now() override { return MakeTime(1995, 1, 5, 14, 7, second_++); }
  void SleepMs(int) override {}

 private:
  int second_ = 33;
};

class CostDataTest : public ::testing::Test {
 protected:
  TempDir dir;
  RunConfig config;
};

TEST_F(CostDataTest, AddHubPutsTheNewRecordFirst) {
  // The old records are deliberately out of order, so the result shows that the new one goes in
  // front and the rest are not sorted.
  WriteRecords("HUBCOST.DAT", {Rec("1:300/0", "0:0/0"), Rec("1:200/0", "0:0/0"), Rec("1:400/0", "0:0/0")});
  WriteRecords("NODECOST.DAT", {Rec("1:300/1", "1:300/0", 5)});
  const std::string nodesBefore = ReadFile("NODECOST.DAT");
  AddAccount(config, "HUB", "1:100/0", "BOB", "0:0/0");
  CostRecords hubs = ReadRecords("HUBCOST.DAT");
  EXPECT_EQ(Nodes(hubs), (std::vector<std::string>{"1:100/0", "1:300/0", "1:200/0", "1:400/0"}));
  EXPECT_EQ(hubs[0].hub, "0:0/0");
  EXPECT_EQ(hubs[1], Rec("1:300/0", "0:0/0"));
  EXPECT_EQ(ReadFile("NODECOST.DAT"), nodesBefore);
  EXPECT_EQ(test::LeftOver(), std::vector<std::string>{});
}

TEST_F(CostDataTest, AddNodeMakesAZeroRecordDatedByTwoClockReadings) {
  TickingClock clock;
  ScopedClock use(clock);
  WriteRecords("NODECOST.DAT", {});
  AddAccount(config, "NODE", "1:100/5", "JOE_SYSOP", "1:100/0");
  CostRecords nodes = ReadRecords("NODECOST.DAT");
  ASSERT_EQ(nodes.size(), 1u);
  CostRecord want;
  want.sysop = "JOE_SYSOP";
  want.node = "1:100/5";
  want.hub = "1:100/0";
  // The start date is read from the clock before the end date, so the two differ by one tick. Both
  // keep two blanks between date and time.
  want.startDate = "05 Jan 95  14:07.33";
  want.endDate = "05 Jan 95  14:07.34";
  EXPECT_EQ(nodes[0], want);
  // One record fills the file exactly, so there is no header or trailer around the records.
  EXPECT_EQ(ReadFile("NODECOST.DAT").size(), kCostRecordSize);
}

// REPORT ALL would share out and post a second record of one address
// again; the ADD is refused and the file stays as it was.
TEST_F(CostDataTest, AnAccountThatIsAlreadyListedIsNotAddedAgain) {
  WriteRecords("HUBCOST.DAT", {Rec("1:100/0", "0:0/0", 0, 500)});
  WriteRecords("NODECOST.DAT", {Rec("1:300/1", "1:300/0", 5), Rec("1:100/5", "1:100/0", 7)});
  const struct {
    const char* type;
    const char* file;
    const char* node;
    const char* logLine;
  } cases[] = {{"NODE", "NODECOST.DAT", "1:100/5", " ERROR - Node 1:100/5 Is Already Listed\r\n"},
               {"HUB", "HUBCOST.DAT", "1:100/0", " ERROR - Hub 1:100/0 Is Already Listed\r\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string before = ReadFile(c.file);
    // Each round starts with a new log, so the line searched for below cannot come from an earlier
    // round.
    std::remove("TALVERIN.LOG");
    OpenRunLog();
    try {
      AddAccount(config, c.type, c.node, "SECOND", "1:100/0");
      FAIL() << "no exit";
    } catch (const ProgramExit& e) {
      EXPECT_EQ(e.code(), 10);
    }
    EXPECT_NE(ReadFile("TALVERIN.LOG").find(c.logLine), std::string::npos) << ReadFile("TALVERIN.LOG");
    EXPECT_EQ(ReadFile(c.file), before);
    EXPECT_EQ(test::LeftOver(), std::vector<std::string>{});
  }
  // The same address is a new account in the other file.
  AddAccount(config, "HUB", "1:100/5", "HUBBY", "0:0/0");
  // The check for a listed account covers only the file of the requested type: 1:100/5 is already
  // a node but may still become a hub.
  EXPECT_EQ(ReadRecords("HUBCOST.DAT").size(), 2u);
}

TEST_F(CostDataTest, AnImproperAccountTypeEndsWithTenBeforeAnyFileIsOpened) {
  OpenRunLog();
  try {
    // Neither data file exists here. If the type were checked after opening one, the call would
    // end in a FileError for the missing file and not in ProgramExit.
    AddAccount(config, "BOSS", "1:0/0", "SYSOP", "1:100/0");
    FAIL() << "no exit";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code(), 10);
  }
  EXPECT_NE(ReadFile("TALVERIN.LOG").find(" ERROR - Improper Type of Account Listing\r\n"), std::string::npos);
  EXPECT_EQ(test::LeftOver(), std::vector<std::string>{});
  EXPECT_FALSE(Exists("HUBCOST.DAT"));
}

TEST_F(CostDataTest, DeleteRemovesEveryRecordOfExactlyThatNode) {
  const CostRecords hubs = {Rec("1:100/5", "0:0/0")};
  WriteRecords("HUBCOST.DAT", hubs);
  WriteRecords("NODECOST.DAT", {Rec("1:100/5", "1:100/0", 1), Rec("1:100/50", "1:100/0"),
                                Rec("1:100/5 ", "1:100/0"), Rec("1:100/7", "1:100/0"),
                                Rec("1:100/5", "1:100/0", 2), Rec("1:100/5.0", "1:100/0")});
  // Both records of 1:100/5 go, the first and the fifth. The near matches with a further digit, a
  // trailing blank or ".0" stay in their old order, and so does the hub of the same address in the
  // other file.
  DeleteNode(config, "1:100/5");
  EXPECT_EQ(Nodes(ReadRecords("NODECOST.DAT")),
            (std::vector<std::string>{"1:100/50", "1:100/5 ", "1:100/7", "1:100/5.0"}));
  EXPECT_EQ(ReadRecords("HUBCOST.DAT"), hubs);
}

TEST_F(CostDataTest, DeleteOfAnUnknownNodeOrOnAnEmptyFileChangesNothing) {
  WriteRecords("NODECOST.DAT", {});
  DeleteNode(config, "1:100/5");
  // An empty file is a valid list without accounts, so it is neither an error nor filled with
  // anything.
  EXPECT_EQ(ReadFile("NODECOST.DAT"), "");
  const CostRecords nodes = {Rec("1:100/7", "1:100/0", 3, 4)};
  WriteRecords("NODECOST.DAT", nodes);
  DeleteNode(config, "1:999/9");
  EXPECT_EQ(ReadRecords("NODECOST.DAT"), nodes);
}

TEST_F(CostDataTest, AMissingDataFileIsAFileErrorThatAsksForAReset) {
  // The plus sign turns each lambda into a plain function pointer. Without it the two would have
  // different types and could not stand in one braced list.
  for (auto run : {+[](const RunConfig& c) { DeleteNode(c, "1:100/5"); },
                   +[](const RunConfig& c) { AddAccount(c, "HUB", "1:100/0", "BOB", "0:0/0"); }}) {
    try {
      run(config);
      FAIL() << "no error";
    } catch (const FileError& e) {
      EXPECT_EQ(e.code(), ENOENT);
      // The hint is what tells the user how to get the data files created, so its wording is
      // checked together with the code.
      EXPECT_NE(e.hint.find("RESET"), std::string::npos);
    }
    EXPECT_EQ(test::LeftOver(), std::vector<std::string>{});
  }
}

TEST_F(CostDataTest, AFileCutInsideARecordIsAReadPastTheEndAndIsNotRewritten) {
  std::string bytes = test::Encoded({Rec("1:100/5", "1:100/0"), Rec("1:100/7", "1:100/0")});
  // The file is no longer a whole number of records. Rewriting it from what could be read would
  // lose the damaged record for good, so both commands must stop before they write.
  bytes.resize(bytes.size() - 100);
  testkit::WriteFile("NODECOST.DAT", bytes);
  for (auto run : {+[](const RunConfig& c) { DeleteNode(c, "1:100/5"); },
                   +[](const RunConfig& c) { AddAccount(c, "NODE", "1:1/1", "X", "1:1/0"); }}) {
    try {
      run(config);
      FAIL() << "no error";
    } catch (const FileError& e) {
      EXPECT_EQ(e.code(), kReadPastEnd);
    }
    EXPECT_EQ(ReadFile("NODECOST.DAT"), bytes);
    EXPECT_EQ(test::LeftOver(), std::vector<std::string>{});
  }
}

TEST_F(CostDataTest, ADataFileSpelledInAnotherCaseIsTheOneReplaced) {
  WriteRecords("hubcost.dat", {Rec("1:200/0", "0:0/0")});
  AddAccount(config, "HUB", "1:100/0", "BOB", "0:0/0");
  // Exists looks for the exact spelling, so this shows that the new file took over the old
  // lower-case name and no second file appeared beside it.
  EXPECT_FALSE(Exists("HUBCOST.DAT"));
  EXPECT_EQ(Nodes(ReadRecords("hubcost.dat")), (std::vector<std::string>{"1:100/0", "1:200/0"}));
}

// A full disk or a failing rename while the new file is put in place must
// leave every hub's accumulated cost as it was.
TEST_F(CostDataTest, TheOldDataFileSurvivesAFailedReplacement) {
  // Each fault is armed through a function pointer and has its own expected code: a write that
  // fails gives kWriteFailed, while a failed rename keeps the system's number.
  struct Fault {
    const char* what;
    void (*arm)(FaultyFileSystem&);
    int code;
  };
  const Fault faults[] = {
      {"short write", [](FaultyFileSystem& f) { f.FailWrite(1, ENOSPC, true); }, kWriteFailed},
      {"failed write", [](FaultyFileSystem& f) { f.FailWrite(1, ENOSPC); }, kWriteFailed},
      {"failed rename", [](FaultyFileSystem& f) { f.FailPath("rename", "HUBCOST.DAT", ENOSPC); }, ENOSPC},
  };
  const CostRecords hubs = {Rec("1:100/0", "0:0/0", 0, 123456), Rec("1:200/0", "0:0/0", 0, 789)};
  for (const auto& fault : faults) {
    WriteRecords("HUBCOST.DAT", hubs);
    const std::string before = ReadFile("HUBCOST.DAT");
    // Put in place only after the old file has been written, so that write number 1 is the first
    // one made by AddAccount.
    FaultyFileSystem faulty;
    ScopedFs use(faulty);
    fault.arm(faulty);
    try {
      AddAccount(config, "HUB", "1:300/0", "BOB", "0:0/0");
      ADD_FAILURE() << fault.what << ": no error";
    } catch (const FileError& e) {
      EXPECT_EQ(e.code(), fault.code) << fault.what;
    }
    // Compared inside EXPECT_TRUE so that a mismatch does not print the binary records.
    EXPECT_TRUE(ReadFile("HUBCOST.DAT") == before) << fault.what;
    EXPECT_EQ(test::LeftOver(), std::vector<std::string>{}) << fault.what;
  }
}

// One data file or both, with a fault at every file call in turn: each data
// file is afterwards its old self or wholly new, and no temporary is left
// beside them.
TEST(CostDataSweep, AFailedReplacementLeavesTheOldFilesAndNothingElse) {
  const struct {
    const char* what;
    void (*write)();
  } writes[] = {
      {"one file", [] { WriteCostFile(kNodeCostFile, {Rec("1:234/10", "1:234/1", 7, 250)}); }},
      {"both files",
       [] { WriteBothCostFiles({Rec("1:234/1", "0:0/0", 0, 900)}, {Rec("1:234/10", "1:234/1", 7, 250)}); }},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.what);
    testkit::FaultSweep sweep;
    // The old contents differ from what the writes above produce, in the hub's cost (123456
    // against 900) and in the number of nodes (two against one), so an old file can be told from a
    // new one.
    sweep.setUp = [] {
      WriteRecords(kHubCostFile, {Rec("1:234/1", "0:0/0", 0, 123456)});
      WriteRecords(kNodeCostFile, {Rec("1:234/10", "1:234/1", 3, 100), Rec("1:234/11", "1:234/1")});
    };
    // Turns the outcome into a number for the sweep: 0 when the write went through, otherwise the
    // code of the FileError. Other exceptions are not caught here. The reference to w stays valid
    // because the sweep is run within the same round of the loop.
    sweep.run = [&w]() -> int {
      try {
        w.write();
      } catch (const FileError& e) {
        return e.code();
      }
      return 0;
    };
    EXPECT_TRUE(testkit::SweepClean(testkit::RunFaultSweep(sweep)));
  }
}

}  // namespace
}  // namespace talverin::costshare
