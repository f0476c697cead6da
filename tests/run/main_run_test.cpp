#include "run/main_run.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>

#include "common/console.hpp"
#include "common/external_sort.hpp"
#include "common/fs.hpp"
#include "digest/work_files.hpp"
#include "run/run_fixture.hpp"

namespace talverin::run {
namespace {

using testing::AtCentre;
using testing::RecordingScreen;
using testkit::CrLf;
using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;

// The spinner of a whole run, step by step, then the clean-up.
const std::string kFullSpin =
    "/|\\|/|\\|/|\\|/|\\|/|\\|/|\\|/||/|\\|"  // steps
    "|/|\\|/|\\|/|\\|";                     // clean-up

// A tiny day of a mailer: one outgoing call that sends a packet, one
// incoming call that brings one.
std::string TinyMailerLog() {
  return CrLf({
      "",
      "----------  Thu 14 Mar 24",
      "+ 02:00:01  Calling The Hub, 1:234/1, 713-555-1234",
      "+ 02:00:20  CONNECT 14400",
      "+ 02:00:22  The Hub, 1:234/1",
      "  02:00:30  Sent C:\\OUT\\00EA0001.PKT",
      "  02:00:31  Eff (2048 bytes) 98%, 1100 Cps",
      "+ 02:01:05  Mail transfer completed",
      "  03:10:00  RING",
      "  03:10:10  CONNECT 14400",
      "+ 03:10:12  Some Point, 1:234/5.1",
      "  03:10:20  Rcvd 00EA0002.PKT",
      "  03:10:22  Eff (1024 bytes) 98%, 900 Cps",
      "+ 03:10:30  Mail transfer completed",
  });
}

std::string TinyConfig() {
  return CrLf({"NAME Joe Sysop", "BBS The Test Board", "NODEADDR 1:234/5", "MSGDIR Fnetmail",
               "LOG mailer.log", "REPORTNAME daily.rpt", "COSTFILE cost.tbl"});
}

void WriteTinySystem() {
  WriteFile("TALVERIN.CFG", TinyConfig());
  WriteFile("mailer.log", TinyMailerLog());
  WriteFile("cost.tbl", CrLf({"DIAL PREFIX 713", "COST LOCAL 0", "555- 5"}));
  std::filesystem::create_directory("netmail");
}

std::vector<std::string> WorkFilesLeft() {
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    std::string name = e.path().filename().string();
    if (name.size() > 4 && name.substr(name.size() - 4) == ".$$$") left.push_back(name);
    if (name == "$$.$$") left.push_back(name);
  }
  return left;
}

using MainRunTest = testing::RunTest;

TEST_F(MainRunTest, WithoutALogLineTheLogIsNotFound) {
  WriteFile("TALVERIN.CFG", CrLf({"; nothing configured"}));
  EXPECT_EQ(Run({}), 0);
  // An empty log name: the text is the suffix alone.
  EXPECT_EQ(AtCentre(screen_, 10, " Not Found"), " Not Found");
  EXPECT_EQ(screen_.Row(10).substr(0, 10), "Working  /");
  EXPECT_EQ(AtCentre(screen_, 15, "FINISHED"), "FINISHED");
  EXPECT_EQ(std::string(screen_.spins.begin(), screen_.spins.end()), "/");
  EXPECT_TRUE(screen_.cursorRestored);
  EXPECT_FALSE(Exists("TALVE.$$$"));
  EXPECT_FALSE(Exists("TALVERIN.LR"));
}

// A missing configuration file (HELP is a configuration name) ends the run
// before anything but the run log's header is written.
TEST_F(MainRunTest, AMissingConfigurationFileIsAFileErrorEnding) {
  for (const char* name : {"TALVERIN.CFG", "HELP"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> arguments =
        name == std::string("HELP") ? std::vector<std::string>{"HELP"} : std::vector<std::string>{};
    EXPECT_EQ(Run(arguments), ENOENT);
    EXPECT_EQ(errors, std::string("talverin: configuration file ") + name +
                          " not found. talverin --help shows the command line.\n");
    EXPECT_TRUE(screen_.spins.empty());
    EXPECT_EQ(screen_.Row(15).find("FINISHED"), std::string::npos);
    EXPECT_TRUE(WorkFilesLeft().empty());
    EXPECT_FALSE(Exists("TALVERIN.LR"));
  }
  EXPECT_EQ(ReadFile("TALVERIN.LOG"), "\r\n--- 10:21:34 a.m.  Thursday March 14, 2024\r\n"
                                      "\r\n--- 10:21:34 a.m.  Thursday March 14, 2024\r\n");
}

TEST_F(MainRunTest, AMissingMailerLogIsNamedAndNothingElseRuns) {
  WriteFile("TALVERIN.CFG", CrLf({"LOG /no/such/mailer.log", "REPORTNAME daily.rpt"}));
  EXPECT_EQ(Run({}), 0);
  const std::string text = "/no/such/mailer.log Not Found";
  EXPECT_EQ(AtCentre(screen_, 10, text), text);
  for (const auto& w : screen_.writes) {
    if (w.text == text) {
      EXPECT_EQ(w.fg, kWhite);
      EXPECT_EQ(w.bg, kBlack);
    }
  }
  EXPECT_EQ(std::string(screen_.spins.begin(), screen_.spins.end()), "/");
  EXPECT_TRUE(WorkFilesLeft().empty());
  EXPECT_FALSE(Exists("daily.rpt"));
  // Only the progress place is cleared; nothing was shown there.
  EXPECT_EQ(screen_.TextsOnRow(12), std::vector<std::string>{std::string(32, ' ')});
}

// What a run that stopped early left behind, in any spelling, is gone at the
// start of the next run, even one that then finds no log; the sysop's own
// files stay.
TEST_F(MainRunTest, TheNextRunRemovesTheWorkFilesOfARunThatStoppedEarly) {
  WriteFile("TALVERIN.CFG", CrLf({"LOG /no/such/mailer.log"}));
  const std::vector<std::string> left = {
      "CallCost.$$$", "callstot.$$$", "Failed.$$$",  "FileRec.$$$", "FileSent.$$$", "talve.$$$",
      "Rcvd.$$$",     "sent.$$$",     "TOTFILR.$$$", "TOTFilS.$$$", "TOTMSGS.$$$",  "TOTMSGR.$$$",
      "$$.$$",        "LRTMP.$$$",    "FRRLog.$$$",  "FRR.DAT",     "LR.$$$",       "Costrpt.$$$",
      "new.dat",      "NEWNODES.DAT", "Report.Tmp"};
  for (const std::string& name : left) WriteFile(name, "left behind");
  for (const char* keep : {"OTHER.$$$", "HUBCOST.DAT", "Old.Dat"}) WriteFile(keep, "the sysop's");
  EXPECT_EQ(Run({}), 0) << errors;
  for (const std::string& name : left) EXPECT_FALSE(Exists(name)) << name;
  for (const char* keep : {"OTHER.$$$", "HUBCOST.DAT", "Old.Dat"}) EXPECT_TRUE(Exists(keep)) << keep;
}

TEST_F(MainRunTest, ANormalRunGoesThroughEveryStepAndCleansUp) {
  WriteTinySystem();
  EXPECT_EQ(Run({}), 0) << errors;
  EXPECT_EQ(std::string(screen_.spins.begin(), screen_.spins.end()), kFullSpin);
  EXPECT_TRUE(WorkFilesLeft().empty());
  EXPECT_EQ(AtCentre(screen_, 15, "FINISHED"), "FINISHED");
  EXPECT_EQ(screen_.Row(12).substr(0, 32), std::string(32, ' '));
  EXPECT_TRUE(screen_.cursorRestored);
  // Without a request report its text never shows; the closing text
  // overwrites the first one in place, and the blanks clear it.
  EXPECT_EQ(screen_.TextsOnRow(12),
            (std::vector<std::string>{"Creating Report.....", "Almost finished.....      ",
                                      std::string(32, ' ')}));
  for (const auto& w : screen_.writes) {
    if (w.row == 12) {
      EXPECT_EQ(w.column, 1);
    }
  }
  // "Working  |" and the spinner in the highlight colour.
  EXPECT_EQ(screen_.ForegroundAt(1, 10), kYellow);
  EXPECT_EQ(screen_.ForegroundAt(10, 10), kYellow);
  EXPECT_EQ(screen_.BackgroundAt(10, 10), kBlack);
  EXPECT_EQ(screen_.Row(10).substr(0, 9), "Working  ");
  EXPECT_EQ(screen_.CharAt(10, 10), '|');

  std::cout << "---- screen rows 1-15 after a normal run ----\n"
            << screen_.Dump(1, 15) << "---- end of screen ----\n";
}

TEST_F(MainRunTest, RequestReportAndMonochromeScreen) {
  WriteTinySystem();
  WriteFile("TALVERIN.CFG", TinyConfig() + CrLf({"REQUESTREPORT Y"}));
  RecordingScreen mono(false);
  ScopedScreen scoped(mono);
  EXPECT_EQ(Run({}), 0) << errors;
  EXPECT_EQ(mono.TextsOnRow(12),
            (std::vector<std::string>{"Creating Report.....", "Making Request Report.....",
                                      "Almost finished.....      ", std::string(32, ' ')}));
  EXPECT_EQ(std::string(mono.spins.begin(), mono.spins.end()), kFullSpin);
  EXPECT_EQ(mono.ForegroundAt(10, 10), kWhite);
  EXPECT_EQ(mono.BackgroundAt(3, 2), kBlack);  // the title box
}

TEST_F(MainRunTest, TrailingBlanksAfterTheLogNameStillFindTheLog) {
  WriteTinySystem();
  WriteFile("TALVERIN.CFG", CrLf({"LOG mailer.log   ", "MSGDIR Fnetmail", "NODEADDR 1:234/5"}));
  EXPECT_EQ(Run({}), 0) << errors;
  EXPECT_EQ(screen_.Row(10).find("Not Found"), std::string::npos);
  EXPECT_EQ(std::string(screen_.spins.begin(), screen_.spins.end()), kFullSpin);
}

TEST_F(MainRunTest, TheRunLogGetsItsHeaderAndIsClosed) {
  WriteFile("TALVERIN.CFG", "");
  WriteFile("TALVERIN.LOG", "earlier\r\n");
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(ReadFile("TALVERIN.LOG"),
            "earlier\r\n\r\n--- 10:21:34 a.m.  Thursday March 14, 2024\r\n");
}

TEST_F(MainRunTest, ARunLogThatCannotBeOpenedIsAFileErrorEnding) {
  FaultyFileSystem faulty;
  faulty.FailPath("open", "TALVERIN.LOG", EACCES);
  ScopedFs scoped(faulty);
  EXPECT_EQ(Run({}), EACCES);
  EXPECT_NE(errors.find("TALVERIN.LOG"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Error 13"), std::string::npos) << errors;
  // The run stopped at start-up.
  EXPECT_EQ(screen_.Row(15).find("FINISHED"), std::string::npos);
}

TEST_F(MainRunTest, AFailedStepStopsTheRunAndLeavesTheWorkFiles) {
  WriteTinySystem();
  FaultyFileSystem faulty;
  faulty.FailPath("open", "CALLCOST.$$$", ENOSPC);
  ScopedFs scoped(faulty);
  EXPECT_EQ(Run({}), ENOSPC) << errors;
  EXPECT_NE(errors.find("CALLCOST.$$$"), std::string::npos) << errors;
  EXPECT_EQ(screen_.Row(15).find("FINISHED"), std::string::npos);
  // No clean-up and no last-run record.
  EXPECT_TRUE(Exists("TALVE.$$$"));
  EXPECT_FALSE(Exists("TALVERIN.LR"));
  // The run log was closed on the way out: its header is in the file.
  EXPECT_NE(ReadFile("TALVERIN.LOG").find("--- 10:21:34 a.m."), std::string::npos);
}

// A full disk at any write of a run whose lists are sorted through many
// runs on disk: the run ends as at any failed write, before the clean-up
// and the last-run record, and leaves no sorted run behind.
TEST_F(MainRunTest, AFullDiskAtAnyWriteLeavesNoSortedRuns) {
  WriteTinySystem();
  digest::SetSortBudgetForTesting(1);  // one line a run
  auto sortedRuns = [] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("."))
      n += e.path().filename().string().starts_with(kSortRunPrefix);
    return n;
  };
  int inSorts = 0, code = -1;
  for (int nth = 1; code != 0 && nth < 400; ++nth) {
    SCOPED_TRACE(nth);
    FaultyFileSystem faulty;
    faulty.FailWrite(nth, ENOSPC);
    {
      ScopedFs scoped(faulty);
      code = Run({});
    }
    EXPECT_EQ(sortedRuns(), 0);
    if (code == 0) break;
    EXPECT_EQ(code, 101) << errors;
    EXPECT_FALSE(Exists("TALVERIN.LR"));
    EXPECT_EQ(screen_.Row(15).find("FINISHED"), std::string::npos);
    inSorts += errors.find(kSortRunPrefix) != std::string::npos;
  }
  digest::SetSortBudgetForTesting(0);
  EXPECT_EQ(code, 0);
  EXPECT_GT(inSorts, 0);  // some of the failed writes were writes of sorted runs
  EXPECT_EQ(WorkFilesLeft(), std::vector<std::string>{});
}

// Every file under the current directory, with its contents, in the order
// of the names.
std::string EveryFileAndItsContents() {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(".")) {
    if (e.is_regular_file()) names.insert(e.path().string());
  }
  std::string files;
  for (const std::string& name : names) files += name + "\n" + ReadFile(name) + "\n";
  return files;
}

// Fails one call on one file: the nth open, deletion or write of the file
// of that name, with EIO; the calls of a file come from one chain only, so
// the nth is the same call whether the chains run at once or not.
class OneCallOnAFile : public FaultyFileSystem {
 public:
  OneCallOnAFile(std::string op, std::string name, int nth) : op_(std::move(op)), name_(std::move(name)), nth_(nth) {}

