/*
 * Checks the clock and date texts of the run log and the life of the log itself: opening it writes
 * a blank line and a dated header, lines are added while it is open, and closing it ends that. The
 * open log is shared state behind free functions, so the fixture closes it after each test and
 * gives each test a directory and a fixed clock. Several of the later tests swap in a faulty file
 * system to see that a failed open or write comes out as a FileError.
 */
#include "common/run_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "support/testkit.hpp"

namespace talverin {
namespace {

using testkit::ReadFile;
using testkit::TempDir;

TEST(ClockText12, TwelveHourTexts) {
  // The hour after midnight is written as 24, not 12. Hours from 13 to 21 lose 12 and get a blank
  // in front, so 14:05:09 becomes " 2:05:09 p.m.", while a morning hour such as 9 stays unpadded.
  struct Case {
    int h, m, s;
    const char* want;
  } cases[] = {
      {0, 30, 15, "24:30:15 a.m."},  {0, 0, 5, "24:00:05 a.m."},  {1, 0, 0, "1:00:00 a.m."},
      {9, 5, 7, "9:05:07 a.m."},     {11, 59, 59, "11:59:59 a.m."}, {12, 0, 0, "12:00:00 p.m."},
      {12, 30, 0, "12:30:00 p.m."},  {13, 0, 0, " 1:00:00 p.m."}, {14, 5, 9, " 2:05:09 p.m."},
      {21, 9, 0, " 9:09:00 p.m."},   {22, 5, 7, "10:05:07 p.m."}, {23, 59, 59, "11:59:59 p.m."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClockText12(MakeTime(1994, 8, 15, c.h, c.m, c.s)), c.want) << c.h << ":" << c.m;
}

TEST(LongDateText, WeekdayMonthDayYear) {
  // The seven dates fall on seven different weekdays, and one is a leap day. The day of the month
  // is not padded.
  struct Case {
    int y, mo, d;
    const char* want;
  } cases[] = {
      {1995, 1, 1, "Sunday January 1, 1995"},
      {1994, 8, 15, "Monday August 15, 1994"},
      {2000, 2, 29, "Tuesday February 29, 2000"},
      {1999, 12, 31, "Friday December 31, 1999"},
      {2024, 3, 16, "Saturday March 16, 2024"},
      {2024, 5, 22, "Wednesday May 22, 2024"},
      {2023, 11, 30, "Thursday November 30, 2023"},
  };
  for (const auto& c : cases) EXPECT_EQ(LongDateText(MakeTime(c.y, c.mo, c.d, 10, 0, 0)), c.want);
}

// The order of the members counts: useClock_ is built from clock_, so clock_ has to be declared
// first. TearDown runs before the members are destroyed, so the log is closed while its directory
// and clock still exist.
class RunLogTest : public ::testing::Test {
 protected:
  void TearDown() override { CloseRunLog(); }
  TempDir dir_;
  FixedClock clock_{MakeTime(1994, 8, 15, 14, 5, 9)};
  ScopedClock useClock_{clock_};
};

TEST_F(RunLogTest, FirstRunCreatesTheLogWithHeaderAndLines) {
  OpenRunLog();
  // Every line is in the file as soon as it is written.
  EXPECT_EQ(ReadFile(kRunLogName), "\r\n---  2:05:09 p.m.  Monday August 15, 1994\r\n");
  WriteRunLogLine("  ** Error 10 - Improper or missing parameters");
  CloseRunLog();
  CloseRunLog();  // a second close is harmless
  WriteRunLogLine("after the close");  // goes nowhere
  EXPECT_EQ(ReadFile(kRunLogName),
            "\r\n---  2:05:09 p.m.  Monday August 15, 1994\r\n"
            "  ** Error 10 - Improper or missing parameters\r\n");
}

TEST_F(RunLogTest, EveryRunAppends) {
  OpenRunLog();
  WriteRunLogLine("File Summary posted to Area F./netmail as MSG # 12.");
  CloseRunLog();
  // The clock moves between runs, and each header shows the time of its own opening. Morning hours
  // are not padded, so these headers have one blank after the dashes where the 2:05:09 p.m. header
  // has two.
  clock_.Set(MakeTime(1994, 8, 16, 0, 30, 15));
  OpenRunLog();
  CloseRunLog();
  clock_.Set(MakeTime(1994, 8, 16, 9, 5, 9));
  OpenRunLog();
  CloseRunLog();
  EXPECT_EQ(ReadFile(kRunLogName),
            "\r\n---  2:05:09 p.m.  Monday August 15, 1994\r\n"
            "File Summary posted to Area F./netmail as MSG # 12.\r\n"
            "\r\n--- 24:30:15 a.m.  Tuesday August 16, 1994\r\n"
            "\r\n--- 9:05:09 a.m.  Tuesday August 16, 1994\r\n");
}

TEST_F(RunLogTest, ExistingLogInOtherCaseIsAppendedTo) {
  testkit::WriteFile("talverin.log", "old\r\n");
  OpenRunLog();
  CloseRunLog();
  EXPECT_EQ(ReadFile("talverin.log"), "old\r\n\r\n---  2:05:09 p.m.  Monday August 15, 1994\r\n");
  // Needs a file system that tells upper and lower case apart. It shows that the existing file was
  // used and no second log was made beside it.
  EXPECT_FALSE(testkit::Exists(kRunLogName));
}

// The run log's lock is held from the open to the close: a second opening
// (another run in the directory) writes nothing and ends with 11.
TEST_F(RunLogTest, TheLogIsHeldByOneRunAtATime) {
  testkit::WriteFile(kRunLogName, "old\r\n");
  File other = File::OpenAppend(kRunLogName);
  ASSERT_EQ(Fs().Lock(other.fd(), 0, 0, true), 0);
  try {
    OpenRunLog();
    FAIL() << "the log was opened while another run held it";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code(), kAnotherRunExit);
    EXPECT_EQ(e.message(), "another talverin run is working in this directory");
  }
  // The refused opening leaves no log open, so this line is dropped and the file keeps just its
  // old text, without a header.
  WriteRunLogLine("goes nowhere");
  EXPECT_EQ(ReadFile(kRunLogName), "old\r\n");
  // Closing the file gives up its lock, which lets the next opening succeed.
  other.Close();

  OpenRunLog();
  File second = File::OpenAppend(kRunLogName);
  // The conflict shows up inside one process, so the lock has to belong to the open file and not
  // to the process. With ordinary POSIX record locks this second call would succeed.
  EXPECT_EQ(Fs().Lock(second.fd(), 0, 0, true), -EAGAIN);
  CloseRunLog();
  EXPECT_EQ(Fs().Lock(second.fd(), 0, 0, true), 0);
}

TEST_F(RunLogTest, NothingBeforeTheLogIsOpened) {
  // Writing and closing without an open log must neither throw nor create the file.
  WriteRunLogLine("too early");
  CloseRunLog();
  EXPECT_FALSE(testkit::Exists(kRunLogName));
}

TEST_F(RunLogTest, LogThatCannotBeCreatedIsAFileError) {
  struct Case {
    const char* what;
    int code;
  } cases[] = {{"read-only file system", EROFS}, {"no permission", EACCES}};
  for (const auto& c : cases) {
    FaultyFileSystem faulty;
    faulty.FailPath("open", kRunLogName, c.code);
    ScopedFs use(faulty);
    try {
      OpenRunLog();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const FileError& e) {
      EXPECT_EQ(e.code(), c.code) << c.what;
      EXPECT_EQ(e.path(), kRunLogName) << c.what;
    }
    // Still under the faulty file system: after the failed opening the log counts as closed, so
    // this must not try to write and throw.
    WriteRunLogLine("nowhere");
  }
  EXPECT_FALSE(testkit::Exists(kRunLogName));
}

// The directory refuses the new file (as a read-only directory does, also
// for root, whom permissions do not stop).
TEST_F(RunLogTest, UnwritableDirectoryIsAFileError) {
  FaultyFileSystem faulty;
  ScopedFs useFs(faulty);
  faulty.FailPath("open", kRunLogName, EACCES);
  try {
    OpenRunLog();
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), EACCES);
    EXPECT_EQ(e.path(), kRunLogName);
  }
}

