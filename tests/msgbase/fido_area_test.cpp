/*
 * Posts messages through FidoArea into a `net` directory and checks the files that appear, raw or
 * decoded by DecodeMsg. A post sets the path, starts the message, gives addresses and text, then
 * saves, which picks the number and publishes the file. Write errors met on the way are held until
 * SaveMessage returns them. The failure tests install a faulty file system through ScopedFs before
 * the area exists, then check that no new message and no work file stays behind.
 */
#include "msgbase/fido_area.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "common/clock.hpp"
#include "common/fs.hpp"
#include "fido_fixture.hpp"
#include "support/posted_messages.hpp"
#include "support/testkit.hpp"

namespace talverin::msgbase {
namespace {

using testing::DecodeMsg;
using testing::Listing;
using testkit::ReadFile;
using testkit::WriteFile;

// Gives each test a `net` directory and a stopped clock. Fields are destroyed in reverse order, so
// `useClock` must stay below the `clock` it is built from.
class FidoAreaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mkdir("net", 0755), 0); }

  // The posting sequence up to the text.
  void Begin(FidoArea& area, NodeAddress dest, NodeAddress orig) {
    area.SetPath("net");
    // A failed ASSERT leaves this helper, not the calling test, whose body still runs on.
    ASSERT_EQ(area.Open(), 0);
    testkit::BeginPost(area, dest, orig, "Other Name", "Summary");
  }

  testkit::TempDir dir;
  // Supplies the arrival stamp: 10:21:34 packs to (10 << 11) | (21 << 5) | 17 = 0x52B1, the
  // seconds being halved.
  FixedClock clock{MakeTime(2024, 3, 14, 10, 21, 34)};
  ScopedClock useClock{clock};
};

TEST_F(FidoAreaTest, PostedMessageHeaderFieldsAndText) {
  FidoArea area;
  Begin(area, {2, 250, 12, 0}, {2, 250, 0, 0});
  area.PutLine("Hello");
  ASSERT_EQ(area.SaveMessage(), 0);
  EXPECT_EQ(area.GetNumber(), 2);
  EXPECT_EQ(area.Close(), 0);
  EXPECT_EQ(Listing("net"), std::vector<std::string>{"2.msg"});

  std::string bytes = ReadFile("net/2.msg");
  testing::MsgFile m = DecodeMsg(bytes);
  EXPECT_EQ(m.from, "Sysop Name");
  EXPECT_EQ(m.to, "Other Name");
  EXPECT_EQ(m.subject, "Summary");
  // The length is passed because a NUL ends the 20-byte field and would otherwise be lost. The
  // text keeps the seconds 04, which the packed time word drops.
  EXPECT_EQ(bytes.substr(144, 20), std::string("14 Mar 24  08:05:04\0", 20));
  EXPECT_EQ(m.timesRead, 0);
  EXPECT_EQ(m.destNode, 12);
  EXPECT_EQ(m.origNode, 0);
  EXPECT_EQ(m.cost, 0);
  EXPECT_EQ(m.origNet, 250);
  EXPECT_EQ(m.destNet, 250);
  // Date word first, then time word: 14 Mar 2024 08:05:00 written,
  // 10:21:34 arrived.
  EXPECT_EQ(bytes.substr(176, 4), std::string("\x6E\x58\xA0\x40", 4));
  EXPECT_EQ(m.arrivedDate, 0x586E);
  EXPECT_EQ(m.arrivedTime, 0x52B1);
  EXPECT_EQ(m.replyTo, 0);
  EXPECT_EQ(m.attributes, 0x0181);
  EXPECT_EQ(m.nextReply, 0);
  EXPECT_EQ(m.text, "\x01INTL 2:250/12 2:250/0\rHello\r");
}

