#include "msgbase/jam_area.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "common/clock.hpp"
#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/run_log.hpp"
#include "common/screen.hpp"
#include "common/text.hpp"
#include "fido_fixture.hpp"
#include "jam_fixture.hpp"
#include "msgbase/name_crc.hpp"
#include "msgbase/poster.hpp"
#include "support/posted_messages.hpp"
#include "support/testkit.hpp"

namespace talverin::msgbase {
namespace {

using namespace jam;
using testing::DecodeJam;
using testing::JamFiles;
using testing::ReadJam;
using testkit::ReadFile;
using testkit::WriteFile;

// The defaults describe a complete ordinary message, so a test names just the field it is about,
// as in {.text = "Second\r"}.
struct Posting {
  std::string to = "Sysop Name";
  std::string subject = "Summary";
  NodeAddress dest{2, 250, 12, 0};
  std::string text = "Hello\r";
};

// The poster's sequence of operations.
std::uint16_t Post(JamArea& area, const Posting& p) {
  // The area must already be open. Nothing is closed here, so a caller can go on to ask for the
  // number of the saved message.
  testkit::BeginPost(area, p.dest, {2, 250, 0, 0}, p.to, p.subject);
  area.PutText(p.text);
  return area.SaveMessage();
}

// One complete session on the base. The result is the code of the first step that failed, or 0,
// and Close is called after a failed Open as well. Because each call starts with a new JamArea,
// consecutive posts depend on what the files hold and not on state left in memory.
std::uint16_t PostInto(const std::string& base, const Posting& p = {}) {
  JamArea area;
  area.SetPath(base);
  std::uint16_t code = area.Open();
  if (code == 0) code = Post(area, p);
  area.Close();
  return code;
}

// Names in the current directory other than the base's own files.
std::vector<std::string> StrayFiles() {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with("net.")) found.push_back(name);
  }
  // A directory is listed in no particular order, so the names are sorted to be comparable with a
  // fixed list.
  std::sort(found.begin(), found.end());
  return found;
}

// The order of the members matters. They are built from top to bottom before SetUp runs, so the
// temporary directory is there when the base is created under a relative name. They are destroyed
// in reverse, so useClock ends before the clock it was given.
class JamAreaTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::CreateJam("net"); }

  testkit::TempDir dir;
  // Texts around 4000 characters spill, as in a small draft buffer.
  testkit::ScopedTextBlock block{4000};
  // Both times expected in a posted header lie on this day: the save is stamped 10:21:34, which is
  // 0x65F2CFAE in seconds since 1970.
  FixedClock clock{MakeTime(2024, 3, 14, 10, 21, 34)};
  ScopedClock useClock{clock};
};

TEST_F(JamAreaTest, CreateWritesAFreshBaseWithLowerCaseNames) {
  JamFiles f = ReadJam("net");
  ASSERT_EQ(f.jhr.size(), kBaseHeaderSize);
  // The 24 bytes are the signature, the creation time, two zero counters, a password CRC of all
  // ones and the base message number 1, low bytes first. The length is passed explicitly because
  // the literal contains zero bytes.
  EXPECT_EQ(f.jhr.substr(0, 24), std::string("JAM\0\xAE\xCF\xF2\x65\0\0\0\0\0\0\0\0"
                                               "\xFF\xFF\xFF\xFF\x01\0\0\0",
                                               24));
  // Joining the three files checks in one step that each of them is empty.
  EXPECT_EQ(f.jdt + f.jdx + f.jlr, "");
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    EXPECT_TRUE(testkit::Exists(std::string("net") + ext)) << ext;
  }
  // Creating over an existing base would throw the sysop's mail away.
  JamArea again;
  again.SetPath("net");
  EXPECT_TRUE(again.Exists());
  EXPECT_EQ(again.Create(0, 0), EEXIST);
  EXPECT_EQ(ReadJam("net"), f);
}

