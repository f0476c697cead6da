#include "msgbase/hudson_area.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "common/clock.hpp"
#include "common/fs.hpp"
#include "fido_fixture.hpp"
#include "hudson_fixture.hpp"
#include "support/posted_messages.hpp"
#include "support/testkit.hpp"

namespace talverin::msgbase {
namespace {

using namespace std::string_literals;
using testing::Blocks;
using testing::HeaderBytes;
using testing::InfoBytes;
using testing::Listing;
using testing::Pascal;
using testkit::ReadFile;
using testkit::WriteFile;

const std::vector<std::string> kBaseFiles = {"msghdr.bbs", "msgidx.bbs", "msginfo.bbs", "msgtoidx.bbs",
                                             "msgtxt.bbs"};

// Every file of a directory with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : Listing(dir)) files[name] = ReadFile(dir + "/" + name);
  return files;
}

class HudsonAreaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mkdir("hmb", 0755), 0); }

  // The posting sequence up to the text, with a time of "9:05".
  void Begin(HudsonArea& area, const std::string& path, NodeAddress dest, NodeAddress orig = {2, 250, 0, 0}) {
    area.SetPath(path);
    ASSERT_EQ(area.Open(), 0);
    testkit::BeginPost(area, dest, orig, "Other Name", "Summary.RPT");
    area.SetTimeText("9:05");
  }

  // One message with the given text lines into board 5 of "hmb".
  std::uint16_t Post(const std::vector<std::string>& lines, const std::string& path = "005hmb") {
    HudsonArea area;
    Begin(area, path, {2, 250, 12, 0});
    for (const auto& l : lines) area.PutLine(l);
    std::uint16_t code = area.SaveMessage();
    area.Close();
    return code;
  }

  // The header of a message posted by Begin, as the layout says it must be.
  static HeaderBytes Posted(std::uint16_t number, std::uint8_t board) {
    HeaderBytes h;
    h.number = number;
    h.destNet = 250;
    h.destNode = 12;
    h.origNet = 250;
    h.origNode = 0;
    h.destZone = 2;
    h.origZone = 2;
    h.msgAttr = 0x4C;  // local, private, netmail
    h.netAttr = 0x01;  // kill/sent
    h.board = board;
    h.time = "09:05";
    h.date = "03-14-24";
    h.to = "Other Name";
    h.from = "Sysop Name";
    h.subject = "Summary.RPT";
    return h;
  }

  testkit::TempDir dir;
  FixedClock clock{MakeTime(2024, 3, 14, 10, 21, 34)};
  ScopedClock useClock{clock};
};

// Known answer: an empty directory becomes an empty base, and the first
// message is number 1, header record 0, text from block 0; a destination
// point goes into a TOPT line, and 301 characters take two blocks.
TEST_F(HudsonAreaTest, FirstMessageIntoAnEmptyDirectory) {
  {
    HudsonArea area;
    area.SetPath("005hmb");
    ASSERT_EQ(area.Open(), 0);
    EXPECT_EQ(Listing("hmb"), kBaseFiles);
    EXPECT_EQ(ReadFile("hmb/msginfo.bbs"), InfoBytes(1, 0, 0));
    for (const char* empty : {"hmb/msghdr.bbs", "hmb/msgidx.bbs", "hmb/msgtoidx.bbs", "hmb/msgtxt.bbs"}) {
      EXPECT_EQ(ReadFile(empty), "") << empty;
    }
  }
  HudsonArea area;
  Begin(area, "005hmb", {2, 250, 12, 3});
  area.PutText(std::string(292, 'a'));  // the TOPT line took 8, the closing return takes 1
  ASSERT_EQ(area.SaveMessage(), 0);
  EXPECT_EQ(area.GetNumber(), 1);
  EXPECT_EQ(area.GetPosition(), 0);
  EXPECT_EQ(area.HighestNumber(), 1);
  EXPECT_EQ(area.Close(), 0);

  HeaderBytes h = Posted(1, 5);
  h.firstBlock = 0;
  h.blockCount = 2;
  EXPECT_EQ(ReadFile("hmb/msghdr.bbs"), h.Bytes());
  EXPECT_EQ(ReadFile("hmb/msgidx.bbs"), "\x01\x00\x05"s);
  EXPECT_EQ(ReadFile("hmb/msgtoidx.bbs"), Pascal("Other Name", 35));
  std::string text = "\x01TOPT 3\r" + std::string(292, 'a') + "\r";
  ASSERT_EQ(text.size(), 301u);
  std::string blocks = ReadFile("hmb/msgtxt.bbs");
  EXPECT_EQ(blocks, Blocks({text.substr(0, 255), text.substr(255)}));
  EXPECT_EQ(static_cast<unsigned char>(blocks[0]), 255);
  EXPECT_EQ(static_cast<unsigned char>(blocks[256]), 46);
  EXPECT_EQ(ReadFile("hmb/msginfo.bbs"), InfoBytes(1, 1, 1, {{5, 1}}));
  EXPECT_EQ(Listing("hmb"), kBaseFiles);
}