// Control lines go in after the addresses are set and ahead of the next text, in the order TOPT,
// FMPT, INTL. A zero point gives no line of its own, and a destination zone of 0 gives no INTL,
// though points are still written. Files stay between cases, so the expected number rises from 2.
TEST_F(FidoAreaTest, ControlLinesFollowZonesAndPoints) {
  struct Case {
    NodeAddress dest, orig;
    // A control line has to start a line: `abc` gets a CR before TOPT, while `abc\r` gets no
    // second one.
    const char* before;  // text written before the addresses
    // The literals below are split before FMPT, since F is a hex digit and would be read as part
    // of the \x01 escape.
    const char* want;
  } cases[] = {
      {{0, 250, 12, 0}, {2, 250, 0, 0}, "", "body\r"},
      // INTL holds node addresses; the points go in TOPT and FMPT.
      {{2, 250, 12, 3}, {2, 250, 0, 0}, "", "\x01TOPT 3\r\x01INTL 2:250/12 2:250/0\rbody\r"},
      {{2, 250, 12, 0}, {2, 250, 0, 7}, "", "\x01" "FMPT 7\r\x01INTL 2:250/12 2:250/0\rbody\r"},
      {{2, 240, 1234, 5}, {2, 240, 1234, 5}, "", "\x01TOPT 5\r\x01" "FMPT 5\r\x01INTL 2:240/1234 2:240/1234\rbody\r"},
      {{0, 1, 2, 3}, {0, 1, 1, 0}, "abc", "abc\r\x01TOPT 3\rbody\r"},
      {{0, 1, 2, 3}, {0, 1, 1, 0}, "abc\r", "abc\r\x01TOPT 3\rbody\r"},
  };
  int n = 2;
  for (const auto& c : cases) {
    FidoArea area;
    area.SetPath("net");
    area.StartMessage();
    area.PutText(c.before);
    area.SetDestAddr(c.dest);
    area.SetOrigAddr(c.orig);
    area.PutLine("body");
    ASSERT_EQ(area.SaveMessage(), 0);
    ASSERT_EQ(area.GetNumber(), n);
    EXPECT_EQ(DecodeMsg(ReadFile("net/" + std::to_string(n) + ".msg")).text, c.want) << n;
    ++n;
  }
}

// Each field keeps its last byte for a NUL: 35 of 40 characters fit the 36-byte name, 71 of 80 the
// 72-byte subject.
TEST_F(FidoAreaTest, TextFieldsAreCutToTheirRoom) {
  FidoArea area;
  Begin(area, {2, 250, 12, 0}, {2, 250, 0, 0});
  area.SetFromName(std::string(40, 'f'));
  area.SetToName(std::string(36, 't'));
  area.SetSubject(std::string(80, 's'));
  // Missing seconds become `:00`. Time and date share one 20-byte field, so each setter must fill
  // its own part and leave the other alone.
  area.SetTimeText("08:05");
  area.SetDateText("12-31-99");
  ASSERT_EQ(area.SaveMessage(), 0);
  std::string bytes = ReadFile("net/2.msg");
  EXPECT_EQ(bytes.substr(0, 36), std::string(35, 'f') + '\0');
  EXPECT_EQ(bytes.substr(36, 36), std::string(35, 't') + '\0');
  EXPECT_EQ(bytes.substr(72, 72), std::string(71, 's') + '\0');
  EXPECT_EQ(bytes.substr(144, 20), std::string("31 Dec 99  08:05:00\0", 20));
  testing::MsgFile m = DecodeMsg(bytes);
  EXPECT_EQ(m.writtenDate, (19 << 9) | (12 << 5) | 31);
  EXPECT_EQ(m.writtenTime, (8 << 11) | (5 << 5));
}

TEST_F(FidoAreaTest, BadDateTextsStillGiveAWholeHeader) {
  FidoArea area;
  area.SetPath("net");
  area.StartMessage();
  area.SetDateText("13-xx");
  area.SetTimeText("");
  ASSERT_EQ(area.SaveMessage(), 0);
  std::string bytes = ReadFile("net/2.msg");
  EXPECT_EQ(bytes.size(), 190u);
  EXPECT_EQ(bytes.substr(144, 20), std::string("xx ???     :00\0\0\0\0\0\0", 20));
}

// A name counts when digits run from its start to the first dot, it ends in .msg in any case, and
// it is a file with a number that fits 16 bits. A missing directory counts like an empty one.
TEST_F(FidoAreaTest, HighestNumberCountsNumberedMsgFilesOnly) {
  FidoArea area;
  area.SetPath("net");
  EXPECT_EQ(area.HighestNumber(), 1);  // empty: the first message is 2
  WriteFile("net/1.MSG", "");
  WriteFile("net/7.MSG", "");
  WriteFile("net/README.MSG", "");
  EXPECT_EQ(area.HighestNumber(), 7);
  WriteFile("net/0012.Msg", "");
  WriteFile("net/13.txt", "");
  WriteFile("net/-20.msg", "");
  WriteFile("net/x.40.msg", "");
  WriteFile("net/99999999999.msg", "");  // beyond any message number
  WriteFile("net/.msg", "");
  WriteFile("net/msg", "");
  EXPECT_EQ(area.HighestNumber(), 12);
  ASSERT_EQ(mkdir("net/90.msg", 0755), 0);  // a directory is no message
  EXPECT_EQ(area.HighestNumber(), 12);
  // The number stands before the first dot and the extension after the last, so this is message
  // 14.
  WriteFile("net/14.bak.msg", "");
  EXPECT_EQ(area.HighestNumber(), 14);
  // Beyond the 16-bit numbers (a 32-bit tool's files): not counted, or
  // the next number would wrap round.
  WriteFile("net/65536.msg", "");
  WriteFile("net/99999.msg", "");
  EXPECT_EQ(area.HighestNumber(), 14);
  WriteFile("net/65535.msg", "");
  EXPECT_EQ(area.HighestNumber(), 65535);
  area.SetPath("missing");
  EXPECT_EQ(area.HighestNumber(), 1);
}