  int Open(const std::string& path, int flags, int mode) override {
    if (Fails("open", path)) return -EIO;
    const int fd = FaultyFileSystem::Open(path, flags, mode);
    const std::lock_guard hold(mutex_);
    if (fd >= 0 && BaseName(path) == name_) writing_.insert(fd);
    return fd;
  }
  int Close(int fd) override {
    {
      const std::lock_guard hold(mutex_);
      writing_.erase(fd);
    }
    return FaultyFileSystem::Close(fd);
  }
  int Remove(const std::string& path) override { return Fails("remove", path) ? -EIO : FaultyFileSystem::Remove(path); }
  ssize_t Write(int fd, const void* buf, std::size_t n) override {
    bool fails;
    {
      const std::lock_guard hold(mutex_);
      fails = op_ == "write" && writing_.count(fd) > 0 && ++seen_ == nth_;
      hit_ = hit_ || fails;
    }
    return fails ? -EIO : FaultyFileSystem::Write(fd, buf, n);
  }

  bool hit() const {
    const std::lock_guard hold(mutex_);
    return hit_;
  }

 private:
  bool Fails(const char* op, const std::string& path) {
    const std::lock_guard hold(mutex_);
    if (op_ != op || BaseName(path) != name_ || ++seen_ != nth_) return false;
    hit_ = true;
    return true;
  }