// Known answer: a base built by hand with two messages of boards 3 and 5.
// The new message follows them in every file, the old bytes stay, and only
// board 5's counter moves.
TEST_F(HudsonAreaTest, MessageAppendedToAnExistingBase) {
  HeaderBytes first = Posted(6, 3);
  first.firstBlock = 0;
  first.blockCount = 2;
  HeaderBytes second = Posted(7, 5);
  second.firstBlock = 2;
  second.blockCount = 1;
  const std::string hdr = first.Bytes() + second.Bytes();
  const std::string idx = first.IndexBytes() + second.IndexBytes();
  const std::string toIdx = first.ToIndexBytes() + second.ToIndexBytes();
  const std::string txt = Blocks({std::string(255, 'x'), "y\r", "z\r"});
  // Upper-case names, as DOS programs made them.
  WriteFile("hmb/MSGHDR.BBS", hdr);
  WriteFile("hmb/MSGIDX.BBS", idx);
  WriteFile("hmb/MSGTOIDX.BBS", toIdx);
  WriteFile("hmb/MSGTXT.BBS", txt);
  WriteFile("hmb/MSGINFO.BBS", InfoBytes(6, 7, 2, {{3, 1}, {5, 1}}));

  HudsonArea area;
  Begin(area, "005hmb", {300, 250, 12, 0});
  area.PutText("Hello");  // no closing return: the save adds one
  ASSERT_EQ(area.SaveMessage(), 0);
  EXPECT_EQ(area.GetNumber(), 8);
  EXPECT_EQ(area.GetPosition(), 2);
  area.Close();

  HeaderBytes h = Posted(8, 5);
  h.destZone = 44;  // 300, low 8 bits
  h.firstBlock = 3;
  h.blockCount = 1;
  EXPECT_EQ(ReadFile("hmb/MSGHDR.BBS"), hdr + h.Bytes());
  EXPECT_EQ(ReadFile("hmb/MSGIDX.BBS"), idx + "\x08\x00\x05"s);
  EXPECT_EQ(ReadFile("hmb/MSGTOIDX.BBS"), toIdx + Pascal("Other Name", 35));
  EXPECT_EQ(ReadFile("hmb/MSGTXT.BBS"), txt + Blocks({"Hello\r"}));
  EXPECT_EQ(ReadFile("hmb/MSGINFO.BBS"), InfoBytes(6, 8, 3, {{3, 1}, {5, 2}}));
  EXPECT_EQ(Listing("hmb"),
            (std::vector<std::string>{"MSGHDR.BBS", "MSGIDX.BBS", "MSGINFO.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"}));
}

TEST_F(HudsonAreaTest, DateAndTimeTextsArePaddedAndSeparated) {
  struct Case {
    const char* given;
    const char* date;
    const char* time;
  };
  for (const Case& c : std::vector<Case>{{"03-14-24", "03-14-24", "03:14"},
                                         {"3-14-24", "03-14-24", "3-:4-"},
                                         {"03/14/24", "03-14-24", "03:14"},
                                         {"9:05", "00-09-05", "09:05"},
                                         {"08:05:04", "08-05-04", "08:05"},
                                         {"", "00-00-00", "00:00"},
                                         {"123456789", "12-45-78", "12:45"}}) {
    HudsonArea area;
    area.StartMessage();
    area.SetDateText(c.given);
    area.SetTimeText(c.given);
    EXPECT_EQ(area.GetDateText(), c.date) << c.given;
    EXPECT_EQ(area.GetTimeText(), c.time) << c.given;
  }
}