TEST_F(FidoAreaTest, NewNumberIsHighestPlusOne) {
  WriteFile("net/1.MSG", "one");
  WriteFile("net/7.MSG", "seven");
  WriteFile("net/README.MSG", "readme");
  FidoArea area;
  Begin(area, {2, 250, 12, 0}, {2, 250, 0, 0});
  ASSERT_EQ(area.SaveMessage(), 0);
  EXPECT_EQ(area.GetNumber(), 8);
  EXPECT_EQ(Listing("net"), (std::vector<std::string>{"1.MSG", "7.MSG", "8.msg", "README.MSG"}));
  EXPECT_EQ(ReadFile("net/7.MSG"), "seven");
}

// A file numbered 99999 is not counted, so the first post still gets 2. Once 65535 exists, the
// next number would not fit and the save is refused.
TEST_F(FidoAreaTest, NumbersEndAt65535) {
  WriteFile("net/99999.msg", "from a 32-bit tool");
  {
    FidoArea area;
    Begin(area, {2, 250, 12, 0}, {2, 250, 0, 0});
    ASSERT_EQ(area.SaveMessage(), 0);
    EXPECT_EQ(area.GetNumber(), 2);
  }
  EXPECT_TRUE(testkit::Exists("net/2.msg"));
  WriteFile("net/65535.msg", "the last number");
  {
    FidoArea area;
    Begin(area, {2, 250, 12, 0}, {2, 250, 0, 0});
    EXPECT_EQ(area.SaveMessage(), fido::kNoNumberLeft);
  }
  EXPECT_EQ(Listing("net"), (std::vector<std::string>{"2.msg", "65535.msg", "99999.msg"}));
}

// A path the file system refuses is an area that cannot be opened, with
// the system's error.
TEST_F(FidoAreaTest, OpenRefusesAPathThatIsNoDirectory) {
  WriteFile("plain", "");
  const struct {
    const char* path;
    std::uint16_t code;
  } cases[] = {{"gone", ENOENT}, {"plain", ENOTDIR}, {"plain/net", ENOTDIR}, {"net", 0}, {"", 0}};
  for (const auto& c : cases) {
    FidoArea area;
    area.SetPath(c.path);
    EXPECT_EQ(area.Open(), c.code) << c.path;
  }
  EXPECT_FALSE(testkit::Exists("gone"));
}

TEST_F(FidoAreaTest, SaveWithoutAStartedMessageFails) {
  FidoArea area;
  area.SetPath("net");
  EXPECT_NE(area.SaveMessage(), 0);
  EXPECT_TRUE(Listing("net").empty());
}

TEST_F(FidoAreaTest, UnwritableDirectoryGivesNoUniqueName) {
  FaultyFileSystem faulty;
  ScopedFs useFs(faulty);
  // The refusal is injected because permission bits would not hold back a test run by root.
  faulty.FailPath("open", "net/", EACCES);
  FidoArea area;
  area.SetPath("net");
  area.StartMessage();
  EXPECT_EQ(area.SaveMessage(), fido::kNoUniqueName);
}

TEST_F(FidoAreaTest, WorkFileThatCannotBeOpenedGives1002) {
  // The unique name is had, but opening it for the message fails.
  class FailSecondOpen : public FaultyFileSystem {
   public:
    int Open(const std::string& path, int flags, int mode) override {
      if (path.find("net/tlv") != std::string::npos) return -EMFILE;
      return FaultyFileSystem::Open(path, flags, mode);
    }
    // Without unnamed files the area falls back to a named work file, whose open is refused above.
    int OpenUnnamed(const std::string&, int) override { return -EOPNOTSUPP; }
  } faulty;
  ScopedFs useFs(faulty);
  FidoArea area;
  area.SetPath("net");
  area.StartMessage();
  // The error is already known when the message is started, and SaveMessage must return the same
  // code instead of replacing it.
  EXPECT_EQ(area.LastError(), fido::kCannotOpenWorkFile);
  EXPECT_EQ(area.SaveMessage(), fido::kCannotOpenWorkFile);
  EXPECT_TRUE(Listing("net").empty());
}