TEST_F(RunLogTest, LogNameTakenByADirectoryIsAFileError) {
  ASSERT_EQ(mkdir(kRunLogName, 0755), 0);
  try {
    OpenRunLog();
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    // Opening a directory for writing gives EISDIR, and that code reaches the caller unchanged.
    EXPECT_EQ(e.code(), EISDIR);
    EXPECT_EQ(e.path(), kRunLogName);
  }
}

TEST_F(RunLogTest, FullDiskWhileWritingTheHeaderIsAFileError) {
  FaultyFileSystem faulty;
  // The first write after this is the header, so the opening itself fails. The caller sees
  // kWriteFailed and not the ENOSPC behind it.
  faulty.FailWrite(1, ENOSPC);
  ScopedFs use(faulty);
  try {
    OpenRunLog();
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.code(), kWriteFailed);
    EXPECT_EQ(e.path(), kRunLogName);
  }
}

TEST_F(RunLogTest, FullDiskMidRunIsAFileErrorAndTheLogStillCloses) {
  // Opened before the faulty file system is in use, so the header is written normally and the
  // first write to fail is the line below.
  OpenRunLog();
  FaultyFileSystem faulty;
  faulty.FailWrite(1, ENOSPC);
  ScopedFs use(faulty);
  EXPECT_THROW(WriteRunLogLine("  ERROR - Message Creation Error!"), FileError);
  // An exception from here would fail the test: a close after a failed write has to stay quiet.
  CloseRunLog();
}

}  // namespace
}  // namespace talverin
