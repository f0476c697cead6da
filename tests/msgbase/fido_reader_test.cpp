// Reading Fido messages back, and the line reader all formats share.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/clock.hpp"
#include "fido_fixture.hpp"
#include "msgbase/fido_area.hpp"
#include "support/testkit.hpp"

namespace talverin::msgbase {
namespace {

using testing::Listing;
using testing::MakeMsg;
using testkit::ReadFile;
using testkit::WriteFile;

// Reads messages from a `net` directory, either posted by FidoArea or built byte by byte with
// MakeMsg. Open expects the header to be readable; Lines then collects the text up to its end.
class FidoReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mkdir("net", 0755), 0); }

  void Open(FidoArea& area, std::int32_t number) {
    area.SetPath("net");
    area.SetPosition(number);
    area.ReadHeader();
    ASSERT_EQ(area.LastError(), 0);
  }

  std::vector<std::string> Lines(FidoArea& area, std::uint16_t width,
                                 std::vector<bool>* wrapped = nullptr) {
    std::vector<std::string> lines;
    while (!area.AtTextEnd()) {
      lines.push_back(area.ReadLine(width));
      // The flag belongs to the line just read, so it has to be fetched before the next ReadLine.
      if (wrapped) wrapped->push_back(area.LastLineWrapped());
    }
    return lines;
  }

  testkit::TempDir dir;
  FixedClock clock{MakeTime(2024, 3, 14, 10, 21, 34)};
  ScopedClock useClock{clock};
};

// The header holds net and node numbers, so zones and points have to come back from the control
// lines: INTL gives zone 2 in place of the default 9, and TOPT gives point 4. Control lines are
// also returned as ordinary text lines. The time loses its seconds on the way back.
TEST_F(FidoReaderTest, PostedMessageReadsBack) {
  {
    FidoArea area;
    area.SetPath("net");
    area.StartMessage();
    area.SetDestAddr({2, 250, 12, 4});
    area.SetOrigAddr({2, 251, 3, 0});
    area.SetFromName("Sysop Name");
    area.SetToName("Other Name");
    area.SetSubject("Summary");
    area.SetPrivateFlag(true);
    area.SetKillSentFlag(true);
    area.SetLocalFlag(true);
    area.SetCostValue(42);
    area.SetDateText("03-14-24");
    area.SetTimeText("08:05:04");
    area.PutLine("first line");
    area.PutLine("second line");
    ASSERT_EQ(area.SaveMessage(), 0);
  }
  FidoArea area;
  area.SetDefaultZone(9);
  Open(area, 2);
  EXPECT_EQ(area.GetFromName(), "Sysop Name");
  EXPECT_EQ(area.GetToName(), "Other Name");
  EXPECT_EQ(area.GetSubject(), "Summary");
  EXPECT_EQ(area.GetDateText(), "03-14-24");
  EXPECT_EQ(area.GetTimeText(), "08:05");
  EXPECT_EQ(area.GetCostValue(), 42);
  EXPECT_EQ(area.GetDestAddr(), (NodeAddress{2, 250, 12, 4}));
  EXPECT_EQ(area.GetOrigAddr(), (NodeAddress{2, 251, 3, 0}));
  EXPECT_TRUE(area.HasPrivateFlag());
  EXPECT_TRUE(area.HasKillSentFlag());
  EXPECT_TRUE(area.HasLocalFlag());
  EXPECT_FALSE(area.HasCrashFlag());
  EXPECT_FALSE(area.HasReceivedFlag());
  EXPECT_TRUE(area.IsEchoPending());
  EXPECT_EQ(Lines(area, 79), (std::vector<std::string>{"\x01TOPT 4", "\x01INTL 2:250/12 2:251/3",
                                                       "first line", "second line"}));
  area.RewindText();
  EXPECT_EQ(area.ReadLine(79), "\x01TOPT 4");
}