TEST_F(HudsonAreaTest, UnsetHeaderTextsAreBlank) {
  HudsonArea area;
  area.SetPath("005hmb");
  ASSERT_EQ(area.Open(), 0);
  area.StartMessage();
  area.SetFromName(std::string(40, 'f'));
  ASSERT_EQ(area.SaveMessage(), 0);
  area.Close();
  HeaderBytes h;
  h.number = 1;
  h.board = 5;
  h.from = std::string(35, 'f');
  h.to = h.subject = "* Blank *";
  EXPECT_EQ(ReadFile("hmb/msghdr.bbs"), h.Bytes());
  // An empty text still has its one (empty) block.
  EXPECT_EQ(ReadFile("hmb/msgtxt.bbs"), Blocks({""}));
}

TEST_F(HudsonAreaTest, MailKindAndExportMarkGiveAttributesAndExportLists) {
  struct Case {
    MailKind kind;
    bool mark;
    std::uint8_t attributes;
    const char* list;  // the export list that gets the header record, or null
  };
  const std::vector<Case> cases = {{MailKind::kNormal, true, 0x40, nullptr},
                                   {MailKind::kEcho, false, 0x40, nullptr},
                                   {MailKind::kEcho, true, 0x60, "echomail.bbs"},
                                   {MailKind::kNet, false, 0x44, nullptr},
                                   {MailKind::kNet, true, 0x46, "netmail.bbs"}};
  std::uint16_t record = 0;
  for (const Case& c : cases) {
    for (const char* list : {"hmb/echomail.bbs", "hmb/netmail.bbs"}) std::remove(list);
    HudsonArea area;
    area.SetPath("007hmb");
    ASSERT_EQ(area.Open(), 0);
    area.SetMailKind(c.kind);
    area.StartMessage();
    area.SetLocalFlag(true);
    // Bits another kind would set are cleared by this one.
    area.SetEchoPending(c.mark);
    ASSERT_EQ(area.SaveMessage(), 0);
    area.Close();
    std::string hdr = ReadFile("hmb/msghdr.bbs");
    EXPECT_EQ(static_cast<std::uint8_t>(hdr[record * 187 + 24]), c.attributes) << record;
    for (const char* list : {"echomail.bbs", "netmail.bbs"}) {
      bool wanted = c.list != nullptr && std::string(c.list) == list;
      EXPECT_EQ(ReadFile("hmb/"s + list), wanted ? testing::U16(record) : "") << record << list;
      EXPECT_EQ(testkit::Exists("hmb/"s + list), wanted) << record << list;
    }
    ++record;
  }
}

TEST_F(HudsonAreaTest, TextsLongerThanTheBufferAreStoredWhole) {
  std::vector<std::string> lines(100, std::string(199, 'r'));  // 100 x 200 = 20000 characters
  ASSERT_EQ(Post(lines), 0);
  std::string txt = ReadFile("hmb/msgtxt.bbs");
  std::uint16_t blocks = get_u16le(ReadFile("hmb/msghdr.bbs"), 10);
  EXPECT_EQ(blocks, 79);  // 20000 / 255, rounded up
  EXPECT_EQ(txt.size(), 79u * 256);
  std::string want;
  for (const auto& l : lines) want += l + "\r";
  EXPECT_EQ(hudson::DecodeText(txt), want);
}

// The text file holds at most 65280 blocks; a message that would pass that
// is refused and the base stays as it was.
TEST_F(HudsonAreaTest, FullTextFileIsRefused) {
  ASSERT_EQ(Post({"first"}), 0);
  auto fill = [](std::int64_t blocks) { ASSERT_EQ(truncate("hmb/msgtxt.bbs", blocks * 256), 0); };
  fill(65279);
  auto before = Snapshot("hmb");
  EXPECT_EQ(Post({std::string(255, 'a')}), hudson::kTextFull);  // two blocks with the return
  EXPECT_EQ(Snapshot("hmb"), before);
  ASSERT_EQ(Post({"fits"}), 0);
  EXPECT_EQ(get_u16le(ReadFile("hmb/msghdr.bbs"), 187 + 8), 65279);
  EXPECT_EQ(Post({"full"}), hudson::kTextFull);
}

