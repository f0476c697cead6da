/*
 * Posts messages into Ezycom boards in a temporary directory and compares the resulting files byte
 * by byte. A save touches a board's text and header files plus the shared receiver, count and
 * export files, so the tests watch that these stay in step. The usual path is SetPath, Open,
 * StartMessage, the setters, the text and SaveMessage; reading goes through a position and
 * ReadHeader. Other tests simulate a second poster, a locked text file and failing writes, and
 * expect a failed save to leave the files as they were.
 */
#include "msgbase/ezycom_area.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "common/bytes.hpp"
#include "common/clock.hpp"
#include "common/fs.hpp"
#include "ezycom_fixture.hpp"
#include "support/fault_sweep.hpp"
#include "support/testkit.hpp"

namespace talverin::msgbase {
namespace {

using ezycom::Header;
using testing::Changed;
using testing::Snapshot;
using testkit::Exists;
using testkit::ReadFile;
using testkit::WriteFile;
namespace fsys = std::filesystem;

// Decodes whole records only: a tail shorter than one header is left out, so a torn file gives the
// headers before the tear.
std::vector<Header> Headers(const std::string& path) {
  std::string bytes = ReadFile(path);
  std::vector<Header> out;
  for (std::size_t at = 0; at + Header::kSize <= bytes.size(); at += Header::kSize) {
    out.push_back(Header::Decode(std::string_view(bytes).substr(at, Header::kSize)));
  }
  return out;
}

// Gives each test an empty base directory with room for boards 1 to 100 and a clock fixed at the
// moment the posted messages carry.
class EzycomAreaTest : public ::testing::Test {
 protected:
  // The area directory has to be made here, because Open reports ENOENT for a missing one instead
  // of creating it.
  void SetUp() override { ASSERT_EQ(mkdir("ezy", 0755), 0); ASSERT_EQ(mkdir("ezy/AREA1", 0755), 0); }

  // The poster's sequence up to the text.
  void Begin(EzycomArea& area, const std::string& path = "0012ezy") {
    // The first four characters are the board number and the rest is the directory: board 12 in
    // "ezy".
    area.SetPath(path);
    ASSERT_EQ(area.Open(), 0);
    area.SetMailKind(MailKind::kNet);
    area.StartMessage();
    area.SetDestAddr({2, 250, 12, 1});
    area.SetOrigAddr({2, 250, 0, 0});
    area.SetFromName("Sysop Name");
    area.SetToName("Jo");
    area.SetSubject("Summary.RPT");
    area.SetLocalFlag(true);
    area.SetPrivateFlag(true);
    area.SetKillSentFlag(true);
    area.SetDateText("03-14-24");
    area.SetTimeText("10:21:34");
    area.SetLocalFlag(true);
    area.SetEchoPending(false);
    area.SetReplyTo(0);
  }

  // Posts one message with `text` and returns its number (0 on failure).
  std::int32_t Post(const std::string& text, const std::string& path = "0012ezy") {
    // A new area object for each post means that numbering and offsets must come from the files,
    // not from what an earlier object remembers. Message numbers start at 1, which leaves 0 free
    // to signal failure.
    EzycomArea area;
    Begin(area, path);
    area.PutText(text);
    if (area.SaveMessage() != 0) return 0;
    return area.GetNumber();
  }

