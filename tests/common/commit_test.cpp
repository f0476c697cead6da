// The run's commit: nothing takes effect before it, an interrupted one is
// finished by the next run without posting anything twice, and what an
// interrupted run left half made is cleared away.
#include "common/commit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/replacement.hpp"
#include "support/testkit.hpp"

namespace talverin {
namespace {

using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;

// Posts by remembering each body; the post numbered `failAt` (1-based)
// fails as an area that cannot be opened does.
class RecordingPoster : public CommitPoster {
 public:
  std::int32_t Highest(const PostOrder&) override {
    if (++looks == highestFailsAt) throw ProgramExit(3);
    return highest;
  }
  std::int32_t FindPosted(const PostOrder& order, std::int32_t above) override {
    searched.push_back(order.subject + " above " + std::to_string(above));
    return found;
  }
  std::int32_t Post(const PostOrder& order) override {
    if (++attempts == failAt) throw ProgramExit(3);
    posted.push_back(order.subject + ": " + ReadFile(order.body));
    return ++highest;
  }
  void LogFound(const PostOrder& order, std::int32_t number) override {
    logged.push_back(order.subject + " #" + std::to_string(number));
  }

  std::int32_t highest = 10;
  std::int32_t found = 0;
  int failAt = 0;
  int attempts = 0;
  int highestFailsAt = 0;  // the look at the area before that post fails
  int looks = 0;
  std::vector<std::string> posted, searched, logged;
};

// The code and message of the file error that a commit ends with; 0 when
// it goes through.
std::pair<int, std::string> CommitError(CommitPoster& poster) {
  try {
    RunCommit(poster);
  } catch (const FileError& e) {
    return {e.code(), e.what()};
  }
  return {0, ""};
}

std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(kTemporaryPrefix, 0) == 0 || name == kJournalName) found.push_back(name);
  }
  return found;
}

class CommitTest : public ::testing::Test {
 protected:
  CommitTest() {
    std::filesystem::create_directory("lists");
    WriteFile("data.dat", "old data");
    WriteFile("lists/files.bbs", "old list");
    WriteFile("gone.log", "to be deleted");
  }
  ~CommitTest() override { AbandonCommit(); }

  // A run's changes: two replaced files, a deletion and two posts.
  void Gather() {
    OpenCommit();
    ReplaceFileAtomically("data.dat", "new data");
    ReplaceFileAtomically("lists/files.bbs", "new list");
    StageRemoval("gone.log");
    WriteFile("report.tmp", "first report");
    StagePost({"1:2/3", "Sysop", "First", "report.tmp"});
    // The report file is reused for the next post, as statements do.
    WriteFile("report.tmp", "second report");
    StagePost({"1:2/4", "Node", "Second", "report.tmp"});
  }

  void ExpectBefore() {
    EXPECT_EQ(ReadFile("data.dat"), "old data");
    EXPECT_EQ(ReadFile("lists/files.bbs"), "old list");
    EXPECT_TRUE(Exists("gone.log"));
  }
  void ExpectAfter() {
    EXPECT_EQ(ReadFile("data.dat"), "new data");
    EXPECT_EQ(ReadFile("lists/files.bbs"), "new list");
    EXPECT_FALSE(Exists("gone.log"));
    EXPECT_EQ(Temporaries("."), std::vector<std::string>{});
    EXPECT_EQ(Temporaries("lists"), std::vector<std::string>{});
  }

  testkit::TempDir dir_;
};

TEST_F(CommitTest, NothingTakesEffectBeforeTheCommitAndAllOfItAfter) {
  Gather();
  ExpectBefore();
  RecordingPoster poster;
  RunCommit(poster);
  EXPECT_EQ(poster.posted, (std::vector<std::string>{"First: first report", "Second: second report"}));
  ExpectAfter();
  EXPECT_FALSE(CommitIsOpen());
}