TEST_F(JamAreaTest, PostedReportHeaderSubfieldsIndexAndText) {
  ASSERT_EQ(PostInto("net"), 0);
  JamArea area;
  area.SetPath("net");
  ASSERT_EQ(area.Open(), 0);
  // The second message goes through a separate area object, so its number and offsets must come
  // from what the first session stored.
  ASSERT_EQ(Post(area, {.text = "Second\r"}), 0);
  EXPECT_EQ(area.GetNumber(), 2);
  EXPECT_EQ(area.HighestNumber(), 2);
  area.Close();

  JamFiles f = ReadJam("net");
  BaseHeader base = testing::BaseOf(f);
  EXPECT_EQ(base.activeMessages, 2u);
  EXPECT_EQ(base.modCounter, 2u);
  EXPECT_EQ(base.baseMessageNumber, 1u);
  std::vector<testing::JamMessage> m = DecodeJam(f);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].index, (IndexRecord{0xB7AEF53C, 1024}));
  // Headers follow one another without a gap. The first one's five subfields take 5 * 8 bytes of
  // heads and 42 of data, so the second header starts at 1024 + 76 + 82 = 1182.
  EXPECT_EQ(m[1].index.headerOffset, 1024 + kFixedHeaderSize + m[0].header.subfieldLength);
  const MessageHeader& h = m[0].header;
  EXPECT_EQ(h.revision, 1);
  EXPECT_EQ(h.messageNumber, 1u);
  EXPECT_EQ(h.attribute, 0x02000025u);
  EXPECT_EQ(h.dateWritten, 0x65F2AFACu) << "08:05:00, the seconds dropped";
  EXPECT_EQ(h.dateProcessed, 0x65F2CFAEu) << "the clock at the save";
  EXPECT_EQ(h.dateReceived, 0u);
  EXPECT_EQ(h.msgIdCrc, kNoCrc);
  EXPECT_EQ(h.replyCrc, kNoCrc);
  EXPECT_EQ(h.passwordCrc, kNoCrc);
  EXPECT_EQ(h.replyTo + h.firstReply + h.nextReply + h.timesRead + h.cost + h.attribute2, 0u);
  EXPECT_EQ(h.textOffset, 0u);
  // "Hello\r" takes six bytes of the text file, and the second text starts right behind them.
  EXPECT_EQ(m[1].header.textOffset, 6u);
  EXPECT_EQ(m[0].text, "Hello\r");
  EXPECT_EQ(m[1].text, "Second\r");
  const std::vector<Subfield> want = {{kReceiverName, 0, "Sysop Name"},
                                      {kSenderName, 0, "Sysop Name"},
                                      {kSubject, 0, "Summary"},
                                      {kDestAddress, 0, "2:250/12"},
                                      {kOrigAddress, 0, "2:250/0"}};
  EXPECT_EQ(h.subfields, want);
  // The header file ends with the last subfield of the last message, so there is no padding after
  // it.
  EXPECT_EQ(f.jhr.size(), m[1].index.headerOffset + kFixedHeaderSize + m[1].header.subfieldLength);
}

TEST_F(JamAreaTest, FieldLimitsEmptyReceiverAndNullDestination) {
  Posting p;
  p.to = "";
  p.subject = std::string(120, 's');
  // An address of zeros and an empty receiver name are stored by leaving their subfields out. The
  // index then holds all ones in place of the receiver's CRC.
  p.dest = {0, 0, 0, 0};
  ASSERT_EQ(PostInto("net", p), 0);
  JamArea area;
  area.SetPath("net");
  ASSERT_EQ(area.Open(), 0);
  // This message is built without BeginPost and without a destination, which is why its attribute
  // has the local type and not the netmail type of a posted report.
  area.StartMessage();
  area.SetFromName(std::string(70, 'f'));
  area.SetToName(std::string(70, 't'));
  area.SetFileReqFlag(true);
  area.SetSubject("FILES.LST");
  area.PutText("no line end");
  ASSERT_EQ(area.SaveMessage(), 0);
  area.Close();

  std::vector<testing::JamMessage> m = DecodeJam(ReadJam("net"));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].index.receiverCrc, 0xFFFFFFFFu);
  EXPECT_EQ(m[0].Field(kReceiverName), "(none)");
  EXPECT_EQ(m[0].Field(kDestAddress), "(none)");
  EXPECT_EQ(m[0].Field(kSubject), std::string(100, 's'));
  EXPECT_EQ(m[1].Field(kSenderName), std::string(65, 'f'));
  EXPECT_EQ(m[1].Field(kReceiverName), std::string(65, 't'));
  // With the file request flag set, the subject is stored under a different subfield id, and the
  // usual subject subfield is absent.
  EXPECT_EQ(m[1].Field(kFileRequestSubject), "FILES.LST");
  EXPECT_EQ(m[1].Field(kSubject), "(none)");
  EXPECT_EQ(m[1].header.attribute, kFileRequest | kTypeLocal);
  EXPECT_EQ(m[1].text, "no line end\r\n") << "a text that stops inside a line is ended";
}