  const std::string op_, name_;
  const int nth_;
  mutable std::mutex mutex_;
  int seen_ = 0;
  bool hit_ = false;
  std::set<int> writing_;  // descriptors open on the file
};

// The chains of steps that run at once end a run as steps one after the
// other do: a failure at any step, from the first pass to the last report,
// gives either way the same code and message, the same screen write by
// write with the spinner, the same run log and the same files (those of the
// steps that the run did not reach are gone, and a sort's own file is left
// as $$.$$), with a usable cost table and with one that the pricing reports.
TEST_F(MainRunTest, ChainsAtOnceEndAsStepsOneAfterTheOtherDo) {
  struct Fault {
    const char* op;
    const char* name;
    int nth;
    // The same call while the sorts run at once, where they sort into files
    // of their own.
    const char* nameAtOnce = nullptr;
    int nthAtOnce = 0;
  };
  const Fault kFaults[] = {
      {"open", "nowhere", 1},
      {"open", "FILESENT.$$$", 1},         // the transfers sent
      {"open", "SENT.$$$", 1},             // their list
      {"open", "$$.$$", 1, "SENTSORT.$$$", 1},         // its sort
      {"write", "$$.$$", 1, "SENTSORT.$$$", 1},        // its sort, part written
      {"remove", "SENT.$$$", 2},           // the unsorted list deleted
      {"open", "$$.$$", 2, "SENTSORT.$$$", 2},         // the sorted list copied back
      {"open", "SENT.$$$", 3},             // the same, the list made anew
      {"remove", "$$.$$", 2, "SENTSORT.$$$", 2},       // the sorted list deleted
      {"open", "FILEREC.$$$", 1},          // the same for the transfers received
      {"open", "RCVD.$$$", 1},
      {"open", "$$.$$", 3, "RCVDSORT.$$$", 1},
      {"write", "$$.$$", 2, "RCVDSORT.$$$", 1},
      {"remove", "RCVD.$$$", 2},
      {"open", "$$.$$", 4, "RCVDSORT.$$$", 2},
      {"remove", "$$.$$", 4, "RCVDSORT.$$$", 2},
      {"open", "TOTMSGR.$$$", 1},          // the totals and the file lists
      {"open", "TOTMSGS.$$$", 1},
      {"open", "TOTFILR.$$$", 1},
      {"open", "TOTFILS.$$$", 1},
      {"open", "CALLCOST.$$$", 1},         // the priced calls, sorted the same way
      {"open", "$$.$$", 5, "COSTSORT.$$$", 1},
      {"open", "CALLCOST.$$$", 3},
      {"remove", "$$.$$", 6, "COSTSORT.$$$", 2},
      {"open", "CALLSTOT.$$$", 1},         // the call counts
      {"open", "FAILED.$$$", 1},
      {"open", "daily.rpt", 1},            // the summary report
      // the detailed report, written ahead beside its file while at once
      {"open", "daily.dtl", 1, ".talverin-daily.dtl", 1},
      {"write", "daily.dtl", 1, ".talverin-daily.dtl", 1},
      {"open", "FRRLOG.$$$", 1},           // the request report
  };
  const std::string kUsableCosts = CrLf({"DIAL PREFIX 713", "COST LOCAL 0", "555- 5"});
  auto endingOf = [&](const std::string& costs, const Fault& fault, bool atOnce) {
    for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(e.path());
    WriteTinySystem();
    WriteFile("TALVERIN.CFG", TinyConfig() + CrLf({"REQUESTREPORT Y", "DETAILED Y", "LDLOG Y"}));
    WriteFile("cost.tbl", costs);
    RecordingScreen screen;
    ScopedScreen scopedScreen(screen);
    const bool aside = atOnce && fault.nameAtOnce;
    std::string failing = aside ? fault.nameAtOnce : fault.name;
    // Pricing that reports its cost table stays in its place, and its sort,
    // the only one then, goes through $$.$$.
    if (failing == digest::kCallCostSorted && costs != kUsableCosts) failing = digest::kSortOutput;
    OneCallOnAFile faulty(fault.op, failing, aside ? fault.nthAtOnce : fault.nth);
    SetPassesAtOnceForTesting(atOnce);
    int code;
    {
      ScopedFs scoped(faulty);
      code = Run({});
    }
    SetPassesAtOnceForTesting(std::nullopt);
    EXPECT_EQ(faulty.hit(), fault.name != std::string("nowhere"));
    return "code " + std::to_string(code) + "\n" + errors + "\n" + screen.sequence + EveryFileAndItsContents();
  };
  for (const std::string& costs : {kUsableCosts, CrLf({"no dial line"})}) {
    for (const Fault& fault : kFaults) {
      SCOPED_TRACE(costs + " " + fault.op + " " + fault.name + " #" + std::to_string(fault.nth));
      EXPECT_EQ(endingOf(costs, fault, true), endingOf(costs, fault, false));
    }
  }
}

// The clean-up that frees the pages of the files it deletes on threads of
// their own ends a run as deletions in place do: with a deletion that
// fails, first, in the middle or last, at the same file with the same code
// and message, the same screen write by write with the spinner, the same
// run log and the same files left (those after it); without one, with no
// work file left.
TEST_F(MainRunTest, PagesFreedAsideEndTheCleanUpAsDeletionsInPlaceDo) {
  auto endingOf = [&](const char* failing, bool aside) {
    for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(e.path());
    WriteTinySystem();
    RecordingScreen screen;
    ScopedScreen scopedScreen(screen);
    FaultyFileSystem faulty;
    if (failing != nullptr) faulty.FailPath("remove", failing, EIO);
    SetCleanUpAsideForTesting(aside);
    int code;
    {
      ScopedFs scoped(faulty);
      code = Run({});
    }
    SetCleanUpAsideForTesting(std::nullopt);
    EXPECT_EQ(code, failing != nullptr ? EIO : 0);
    return "code " + std::to_string(code) + "\n" + errors + "\n" + screen.sequence + EveryFileAndItsContents();
  };
  for (const char* failing : {static_cast<const char*>(nullptr), "CALLCOST.$$$", "FILEREC.$$$", "TOTMSGR.$$$"}) {
    SCOPED_TRACE(failing != nullptr ? failing : "no failure");
    EXPECT_EQ(endingOf(failing, true), endingOf(failing, false));
    if (failing == nullptr) {
      EXPECT_EQ(WorkFilesLeft(), std::vector<std::string>{});
    }
  }
}

TEST_F(MainRunTest, ADirectoryAsConfigurationFileIsAFileErrorEnding) {
  ASSERT_EQ(mkdir("TALVERIN.CFG", 0755), 0);
  EXPECT_EQ(Run({}), EISDIR);
  EXPECT_NE(errors.find("TALVERIN.CFG"), std::string::npos) << errors;
  EXPECT_NE(errors.find("directory"), std::string::npos) << errors;
}

TEST(CleanUp, TheWorkFilesOfTheTableInOrder) {
  EXPECT_EQ(digest::CleanUpFileNames(),
            (std::vector<std::string>{"CALLCOST.$$$", "CALLSTOT.$$$", "FAILED.$$$", "FILEREC.$$$",
                                      "FILESENT.$$$", "TALVE.$$$", "RCVD.$$$", "SENT.$$$",
                                      "TOTFILR.$$$", "TOTFILS.$$$", "TOTMSGS.$$$",
                                      "TOTMSGR.$$$"}));
}

// The run log cannot be created (a read-only directory; refused through
// the file layer, so that the test holds for root too): the run ends at
// once with the error's number and names the file.
TEST_F(MainRunTest, ARunLogThatCannotBeCreatedIsAFileErrorEnding) {
  WriteFile("TALVERIN.CFG", CrLf({"NAME Joe Sysop", "NODEADDR 1:234/5", "MSGDIR Fnetmail", "LOG mailer.log"}));
  WriteFile("mailer.log", TinyMailerLog());
  FaultyFileSystem faulty;
  ScopedFs useFs(faulty);
  faulty.FailPath("open", "TALVERIN.LOG", EACCES);
  EXPECT_EQ(Run({}), EACCES);
  EXPECT_NE(errors.find("TALVERIN.LOG"), std::string::npos) << errors;
  EXPECT_FALSE(Exists("TALVERIN.LR"));
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(screen_.Row(row).find("FINISHED"), std::string::npos);
}

}  // namespace
}  // namespace talverin::run
