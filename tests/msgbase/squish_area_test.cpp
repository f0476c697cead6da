#include "msgbase/squish_area.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/clock.hpp"
#include "common/fs.hpp"
#include "squish_fixture.hpp"
#include "support/testkit.hpp"

namespace talverin::msgbase {
namespace {

using squish::IndexRecord;
using testing::BaseRecordBytes;
using testing::FrameBytes;
using testing::FreeFrame;
using testing::IndexBytes;
using testing::MessageBytes;
using testing::MessageFrame;
using testing::Poke32;
using testing::SqBase;
using testing::SquishBaseIsConsistent;
using testkit::ReadFile;
using testkit::WriteFile;

// "Joe Sysop" hashed four bits at a time (see the records test): 0x577B7A70.
constexpr std::uint32_t kJoeHash = 0x577B7A70;
// The text every test posts: "Hello" and a carriage return; stored with
// its NUL it is 7 bytes, so the message needs 238 + 7 = 245 bytes.
constexpr std::uint32_t kNeeded = 245;

// The message header of the posted test message, field by field: flags
// private, kill/sent, local and scanned; written 14 Mar 2024 14:30 (the
// time text 14:30:59 loses its seconds: date word (44 << 9) | (3 << 5) | 14
// = 0x586E, time word (14 << 11) | (30 << 5) = 0x73C0); arrived at the
// clock's 10:21:34 (time word (10 << 11) | (21 << 5) | 17 = 0x52B1); the
// date text "14 Mar 24  " and "14:30" and ":00".
std::string PostedHeader(const std::string& to) {
  Bytes h;
  put_u32le(h, 0x00010181);
  put_cstr(h, "Sysop Name", 36);
  put_cstr(h, to, 36);
  put_cstr(h, "Summary", 72);
  for (std::uint16_t w : {2, 250, 0, 0, 2, 250, 12, 0}) put_u16le(h, w);
  for (std::uint16_t w : {0x586E, 0x73C0, 0x586E, 0x52B1}) put_u16le(h, w);
  put_u16le(h, 0);   // time-zone offset
  put_zeros(h, 4);   // reply to
  put_zeros(h, 36);  // reply links
  put_zeros(h, 4);   // unique message identifier field
  put_cstr(h, "14 Mar 24  14:30:00", 20);
  return std::string(as_view(h));
}

class SquishAreaTest : public ::testing::Test {
 protected:
  void Store(const std::string& sqd, const std::string& sqi) {
    WriteFile("netmail.sqd", sqd);
    WriteFile("netmail.sqi", sqi);
  }

  // The posting sequence of the report poster.
  std::uint16_t Post(SquishArea& area, const std::string& to, const std::string& text = "Hello\r") {
    area.SetPath("netmail");
    std::uint16_t code = area.Open();
    if (code != 0) return code;
    area.SetMailKind(MailKind::kNet);
    area.StartMessage();
    area.SetDestAddr({2, 250, 12, 0});
    area.SetOrigAddr({2, 250, 0, 0});
    area.SetFromName("Sysop Name");
    area.SetToName(to);
    area.SetSubject("Summary");
    area.SetLocalFlag(true);
    area.SetPrivateFlag(true);
    area.SetKillSentFlag(true);
    area.SetDateText("03-14-24");
    area.SetTimeText("14:30:59");
    area.SetLocalFlag(true);
    area.SetEchoPending(false);
    area.SetReplyTo(0);
    area.PutText(text);
    return area.SaveMessage();
  }

  std::uint16_t Post(const std::string& to = "Joe Sysop") {
    SquishArea area;
    std::uint16_t code = Post(area, to);
    area.Close();
    return code;
  }