TEST_F(JamAreaTest, TextsOfEveryLengthAreStoredWholeAndTheSpillFileGoes) {
  // The lengths lie on both sides of the fixture's 4000 character block, then just past two
  // blocks, then far beyond. The base is not reset between rounds, so the message just posted is
  // the last one.
  for (std::size_t length : {0u, 3999u, 4000u, 4001u, 8001u, 100000u}) {
    SCOPED_TRACE(length);
    std::string text(length, 'x');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
    // The text has to finish its line, or the save would add a line end and the stored length
    // would differ from the one asked for. An empty text has no last character to replace.
    if (length > 0) text.back() = '\r';
    ASSERT_EQ(PostInto("net", {.text = text}), 0);
    std::vector<testing::JamMessage> m = DecodeJam(ReadJam("net"));
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back().header.textLength, length);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of up to 100,000
    // characters.
    EXPECT_TRUE(m.back().text == text);
    EXPECT_EQ(StrayFiles(), std::vector<std::string>{});
  }
}

TEST_F(JamAreaTest, MessagesNumberedFromTheBaseMessageNumber) {
  JamFiles f = ReadJam("net");
  f.jhr.replace(20, 4, std::string("\xF4\x01\0\0", 4));  // base message number 500
  // Deleted records still occupy their numbers: three of them from 500 on make 502 the highest,
  // and the new message becomes 503. The header file holds no message header yet, so the new one
  // goes to offset 1024.
  f.jdx = std::string(3 * kIndexRecordSize, '\xFF');          // three records, all deleted
  testing::WriteJam("net", f);
  JamArea area;
  area.SetPath("net");
  ASSERT_EQ(area.Open(), 0);
  EXPECT_EQ(area.HighestNumber(), 502);
  ASSERT_EQ(Post(area, {}), 0);
  EXPECT_EQ(area.GetNumber(), 503);
  area.Close();
  std::vector<testing::JamMessage> m = DecodeJam(ReadJam("net"));
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[3].header.messageNumber, 503u);
  EXPECT_EQ(m[3].index.headerOffset, kBaseHeaderSize);
}