TEST_F(HudsonAreaTest, TheLastMessageNumberIsNeverWrapped) {
  ASSERT_EQ(Post({"first"}), 0);
  WriteFile("hmb/msginfo.bbs", InfoBytes(1, 65535, 1, {{5, 1}}));
  auto before = Snapshot("hmb");
  EXPECT_EQ(Post({"second"}), hudson::kNoNumberLeft);
  EXPECT_EQ(Snapshot("hmb"), before);
}

TEST_F(HudsonAreaTest, BoardsOutsideOneTo200AreRefusedBeforeTouchingTheDisk) {
  for (const char* path : {"000hmb", "201hmb", "abchmb", "-01hmb", "000", "201", "abc"}) {
    HudsonArea area;
    area.SetPath(path);
    EXPECT_EQ(area.Open(), hudson::kNoSuchBoard) << path;
  }
  EXPECT_TRUE(Listing("hmb").empty());
  EXPECT_EQ(Listing("."), std::vector<std::string>{"hmb"});
  // "12" and no directory: board 12 of a base in the current directory.
  ASSERT_EQ(Post({"here"}, "12"), 0);
  EXPECT_EQ(ReadFile("msginfo.bbs"), InfoBytes(1, 1, 1, {{12, 1}}));
  // Board 200's counter is the last word of the record.
  ASSERT_EQ(Post({"last"}, "200hmb"), 0);
  EXPECT_EQ(ReadFile("hmb/msginfo.bbs"), InfoBytes(1, 1, 1, {{200, 1}}));
}

// A base that does not hold together is not opened, and nothing is made or
// changed to mend it.
TEST_F(HudsonAreaTest, InconsistentBaseIsNotOpened) {
  ASSERT_EQ(Post({"one"}), 0);
  ASSERT_EQ(Post({"two"}), 0);
  const auto good = Snapshot("hmb");
  struct Case {
    const char* what;
    const char* file;
    int change;  // bytes added (or cut) at the end; 0 removes the file
  };
  for (const Case& c : std::vector<Case>{{"no msgtoidx", "msgtoidx.bbs", 0},
                                         {"no msginfo", "msginfo.bbs", 0},
                                         {"no msghdr", "msghdr.bbs", 0},
                                         {"no msgidx", "msgidx.bbs", 0},
                                         {"no msgtxt", "msgtxt.bbs", 0},
                                         {"short msginfo", "msginfo.bbs", -1},
                                         {"long msginfo", "msginfo.bbs", 1},
                                         {"extra header", "msghdr.bbs", 187},
                                         {"missing index record", "msgidx.bbs", -3},
                                         {"extra receiver", "msgtoidx.bbs", 36}}) {
    for (const auto& [name, bytes] : good) WriteFile("hmb/" + name, bytes);
    std::string path = "hmb/"s + c.file;
    if (c.change == 0) {
      ASSERT_EQ(std::remove(path.c_str()), 0);
    } else {
      std::string b = good.at(c.file);
      WriteFile(path, c.change > 0 ? b + std::string(c.change, '\0') : b.substr(0, b.size() + c.change));
    }
    const auto broken = Snapshot("hmb");
    HudsonArea area;
    area.SetPath("005hmb");
    EXPECT_EQ(area.Open(), hudson::kInconsistent) << c.what;
    area.StartMessage();
    EXPECT_NE(area.SaveMessage(), 0) << c.what;
    EXPECT_EQ(Snapshot("hmb"), broken) << c.what;
  }
}

// An empty msginfo.bbs is what another program's new base looks like for a
// moment; one that stays empty (its maker died) is waited for a while, then
// refused, and nothing is added to it.
TEST_F(HudsonAreaTest, ABaseLeftHalfMadeIsWaitedForThenRefused) {
  WriteFile("hmb/MSGINFO.BBS", "");
  HudsonArea area;
  area.SetPath("005hmb");
  EXPECT_EQ(area.Open(), hudson::kInconsistent);
  EXPECT_EQ(clock.sleptMs, 50 * kLockPauseMs);
  EXPECT_EQ(Listing("hmb"), std::vector<std::string>{"MSGINFO.BBS"});
  EXPECT_EQ(ReadFile("hmb/MSGINFO.BBS"), "");
}

TEST_F(HudsonAreaTest, MissingDirectoryCannotBeOpened) {
  HudsonArea area;
  area.SetPath("005gone");
  EXPECT_EQ(area.Open(), ENOENT);
  EXPECT_FALSE(testkit::Exists("gone"));
}