  testkit::TempDir dir;
  FixedClock clock{MakeTime(2024, 3, 14, 10, 21, 34)};
  ScopedClock useClock{clock};
};

TEST_F(SquishAreaTest, CreateWritesAnEmptyBaseWithLowerCaseNames) {
  SquishArea area;
  area.SetPath("NetMail.SQD");  // the extension is cut off
  EXPECT_FALSE(area.Exists());
  ASSERT_EQ(area.Create(200, 14), 0);
  EXPECT_TRUE(area.Exists());
  std::string sqd = ReadFile("NetMail.sqd");
  ASSERT_EQ(sqd.size(), 256u);
  EXPECT_EQ(get_u16le(sqd, 0), 256);
  EXPECT_EQ(get_u32le(sqd, 4), 0u);
  EXPECT_EQ(get_u32le(sqd, 20), 1u);  // next unique number
  EXPECT_EQ(get_cstr(sqd, 24, 80), (dir.path() + "/NetMail").substr(0, 77));
  EXPECT_EQ(get_u32le(sqd, 120), 256u);  // end of data
  EXPECT_EQ(get_u32le(sqd, 124), 200u);
  EXPECT_EQ(get_u16le(sqd, 128), 14);
  EXPECT_EQ(get_u16le(sqd, 130), 28);
  EXPECT_TRUE(testkit::Exists("NetMail.sqi"));
  EXPECT_TRUE(testkit::Exists("NetMail.sql"));
  EXPECT_EQ(ReadFile("NetMail.sqi"), "");
  // A second Create never wipes the base; an open area refuses at once.
  EXPECT_EQ(area.Create(0, 0), EEXIST);
  ASSERT_EQ(area.Open(), 0);
  EXPECT_EQ(area.Create(0, 0), squish::kAreaIsOpen);
  EXPECT_EQ(area.HighestNumber(), 0);
  EXPECT_EQ(area.MessageCount(), 0);
}

TEST_F(SquishAreaTest, CreateThatFailsLeavesNoDataFile) {
  FaultyFileSystem fs;
  fs.FailPath("open", ".sqi", EACCES);
  SquishArea area;
  area.SetPath("netmail");
  {
    ScopedFs use(fs);
    EXPECT_EQ(area.Create(0, 0), EACCES);
  }
  EXPECT_FALSE(area.Exists());
}

// Empty base: unique number 1, the only frame is first and last, the end
// of the data is 256 + 28 + 245 = 529.
TEST_F(SquishAreaTest, FirstMessageIntoAnEmptyBase) {
  Store(BaseRecordBytes({}), "");
  SquishArea area;
  ASSERT_EQ(Post(area, "Joe Sysop"), 0);
  EXPECT_EQ(area.GetNumber(), 1);
  EXPECT_EQ(area.DisplayNumber(), 1);
  EXPECT_EQ(area.HighestNumber(), 1);
  area.Close();

  std::string want = BaseRecordBytes({.count = 1, .nextUnique = 2, .first = 256, .last = 256, .end = 529}) +
                     FrameBytes(0, 0, kNeeded, kNeeded, 0) + PostedHeader("Joe Sysop") +
                     std::string("Hello\r\0", 7);
  EXPECT_EQ(ReadFile("netmail.sqd"), want);
  EXPECT_EQ(ReadFile("netmail.sqi"), IndexBytes({{256, 1, kJoeHash}}));
}

// Free frames F1 (room 245: exactly the need), F2 (246) and F3 (300) in
// chain order after message M1. F2 is the smallest strictly longer than
// needed: the message goes there with F2's own length 246, F1 and F3 are
// linked to each other, and the base's end of data does not move.
//
//   M1 @256, room 242 ("M1\r" + NUL) -> ends 256 + 28 + 242 = 526
//   F1 @526, room 245                 -> ends 799
//   F2 @799, room 246                 -> ends 1073
//   F3 @1073, room 300                -> ends 1401
TEST_F(SquishAreaTest, TakesTheSmallestFreeFrameStrictlyLongerThanNeeded) {
  SqBase before{.count = 1, .nextUnique = 5, .first = 256, .last = 256, .firstFree = 526,
                .lastFree = 1073, .end = 1401};
  Store(BaseRecordBytes(before) + MessageFrame(0, 0, "Joe Sysop", "M1\r") + FreeFrame(799, 0, 245) +
            FreeFrame(1073, 526, 246) + FreeFrame(0, 799, 300),
        IndexBytes({{256, 4, kJoeHash}}));
  SquishArea area;
  ASSERT_EQ(Post(area, "Joe Sysop"), 0);
  EXPECT_EQ(area.GetNumber(), 5);
  EXPECT_EQ(area.DisplayNumber(), 2);
  area.Close();

  SqBase after = before;
  after.count = 2;
  after.nextUnique = 6;
  after.last = 799;
  // The last byte of F2's room keeps what it held.
  std::string want = BaseRecordBytes(after) + MessageFrame(799, 0, "Joe Sysop", "M1\r") +
                     FreeFrame(1073, 0, 245) + FrameBytes(0, 256, 246, kNeeded, 0) +
                     PostedHeader("Joe Sysop") + std::string("Hello\r\0\xEE", 8) + FreeFrame(0, 526, 300);
  EXPECT_EQ(ReadFile("netmail.sqd"), want);
  EXPECT_EQ(ReadFile("netmail.sqi"), IndexBytes({{256, 4, kJoeHash}, {799, 5, kJoeHash}}));
  EXPECT_TRUE(SquishBaseIsConsistent(ReadFile("netmail.sqd"), ReadFile("netmail.sqi")));
}

// Message limit 3, three messages, none never-purged, and one small free
// frame F0 (room 10, too small to reuse). The new message is appended at
// 1104 (end of data 1104 + 28 + 245 = 1377); then the oldest, M1, becomes a
// free frame appended behind F0, M2 becomes the first message, and the
// index closes up.
//
//   M1 @256 ends 526, M2 @526 ends 796, M3 @796 ends 1066, F0 @1066 ends 1104
TEST_F(SquishAreaTest, PurgesTheOldestMessageBeyondTheLimit) {
  SqBase before{.count = 3, .nextUnique = 4, .first = 256, .last = 796, .firstFree = 1066,
                .lastFree = 1066, .end = 1104, .limit = 3};
  Store(BaseRecordBytes(before) + MessageFrame(526, 0, "Joe Sysop", "M1\r") +
            MessageFrame(796, 256, "Joe Sysop", "M2\r") + MessageFrame(0, 526, "Joe Sysop", "M3\r") +
            FreeFrame(0, 0, 10),
        IndexBytes({{256, 1, kJoeHash}, {526, 2, kJoeHash}, {796, 3, kJoeHash}}));
  SquishArea area;
  ASSERT_EQ(Post(area, "Joe Sysop"), 0);
  EXPECT_EQ(area.GetNumber(), 4);
  EXPECT_EQ(area.DisplayNumber(), 3);
  EXPECT_EQ(area.MessageCount(), 3);
  area.Close();

  SqBase after{.count = 3, .nextUnique = 5, .first = 526, .last = 1104, .firstFree = 1066,
               .lastFree = 256, .end = 1377, .limit = 3};
  std::string want = BaseRecordBytes(after) + FrameBytes(0, 1066, 242, 242, 1) +
                     MessageBytes("Joe Sysop", "M1\r") + MessageFrame(796, 0, "Joe Sysop", "M2\r") +
                     MessageFrame(1104, 526, "Joe Sysop", "M3\r") + FreeFrame(256, 0, 10) +
                     FrameBytes(0, 796, kNeeded, kNeeded, 0) + PostedHeader("Joe Sysop") +
                     std::string("Hello\r\0", 7);
  EXPECT_EQ(ReadFile("netmail.sqd"), want);
  EXPECT_EQ(ReadFile("netmail.sqi"), IndexBytes({{526, 2, kJoeHash}, {796, 3, kJoeHash}, {1104, 4, kJoeHash}}));
  EXPECT_TRUE(SquishBaseIsConsistent(ReadFile("netmail.sqd"), ReadFile("netmail.sqi")));
}

// A base record longer than 256 bytes: frames start behind it and its
// reserved bytes survive the rewrite.
TEST_F(SquishAreaTest, LongerBaseRecordKeepsItsReservedBytes) {
  auto record = [](const SqBase& b) {
    std::string r = BaseRecordBytes(b) + std::string(44, 'R');
    r[0] = static_cast<char>(300 & 0xFF);
    r[1] = static_cast<char>(300 >> 8);
    return r;
  };
  Store(record({.end = 300}), "");
  ASSERT_EQ(Post(), 0);
  // 300 + 28 + 245 = 573.
  EXPECT_EQ(ReadFile("netmail.sqd"),
            record({.count = 1, .nextUnique = 2, .first = 300, .last = 300, .end = 573}) +
                FrameBytes(0, 0, kNeeded, kNeeded, 0) + PostedHeader("Joe Sysop") + std::string("Hello\r\0", 7));
  EXPECT_EQ(ReadFile("netmail.sqi"), IndexBytes({{300, 1, kJoeHash}}));
}

// A 40-character receiver keeps 34 characters and its NUL; the index hash
// is of those 34. Worked four bits at a time, its last steps run 0xFBFFF0F1
// ('a'), 0xBFFF0FF2 ('b'), 0xFFF0FFF3 ('c'), 0xFF0FFFF4 ('d'), so the hash
// is 0x7F0FFFF4 (all 40 characters would give 0x7FBFFFFA).
TEST_F(SquishAreaTest, LongReceiverIsCutTo34CharactersAndHashedSo) {
  Store(BaseRecordBytes({}), "");
  const std::string forty = "AbcdefghijAbcdefghijAbcdefghijAbcdefghij";
  ASSERT_EQ(Post(forty), 0);
  std::string sqd = ReadFile("netmail.sqd");
  EXPECT_EQ(sqd.substr(256 + 28 + 40, 36), forty.substr(0, 34) + std::string(2, '\0'));
  EXPECT_EQ(get_u32le(ReadFile("netmail.sqi"), 8), 0x7F0FFFF4u);
}

// Unique numbers are never given twice: a counter behind the index counts
// on from the index, an empty base counting from 0 starts at 1, and a base
// whose numbers are used up refuses the post.
TEST_F(SquishAreaTest, UniqueNumbersAreNeverGivenTwice) {
  const std::string m1 = MessageFrame(0, 0, "Joe Sysop", "M1\r");
  struct Case {
    const char* what;
    std::uint32_t next;
    std::uint32_t inIndex;  // 0: empty base
    std::uint16_t code;
    std::uint32_t given;
  };
  const Case cases[] = {
      {"counter behind the index", 3, 7, 0, 8},
      {"empty base counting from 0", 0, 0, 0, 1},
      {"last number given", 0xFFFFFFFEu, 0, 0, 0xFFFFFFFEu},
      {"numbers used up", 0, 0xFFFFFFFFu, squish::kBaseFull, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string sqd, sqi;
    if (c.inIndex == 0) {
      sqd = BaseRecordBytes({.nextUnique = c.next});
    } else {
      sqd = BaseRecordBytes({.count = 1, .nextUnique = c.next, .first = 256, .last = 256, .end = 526}) + m1;
      sqi = IndexBytes({{256, c.inIndex, kJoeHash}});
    }
    Store(sqd, sqi);
    SquishArea area;
    ASSERT_EQ(Post(area, "Joe Sysop"), c.code);
    if (c.code == 0) {
      EXPECT_EQ(static_cast<std::uint32_t>(area.GetNumber()), c.given);
      EXPECT_EQ(get_u32le(ReadFile("netmail.sqd"), 20), c.given + 1);
    } else {
      EXPECT_EQ(ReadFile("netmail.sqd"), sqd);
      EXPECT_EQ(ReadFile("netmail.sqi"), sqi);
    }
  }
}

// The index keeps every record however many there are, and a post
// rewrites only the new record's place.
TEST_F(SquishAreaTest, IndexOfTwentyThousandMessagesKeepsEveryRecord) {
  constexpr std::uint32_t kCount = 20000;
  std::string frames;
  std::vector<IndexRecord> index;
  const std::string one = MessageFrame(0, 0, "Joe Sysop", "x\r");  // 28 + 241 bytes
  const auto size = static_cast<std::uint32_t>(one.size());
  for (std::uint32_t k = 0; k < kCount; ++k) {
    std::uint32_t at = 256 + k * size;
    std::string f = one;
    Poke32(f, 4, k + 1 < kCount ? at + size : 0);
    Poke32(f, 8, k > 0 ? at - size : 0);
    frames += f;
    index.push_back({at, k + 1, kJoeHash});
  }
  std::uint32_t last = 256 + (kCount - 1) * size;
  std::uint32_t end = 256 + kCount * size;
  Store(BaseRecordBytes({.count = kCount, .nextUnique = kCount + 1, .first = 256, .last = last, .end = end}) +
            frames,
        IndexBytes(index));
  ASSERT_EQ(Post(), 0);
  index.push_back({end, kCount + 1, kJoeHash});
  EXPECT_EQ(ReadFile("netmail.sqi"), IndexBytes(index));
  testing::Walked w;
  ASSERT_TRUE(SquishBaseIsConsistent(ReadFile("netmail.sqd"), ReadFile("netmail.sqi"), &w));
  EXPECT_EQ(w.messages.size(), kCount + 1);
}

// A frame's lengths are 32-bit: a report far beyond any old text buffer
// keeps its end.
TEST_F(SquishAreaTest, LongTextIsStoredWhole) {
  Store(BaseRecordBytes({}), "");
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += "Line " + std::to_string(i) + "\r";
  text += "--- tear line\r * Origin: end\r\r";
  SquishArea area;
  ASSERT_EQ(Post(area, "Joe Sysop", text), 0);
  area.Close();
  testing::Walked w;
  ASSERT_TRUE(SquishBaseIsConsistent(ReadFile("netmail.sqd"), ReadFile("netmail.sqi"), &w));
  EXPECT_EQ(w.texts, std::vector<std::string>{text});
}

TEST_F(SquishAreaTest, PostedMessageReadsBackThroughTheArea) {
  Store(BaseRecordBytes({}), "");
  ASSERT_EQ(Post(), 0);
  ASSERT_EQ(Post("Other Name"), 0);
  SquishArea area;
  area.SetPath("netmail");
  ASSERT_EQ(area.Open(), 0);
  area.SeekFrom(2);
  ASSERT_TRUE(area.SeekOk());
  area.ReadHeader();
  ASSERT_EQ(area.LastError(), 0);
  EXPECT_EQ(area.GetNumber(), 2);
  EXPECT_EQ(area.GetToName(), "Other Name");
  EXPECT_EQ(area.GetFromName(), "Sysop Name");
  EXPECT_EQ(area.GetSubject(), "Summary");
  EXPECT_EQ(area.GetDateText(), "03-14-24");
  EXPECT_EQ(area.GetTimeText(), "14:30");
  EXPECT_EQ(area.GetDestAddr(), (NodeAddress{2, 250, 12, 0}));
  EXPECT_EQ(area.GetOrigAddr(), (NodeAddress{2, 250, 0, 0}));
  EXPECT_TRUE(area.HasPrivateFlag());
  EXPECT_TRUE(area.HasKillSentFlag());
  EXPECT_TRUE(area.HasLocalFlag());
  EXPECT_FALSE(area.HasCrashFlag());
  EXPECT_FALSE(area.IsEchoPending());
  EXPECT_EQ(area.ReadLine(80), "Hello");
  EXPECT_TRUE(area.AtTextEnd());
  area.SeekPrevious();
  ASSERT_TRUE(area.SeekOk());
  EXPECT_EQ(area.GetNumber(), 1);
  area.SeekPrevious();
  EXPECT_FALSE(area.SeekOk());
  area.FindToFirst("OTHER NAME", "");
  ASSERT_TRUE(area.FindToOk());
  EXPECT_EQ(area.GetPosition(), 2);
  area.FindToNext();
  EXPECT_FALSE(area.FindToOk());
}

TEST_F(SquishAreaTest, NumbersFromTwoToThe31AreFoundAgain) {
  Store(BaseRecordBytes({.nextUnique = 0x80000000u}), "");
  ASSERT_EQ(Post(), 0);
  SquishArea area;
  ASSERT_EQ(Post(area, "Other Name"), 0);
  std::int32_t second = area.GetNumber();
  EXPECT_EQ(static_cast<std::uint32_t>(second), 0x80000001u);
  EXPECT_EQ(static_cast<std::uint32_t>(area.HighestNumber()), 0x80000001u);
  area.SeekFrom(0);
  ASSERT_TRUE(area.SeekOk());
  EXPECT_EQ(area.GetPosition(), 1);
  area.SeekFrom(second);
  ASSERT_TRUE(area.SeekOk());
  EXPECT_EQ(area.GetPosition(), 2);
  area.ReadHeader();
  EXPECT_EQ(area.GetToName(), "Other Name");
}

TEST_F(SquishAreaTest, DeleteMessageFreesTheFrameAsThePurgeDoes) {
  Store(BaseRecordBytes({}), "");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Post(), 0);
  SquishArea area;
  area.SetPath("netmail");
  ASSERT_EQ(area.Open(), 0);
  area.SetPosition(2);
  area.DeleteMessage();
  ASSERT_EQ(area.LastError(), 0);
  EXPECT_EQ(area.MessageCount(), 2);
  area.Close();
  testing::Walked w;
  ASSERT_TRUE(SquishBaseIsConsistent(ReadFile("netmail.sqd"), ReadFile("netmail.sqi"), &w));
  EXPECT_EQ(w.uniques, (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(w.free.size(), 1u);
  // The freed frame is reused by a message that fits into it.
  ASSERT_EQ(Post(), 0);
  ASSERT_TRUE(SquishBaseIsConsistent(ReadFile("netmail.sqd"), ReadFile("netmail.sqi"), &w));
  EXPECT_EQ(w.uniques, (std::vector<std::uint32_t>{1, 3, 4}));
}

TEST_F(SquishAreaTest, LastReadPointersLiveInTheSqlFile) {
  SquishArea area;
  area.SetPath("netmail");
  ASSERT_EQ(area.Create(0, 0), 0);
  EXPECT_EQ(area.ReadLastRead(3), 0);
  area.WriteLastRead(3, 0x01020304);
  EXPECT_EQ(ReadFile("netmail.sql"), std::string(12, '\0') + "\x04\x03\x02\x01");
  EXPECT_EQ(area.ReadLastRead(3), 0x01020304);
}

// Broken bases: each is refused, at Open or at the save, and stays as it was.
TEST_F(SquishAreaTest, DamagedBasesAreRefusedAndLeftAlone) {
  const std::string m1 = MessageFrame(0, 0, "Joe Sysop", "M1\r");  // @256, ends 526
  const std::string sqi1 = IndexBytes({{256, 1, kJoeHash}});
  SqBase one{.count = 1, .nextUnique = 2, .first = 256, .last = 256, .end = 526};
  std::string looped = m1;
  Poke32(looped, 4, 256);  // the last frame points back at itself
  std::string longRecord = BaseRecordBytes({});
  longRecord[0] = static_cast<char>(357 & 0xFF);
  longRecord[1] = static_cast<char>(357 >> 8);
  struct Case {
    const char* what;
    std::string sqd, sqi;
    bool openFails;
    std::uint16_t code;
  };
  const Case cases[] = {
      {"base record of 357 bytes", longRecord, "", true, squish::kBadBaseRecordLength},
      {"data shorter than its base record", BaseRecordBytes({}).substr(0, 200), "", true, 100},
      {"index not a multiple of 12", BaseRecordBytes(one) + m1, sqi1 + "x", true, squish::kDamagedBase},
      {"index and count disagree", BaseRecordBytes(one) + m1, "", true, squish::kDamagedBase},
      {"last frame past the end", BaseRecordBytes({.count = 1, .nextUnique = 2, .first = 256, .last = 9000, .end = 526}) + m1,
       sqi1, true, squish::kDamagedBase},
      {"end of data past the file", BaseRecordBytes({.count = 1, .nextUnique = 2, .first = 256, .last = 256, .end = 9000}) + m1,
       sqi1, true, squish::kDamagedBase},
      {"message chain loops", BaseRecordBytes(one) + looped, sqi1, false, squish::kDamagedBase},
      {"free chain holds a message frame",
       BaseRecordBytes({.count = 1, .nextUnique = 2, .first = 256, .last = 256, .firstFree = 526, .lastFree = 526, .end = 796}) +
           m1 + MessageFrame(0, 0, "Joe Sysop", "M2\r"),
       sqi1, false, squish::kDamagedBase},
      {"free chain loops",
       BaseRecordBytes({.count = 1, .nextUnique = 2, .first = 256, .last = 256, .firstFree = 526, .lastFree = 564, .end = 602}) +
           m1 + FreeFrame(564, 0, 10) + FreeFrame(526, 526, 10),
       sqi1, false, squish::kDamagedBase},
      {"frame without its identifier", BaseRecordBytes(one) + std::string(4, 'x') + m1.substr(4), sqi1, false,
       squish::kDamagedBase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store(c.sqd, c.sqi);
    SquishArea area;
    area.SetPath("netmail");
    std::uint16_t opened = area.Open();
    if (c.openFails) {
      EXPECT_EQ(opened, c.code);
    } else {
      ASSERT_EQ(opened, 0);
      EXPECT_EQ(Post(area, "Joe Sysop"), c.code);
    }
    area.Close();
    EXPECT_EQ(ReadFile("netmail.sqd"), c.sqd);
    EXPECT_EQ(ReadFile("netmail.sqi"), c.sqi);
  }
}

TEST_F(SquishAreaTest, MissingIndexCannotBeOpened) {
  WriteFile("netmail.sqd", BaseRecordBytes({}));
  SquishArea area;
  area.SetPath("netmail");
  EXPECT_EQ(area.Open(), squish::kNoIndexFile);
}

TEST_F(SquishAreaTest, FilesAreFoundWithoutRegardToCase) {
  WriteFile("NETMAIL.SQD", BaseRecordBytes({}));
  WriteFile("NetMail.Sqi", "");
  ASSERT_EQ(Post(), 0);
  EXPECT_EQ(ReadFile("NetMail.Sqi").size(), 12u);
  EXPECT_FALSE(testkit::Exists("netmail.sqi"));
}

// A purge that meets a link past the end of the data stops the save, and
// nothing it had written stays.
TEST_F(SquishAreaTest, PurgeMeetingABrokenLinkUndoesTheWholePost) {
  std::string m1 = MessageFrame(526, 0, "Joe Sysop", "M1\r");
  std::string m2 = MessageFrame(0, 256, "Joe Sysop", "M2\r");
  Poke32(m1, 4, 90000);  // M1's next link points far past the end
  const std::string sqd =
      BaseRecordBytes({.count = 2, .nextUnique = 3, .first = 256, .last = 526, .end = 796, .limit = 2}) + m1 + m2;
  const std::string sqi = IndexBytes({{256, 1, kJoeHash}, {526, 2, kJoeHash}});
  Store(sqd, sqi);
  EXPECT_EQ(Post(), squish::kDamagedBase);
  EXPECT_EQ(ReadFile("netmail.sqd"), sqd);
  EXPECT_EQ(ReadFile("netmail.sqi"), sqi);
}

}  // namespace
}  // namespace talverin::msgbase