// The disk fills in the middle of the text, first with nothing of the failing write stored, then
// with half of it. 200 lines of 71 bytes go in on either side of the fault.
TEST_F(FidoAreaTest, FullDiskLeavesNoMessageAndNoWorkFile) {
  WriteFile("net/2.msg", "earlier message");
  for (bool shortWrite : {false, true}) {
    FaultyFileSystem faulty;
    ScopedFs useFs(faulty);
    {
      FidoArea area;
      Begin(area, {2, 250, 12, 0}, {2, 250, 0, 0});
      for (int i = 0; i < 200; ++i) area.PutLine(std::string(70, 'x'));  // several windows
      faulty.FailWrite(1, ENOSPC, shortWrite);
      for (int i = 0; i < 200; ++i) area.PutLine(std::string(70, 'y'));
      EXPECT_EQ(area.SaveMessage(), ENOSPC);
      // The work file must be gone right after the failed save, not just once the area is
      // destroyed.
      EXPECT_EQ(Listing("net"), std::vector<std::string>{"2.msg"});
    }
    EXPECT_EQ(Listing("net"), std::vector<std::string>{"2.msg"});
    EXPECT_EQ(ReadFile("net/2.msg"), "earlier message");
  }
}

// A file system without unnamed files: the work file has a name.
class NamedWorkFileFs : public FaultyFileSystem {
 public:
  int OpenUnnamed(const std::string&, int) override { return -EOPNOTSUPP; }
};