TEST_F(HudsonAreaTest, FailedCreationLeavesNoFiles) {
  for (int nth = 1; nth <= 2; ++nth) {
    FaultyFileSystem faulty;
    ScopedFs useFs(faulty);
    faulty.FailWrite(1, ENOSPC);
    HudsonArea area;
    area.SetPath("005hmb");
    EXPECT_EQ(area.Open(), ENOSPC);
    EXPECT_TRUE(Listing("hmb").empty());
  }
  HudsonArea area;
  area.SetPath("005hmb");
  EXPECT_EQ(area.Create(0, 0), 0);
  EXPECT_EQ(area.Create(0, 0), EEXIST);
  EXPECT_EQ(ReadFile("hmb/msginfo.bbs"), InfoBytes(1, 0, 0));
}

// A disk that stays full or broken from the Nth write of a save on (the
// area conformance test sweeps single faults at every call): the save
// fails, the five files are byte-identical to before, and the lock is free
// again.
TEST_F(HudsonAreaTest, ADiskThatStaysFullOrBrokenLeavesTheBaseUnchanged) {
  ASSERT_EQ(Post({"already there"}), 0);
  const auto before = Snapshot("hmb");
  for (int err : {ENOSPC, EIO}) {
    int nth = 1;
    for (;; ++nth) {
      FaultyFileSystem faulty;
      ScopedFs useFs(faulty);
      HudsonArea area;
      Begin(area, "005hmb", {2, 250, 12, 0});
      area.PutLine(std::string(600, 'n'));
      faulty.FailCall({.nth = nth, .err = err, .calls = kCallWrite, .keepFailing = true});
      std::uint16_t code = area.SaveMessage();
      if (code == 0) break;
      EXPECT_EQ(code, err) << nth;
      EXPECT_EQ(Snapshot("hmb"), before) << err << " from call " << nth;
      faulty.Reset();
      HudsonArea other;
      other.SetPath("005hmb");
      ASSERT_EQ(other.Open(), 0);
      EXPECT_TRUE(other.Lock());
      EXPECT_EQ(clock.sleptMs, 0);
    }
    // Text, header, receiver and index records, then the counters.
    EXPECT_EQ(nth, 6) << err;
    EXPECT_EQ(ReadFile("hmb/msginfo.bbs"), InfoBytes(1, 2, 2, {{5, 2}})) << err;
    for (const auto& [name, bytes] : before) WriteFile("hmb/" + name, bytes);
  }
}

