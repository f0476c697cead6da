#include "msgbase/poster.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>

#include "common/clock.hpp"
#include "common/commit.hpp"
#include "common/console.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/run_log.hpp"
#include "common/screen.hpp"
#include "fido_fixture.hpp"
#include "msgbase/hudson_records.hpp"
#include "msgbase/report_commit.hpp"
#include "support/posted_messages.hpp"
#include "support/testkit.hpp"

namespace talverin::msgbase {
namespace {

using testing::DecodeMsg;
using testing::Listing;
using testkit::ReadFile;
using testkit::WriteFile;

// Every report names its character set in a control line at the start of
// its text, after the address lines.
const std::string kCharset = "\x01" "CHRS: CP437 2\r";
const std::string kTail =
    " \r--- Sorvantis Cost Summary Report v1.0\r * Origin: My BBS (2:250/0)\r\r";

class PosterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir("net", 0755), 0);
    config.name = "Sysop Name";
    config.bbs = "My BBS";
    config.nodeAddr = "2:250/0";
    config.msgDir = "Fnet";
    OpenRunLog();
  }
  void TearDown() override { CloseRunLog(); }

  // Posts and returns the exit code (0 when the post returned).
  int Post(const std::string& dest, const std::string& body) {
    try {
      PostReport(config, dest, "Sysop Name", body, "Summary.RPT");
    } catch (const ProgramExit& e) {
      return e.code();
    }
    return 0;
  }

  // Queues a post of each body in one commit, as a report step leaves its
  // report, does `meanwhile` and commits; the exit code.
  int PostQueued(const std::vector<std::string>& bodies, const std::function<void()>& meanwhile = [] {}) {
    OpenCommit();
    try {
      for (const std::string& body : bodies)
        PostReport(config, "2:250/12", "Sysop Name", body, "Summary.RPT", BodyFile::kKept);
      meanwhile();
      ReportPoster poster(config);
      RunCommit(poster);
    } catch (const ProgramExit& e) {
      DiscardCommit();
      return e.code();
    }
    return 0;
  }

  // The messages of the area by name, and the run log since the last look.
  std::map<std::string, std::string> TakeArea() {
    std::map<std::string, std::string> messages;
    for (const std::string& name : Listing("net")) {
      messages[name] = ReadFile("net/" + name);
      std::filesystem::remove("net/" + name);
    }
    return messages;
  }
  std::string TakeLog() {
    std::string log = LogLines();
    CloseRunLog();
    std::filesystem::remove(kRunLogName);
    OpenRunLog();
    return log;
  }

  // The run log after its header lines.
  std::string LogLines() {
    std::string log = ReadFile(kRunLogName);
    std::size_t header = log.find("\r\n", 2);
    return header == std::string::npos ? log : log.substr(header + 2);
  }

  testkit::TempDir dir;
  FixedClock clock{MakeTime(2024, 3, 14, 10, 21, 34)};
  ScopedClock useClock{clock};
  MemoryScreen screen;
  ScopedScreen useScreen{screen};
  RunConfig config;
};

TEST_F(PosterTest, PostsTheReportAsOneNetmailMessage) {
  WriteFile("Summary.RPT", testkit::CrLf({"Line one", "", "Line three"}));
  ASSERT_EQ(Post("2:250/12", "Summary.RPT"), 0);
  EXPECT_EQ(Listing("net"), std::vector<std::string>{"2.msg"});
  std::string bytes = ReadFile("net/2.msg");
  testing::MsgFile m = DecodeMsg(bytes);
  EXPECT_EQ(m.from, "Sysop Name");
  EXPECT_EQ(m.to, "Sysop Name");
  EXPECT_EQ(m.subject, "Summary.RPT");
  EXPECT_EQ(bytes.substr(144, 20), std::string("14 Mar 24  10:21:34\0", 20));
  EXPECT_EQ(m.destNet, 250);
  EXPECT_EQ(m.destNode, 12);
  EXPECT_EQ(m.origNet, 250);
  EXPECT_EQ(m.origNode, 0);
  EXPECT_EQ(m.attributes, 0x0181);
  EXPECT_EQ(m.writtenDate, 0x586E);
  EXPECT_EQ(m.writtenTime, (10 << 11) | (21 << 5));
  EXPECT_EQ(m.arrivedDate, 0x586E);
  EXPECT_EQ(m.arrivedTime, 0x52B1);
  EXPECT_EQ(m.text, "\x01INTL 2:250/12 2:250/0\r" + kCharset + "Line one\r\rLine three\r" + kTail);
  EXPECT_EQ(LogLines(), "File Summary.RPT posted to Area Fnet as MSG # 2.\r\n");
  EXPECT_EQ(screen.cursorColumn, 1);
  EXPECT_EQ(screen.cursorRow, 20);

  ASSERT_EQ(Post("2:250/12", "Summary.RPT"), 0);
  EXPECT_EQ(Listing("net"), (std::vector<std::string>{"2.msg", "3.msg"}));
  EXPECT_EQ(ReadFile("net/2.msg"), bytes);
}