TEST_F(CommitTest, AnAbandonedRunLeavesEverythingForTheDebrisSweep) {
  Gather();
  AbandonCommit();
  ExpectBefore();
  EXPECT_FALSE(Temporaries(".").empty());
  EXPECT_FALSE(Temporaries("lists").empty());
  WriteFile("TALVE.$$$", "log copy");
  WriteFile("keep.txt", "the sysop's");
  RemoveDebris({"talve.$$$"});
  ExpectBefore();
  EXPECT_EQ(Temporaries("."), std::vector<std::string>{});
  EXPECT_EQ(Temporaries("lists"), std::vector<std::string>{});
  EXPECT_FALSE(Exists("TALVE.$$$"));
  EXPECT_TRUE(Exists("keep.txt"));
}

// A run that fails before its commit (a full disk while it works, a post
// that fails) removes what it gathered: no temporary waits for a sweep.
TEST_F(CommitTest, ARunThatFailsBeforeItsCommitLeavesNoTemporaries) {
  Gather();
  DiscardCommit();
  EXPECT_FALSE(CommitIsOpen());
  ExpectBefore();
  EXPECT_EQ(Temporaries("."), std::vector<std::string>{});
  EXPECT_EQ(Temporaries("lists"), std::vector<std::string>{});
}

// The journal was renamed into place but its directory could not be forced
// to disk: the run ends, and the next run finishes the commit with every
// temporary and report copy that the journal names.
TEST_F(CommitTest, AJournalWhoseDirectoryFailedToSyncIsFinishedByTheNextRun) {
  Gather();
  {
    FaultyFileSystem faulty;
    ScopedFs use(faulty);
    faulty.FailPath("sync", "", EIO);
    RecordingPoster poster;
    EXPECT_THROW(RunCommit(poster), FileError);
    EXPECT_EQ(poster.posted, std::vector<std::string>{});
  }
  ExpectBefore();
  RecordingPoster next;
  EXPECT_TRUE(RollForward(next));
  EXPECT_EQ(next.posted, (std::vector<std::string>{"First: first report", "Second: second report"}));
  ExpectAfter();
}

// The report copies reach the disk before the journal that names them: a
// copy that cannot be forced there ends the run before anything is changed,
// and nothing of the run is left.
TEST_F(CommitTest, AReportCopyThatCannotReachTheDiskEndsTheRunBeforeItsJournal) {
  FaultyFileSystem faulty;
  ScopedFs use(faulty);
  Gather();
  faulty.FailCall({.nth = 2, .err = EIO, .calls = kCallSync});
  RecordingPoster poster;
  const auto [code, message] = CommitError(poster);
  EXPECT_EQ(code, EIO);
  EXPECT_NE(message.find(std::string(kTemporaryPrefix) + "post-2"), std::string::npos) << message;
  EXPECT_EQ(poster.posted, std::vector<std::string>{});
  ExpectBefore();
  EXPECT_EQ(Temporaries("."), std::vector<std::string>{});
  EXPECT_EQ(Temporaries("lists"), std::vector<std::string>{});
}

// A body copy goes while the next post is made, once the record of its own
// post is on disk. When it cannot be deleted the run ends after that next
// post, with the post recorded: the next run neither looks for nor repeats
// a post, and only clears what is left.
TEST_F(CommitTest, ABodyCopyThatCannotBeDeletedEndsTheRunWithItsNextPostRecorded) {
  {
    FaultyFileSystem faulty;
    ScopedFs use(faulty);
    Gather();
    faulty.FailPath("remove", std::string(kTemporaryPrefix) + "post-1", EACCES);
    RecordingPoster poster;
    const auto [code, message] = CommitError(poster);
    EXPECT_EQ(code, EACCES);
    EXPECT_NE(message.find(std::string(kTemporaryPrefix) + "post-1"), std::string::npos) << message;
    EXPECT_EQ(poster.posted, (std::vector<std::string>{"First: first report", "Second: second report"}));
  }
  RecordingPoster next;
  EXPECT_TRUE(RollForward(next));
  EXPECT_EQ(next.searched, std::vector<std::string>{});
  EXPECT_EQ(next.posted, std::vector<std::string>{});
  ExpectAfter();
}