// MakeMsg writes nets and nodes but no zone. Without INTL, and with no SetDefaultZone call, both
// zones are 1 and both points 0.
TEST_F(FidoReaderTest, WithoutControlLinesZonesAreTheDefault) {
  WriteFile("net/5.MSG", MakeMsg("A", "B", "S", "14 Mar 24  08:05:04", 0, "text\r"));
  FidoArea area;
  Open(area, 5);
  EXPECT_EQ(area.GetDestAddr(), (NodeAddress{1, 251, 12, 0}));
  EXPECT_EQ(area.GetOrigAddr(), (NodeAddress{1, 250, 3, 0}));
}

// The date is read with or without a weekday in front, and blank-padded days and hours come back
// with a zero. Text in neither form still lets the header be read and gives one fixed date and
// time.
TEST_F(FidoReaderTest, HeaderDateTextForms) {
  struct Case {
    const char* text;
    const char* date;
    const char* time;
  } cases[] = {
      {"14 Mar 24  08:05:04", "03-14-24", "08:05"},
      {" 4 Mar 24   8:05:04", "03-04-24", "08:05"},
      {"Thu 14 Mar 24 08:05", "03-14-24", "08:05"},
      {"Mon  4 Dec 89  9:07", "12-04-89", "09:07"},
      {"yesterday", "09-06-89", "19:76"},
      {"", "09-06-89", "19:76"},
  };
  for (const auto& c : cases) {
    WriteFile("net/3.msg", MakeMsg("A", "B", "S", c.text, 0, ""));
    FidoArea area;
    Open(area, 3);
    EXPECT_EQ(area.GetDateText(), c.date) << c.text;
    EXPECT_EQ(area.GetTimeText(), c.time) << c.text;
  }
}

// `two` is ended by the NUL instead of a CR, and `three` is dropped although it is in the file.
TEST_F(FidoReaderTest, TextEndsAtTheFirstNul) {
  WriteFile("net/3.msg", MakeMsg("A", "B", "S", "", 0, std::string("one\rtwo\0three\r", 14)));
  FidoArea area;
  Open(area, 3);
  EXPECT_EQ(Lines(area, 79), (std::vector<std::string>{"one", "two"}));
}

// At width 10 the first line breaks after its last blank, giving `the quick `. With no blank in
// the first ten characters it is cut at the width, and one blank after the cut is dropped: two
// blanks leave ` klm`. A line of exactly ten characters counts as wrapped before its CR is read,
// so an empty line follows. Line feeds and 0x8D are skipped, and a last line without a CR is still
// returned.
TEST_F(FidoReaderTest, ReadLineWrapsAtTheLastBlankAndSkipsLineFeeds) {
  WriteFile("net/3.msg",
            MakeMsg("A", "B", "S", "", 0,
                    "the quick brown fox\r\n"
                    "short\x8D one\r"
                    "abcdefghij klm\r"
                    "abcdefghij  klm\r"
                    "0123456789\r"
                    "no end"));
  FidoArea area;
  Open(area, 3);
  std::vector<bool> wrapped;
  EXPECT_EQ(Lines(area, 10, &wrapped),
            (std::vector<std::string>{"the quick ", "brown fox", "short one", "abcdefghij", "klm",
                                      "abcdefghij", " klm", "0123456789", "", "no end"}));
  EXPECT_EQ(wrapped, (std::vector<bool>{true, false, false, true, false, true, false, true, false,
                                        false}));
}