TEST_F(PosterTest, BodyLinesAreStoredAsRead) {
  std::string control;
  for (int c = 0; c < 32; ++c) {
    if (c != '\r' && c != '\n') control += static_cast<char>(c);
  }
  std::string high;
  for (int c = 0x80; c < 0x100; ++c) high += static_cast<char>(c);
  WriteFile("body.txt", std::string(300, 'a') + "\r\n\r\n" + high + "\n" + control + "\rlast");
  std::string want = kCharset + std::string(255, 'a') + "\r\r" + high + "\r" + control + "\rlast\r" + kTail;
  // The body reaches the message in blocks of many lines: also with blocks
  // smaller than one line, and with one that ends inside the body.
  int number = 2;
  for (std::size_t block : {std::size_t{0}, std::size_t{7}, std::size_t{300}}) {
    testkit::ScopedTextBlock useBlock{block};
    ASSERT_EQ(Post("0:250/12", "body.txt"), 0);
    EXPECT_EQ(DecodeMsg(ReadFile("net/" + std::to_string(number++) + ".msg")).text, want) << block;
  }
}

TEST_F(PosterTest, MissingBodyGivesOnlyTheClosingLines) {
  ASSERT_EQ(Post("0:250/12", "absent.rpt"), 0);
  EXPECT_EQ(DecodeMsg(ReadFile("net/2.msg")).text, kCharset + kTail);
}

TEST_F(PosterTest, BodyFileFoundWithoutRegardToCase) {
  WriteFile("SUMMARY.RPT", "found\r\n");
  ASSERT_EQ(Post("0:250/12", "Summary.rpt"), 0);
  EXPECT_EQ(DecodeMsg(ReadFile("net/2.msg")).text, kCharset + "found\r" + kTail);
}