// A file of several links (a files.bbs that two areas share) is rewritten
// in place, and only when the run commits: a run that fails before has not
// changed it, and the run that finishes the commit changes it under every
// name.
TEST_F(CommitTest, AFileOfSeveralLinksChangesOnlyWithTheCommit) {
  ASSERT_EQ(::link("data.dat", "lists/data.lnk"), 0);
  Gather();
  ExpectBefore();
  RecordingPoster failing;
  failing.failAt = 1;
  EXPECT_THROW(RunCommit(failing), ProgramExit);
  ExpectBefore();
  EXPECT_EQ(ReadFile("lists/data.lnk"), "old data");
  RecordingPoster next;
  EXPECT_TRUE(RollForward(next));
  ExpectAfter();
  EXPECT_EQ(ReadFile("lists/data.lnk"), "new data");
  struct stat st;
  ASSERT_EQ(::stat("data.dat", &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
}

std::uint64_t Links(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_nlink : 0;
}

// A report that its caller leaves as it is until the run ends is given a
// second name in place of a copy, where file calls may run aside. A report
// that something may still write in place (the run log, a file of another
// name, a report beside a test's file system) is copied: whatever is
// written to it after it was queued, the post holds it as queued. Either
// way the report itself stays, after the commit and after a failed run.
TEST_F(CommitTest, AKeptReportIsPostedAsItWasQueued) {
  struct Case {
    const char* name;
    const char* report;
    const char* otherName;  // a second name the report has already, or null
    bool testFileSystem;
    bool linked;
  };
  const Case cases[] = {
      {"own file", "daily.rpt", nullptr, false, true},
      {"run log", "TALVERIN.LOG", nullptr, false, false},
      {"second name", "daily.rpt", "lists/daily.lnk", false, false},
      {"test file system", "daily.rpt", nullptr, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool fails : {false, true}) {
      WriteFile(c.report, "the report");
      if (c.otherName) {
        ASSERT_EQ(::link(c.report, c.otherName), 0);
      }
      FaultyFileSystem faulty;
      std::optional<ScopedFs> use;
      if (c.testFileSystem) use.emplace(faulty);
      OpenCommit();
      StagePost({"1:2/3", "Sysop", "Daily", c.report}, BodyFile::kKept);
      EXPECT_EQ(Links(c.report), (c.otherName ? 2u : 1u) + (c.linked ? 1u : 0u));
      // What may still write to it does so after it was queued.
      if (!c.linked) std::ofstream(c.otherName ? c.otherName : c.report, std::ios::app) << " and more";
      const std::string after = c.linked ? "the report" : "the report and more";
      RecordingPoster poster;
      if (fails) {
        DiscardCommit();
      } else {
        RunCommit(poster);
      }
      EXPECT_EQ(poster.posted, fails ? std::vector<std::string>{} : std::vector<std::string>{"Daily: the report"});
      EXPECT_EQ(ReadFile(c.report), after);
      EXPECT_EQ(Links(c.report), c.otherName ? 2u : 1u);
      EXPECT_EQ(Temporaries("."), std::vector<std::string>{});
      if (c.otherName) std::filesystem::remove(c.otherName);
    }
  }
}

TEST_F(CommitTest, AFailedPostLeavesTheJournalAndTheNextRunPostsOnlyWhatIsMissing) {
  Gather();
  RecordingPoster failing;
  failing.failAt = 2;
  EXPECT_THROW(RunCommit(failing), ProgramExit);
  EXPECT_EQ(failing.posted, std::vector<std::string>{"First: first report"});
  ExpectBefore();
  ASSERT_TRUE(Exists(kJournalName));

  RecordingPoster next;
  EXPECT_TRUE(RollForward(next));
  // The second post had a mark but no record: the area was searched above
  // the mark before it was posted.
  EXPECT_EQ(next.searched, std::vector<std::string>{"Second above 11"});
  EXPECT_EQ(next.posted, std::vector<std::string>{"Second: second report"});
  ExpectAfter();
  EXPECT_FALSE(RollForward(next));
}

// The record of a post goes to the journal with the mark of the next one;
// when the look at the area for that mark fails, the record is written all
// the same, and the next run neither searches for nor repeats that post.
TEST_F(CommitTest, APostIsRecordedWhenTheLookBeforeTheNextOneFails) {
  Gather();
  RecordingPoster failing;
  failing.highestFailsAt = 2;
  EXPECT_THROW(RunCommit(failing), ProgramExit);
  EXPECT_EQ(failing.posted, std::vector<std::string>{"First: first report"});

  RecordingPoster next;
  EXPECT_TRUE(RollForward(next));
  EXPECT_EQ(next.searched, std::vector<std::string>{});
  EXPECT_EQ(next.posted, std::vector<std::string>{"Second: second report"});
  ExpectAfter();
}

// A damaged record (a post index past 64 bits that would wrap onto the
// second post, a number that is no number) is no record: the post is not
// taken as made but looked for above its mark and made.
TEST_F(CommitTest, ADamagedPostedRecordDoesNotCountAsAPost) {
  for (const char* damaged : {"POSTED\t18446744073709551617\t12\r\n", "POSTED\t1\t12x\r\n",
                              "POSTED\t1\t\r\n", "POSTED\t+1\t12\r\n"}) {
    SCOPED_TRACE(damaged);
    Gather();
    RecordingPoster failing;
    failing.failAt = 2;
    EXPECT_THROW(RunCommit(failing), ProgramExit);
    File::OpenAppend(kJournalName).WriteAll(damaged);

    RecordingPoster next;
    EXPECT_TRUE(RollForward(next));
    EXPECT_EQ(next.searched, std::vector<std::string>{"Second above 11"});
    EXPECT_EQ(next.posted, std::vector<std::string>{"Second: second report"});
    ExpectAfter();
  }
}

TEST_F(CommitTest, APostMadeJustBeforeTheEndIsFoundAndNotMadeAgain) {
  Gather();
  RecordingPoster failing;
  failing.failAt = 2;
  EXPECT_THROW(RunCommit(failing), ProgramExit);

  RecordingPoster next;
  next.found = 12;  // the second post reached the area after all
  EXPECT_TRUE(RollForward(next));
  EXPECT_EQ(next.posted, std::vector<std::string>{});
  EXPECT_EQ(next.logged, std::vector<std::string>{"Second #12"});
  ExpectAfter();
}

TEST_F(CommitTest, AJournalThatWasNeverCompletedIsDropped) {
  std::string temp;
  File(NewTemporary("data.dat", temp), temp).WriteAll("half");
  WriteFile(kJournalName, "TALVERIN COMMIT 1\r\nINSTALL\t0\t" + temp + "\tdata.dat\r\n");
  RecordingPoster poster;
  EXPECT_FALSE(RollForward(poster));
  EXPECT_FALSE(Exists(kJournalName));
  RemoveDebris({});
  ExpectBefore();
  EXPECT_EQ(Temporaries("."), std::vector<std::string>{});
}

TEST(JournalField, EveryByteSurvivesTheRoundTrip) {
  for (const std::string field : {"", "plain", "tab\there", "cr\rlf\n", "back\\slash\\t", "\\", "end\\"}) {
    const std::string encoded = EncodeJournalField(field);
    EXPECT_EQ(encoded.find_first_of("\t\r\n"), std::string::npos) << field;
    EXPECT_EQ(DecodeJournalField(encoded), field) << encoded;
  }
}

}  // namespace
}  // namespace talverin