// Messages 2, 5, 9 and 10 exist; the .bak file and the directory 11.msg are not counted. SeekFrom
// takes the lowest number from the given one on, so 3 leads to 5. A move with nothing to land on
// is told by SeekOk.
TEST_F(FidoReaderTest, MovingThroughTheDirectory) {
  for (int n : {2, 5, 9}) {
    WriteFile("net/" + std::to_string(n) + ".msg",
              MakeMsg("A", n == 9 ? "sysop name" : "Someone", "S", "", n == 5 ? 0x0004 : 0, ""));
  }
  WriteFile("net/5.MSG.bak", "");
  WriteFile("net/10.MSG", MakeMsg("A", " Sysop Name", "S", "", 0, ""));
  ASSERT_EQ(mkdir("net/11.msg", 0755), 0);
  FidoArea area;
  area.SetPath("net");
  EXPECT_EQ(area.MessageCount(), 4);
  EXPECT_EQ(area.HighestNumber(), 10);
  area.SeekFrom(3);
  EXPECT_TRUE(area.SeekOk());
  EXPECT_EQ(area.GetPosition(), 5);
  area.SeekNext();
  EXPECT_EQ(area.GetPosition(), 9);
  area.SeekPrevious();
  area.SeekPrevious();
  EXPECT_EQ(area.GetPosition(), 2);
  area.SeekPrevious();
  EXPECT_FALSE(area.SeekOk());
  area.SeekFrom(11);
  EXPECT_FALSE(area.SeekOk());

  // The search ignores case and the blank in front of the name in message 10. Either of the two
  // names may match, and a message with the received bit 0x0004 is passed over.
  area.FindToFirst("SYSOP NAME", "");
  EXPECT_TRUE(area.FindToOk());
  EXPECT_EQ(area.GetPosition(), 9);
  area.FindToNext();
  EXPECT_TRUE(area.FindToOk());
  EXPECT_EQ(area.GetPosition(), 10);
  area.FindToNext();
  EXPECT_FALSE(area.FindToOk());
  area.FindToFirst("nobody", "someone");
  EXPECT_EQ(area.GetPosition(), 2);  // 5 is received already
  area.FindToNext();
  EXPECT_FALSE(area.FindToOk());

  area.SetPosition(9);
  EXPECT_FALSE(area.MessageDeleted());
  area.DeleteMessage();
  EXPECT_TRUE(area.MessageDeleted());
  EXPECT_EQ(area.MessageCount(), 3);
  area.SetPosition(4);
  area.ReadHeader();
  EXPECT_EQ(area.LastError(), fido::kNoSuchMessage);
}

// 0x0181 gains the received bit 0x0004 and loses kill-sent 0x0080, which gives 0x0105. The private
// and local bits must survive the rewrite.
TEST_F(FidoReaderTest, FlagChangesAreWrittenBack) {
  WriteFile("net/3.msg", MakeMsg("A", "B", "S", "", 0x0181, "text\r"));
  {
    FidoArea area;
    Open(area, 3);
    area.SetReceivedFlag(true);
    area.SetKillSentFlag(false);
    area.RewriteHeader();
  }
  EXPECT_EQ(testing::DecodeMsg(ReadFile("net/3.msg")).attributes, 0x0105);
}

// Each pointer is two bytes, low byte first, at twice its index: 17 for index 3 lies at offset 6
// as 11 00. The gap before it is zeros, so index 1 reads as 0, as does an index past the end or a
// file not made yet.
TEST_F(FidoReaderTest, LastReadPointers) {
  FidoArea area;
  area.SetPath("net");
  EXPECT_EQ(area.ReadLastRead(3), 0);
  area.WriteLastRead(3, 17);
  area.WriteLastRead(0, 5);
  EXPECT_EQ(area.ReadLastRead(3), 17);
  EXPECT_EQ(area.ReadLastRead(0), 5);
  EXPECT_EQ(area.ReadLastRead(1), 0);
  EXPECT_EQ(area.ReadLastRead(9000), 0);
  EXPECT_EQ(Listing("net"), std::vector<std::string>{"lastread"});
  std::string data = ReadFile("net/lastread");
  EXPECT_EQ(data.substr(0, 8), std::string("\x05\0\0\0\0\0\x11\0", 8));
}

}  // namespace
}  // namespace talverin::msgbase
