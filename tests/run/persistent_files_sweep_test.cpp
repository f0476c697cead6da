// The maintenance commands and the normal run under a fault at every file
// call in turn: each persistent file (the cost-share data, the last-run
// record, the hub list, Cost.RPT, the messages) is afterwards the old file
// or wholly the new one, and the run ends with a code, never a half-done
// success.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/commit.hpp"
#include "common/external_sort.hpp"
#include "common/screen.hpp"
#include "run/main_run.hpp"
#include "support/fault_sweep.hpp"
#include "support/testkit.hpp"

namespace talverin::run {
namespace {

using testkit::CrLf;
using testkit::WriteFile;

void WriteSystem() {
  ASSERT_EQ(mkdir("netmail", 0755), 0);
  WriteFile("TALVERIN.CFG",
            CrLf({"NAME The Sysop", "BBS Test BBS", "NODEADDR 1:234/5", "MSGDIR Fnetmail", "LOG mailer.log",
                  "REPORTNAME summary.rpt", "COSTFILE costs.tbl", "HUBLIST hubs.lst", "NODELIST nodes.lst",
                  "LDLOG Yes", "ADDCOST FLAT 25"}));
  WriteFile("costs.tbl", CrLf({"DIAL PREFIX 713", "LOCAL COST 10", "1-800 25"}));
  WriteFile("hubs.lst", CrLf({"1:234/1 Hal Hubbard", "1:100/0 Ann Alpha"}));
  WriteFile("nodes.lst", CrLf({"HUB 1:234/1", "1:234/10 Ann Smith", "1:234/11 Bob Jones"}));
  WriteFile("CostRpt.TPL", CrLf({"Dear @NAME@,", "your share is @COST@ for @MSGS@ of mail."}));
  WriteFile("mailer.log",
            CrLf({"----------  Thu 05 Jan 95", "+ 10:03:27  Calling Hub Board, 1:234/1, 1-800-555-1234",
                  "+ 10:03:40  CONNECT 14400/ARQ", "+ 10:03:45  Hub Board, 1:234/1",
                  "  10:04:00  Sent C:\\OUT\\00EA0001.PKT", "  10:04:10  Eff (20480 bytes) 98%, 1500 Cps",
                  "+ 10:09:28  Mail transfer completed", "+ 11:00:00  CONNECT 9600",
                  "+ 11:00:05  Bob's Place, 1:234/11", "  11:00:20  Sent C:\\OUT\\0000FFF0.TU1",
                  "  11:00:30  Eff (92160 bytes) 97%, 900 Cps", "+ 11:05:00  transfer completed",
                  "+ 12:10:00  End"}));
}

int RunProgram(const std::vector<std::string>& args) {
  std::FILE* errors = std::tmpfile();
  int code = RunSummary(args, errors);
  std::fclose(errors);
  return code;
}

// The run log, the work files that a file-error ending leaves behind and
// the report files that each run writes anew are not the sysop's data. Nor
// are the journal and the temporaries of a commit that the next run
// finishes; without a journal no temporary may be left: a run that fails
// before its commit takes its temporaries with it.
bool NotPersistent(const std::string& path) {
  for (const char* name : {"TALVERIN.LOG", "$$.$$", "Report.tmp", "summary.rpt", "summary.dtl", kJournalName}) {
    if (path == name) return true;
  }
  const std::size_t slash = path.rfind('/');
  if (path.substr(slash == std::string::npos ? 0 : slash + 1).starts_with(kTemporaryPrefix)) {
    return testkit::Exists(kJournalName);
  }
  return path.ends_with(".$$$");
}

class PersistentFilesSweep : public ::testing::Test {
 protected:
  void Sweep(const std::string& name, std::function<void()> setUp, std::vector<std::string> args) {
    testkit::FaultSweep sweep;
    sweep.setUp = std::move(setUp);
    sweep.run = [args] { return RunProgram(args); };
    sweep.ignore = NotPersistent;
    std::vector<testkit::SweepRow> rows = testkit::RunFaultSweep(sweep);
    std::cout << testkit::SweepTable(name, rows);
    EXPECT_TRUE(testkit::SweepClean(rows)) << name;
  }

  FixedClock clock{MakeTime(1995, 1, 5, 18, 0, 0)};
  ScopedClock useClock{clock};
  MemoryScreen screen;
  ScopedScreen useScreen{screen};
};

void ResetSystem() {
  WriteSystem();
  ASSERT_EQ(RunProgram({"RESET"}), 0);
}

TEST_F(PersistentFilesSweep, Reset) { Sweep("RESET", WriteSystem, {"RESET"}); }

TEST_F(PersistentFilesSweep, Add) {
  Sweep("ADD", ResetSystem, {"ADD", "NODE", "1:234/12", "Dee_Dee", "1:234/1"});
}

TEST_F(PersistentFilesSweep, Delete) { Sweep("DELETE", ResetSystem, {"DELETE", "1:234/11"}); }

TEST_F(PersistentFilesSweep, ReportAll) {
  Sweep("REPORT ALL", [] {
    ResetSystem();
    ASSERT_EQ(RunProgram({}), 0);
  }, {"REPORT", "ALL"});
}

TEST_F(PersistentFilesSweep, NormalRun) { Sweep("normal run", ResetSystem, {}); }

// The same with the chains of steps that may run at once doing so (and the
// request and detailed reports on, so that every one of them runs): the calls come in no fixed order, so the nth call is another one
// from run to run, but whichever fails, the persistent files are old or
// wholly new, the code is a failure's, and no sorted run is left.
TEST_F(PersistentFilesSweep, NormalRunWithPassesAhead) {
  SetPassesAtOnceForTesting(true);
  testkit::FaultSweep sweep;
  sweep.setUp = [] {
    ResetSystem();
    std::FILE* config = std::fopen("TALVERIN.CFG", "ab");
    std::fputs("REQUESTREPORT Y\r\nDETAILED Y\r\n", config);
    std::fclose(config);
  };
  sweep.run = [] {
    const int code = RunProgram({});
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      EXPECT_FALSE(e.path().filename().string().starts_with(kSortRunPrefix)) << e.path();
    }
    return code;
  };
  sweep.ignore = NotPersistent;
  std::vector<testkit::SweepRow> rows = testkit::RunFaultSweep(sweep);
  SetPassesAtOnceForTesting(std::nullopt);
  std::cout << testkit::SweepTable("normal run, passes ahead", rows);
  EXPECT_TRUE(testkit::SweepClean(rows));
}

}  // namespace
}  // namespace talverin::run