TEST_F(JamAreaTest, BrokenBasesAreNotOpenedAndNotTouched) {
  const JamFiles good = ReadJam("net");
  struct Case {
    const char* what;
    // The lambdas capture nothing, so each converts to a plain function pointer. The cases with a
    // missing file spoil no bytes; their file is removed after the base has been written.
    void (*spoil)(JamFiles&);
    std::uint16_t code;
    const char* missing;
  };
  const Case cases[] = {
      {"jhr short", [](JamFiles& f) { f.jhr.resize(1000); }, kReadPastEndCode, nullptr},
      {"signature", [](JamFiles& f) { f.jhr[0] = 'X'; }, kNotJamBase, nullptr},
      {"jdx not whole records", [](JamFiles& f) { f.jdx = "12345"; }, kBadIndexSize, nullptr},
      {"jdt missing", [](JamFiles&) {}, ENOENT, "net.jdt"},
      {"jdx missing", [](JamFiles&) {}, ENOENT, "net.jdx"},
      {"jhr missing", [](JamFiles&) {}, ENOENT, "net.jhr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the intact base, so damage from an earlier case cannot decide the
    // result of a later one.
    JamFiles f = good;
    c.spoil(f);
    testing::WriteJam("net", f);
    if (c.missing) std::filesystem::remove(c.missing);
    // The snapshot is taken after the damage, because a refused Open must leave even a broken base
    // as it found it.
    const JamFiles spoilt = ReadJam("net");
    JamArea area;
    area.SetPath("net");
    EXPECT_EQ(area.Open(), c.code);
    EXPECT_EQ(ReadJam("net"), spoilt);
    if (c.missing) {
      EXPECT_FALSE(testkit::Exists(c.missing)) << "not created";
    }
  }
}

TEST_F(JamAreaTest, FilesAreFoundWithoutRegardToCase) {
  for (const char* ext : {"jhr", "jdt", "jdx", "jlr"}) {
    // Only the extensions change to upper case; the area is still given "net" and has to find the
    // files by itself.
    std::filesystem::rename(std::string("net.") + ext, "net." + UpperCase(ext));
  }
  ASSERT_EQ(PostInto("net"), 0);
  EXPECT_EQ(std::filesystem::file_size("net.JDX"), kIndexRecordSize);
  EXPECT_GT(std::filesystem::file_size("net.JHR"), kBaseHeaderSize);
  EXPECT_GT(std::filesystem::file_size("net.JDT"), 0u);
  EXPECT_FALSE(testkit::Exists("net.jhr")) << "no second base beside the first";
}

// Another program's OFD lock on byte 0 of the header file.
struct ForeignLock {
  // An OFD lock belongs to the open file description and not to the process. A second open in this
  // same process therefore conflicts with the area's lock just as another program would, which a
  // classic fcntl lock would not do.
  explicit ForeignLock(const char* path) : fd(::open(path, O_RDWR)) {
    // The braces also clear l_pid, which must be 0 for the OFD commands.
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = 1;
    // F_OFD_SETLK does not wait: it fails at once when the byte is already locked, and held
    // records that.
    held = ::fcntl(fd, F_OFD_SETLK, &l) == 0;
  }
  // Closing the descriptor releases the lock, as no other descriptor shares this open file
  // description.
  ~ForeignLock() { ::close(fd); }
  int fd;
  bool held;
};

TEST_F(JamAreaTest, TheWriteLockNestsAndExcludesOtherPrograms) {
  JamArea area;
  area.SetPath("net");
  ASSERT_EQ(area.Open(), 0);
  ASSERT_TRUE(area.Lock());
  ASSERT_TRUE(area.Lock());
  ASSERT_EQ(Post(area, {}), 0) << "a save inside the caller's lock";
  EXPECT_TRUE(area.Unlock());
  // The temporary lives until the end of this statement. Closing its descriptor does not disturb
  // the area's own lock, because the two are separate open file descriptions.
  EXPECT_FALSE(ForeignLock("net.jhr").held) << "still held after the inner Unlock";
  EXPECT_EQ(testing::BaseOf(ReadJam("net")).activeMessages, 1u) << "counted with the message";
  EXPECT_TRUE(area.Unlock());
  // The outermost Unlock has let go of the byte, so the probe gets it, and gives it back when the
  // temporary is destroyed.
  EXPECT_TRUE(ForeignLock("net.jhr").held);
  EXPECT_FALSE(area.Unlock()) << "not below 0";
  EXPECT_EQ(testing::BaseOf(ReadJam("net")).activeMessages, 1u);

  // Held by another program for all the retries: nothing is written.
  const JamFiles before = ReadJam("net");
  ForeignLock other("net.jhr");
  ASSERT_TRUE(other.held);
  // 5000 characters are more than the block holds, so the refused save also has a spill file to
  // clear away. The waiting is counted by the fixed clock, which shows that the save went through
  // all its attempts.
  EXPECT_EQ(Post(area, {.text = std::string(5000, 'z')}), kLockFailed);
  EXPECT_EQ(clock.sleptMs, kShareAttempts * kLockPauseMs);
  EXPECT_EQ(ReadJam("net"), before);
  EXPECT_EQ(StrayFiles(), std::vector<std::string>{});
}

TEST_F(JamAreaTest, ABaseHeaderWrittenByAnotherProgramKeepsItsReservedBytes) {
  JamFiles f = ReadJam("net");
  // Byte 100 lies in the reserved part behind the first 24 bytes. A save updates the counters in
  // the same header and must carry this byte over.
  f.jhr[100] = 'R';
  testing::WriteJam("net", f);
  ASSERT_EQ(PostInto("net"), 0);
  EXPECT_EQ(ReadJam("net").jhr[100], 'R');
}

// Every write from the first on fails in turn (nothing stored, or half of
// each write stored as a full disk does): the save reports the error and
// the base is what it was, byte for byte; the spill file is gone.
TEST_F(JamAreaTest, AFailedWriteAtAnyStepLeavesTheBaseAsItWas) {
  ASSERT_EQ(PostInto("net"), 0);
  const JamFiles before = ReadJam("net");
  // 9001 characters exceed the 4000 character block, so writes to the spill file are among those
  // made to fail.
  const Posting p{.text = std::string(9000, 'q') + "\r"};
  struct Mode {
    int err;
    bool shortWrite;
  };
  int points = 0;
  for (Mode mode : {Mode{ENOSPC, false}, Mode{EIO, false}, Mode{ENOSPC, true}}) {
    // The loop has no fixed end: nth grows until a save needs fewer writes than that. This way the
    // sweep follows the number of writes a save really makes.
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE("errno " + std::to_string(mode.err) + (mode.shortWrite ? " short" : "") +
                   ", write " + std::to_string(nth));
      // Restoring the base for each round gives the failures the same starting point and keeps the
      // successful last round of one mode out of the next.
      testing::WriteJam("net", before);
      FaultyFileSystem fs;
      std::uint16_t code;
      {
        // The faulty file system is in force for the save alone; the block ends before the checks
        // read the base back.
        ScopedFs use(fs);
        fs.FailWrite(nth, mode.err, mode.shortWrite);
        code = PostInto("net", p);
      }
      // The chosen write was never reached, so no failure took place and the save must have
      // succeeded.
      if (fs.writesSeen < nth) {
        EXPECT_EQ(code, 0);
        break;
      }
      ++points;
      EXPECT_NE(code, 0);
      EXPECT_TRUE(ReadJam("net") == before);
      EXPECT_EQ(StrayFiles(), std::vector<std::string>{});
    }
  }
  std::cout << "failed writes swept: " << points << "\n";
  // At least six failing writes in each of the three modes guard against a sweep that passes
  // because it hardly ran.
  EXPECT_GE(points, 3 * 6) << "spill, copy, index, header and base header writes";
}