TEST_F(PosterTest, AreaLetterInLowerCase) {
  config.msgDir = "fnet";
  ASSERT_EQ(Post("2:250/12", "none"), 0);
  EXPECT_EQ(Listing("net"), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(LogLines(), "File Summary.RPT posted to Area fnet as MSG # 2.\r\n");
}

TEST_F(PosterTest, ImproperLetterPausesAndEndsAsAnAreaThatCannotBeOpened) {
  config.msgDir = "Xnet";
  EXPECT_EQ(Post("2:250/12", "none"), 3);
  EXPECT_EQ(LogLines(),
            "  ERROR - Improper format for Message Directory\r\n"
            "  ERROR - Cannot Open Message Area Xnet!\r\n");
  EXPECT_EQ(clock.sleptMs, 10000);
  // Both texts are centred on row 10, the second over the first.
  std::string row(80, ' ');
  row.replace(20, 38, " Improper Format for Message Directory");
  row.replace(24, 30, "Cannot Open Message Area Xnet!");
  EXPECT_EQ(screen.Row(10), row);
  EXPECT_EQ(screen.ForegroundAt(25, 10), kWhite);
  EXPECT_EQ(screen.BackgroundAt(25, 10), kBlack);
  EXPECT_EQ(screen.cursorColumn, 12);
  EXPECT_EQ(screen.cursorRow, 12);
  EXPECT_TRUE(Listing("net").empty());
}

TEST_F(PosterTest, FormatsWithoutAnAreaClassCannotBeOpened) {
  for (const char* area : {"J/jam/net", "S/sq/net", "E0001net", ""}) {
    config.msgDir = area;
    clock.sleptMs = 0;
    CloseRunLog();
    testkit::WriteFile(kRunLogName, "");
    OpenRunLog();
    EXPECT_EQ(Post("2:250/12", "none"), 3) << area;
    if (*area != '\0') {
      EXPECT_EQ(LogLines(), "  ERROR - Cannot Open Message Area " + std::string(area) + "!\r\n") << area;
      EXPECT_EQ(clock.sleptMs, 0) << area;
    }
  }
  EXPECT_TRUE(Listing("net").empty());
}

TEST_F(PosterTest, LetterHPostsIntoABoardOfAHudsonBase) {
  config.msgDir = "h007net";
  WriteFile("Summary.RPT", "Line one\r\n");
  ASSERT_EQ(Post("2:250/12", "Summary.RPT"), 0);
  ASSERT_EQ(Post("2:250/12", "Summary.RPT"), 0);
  EXPECT_EQ(LogLines(),
            "File Summary.RPT posted to Area h007net as MSG # 1.\r\n"
            "File Summary.RPT posted to Area h007net as MSG # 2.\r\n");
  std::string hdr = ReadFile("net/msghdr.bbs");
  ASSERT_EQ(hdr.size(), 2u * 187);
  EXPECT_EQ(hdr[187 + 26], 7);  // the board
  const std::string text = kCharset + "Line one\r" + kTail;
  EXPECT_EQ(hudson::DecodeText(ReadFile("net/msgtxt.bbs")), text + text);
}

TEST_F(PosterTest, HudsonBaseOnAFullDiskIsACreationErrorAndStaysAsItWas) {
  config.msgDir = "H007net";
  ASSERT_EQ(Post("2:250/12", "none"), 0);
  const std::vector<std::string> names = Listing("net");
  std::vector<std::string> before;
  for (const auto& n : names) before.push_back(ReadFile("net/" + n));
  for (int err : {ENOSPC, EIO}) {
    FaultyFileSystem faulty;
    ScopedFs useFs(faulty);
    faulty.FailCall({.nth = 1, .err = err, .calls = kCallWrite});
    EXPECT_EQ(Post("2:250/12", "none"), 4) << err;
    ASSERT_EQ(Listing("net"), names);
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(ReadFile("net/" + names[i]), before[i]) << names[i];
  }
  EXPECT_NE(LogLines().find("  ERROR - Message Creation Error!"), std::string::npos);
}

TEST_F(PosterTest, HudsonBoardOutsideOneTo200CannotBeOpened) {
  config.msgDir = "H201net";
  EXPECT_EQ(Post("2:250/12", "none"), 3);
  EXPECT_EQ(LogLines(), "  ERROR - Cannot Open Message Area H201net!\r\n");
  EXPECT_TRUE(Listing("net").empty());
}

TEST_F(PosterTest, MissingDirectoryCannotBeOpened) {
  config.msgDir = "Fgone";
  EXPECT_EQ(Post("2:250/12", "none"), 3);
  EXPECT_EQ(LogLines(), "  ERROR - Cannot Open Message Area Fgone!\r\n");
  EXPECT_FALSE(testkit::Exists("gone"));
}

TEST_F(PosterTest, UnwritableDirectoryIsACreationError) {
  FaultyFileSystem faulty;
  ScopedFs useFs(faulty);
  faulty.FailPath("open", "net/", EACCES);
  EXPECT_EQ(Post("2:250/12", "none"), 4);
  EXPECT_EQ(LogLines(), "  ERROR - Message Creation Error!\r\n");
  std::string row(80, ' ');
  row.replace(23, 33, "  ERROR - Message Creation Error!");
  EXPECT_EQ(screen.Row(10), row);
  EXPECT_EQ(screen.ForegroundAt(30, 10), kWhite);
  EXPECT_EQ(screen.BackgroundAt(30, 10), kBlack);
  EXPECT_EQ(screen.cursorColumn, 12);
  EXPECT_EQ(screen.cursorRow, 12);
  EXPECT_TRUE(Listing("net").empty());
}

TEST_F(PosterTest, FullDiskLeavesEarlierMessagesAndNoTraces) {
  // The body spills twice before the rest and the header are written.
  testkit::ScopedTextBlock block{4000};
  std::string body;
  for (int i = 0; i < 300; ++i) body += "a report line of some length " + std::to_string(i) + "\r\n";
  WriteFile("body.txt", body);
  ASSERT_EQ(Post("2:250/12", "body.txt"), 0);
  const std::string first = ReadFile("net/2.msg");
  for (int nth : {1, 2, 3}) {
    for (bool shortWrite : {false, true}) {
      testing::FullDirectoryFs full("net/", nth, shortWrite);
      ScopedFs useFs(full);
      EXPECT_EQ(Post("2:250/12", "body.txt"), 4) << nth;
      EXPECT_GT(full.failedWrites, 0);
    }
  }
  EXPECT_EQ(Listing("net"), std::vector<std::string>{"2.msg"});
  EXPECT_EQ(ReadFile("net/2.msg"), first);
  std::string log = LogLines();
  EXPECT_NE(log.find("as MSG # 2."), std::string::npos);
  EXPECT_EQ(log.find("MSG # 3"), std::string::npos);
  EXPECT_NE(log.find("  ERROR - Message Creation Error!"), std::string::npos);
}

TEST_F(PosterTest, UnreadableBodyIsAFileErrorAndLeavesNoWorkFile) {
  WriteFile("body.txt", "x\r\n");
  FaultyFileSystem faulty;
  ScopedFs useFs(faulty);
  faulty.FailPath("open", "body.txt", EIO);
  EXPECT_THROW(Post("2:250/12", "body.txt"), FileError);
  EXPECT_TRUE(Listing("net").empty());
}

// A report left as it is until the commit has its message built while the
// run goes on, unseen in the area, and the commit only saves it: each
// message is the one a post made at the commit would be, byte for byte,
// with the same run-log lines, for bodies of every shape and several
// posts at once.
TEST_F(PosterTest, AMessageBuiltAheadOfTheCommitIsTheOneMadeThere) {
  testkit::ScopedTextBlock block{4000};
  std::string mixed;
  for (int i = 0; i < 400; ++i) {
    mixed += std::string(static_cast<std::size_t>(i % 7 == 0 ? 300 : 20 + i % 50), static_cast<char>('a' + i % 26));
    mixed += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r";
  }
  WriteFile("mixed.rpt", mixed);
  WriteFile("short.rpt", "one\r\ntwo\nthree");
  WriteFile("empty.rpt", "");
  const std::vector<std::string> bodies = {"mixed.rpt", "absent.rpt", "short.rpt", "empty.rpt", "mixed.rpt"};
  for (const std::string& body : bodies) ASSERT_EQ(Post("2:250/12", body), 0);
  const auto madeAtOnce = TakeArea();
  const std::string logAtOnce = TakeLog();
  ASSERT_EQ(madeAtOnce.size(), bodies.size());

  ASSERT_EQ(PostQueued(bodies, [] { EXPECT_TRUE(Listing("net").empty()); }), 0);
  EXPECT_EQ(TakeArea(), madeAtOnce);
  EXPECT_EQ(TakeLog(), logAtOnce);
  EXPECT_EQ(ReadFile("mixed.rpt"), mixed);
}

// A message built ahead ends as a post made at the commit would: an area
// that is gone by then cannot be opened; one that was not there when the
// post was queued but is there at the commit is posted into; a run that
// fails before its commit leaves nothing of the messages built.
TEST_F(PosterTest, AMessageBuiltAheadEndsAsAPostMadeAtTheCommit) {
  WriteFile("body.rpt", "line\r\n");
  ASSERT_EQ(Post("2:250/12", "body.rpt"), 0);
  const auto posted = TakeArea();
  const std::string postedLog = TakeLog();
  ASSERT_EQ(::rmdir("net"), 0);
  EXPECT_EQ(Post("2:250/12", "body.rpt"), 3);
  const std::string missingLog = TakeLog();

  struct Case {
    const char* name;
    bool areaAtQueuing;
    std::function<void()> meanwhile;
    int code;
  };
  const Case cases[] = {
      {"area gone", true, [] { ASSERT_EQ(::rmdir("net"), 0); }, 3},
      {"area made", false, [] { ASSERT_EQ(::mkdir("net", 0755), 0); }, 0},
      {"run fails", true, [] { throw ProgramExit(5); }, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.areaAtQueuing) {
      ASSERT_EQ(::mkdir("net", 0755), 0);
    }
    EXPECT_EQ(PostQueued({"body.rpt"}, c.meanwhile), c.code);
    EXPECT_EQ(TakeLog(), c.code == 0 ? postedLog : c.code == 3 ? missingLog : "");
    if (c.code == 3) {
      // The journal stands, and the next run makes the post.
      ASSERT_EQ(::mkdir("net", 0755), 0);
      ReportPoster poster(config);
      EXPECT_TRUE(RollForward(poster));
      TakeLog();
    }
    EXPECT_EQ(TakeArea(), c.code == 5 ? decltype(TakeArea()){} : posted);
    EXPECT_EQ(ReadFile("body.rpt"), "line\r\n");
    EXPECT_EQ(Listing("."), (std::vector<std::string>{"TALVERIN.LOG", "body.rpt", "net"}));
    ASSERT_EQ(::rmdir("net"), 0);
  }
}

}  // namespace
}  // namespace talverin::msgbase