  testkit::TempDir dir;
  FixedClock clock{MakeTime(2024, 3, 14, 10, 21, 34)};
  // Must stay below clock: members are destroyed in reverse order, so the scope ends while the
  // clock it refers to still exists.
  ScopedClock useClock{clock};
};

// Every byte of a fresh base after one post, worked out by hand.
TEST_F(EzycomAreaTest, FirstPostIntoAMissingBoardWritesTheseBytes) {
  EzycomArea area;
  Begin(area);
  // Before any save the five files already exist. The per-message files are empty, while the
  // export and count files have their full size in zeros, so a board's entry can be changed in
  // place.
  EXPECT_EQ(ReadFile("ezy/AREA1/msgh012.bbs"), "");
  EXPECT_EQ(ReadFile("ezy/AREA1/msgt012.bbs"), "");
  EXPECT_EQ(ReadFile("ezy/msgfast.bbs"), "");
  EXPECT_EQ(ReadFile("ezy/msgexprt.bbs"), std::string(1024, '\0'));
  EXPECT_EQ(ReadFile("ezy/msgcount.bbs"), std::string(2048, '\0'));
  area.PutLine("Hello");
  ASSERT_EQ(area.SaveMessage(), 0);
  EXPECT_EQ(area.GetNumber(), 1);
  area.Close();

  // PutLine ends the line with a carriage return and the save adds a NUL: 5 + 2 = 7 bytes, the
  // text length in the header below.
  EXPECT_EQ(ReadFile("ezy/AREA1/msgt012.bbs"), std::string("Hello\r\0", 7));
  std::string header = std::string("\0\0\0\0", 4) +   // reply to, first reply
                       std::string("\0\0\0\0", 4) +   // text offset 0
                       std::string("\x07\0\0\0", 4) + // text length, NUL included
                       std::string("\x02\0\xFA\0\x0C\0\x01\0", 8) +  // 2:250/12.1
                       std::string("\x02\0\xFA\0\0\0\0\0", 8) +      // 2:250/0
                       std::string("\0\0", 2) +                      // cost
                       "\x48\x01" + std::string(1, '\0') +           // local private, kill/sent
                       "\xA0\x52\x6E\x58" "\xA0\x52\x6E\x58" +       // 14 Mar 2024 10:21:00 twice
                       "\x02" "Jo" + std::string(33, '\0') + "\x0A" "Sysop Name" +
                       std::string(25, '\0') + "\x0B" "Summary.RPT" + std::string(61, '\0');
  ASSERT_EQ(header.size(), 186u);
  EXPECT_EQ(ReadFile("ezy/AREA1/msgh012.bbs"), header);
  // UpperNameCrc("JO") = 0x52D3168E, board 12, message 1.
  EXPECT_EQ(ReadFile("ezy/msgfast.bbs"), std::string("\x8E\x16\xD3\x52\x0C\0\x01\0", 8));
  std::string counts(2048, '\0');
  // Counts take two bytes per board, so board 12 is at (12 - 1) * 2 = 22.
  counts[22] = 1;
  EXPECT_EQ(ReadFile("ezy/msgcount.bbs"), counts);
  // Begin switched echo pending off, so the export flag of the board stays 0.
  EXPECT_EQ(ReadFile("ezy/msgexprt.bbs"), std::string(1024, '\0'));
}

// Another poster of the board opens it the moment its header file appears
// (and so does not create anything itself): every other file of the board
// must be there by then.
TEST_F(EzycomAreaTest, ABoardBeingCreatedIsWholeOnceItsHeaderFileIsThere) {
  // Slips a complete second post in at the moment the header file has been opened with O_CREAT,
  // before the first poster gets its descriptor back.
  class OtherPosterFs : public FaultyFileSystem {
   public:
    explicit OtherPosterFs(std::function<std::int32_t()> post) : post_(std::move(post)) {}
    int Open(const std::string& path, int flags, int mode) override {
      int fd = FaultyFileSystem::Open(path, flags, mode);
      if (!fired_ && (flags & O_CREAT) != 0 && path.ends_with("msgh012.bbs")) {
        // Set before the nested post, which runs through this same file system and would otherwise
        // be able to start yet another one.
        fired_ = true;
        otherNumber = post_();
      }
      return fd;
    }
    std::int32_t otherNumber = -1;

   private:
    std::function<std::int32_t()> post_;
    bool fired_ = false;
  } fs([this] { return Post("other\r"); });
  ScopedFs useFs(fs);
  // The nested post finished first and took number 1, so this one must look at the files again and
  // become number 2.
  ASSERT_EQ(Post("ours\r"), 2);
  EXPECT_EQ(fs.otherNumber, 1);
  // Seven bytes of the other message come first, then six of ours: neither text overwrites the
  // other.
  EXPECT_EQ(ReadFile("ezy/AREA1/msgt012.bbs"), std::string("other\r\0ours\r\0", 13));
  EXPECT_EQ(ReadFile("ezy/msgcount.bbs")[22], 2);
  EXPECT_EQ(ReadFile("ezy/msgfast.bbs").size(), 16u);
}

// A hundred boards share one area directory, so 100 is the last in AREA1 and 101 the first in
// AREA2. Each board numbers its messages separately, hence the 1 in each case, but they share one
// count file.
TEST_F(EzycomAreaTest, BoardNumbersPickTheAreaDirectoryAndFileNames) {
  ASSERT_EQ(mkdir("ezy/AREA2", 0755), 0);
  struct Case {
    const char* path;
    const char* header;
  } cases[] = {
      {"0012ezy", "ezy/AREA1/msgh012.bbs"},
      {"0100ezy/", "ezy/AREA1/msgh100.bbs"},
      {"0101ezy", "ezy/AREA2/msgh101.bbs"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Post("text\r", c.path), 1) << c.path;
    std::string text = std::string(c.header).replace(std::string(c.header).find("msgh"), 4, "msgt");
    EXPECT_EQ(Headers(c.header).size(), 1u) << c.path;
    EXPECT_EQ(ReadFile(text), std::string("text\r\0", 6)) << c.path;
  }
  std::string counts = ReadFile("ezy/msgcount.bbs");
  // Boards 12, 100 and 101 are at 11 * 2, 99 * 2 and 100 * 2.
  EXPECT_EQ(get_u16le(counts, 22), 1);
  EXPECT_EQ(get_u16le(counts, 198), 1);
  EXPECT_EQ(get_u16le(counts, 200), 1);
  EzycomArea area;
  area.SetPath("0101ezy");
  EXPECT_EQ(area.GetBoard(), 101);
}

// A carriage return is added unless the text is empty or already ends in one, with or without a
// line feed after it. A line feed alone does not end a line.
TEST_F(EzycomAreaTest, TextGetsOneCarriageReturnAndANul) {
  struct Case {
    const char* text;
    const char* stored;
    std::size_t size;
  } cases[] = {
      {"0123456789", "0123456789\r\0", 12},
      {"012345678\r", "012345678\r\0", 11},
      {"line\r\n", "line\r\n\0", 7},  // a line feed leaves the line ended
      {"line\n", "line\n\r\0", 7},
      {"", "\0", 1},
  };
  std::string all;
  std::int32_t number = 0;
  for (const auto& c : cases) {
    ASSERT_EQ(Post(c.text), ++number) << c.text;
    Header h = Headers("ezy/AREA1/msgh012.bbs").back();
    // Each text starts where the previous one stopped, NUL included: offsets 0, 12, 23, 30 and 37.
    EXPECT_EQ(h.textOffset, all.size()) << c.text;
    EXPECT_EQ(h.textLength, c.size) << c.text;
    all += std::string(c.stored, c.size);
  }
  EXPECT_EQ(ReadFile("ezy/AREA1/msgt012.bbs"), all);
}

// The neighbouring boards 11 and 13 get values of their own, so a write at the wrong offset or of
// the wrong width would show up.
TEST_F(EzycomAreaTest, CountOfTheBoardIsRaisedAndNothingElse) {
  std::string counts(2048, '\0');
  counts[22] = 7;
  counts[24] = 3;  // board 13
  counts[20] = '\xFF';
  WriteFile("ezy/msgcount.bbs", counts);
  std::string exports(1024, '\0');
  // The flag of board 12 is already set; a post that is not waiting for export must leave it set.
  exports[11] = 1;
  WriteFile("ezy/msgexprt.bbs", exports);
  ASSERT_EQ(Post("report"), 1);
  counts[22] = 8;
  EXPECT_EQ(ReadFile("ezy/msgcount.bbs"), counts);
  EXPECT_EQ(ReadFile("ezy/msgexprt.bbs"), exports);
}

TEST_F(EzycomAreaTest, ExportFlagFollowsTheMailKind) {
  struct Case {
    MailKind kind;
    std::uint8_t attributes;
    char flag;
  } cases[] = {
      {MailKind::kNet, 0x02, 1},
      {MailKind::kEcho, 0x20, 1},
      {MailKind::kNormal, 0x00, 0},
  };
  for (const auto& c : cases) {
    // A post can set the export flag but does not clear it, so the export file has to go between
    // cases or the 1 of the echomail case would carry over to the last one. The emptied area
    // directory makes the new message number 1, at index 0.
    fsys::remove_all("ezy/AREA1");
    fsys::create_directory("ezy/AREA1");
    fsys::remove("ezy/msgexprt.bbs");
    EzycomArea area;
    area.SetPath("0012ezy");
    ASSERT_EQ(area.Open(), 0);
    area.SetMailKind(c.kind);
    area.StartMessage();
    area.SetEchoPending(true);
    // For normal mail the request is ignored: the flag reads back false and nothing is marked for
    // export.
    EXPECT_EQ(area.IsEchoPending(), c.flag == 1);
    area.PutText("x");
    ASSERT_EQ(area.SaveMessage(), 0);
    EXPECT_EQ(Headers("ezy/AREA1/msgh012.bbs")[0].attributes, c.attributes);
    EXPECT_EQ(ReadFile("ezy/msgexprt.bbs")[11], c.flag);
  }
}

TEST_F(EzycomAreaTest, FlagsMapOntoTheirBits) {
  EzycomArea area;
  area.SetPath("0012ezy");
  ASSERT_EQ(area.Open(), 0);
  area.StartMessage();
  area.SetReceivedFlag(true);
  area.SetCrashFlag(true);
  area.SetSentFlag(true);
  area.SetAttachFlag(true);
  area.SetFileReqFlag(true);
  area.SetReceiptReqFlag(true);
  area.SetIsReceiptFlag(true);
  area.SetConfirmReqFlag(true);
  // Ezycom has no place for this flag, so setting it has no effect.
  EXPECT_FALSE(area.HasConfirmReqFlag());
  ASSERT_EQ(area.SaveMessage(), 0);
  Header h = Headers("ezy/AREA1/msgh012.bbs")[0];
  // Received is kept in the first attribute byte; the six other flags fill six bits of the net
  // attributes.
  EXPECT_EQ(h.attributes, 0x10);
  EXPECT_EQ(h.netAttributes, 0x02 | 0x04 | 0x08 | 0x10 | 0x20 | 0x80);
  // A received message is no longer waiting: no receiver record.
  EXPECT_EQ(ReadFile("ezy/msgfast.bbs"), "");
}

TEST_F(EzycomAreaTest, ExistingFilesAreFoundInAnyCase) {
  // The directory made by SetUp goes first, so that the lower-case one is the sole match.
  fsys::remove("ezy/AREA1");
  ASSERT_EQ(mkdir("ezy/area1", 0755), 0);
  WriteFile("ezy/area1/MSGH012.BBS", "");
  // Three bytes that belong to no message: the new text is appended after them, at offset 3.
  WriteFile("ezy/area1/MsgT012.Bbs", "old");
  WriteFile("ezy/MSGCOUNT.BBS", std::string(2048, '\0'));
  WriteFile("ezy/MsgFast.Bbs", "");
  WriteFile("ezy/MSGEXPRT.BBS", std::string(1024, '\0'));
  ASSERT_EQ(Post("new\r"), 1);
  EXPECT_EQ(ReadFile("ezy/area1/MsgT012.Bbs"), std::string("oldnew\r\0", 8));
  EXPECT_EQ(Headers("ezy/area1/MSGH012.BBS")[0].textOffset, 3u);
  EXPECT_EQ(ReadFile("ezy/MSGCOUNT.BBS")[22], 1);
  EXPECT_EQ(ReadFile("ezy/MsgFast.Bbs").size(), 8u);
  // Five files existed before the post. A sixth would mean that a file was created a second time
  // under another spelling.
  std::size_t files = 0;
  for (const auto& e : fsys::recursive_directory_iterator("ezy")) files += e.is_regular_file();
  EXPECT_EQ(files, 5u);
}

TEST_F(EzycomAreaTest, BadBoardsAndAMissingAreaDirectoryCreateNothing) {
  auto before = Snapshot("ezy");
  // These fail in different ways: board numbers of 0 or above 999, text that is no number, a sign,
  // a missing base directory, and a board whose AREA2 directory does not exist.
  for (const char* path : {"0000ezy", "1000ezy", "abcdezy", "12ezy", "-012ezy", "0012gone", "0101ezy"}) {
    EzycomArea area;
    area.SetPath(path);
    std::uint16_t code = area.Open();
    EXPECT_NE(code, 0) << path;
    // A caller may carry on after a failed Open; the later calls must do no harm and the save must
    // report failure again.
    area.StartMessage();
    area.PutLine("text");
    EXPECT_NE(area.SaveMessage(), 0) << path;
  }
  EXPECT_EQ(Changed(before, Snapshot("ezy")), std::vector<std::string>{});
  EXPECT_FALSE(Exists("gone"));
  // The caller can tell an impossible board number from a directory that is not there.
  EzycomArea area;
  area.SetPath("1000ezy");
  EXPECT_EQ(area.Open(), ezycom::kNoSuchBoard);
  area.SetPath("0101ezy");
  EXPECT_EQ(area.Open(), ENOENT);
}

TEST_F(EzycomAreaTest, TornHeaderFileIsReadButNotWrittenTo) {
  ASSERT_EQ(Post("one\r"), 1);
  // 186 + 4 bytes hold one whole header and a remainder. A record appended after it would start at
  // 190 instead of 372 and be read out of line, so saving is refused while reading goes on.
  std::string headers = ReadFile("ezy/AREA1/msgh012.bbs") + "torn";
  WriteFile("ezy/AREA1/msgh012.bbs", headers);
  auto before = Snapshot("ezy");
  EzycomArea area;
  Begin(area);
  EXPECT_EQ(area.HighestNumber(), 1);
  EXPECT_EQ(area.SaveMessage(), ezycom::kTornHeaders);
  EXPECT_EQ(Changed(before, Snapshot("ezy")), std::vector<std::string>{});
  area.SetPosition(1);
  area.ReadHeader();
  EXPECT_EQ(area.ReadLine(79), "one");
  // The torn remainder does not count as message 2.
  area.SetPosition(2);
  area.ReadHeader();
  EXPECT_EQ(area.LastError(), ezycom::kNoSuchMessage);
  EXPECT_TRUE(area.AtTextEnd());
}

TEST_F(EzycomAreaTest, HeaderPointingPastTheTextGetsWhatIsThere) {
  ASSERT_EQ(Post("first\r"), 1);
  ASSERT_EQ(Post("second\r"), 2);
  std::string headers = ReadFile("ezy/AREA1/msgh012.bbs");
  Header h = Header::Decode(std::string_view(headers).substr(186));
  // Messages 3 and 4 are made from the header of message 2. Both claim 5000 bytes; the third
  // starts at the real offset, the fourth far behind the end of the file.
  h.textLength = 5000;  // runs past the end of the file
  Bytes b = h.Encode();
  h.textOffset = 1u << 30;  // starts past it
  Bytes c = h.Encode();
  WriteFile("ezy/AREA1/msgh012.bbs", headers + std::string(as_view(b)) + std::string(as_view(c)));
  EzycomArea area;
  area.SetPath("0012ezy");
  ASSERT_EQ(area.Open(), 0);
  area.SetPosition(3);
  area.ReadHeader();
  EXPECT_EQ(area.ReadLine(79), "second");
  EXPECT_TRUE(area.AtTextEnd());
  area.SetPosition(4);
  area.ReadHeader();
  // A text that starts past the end counts as empty, not as an error.
  EXPECT_EQ(area.LastError(), 0);
  EXPECT_TRUE(area.AtTextEnd());
  EXPECT_EQ(area.ReadLine(79), "");
}

TEST_F(EzycomAreaTest, PostedMessagesReadBack) {
  std::string longText;
  // Lines are 68 to 70 bytes long with the carriage return, 27890 bytes in total.
  for (int i = 0; i < 400; ++i) longText += "line " + std::to_string(i) + " " + std::string(60, '.') + "\r";
  ASSERT_GT(longText.size(), 16001u);  // stored whole, never cut
  ASSERT_EQ(Post("first\r"), 1);
  ASSERT_EQ(Post(longText), 2);
  ASSERT_EQ(Post("third\r"), 3);

  EzycomArea area;
  area.SetPath("0012ezy");
  ASSERT_EQ(area.Open(), 0);
  EXPECT_EQ(area.HighestNumber(), 3);
  EXPECT_EQ(area.MessageCount(), 3);
  area.SeekFrom(2);
  ASSERT_TRUE(area.SeekOk());
  area.ReadHeader();
  EXPECT_EQ(area.GetNumber(), 2);
  EXPECT_EQ(area.GetFromName(), "Sysop Name");
  EXPECT_EQ(area.GetToName(), "Jo");
  EXPECT_EQ(area.GetSubject(), "Summary.RPT");
  EXPECT_EQ(area.GetDateText(), "03-14-24");
  // The seconds of the time text set by the poster are not given back.
  EXPECT_EQ(area.GetTimeText(), "10:21");
  EXPECT_EQ(area.GetDestAddr(), (NodeAddress{2, 250, 12, 1}));
  EXPECT_EQ(area.GetOrigAddr(), (NodeAddress{2, 250, 0, 0}));
  EXPECT_TRUE(area.HasLocalFlag());
  EXPECT_TRUE(area.HasPrivateFlag());
  EXPECT_TRUE(area.HasKillSentFlag());
  EXPECT_FALSE(area.HasSentFlag());
  // ReadLine leaves out the carriage return, so it is put back here. A width of 255 exceeds the
  // longest line, so no line is wrapped and the result can be compared with the original.
  std::string back;
  while (!area.AtTextEnd()) back += area.ReadLine(255) + "\r";
  EXPECT_EQ(back, longText);

  area.SetPosition(2);
  area.DeleteMessage();
  // Deleted messages are passed over in both directions: searching from 2 lands on 3, and going
  // back from 3 lands on 1.
  area.SeekFrom(2);
  EXPECT_EQ(area.GetPosition(), 3);
  area.SeekPrevious();
  EXPECT_EQ(area.GetPosition(), 1);
  area.SeekPrevious();
  EXPECT_FALSE(area.SeekOk());
  // The name matches in either case, and the search also skips deleted message 2.
  area.FindToFirst("JO", "");
  ASSERT_TRUE(area.FindToOk());
  EXPECT_EQ(area.GetPosition(), 1);
  area.FindToNext();
  EXPECT_EQ(area.GetPosition(), 3);
  area.FindToNext();
  EXPECT_FALSE(area.FindToOk());
  // The deleted message keeps its text; only its bit changed.
  EXPECT_EQ(Headers("ezy/AREA1/msgh012.bbs")[1].attributes, 0x48 | 0x01);
  // "first" and "third" take 7 bytes each with their carriage return and NUL, the long text its
  // size plus one NUL.
  EXPECT_EQ(ReadFile("ezy/AREA1/msgt012.bbs").size(), 7 + longText.size() + 1 + 7);
}

// A poster of the same board holds the text file: after the retries the
// save gives up with nothing written.
TEST_F(EzycomAreaTest, LockedTextFileGivesFiveAfterTheRetries) {
  EzycomArea area;
  Begin(area);
  area.PutLine("waits");
  // Taken after Begin, which may create files, so the comparison covers the save alone.
  auto before = Snapshot("ezy");
  int other = Fs().Open("ezy/AREA1/msgt012.bbs", O_RDWR, 0644);
  ASSERT_GE(other, 0);
  ASSERT_EQ(Fs().Lock(other, 0, 0, true), 0);
  EXPECT_EQ(area.SaveMessage(), ezycom::kTextLocked);
  // The waiting adds up to 15000 ms, counted on the test clock.
  EXPECT_EQ(clock.sleptMs, 150 * 100);
  EXPECT_EQ(Changed(before, Snapshot("ezy")), std::vector<std::string>{});
  Fs().Close(other);
  // The failed save kept the message, so the same object can store it once the lock is gone, and
  // no number was used up.
  EXPECT_EQ(area.SaveMessage(), 0);
  EXPECT_EQ(area.GetNumber(), 1);
}

// Every write of a save failing in turn, and every write after it too, as
// on a disk that stays full (nothing or half of the block stored) or
// broken: the save reports it and leaves every file of the base as it was,
// although nothing it wrote can be written back.
TEST_F(EzycomAreaTest, FailedWritesLeaveTheBaseAsItWas) {
  ASSERT_EQ(Post("earlier\r"), 1);
  struct Fault {
    int err;
    bool shortWrite;
  } faults[] = {{ENOSPC, false}, {ENOSPC, true}, {EIO, false}};
  for (const auto& f : faults) {
    // nth goes up until a save needs fewer writes than that, so the test follows the code if the
    // number of writes changes. The round that succeeds adds a message, which is why the snapshot
    // is taken anew each time.
    for (int nth = 1;; ++nth) {
      auto before = Snapshot("ezy");
      FaultyFileSystem faulty;
      ScopedFs useFs(faulty);
      EzycomArea area;
      Begin(area);
      area.PutText(std::string(5000, 'x'));
      // Writes made by Begin are not counted; nth refers to writes of SaveMessage.
      int seen = faulty.writesSeen;
      faulty.FailWrite(nth, f.err, f.shortWrite);
      std::uint16_t code = area.SaveMessage();
      if (faulty.writesSeen - seen < nth) {
        EXPECT_EQ(code, 0) << nth;
        // Guards against a loop that ends early because writes bypass the faulty file system.
        EXPECT_GE(nth, 4);  // text, header, receiver, count
        break;
      }
      EXPECT_NE(code, 0) << "write " << nth;
      EXPECT_EQ(Changed(before, Snapshot("ezy")), std::vector<std::string>{}) << "write " << nth << " errno " << f.err;
    }
  }
}

// Echomail waiting for export also sets the board's export flag: a post
// that fails at any file call leaves the flag (and everything else) as it
// was.
TEST_F(EzycomAreaTest, FailedEchoPostsLeaveTheExportFlagAsItWas) {
  // Returns the first error code or 0. Open is part of the run, so its file calls can fail as
  // well.
  auto post = [](const std::string& text) -> int {
    EzycomArea area;
    area.SetPath("0012ezy");
    if (std::uint16_t code = area.Open(); code != 0) return code;
    area.SetMailKind(MailKind::kEcho);
    area.StartMessage();
    area.SetToName("All");
    area.SetEchoPending(true);
    area.PutText(text);
    return area.SaveMessage();
  };
  testkit::FaultSweep sweep;
  sweep.setUp = [&post] {
    fsys::create_directories("ezy/AREA1");
    ASSERT_EQ(post("earlier\r"), 0);
    std::string exports = ReadFile("ezy/msgexprt.bbs");
    // The earlier post set the flag. It is cleared so that a failed post which leaves it at 1
    // differs from the old state; otherwise the mistake would be hidden.
    exports[11] = 0;  // exported since
    WriteFile("ezy/msgexprt.bbs", exports);
  };
  sweep.run = [&post] { return post("echo\r"); };
  // Demands the strict outcome: after a failure the old contents must be there, not some mixture
  // of old and new.
  sweep.failureLeavesAllOld = true;
  auto rows = testkit::RunFaultSweep(sweep);
  std::cout << testkit::SweepTable("Ezycom echomail posting", rows);
  EXPECT_TRUE(testkit::SweepClean(rows));
}

}  // namespace
}  // namespace talverin::msgbase