TEST_F(JamAreaTest, AFailedSpillEndsTheSaveWithItsError) {
  FaultyFileSystem fs;
  ScopedFs use(fs);
  // The spill file is the one with "tlv" in its path. At 4001 characters the text is one too long
  // for the block, so the save needs that file and returns the error of opening it.
  fs.FailPath("open", "tlv", EACCES);
  EXPECT_EQ(PostInto("net", {.text = std::string(4001, 'x')}), EACCES);
  EXPECT_EQ(DecodeJam(ReadJam("net")).size(), 0u);
}

TEST_F(JamAreaTest, ReadsBackThroughTheInterface) {
  ASSERT_EQ(PostInto("net", {.to = "Other Name", .text = "one\r"}), 0);
  {
    JamArea area;
    area.SetPath("net");
    ASSERT_EQ(area.Open(), 0);
    area.StartMessage();
    area.SetToName("Sysop Name");
    area.SetFromName("Tosser");
    // The kludges are given with and without the leading \x01, and both forms must be recognized.
    // For MSGID and REPLY the CRC covers the value behind the colon and space, not the keyword.
    area.PutKludge("\x01MSGID: 2:250/1 12345678");
    area.PutKludge("REPLY: 2:250/2 abcdef01");
    area.PutKludge("PID: Tosser 1.0");
    area.PutKludge("\x01INTL 2:250/12 2:250/1");
    area.PutKludge("TZUTC: 0100");
    area.PutText("Body line that is long enough to wrap\r");
    area.SetCrashFlag(true);
    ASSERT_EQ(area.SaveMessage(), 0);
  }
  std::vector<testing::JamMessage> m = DecodeJam(ReadJam("net"));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1].header.msgIdCrc, NameCrc("2:250/1 12345678"));
  EXPECT_EQ(m[1].header.replyCrc, NameCrc("2:250/2 abcdef01"));
  EXPECT_EQ(m[1].Field(kPid), "Tosser 1.0");
  // Field returns the first kludge subfield, so the INTL line given before TZUTC was not stored as
  // one.
  EXPECT_EQ(m[1].Field(kKludge), "TZUTC: 0100");

  JamArea area;
  area.SetPath("net");
  ASSERT_EQ(area.Open(), 0);
  EXPECT_EQ(area.MessageCount(), 2);
  area.SeekFrom(1);
  ASSERT_TRUE(area.SeekOk());
  EXPECT_EQ(area.GetPosition(), 1);
  EXPECT_EQ(area.GetFromName(), "Sysop Name");
  EXPECT_EQ(area.GetToName(), "Other Name");
  EXPECT_EQ(area.GetSubject(), "Summary");
  EXPECT_EQ(area.GetDestAddr(), (NodeAddress{2, 250, 12, 0}));
  EXPECT_EQ(area.GetOrigAddr(), (NodeAddress{2, 250, 0, 0}));
  EXPECT_EQ(area.GetDateText(), "03-14-24");
  EXPECT_EQ(area.GetTimeText(), "08:05");
  EXPECT_TRUE(area.HasLocalFlag() && area.HasPrivateFlag() && area.HasKillSentFlag());
  EXPECT_FALSE(area.HasCrashFlag() || area.MessageDeleted());
  EXPECT_EQ(area.ReadLine(79), "one");
  EXPECT_TRUE(area.AtTextEnd());

  // The search ignores case and passes over message 1, which is addressed to someone else.
  area.FindToFirst("SYSOP NAME", "");
  ASSERT_TRUE(area.FindToOk());
  EXPECT_EQ(area.GetNumber(), 2);
  EXPECT_TRUE(area.HasCrashFlag());
  // The subfields come back as lines ahead of the text, each with \x01 in front, even those that
  // were given without it.
  EXPECT_EQ(area.ReadLine(79), "\x01MSGID: 2:250/1 12345678");
  EXPECT_EQ(area.ReadLine(79), "\x01REPLY: 2:250/2 abcdef01");
  EXPECT_EQ(area.ReadLine(79), "\x01PID: Tosser 1.0");
  EXPECT_EQ(area.ReadLine(79), "\x01TZUTC: 0100");
  // The line is broken between words: up to the space after "is" it has 18 characters, and "long"
  // would bring it to 22, past the 20 allowed. The space stays at the end of the line.
  EXPECT_EQ(area.ReadLine(20), "Body line that is ");
  EXPECT_EQ(area.ReadLine(79), "long enough to wrap");
  area.FindToNext();
  EXPECT_FALSE(area.FindToOk());

  // SetPosition and ReadHeader come first so that the flag is changed on the loaded header of
  // message 2. Once that header is rewritten as received, the search no longer stops at it.
  area.SetPosition(2);
  area.ReadHeader();
  area.SetReceivedFlag(true);
  area.RewriteHeader();
  area.FindToFirst("Sysop Name", "");
  EXPECT_FALSE(area.FindToOk()) << "received now";
  area.SetPosition(1);
  area.ReadHeader();
  area.DeleteMessage();
  EXPECT_EQ(area.MessageCount(), 1);
  // Seeking from the deleted message 1 lands on 2, and from there no earlier message is left.
  area.SeekFrom(1);
  EXPECT_EQ(area.GetPosition(), 2);
  area.SeekPrevious();
  EXPECT_FALSE(area.SeekOk());

  EXPECT_EQ(area.ReadLastRead(7), 0);
  area.WriteLastRead(7, 2);
  area.WriteLastRead(9, 1);
  // Going back to message 1 changes user 7's last read number but not the highest one, which stays
  // 2. The user's record is updated in place, so the file holds two records after three writes.
  area.WriteLastRead(7, 1);
  EXPECT_EQ(area.ReadLastRead(7), 1);
  EXPECT_EQ(area.ReadLastRead(9), 1);
  EXPECT_EQ(ReadFile("net.jlr").size(), 2 * kLastReadSize);
  EXPECT_EQ(DecodeLastRead(ReadFile("net.jlr")), (LastReadRecord{kNoCrc, 7, 1, 2}));
}