// Another poster takes the number between the count and the publish: the
// entry it made stays, whatever it is, and the next free number is used.
TEST_F(FidoAreaTest, ANumberTakenMeanwhileIsPassedOver) {
  using Take = void (*)(const std::string&);
  // Each taker puts a different kind of entry at the path. A check that follows links would call
  // the dangling link's name free.
  const struct {
    const char* what;
    Take take;
  } takers[] = {
      {"file", [](const std::string& p) { WriteFile(p, "the other poster's message"); }},
      {"directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }},
      {"dangling link", [](const std::string& p) { ASSERT_EQ(symlink("nowhere", p.c_str()), 0); }},
  };
  for (bool named : {false, true}) {
    for (const auto& t : takers) {
      SCOPED_TRACE(std::string(t.what) + (named ? ", named work file" : ""));
      std::filesystem::remove_all("net");
      ASSERT_EQ(mkdir("net", 0755), 0);
      // The first two numbers tried are taken just before the publish.
      class RaceFs : public NamedWorkFileFs {
       public:
        RaceFs(Take take, bool named) : take_(take), named_(named) {}
        int OpenUnnamed(const std::string& dir, int mode) override {
          return named_ ? -EOPNOTSUPP : FaultyFileSystem::OpenUnnamed(dir, mode);
        }
        // An unnamed work file is published by linking it to its number, a named one by a rename
        // that refuses to replace. Both hooks take the number just before the real call, which
        // must then fail and send the area on to the next number.
        int LinkUnnamed(int fd, const std::string& path) override {
          Race(path);
          return FaultyFileSystem::LinkUnnamed(fd, path);
        }
        int RenameNoReplace(const std::string& from, const std::string& to) override {
          Race(to);
          return FaultyFileSystem::RenameNoReplace(from, to);
        }
        void Race(const std::string& path) {
          // The first two attempts find 2.msg and 3.msg taken; the third is left alone, so the
          // message becomes 4.
          if (raced_++ < 2) take_(path);
        }
        Take take_;
        bool named_;
        int raced_ = 0;
      } race(t.take, named);
      ScopedFs useFs(race);
      {
        FidoArea area;
        Begin(area, {2, 250, 12, 0}, {2, 250, 0, 0});
        area.PutLine("ours");
        EXPECT_EQ(area.SaveMessage(), 0);
        EXPECT_EQ(area.GetNumber(), 4);
      }
      EXPECT_EQ(Listing("net"), (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));
      EXPECT_NE(DecodeMsg(ReadFile("net/4.msg")).text.find("ours\r"), std::string::npos);
    }
  }
}

// The last number taken meanwhile: nothing is left, nothing is replaced.
TEST_F(FidoAreaTest, TheLastNumberTakenMeanwhileFails) {
  // With 65534 the highest, 65535 is the one number left to try, and there is none to move on to.
  WriteFile("net/65534.msg", "");
  class RaceFs : public FaultyFileSystem {
   public:
    int LinkUnnamed(int fd, const std::string& path) override {
      WriteFile(path, "theirs");
      return FaultyFileSystem::LinkUnnamed(fd, path);
    }
  } race;
  ScopedFs useFs(race);
  {
    FidoArea area;
    Begin(area, {2, 250, 12, 0}, {2, 250, 0, 0});
    EXPECT_EQ(area.SaveMessage(), fido::kNoNumberLeft);
  }
  EXPECT_EQ(Listing("net"), (std::vector<std::string>{"65534.msg", "65535.msg"}));
  EXPECT_EQ(ReadFile("net/65535.msg"), "theirs");
}

// A message given up, by starting another or by destroying the area, must take its work file
// along. A named work file shows as one entry while the message is open; an unnamed one does not
// show.
TEST_F(FidoAreaTest, UnsavedMessageLeavesNothing) {
  for (bool named : {false, true}) {
    NamedWorkFileFs noUnnamed;
    // Declared after `noUnnamed`, so the file system is switched back before the object it uses is
    // destroyed.
    std::optional<ScopedFs> useFs;
    if (named) useFs.emplace(noUnnamed);
    {
      FidoArea area;
      Begin(area, {2, 250, 12, 0}, {2, 250, 0, 0});
      area.PutLine("never saved");
      EXPECT_EQ(Listing("net").size(), named ? 1u : 0u);  // the named work file
      area.StartMessage();                                 // a new message drops the old one
      EXPECT_EQ(Listing("net").size(), named ? 1u : 0u);
    }
    EXPECT_TRUE(Listing("net").empty());
  }
}

// A poster killed while it builds its message leaves nothing in the
// netmail directory.
TEST_F(FidoAreaTest, AKilledPosterLeavesNothing) {
  // The child kills itself with its message half built. SIGKILL cannot be caught and no destructor
  // runs, so the system has to do the cleanup: an unnamed file vanishes with its last descriptor.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FidoArea area;
    area.SetPath("net");
    testkit::BeginPost(area, {2, 250, 12, 0}, {2, 250, 0, 0}, "Other Name", "Summary");
    for (int i = 0; i < 200; ++i) area.PutLine(std::string(70, 'x'));
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(Listing("net").empty());
}

// Line lengths vary with i % 90, so line ends fall at shifting places in the windows of this body
// of about 26,000 bytes. Zones and points of 0 give no control lines, which lets text and body be
// compared directly. The header must still take a subject set after the text.
TEST_F(FidoAreaTest, LongTextsSpanManyWindows) {
  std::string body;
  for (int i = 0; i < 500; ++i) body += "line " + std::to_string(i) + " " + std::string(i % 90, '.') + "\r";
  FidoArea area;
  Begin(area, {0, 250, 12, 0}, {0, 250, 0, 0});
  area.PutText(body);
  area.SetSubject("set after the text");
  ASSERT_EQ(area.SaveMessage(), 0);
  testing::MsgFile m = DecodeMsg(ReadFile("net/2.msg"));
  EXPECT_EQ(m.text, body);
  EXPECT_EQ(m.subject, "set after the text");
  EXPECT_EQ(m.attributes, 0x0181);
}

// A report of megabytes goes to disk while it is posted, from a thread of
// its own beside the real file system: the message is whole, and a disk
// that fills after the writeback began leaves no message and no work file.
TEST_F(FidoAreaTest, AMessageOfMegabytesIsWholeOrNotThere) {
  std::string body;
  for (int i = 0; body.size() < (std::size_t{3} << 20); ++i) body += "line " + std::to_string(i) + " of a long report\r";
  {
    FidoArea area;
    Begin(area, {0, 250, 12, 0}, {0, 250, 0, 0});
    area.PutText(body);
    ASSERT_EQ(area.SaveMessage(), 0);
    EXPECT_EQ(DecodeMsg(ReadFile("net/2.msg")).text, body);
  }
  FaultyFileSystem faulty;
  ScopedFs useFs(faulty);
  FidoArea area;
  Begin(area, {0, 250, 12, 0}, {0, 250, 0, 0});
  area.PutText(body.substr(0, body.size() / 2));
  // About 1.5 MiB is posted before the fault is set and as much after it. Message 2 from the first
  // part must be all that remains.
  faulty.FailWrite(1, ENOSPC);
  area.PutText(body.substr(body.size() / 2));
  EXPECT_EQ(area.SaveMessage(), ENOSPC);
  EXPECT_EQ(Listing("net"), std::vector<std::string>{"2.msg"});
}

}  // namespace
}  // namespace talverin::msgbase