// Either byte of the lock, held by another program, keeps us out; the base
// is left alone and the save gives 5.
TEST_F(HudsonAreaTest, EitherLockByteHeldElsewhereExcludesUs) {
  ASSERT_EQ(Post({"one"}), 0);
  const auto before = Snapshot("hmb");
  for (off_t byte : {406, 407}) {
    int fd = ::open("hmb/msginfo.bbs", O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    clock.sleptMs = 0;
    EXPECT_EQ(Post({"two"}), hudson::kNotLocked) << byte;
    EXPECT_EQ(clock.sleptMs, kShareAttempts * kLockPauseMs) << byte;
    EXPECT_EQ(Snapshot("hmb"), before) << byte;
    ::close(fd);
  }
  EXPECT_EQ(Post({"two"}), 0);
}

// Lock and Unlock around a save: the counters are read at the lock, so a
// message saved by another program in the meantime is counted.
TEST_F(HudsonAreaTest, CountersAreReadWhenTheLockIsTaken) {
  HudsonArea area;
  Begin(area, "005hmb", {2, 250, 12, 0});
  ASSERT_EQ(Post({"meanwhile"}), 0);
  EXPECT_TRUE(area.Lock());
  EXPECT_TRUE(area.Lock());  // no nesting: already locked
  area.PutLine("mine");
  ASSERT_EQ(area.SaveMessage(), 0);
  EXPECT_EQ(area.GetNumber(), 2);
  EXPECT_TRUE(area.Unlock());
  EXPECT_FALSE(area.Unlock());
  area.Close();
  EXPECT_EQ(ReadFile("hmb/msginfo.bbs"), InfoBytes(1, 2, 2, {{5, 2}}));
}

TEST_F(HudsonAreaTest, ReadingFindsTheBoardsMessagesOnly) {
  ASSERT_EQ(Post({"five one"}), 0);
  ASSERT_EQ(Post({"three"}, "003hmb"), 0);
  {
    HudsonArea area;
    Begin(area, "005hmb", {1, 2, 3, 4}, {5, 6, 7, 8});
    area.SetToName("  other name ");
    area.PutLine("five two");
    ASSERT_EQ(area.SaveMessage(), 0);
  }
  HudsonArea area;
  area.SetPath("005hmb");
  ASSERT_EQ(area.Open(), 0);
  EXPECT_EQ(area.MessageCount(), 2);
  EXPECT_EQ(area.HighestNumber(), 3);
  std::vector<std::string> seen;
  for (area.SeekFrom(0); area.SeekOk(); area.SeekNext()) {
    area.ReadHeader();
    EXPECT_EQ(area.LastError(), 0);
    seen.push_back(std::to_string(area.GetNumber()) + " " + area.ReadLine(80));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1 five one", "3 \x01TOPT 4"}));
  area.SeekFrom(2);
  ASSERT_TRUE(area.SeekOk());
  EXPECT_EQ(area.GetPosition(), 2);
  area.ReadHeader();
  EXPECT_EQ(area.GetDestAddr(), (NodeAddress{1, 2, 3, 4}));
  EXPECT_EQ(area.GetOrigAddr(), (NodeAddress{5, 6, 7, 8}));
  EXPECT_EQ(area.GetBoard(), 5);
  EXPECT_TRUE(area.HasPrivateFlag());
  EXPECT_TRUE(area.HasKillSentFlag());
  EXPECT_FALSE(area.HasCrashFlag());
  area.SeekPrevious();
  EXPECT_EQ(area.GetPosition(), 0);
  area.SeekPrevious();
  EXPECT_FALSE(area.SeekOk());

  area.FindToFirst("OTHER NAME", "");
  ASSERT_TRUE(area.FindToOk());
  EXPECT_EQ(area.GetPosition(), 0);
  area.FindToNext();
  ASSERT_TRUE(area.FindToOk());
  EXPECT_EQ(area.GetPosition(), 2);
  area.FindToNext();
  EXPECT_FALSE(area.FindToOk());

  // Deleted: gone from the index and the receivers, and from the counters.
  area.SetPosition(0);
  area.ReadHeader();
  area.DeleteMessage();
  EXPECT_EQ(area.LastError(), 0);
  EXPECT_EQ(area.MessageCount(), 1);
  area.SeekFrom(0);
  EXPECT_EQ(area.GetPosition(), 2);
  area.Close();
  EXPECT_EQ(ReadFile("hmb/msgidx.bbs").substr(0, 3), "\xFF\xFF\x05"s);
  EXPECT_EQ(ReadFile("hmb/msgtoidx.bbs").substr(0, 36), Pascal("* Deleted *", 35));
  EXPECT_EQ(ReadFile("hmb/msginfo.bbs"), InfoBytes(1, 3, 2, {{3, 1}, {5, 1}}));
}

TEST_F(HudsonAreaTest, ShortTextFileIsReportedOnReading) {
  ASSERT_EQ(Post({std::string(600, 's')}), 0);
  ASSERT_EQ(truncate("hmb/msgtxt.bbs", 256 + 100), 0);
  HudsonArea area;
  area.SetPath("005hmb");
  ASSERT_EQ(area.Open(), 0);
  area.SetPosition(0);
  area.ReadHeader();
  EXPECT_EQ(area.LastError(), hudson::kShortText);
  area.SetPosition(1);
  area.ReadHeader();
  EXPECT_EQ(area.LastError(), hudson::kBadPosition);
}

TEST_F(HudsonAreaTest, LastReadPointersPerUserAndBoard) {
  ASSERT_EQ(Post({"x"}), 0);
  HudsonArea area;
  area.SetPath("005hmb");
  ASSERT_EQ(area.Open(), 0);
  EXPECT_EQ(area.ReadLastRead(1), 0);
  area.WriteLastRead(1, 77);
  EXPECT_EQ(area.ReadLastRead(1), 77);
  EXPECT_EQ(area.ReadLastRead(0), 0);
  std::string lastRead = ReadFile("hmb/lastread.bbs");
  EXPECT_EQ(lastRead.size(), 400u + 10);
  EXPECT_EQ(lastRead.substr(400 + 8, 2), "\x4D\x00"s);
}

}  // namespace
}  // namespace talverin::msgbase