// Counts the bytes read from the files whose path holds a fragment.
class CountingFs : public FaultyFileSystem {
 public:
  explicit CountingFs(std::string fragment) : fragment_(std::move(fragment)) {}
  int Open(const std::string& path, int flags, int mode) override {
    int fd = FaultyFileSystem::Open(path, flags, mode);
    if (fd >= 0 && path.find(fragment_) != std::string::npos) counted_.push_back(fd);
    return fd;
  }
  int Close(int fd) override {
    // The descriptor is forgotten on closing because the system hands the same number out again,
    // perhaps for a file that is not to be counted.
    counted_.erase(std::remove(counted_.begin(), counted_.end(), fd), counted_.end());
    return FaultyFileSystem::Close(fd);
  }
  ssize_t ReadAt(int fd, void* buf, std::size_t n, std::int64_t offset) override {
    ssize_t r = FaultyFileSystem::ReadAt(fd, buf, n, offset);
    // End of file and errors return 0 or less and do not change the sum.
    if (r > 0 && std::find(counted_.begin(), counted_.end(), fd) != counted_.end()) read += r;
    return r;
  }
  std::int64_t read = 0;

 private:
  std::string fragment_;
  std::vector<int> counted_;
};

// Posting reads the base header and nothing else of the base, however many
// messages it holds: a 1 MB report costs the same in a base of 100,000.
TEST_F(JamAreaTest, PostingReadsNothingOfTheMessagesAlreadyThere) {
  JamFiles big;
  BaseHeader base;
  base.activeMessages = 100000;
  Bytes jhr = Encode(base);
  for (std::uint32_t i = 0; i < base.activeMessages; ++i) {
    // The size of the header data before appending is the offset of the header about to be added:
    // 1024 for the first and, at 76 + 8 + 7 bytes each, 1115 for the second.
    big.jdx += std::string(as_view(Encode(IndexRecord{kNoCrc, static_cast<std::uint32_t>(jhr.size())})));
    MessageHeader h;
    h.messageNumber = i + 1;
    h.subfields = {{kSenderName, 0, "Someone"}};
    Bytes b = Encode(h);
    jhr.insert(jhr.end(), b.begin(), b.end());
  }
  big.jhr = std::string(as_view(jhr));
  testing::WriteJam("big", big);
  std::string text;
  while (text.size() < 1000000) text += "a line of the report, one of many thousands\r";
  // The fragment matches the four files of the base but not the spill file, so reading the long
  // text back does not enter the count.
  CountingFs counting("big.");
  {
    ScopedFs use(counting);
    JamArea area;
    area.SetPath("big");
    ASSERT_EQ(area.Open(), 0);
    ASSERT_EQ(Post(area, {.text = text}), 0);
    EXPECT_EQ(area.GetNumber(), 100001);
  }
  // This is 3072 bytes in total, while the index alone is 800,000 bytes long.
  EXPECT_EQ(counting.read, 3 * static_cast<std::int64_t>(kBaseHeaderSize))
      << "at Open, at the lock, and the old one kept to be put back on a failure";
  std::vector<testing::JamMessage> m = DecodeJam(ReadJam("big"));
  ASSERT_EQ(m.size(), 100001u);
  EXPECT_TRUE(m.back().text == text);
}

// Numbers above 2^31 are shown in full; a number past 2^32 - 1 is refused.
TEST_F(JamAreaTest, MessageNumbersUseAll32Bits) {
  JamFiles f = ReadJam("net");
  f.jhr.replace(20, 4, std::string("\x00\x5E\xD0\xB2", 4));  // 3000000000
  testing::WriteJam("net", f);
  JamArea area;
  area.SetPath("net");
  ASSERT_EQ(area.Open(), 0);
  // With an empty index the highest number is one below the base number. The casts compare the
  // numbers as unsigned, since these are beyond the range of a signed 32-bit value.
  EXPECT_EQ(static_cast<std::uint32_t>(area.HighestNumber()), 2999999999u);
  ASSERT_EQ(Post(area, {}), 0);
  EXPECT_EQ(static_cast<std::uint32_t>(area.GetNumber()), 3000000000u);
  area.Close();

  f = ReadJam("net");
  f.jhr.replace(20, 4, std::string("\xFF\xFF\xFF\xFF", 4));
  testing::WriteJam("net", f);
  // The same object is opened again after Close and has to take the new base number from the file.
  ASSERT_EQ(area.Open(), 0);
  EXPECT_EQ(Post(area, {}), kBaseFull) << "record 1 of base 0xFFFFFFFF would be number 2^32";
  area.Close();
  EXPECT_EQ(ReadJam("net"), f);
}

// Base number 0 with an empty index: the last number is -1, not 2^32 - 1,
// so seeking and searching end at once instead of walking four billion
// numbers.
TEST_F(JamAreaTest, AnEmptyIndexFromBaseNumberZeroIsSeenThroughAtOnce) {
  JamFiles f = ReadJam("net");
  f.jhr.replace(20, 4, std::string(4, '\0'));
  testing::WriteJam("net", f);
  JamArea area;
  area.SetPath("net");
  ASSERT_EQ(area.Open(), 0);
  area.SeekFrom(0);
  EXPECT_FALSE(area.SeekOk());
  area.SeekPrevious();
  EXPECT_FALSE(area.SeekOk());
  area.FindToFirst("Sysop Name", "");
  EXPECT_FALSE(area.FindToOk());
  area.Close();
}

// The poster's endings for a JAM area: a base that is not there cannot be
// opened; a disk that fills up while the message is appended is a creation
// error, and the base keeps exactly the messages it had.
TEST_F(JamAreaTest, ThePosterEndsWithTheAreaTextsAndLeavesTheBaseWhole) {
  MemoryScreen screen;
  ScopedScreen useScreen{screen};
  RunConfig config;
  config.name = "Sysop Name";
  config.bbs = "My BBS";
  config.nodeAddr = "2:250/0";
  // PostReport reports failure by throwing ProgramExit, so the lambda turns that into its exit
  // code and an ordinary return into 0. The J in front of the area name selects the JAM base
  // called by the rest, here "net".
  auto post = [&](const std::string& area) {
    config.msgDir = area;
    try {
      PostReport(config, "2:250/12", "Sysop Name", "body.txt", "Summary.RPT");
    } catch (const ProgramExit& e) {
      return e.code();
    }
    return 0;
  };
  std::string body;
  // 300 lines of at least 32 characters come to more than 9600, which is well past the 4000
  // character block.
  for (int i = 0; i < 300; ++i) body += "a report line of some length " + std::to_string(i) + "\r\n";
  WriteFile("body.txt", body);
  OpenRunLog();
  EXPECT_EQ(post("Jgone"), 3);
  ASSERT_EQ(post("Jnet"), 0);
  JamFiles before = ReadJam("net");
  // The base already holds one record, so with this base number the next message is 3000000001.
  before.jhr.replace(20, 4, std::string("\x00\x5E\xD0\xB2", 4));  // base number 3000000000
  testing::WriteJam("net", before);
  // The base is written once, before the loops, and not restored between rounds. Each failed post
  // therefore has to leave it intact for the following one.
  for (int nth = 1; nth <= 4; ++nth) {
    for (bool shortWrite : {false, true}) {
      testing::FullDirectoryFs full("net.", nth, shortWrite);
      ScopedFs useFs(full);
      EXPECT_EQ(post("Jnet"), 4) << nth;
      EXPECT_GT(full.failedWrites, 0);
      EXPECT_TRUE(ReadJam("net") == before) << nth;
    }
  }
  // With the disk usable again the post succeeds, and the failed attempts have used up no number.
  ASSERT_EQ(post("Jnet"), 0);
  CloseRunLog();
  const std::string log = ReadFile(kRunLogName);
  EXPECT_NE(log.find("  ERROR - Cannot Open Message Area Jgone!\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("File Summary.RPT posted to Area Jnet as MSG # 1.\r\n"), std::string::npos);
  EXPECT_EQ(log.find("MSG # 2"), std::string::npos);
  EXPECT_NE(log.find("File Summary.RPT posted to Area Jnet as MSG # 3000000001.\r\n"), std::string::npos)
      << "in full, past 2^31";
  EXPECT_NE(log.find("  ERROR - Message Creation Error!"), std::string::npos);
  EXPECT_EQ(StrayFiles(), (std::vector<std::string>{kRunLogName, "body.txt"}));
}

}  // namespace
}  // namespace talverin::msgbase
