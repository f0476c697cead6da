/*
 * Tests the part of a message area that collects one outgoing message or serves a loaded text,
 * without any storage behind it. Each test sets up DraftTraits, builds a ProbeArea from them and
 * either starts a message and fills it or loads a text and reads it. Full text blocks and address
 * changes reach the probe through overridden hooks, which record them for the expectations.
 * StartMessage comes before any writing, since it clears the fields and text left by the message
 * before.
 */
#include "msgbase/msg_draft.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talverin::msgbase {
namespace {

// A format with a small table, short limits and a small buffer, that
// records what the draft hands it.
constexpr FlagBits kFlags[] = {
    {DraftFlag::kPrivate, 0x0001},
    {DraftFlag::kLocal, 0x0100},
    {DraftFlag::kKillSent, 0x0080},
    {DraftFlag::kCrash, 0x0006},  // two bits: both must be set to read true
};

// Stands in for a concrete format. The using-declarations make inherited members callable from the
// tests, and msg_ is among them so that a test can plant attribute bits directly.
class ProbeArea : public MsgDraft {
 public:
  explicit ProbeArea(DraftTraits traits) : MsgDraft(traits) {}
  // Each spilled block stays a separate entry, so the tests can check where the text was split as
  // well as its order.
  std::vector<std::string> spills;
  std::vector<AddressSide> addressCalls;
  int begun = 0;
  using MsgDraft::AtLineStart;
  using MsgDraft::BufferedText;
  using MsgDraft::LoadText;
  using MsgDraft::PutControlLine;
  using MsgDraft::TextLength;
  using MsgDraft::msg_;

  // With no storage behind the probe, the overrides from here to WriteLastRead do nothing or
  // answer 0 or false. No test here calls them.
  void SetPath(std::string_view) override {}
  std::uint16_t Open() override { return 0; }
  std::uint16_t Close() override { return 0; }
  std::uint16_t Create(std::uint16_t, std::uint16_t) override { return 0; }
  std::uint16_t SaveMessage() override { return 0; }
  std::int32_t GetNumber() override { return 0; }
  bool MessageDeleted() override { return false; }
  std::int32_t GetPosition() override { return 0; }
  void SetPosition(std::int32_t) override {}
  void ReadHeader() override {}
  void SeekFrom(std::int32_t) override {}
  void SeekNext() override {}
  void SeekPrevious() override {}
  bool SeekOk() override { return false; }
  void FindToFirst(std::string_view, std::string_view) override {}
  void FindToNext() override {}
  bool FindToOk() override { return false; }
  std::int32_t HighestNumber() override { return 0; }
  std::uint16_t GetBoard() override { return 0; }
  void RewriteHeader() override {}
  void DeleteMessage() override {}
  std::int32_t MessageCount() override { return 0; }
  std::int32_t ReadLastRead(std::uint16_t) override { return 0; }
  void WriteLastRead(std::uint16_t, std::int32_t) override {}

 protected:
  void BeginMessage() override { ++begun; }
  void OnAddressSet(AddressSide side) override { addressCalls.push_back(side); }
  // Builds a string of its own from the view, so the record stays valid when the draft goes on to
  // change its buffer.
  void SpillText(std::string_view block) override { spills.emplace_back(block); }
};

// Returns a fresh value each time, which a test may alter before building its area. The three
// field lengths differ, so a field cut to another field's length shows up as a failure.
DraftTraits Traits() {
  return DraftTraits{.flags = kFlags, .fromNameLength = 4, .toNameLength = 5, .subjectLength = 6,
                     .spillAt = 3};
}

TEST(MsgDraft, FlagsGoThroughTheTable) {
  struct Case {
    void (MsgArea::*set)(bool);
    bool (MsgArea::*has)();
    std::uint32_t bits;  // 0: the table has no row, the flag does nothing
  } cases[] = {
      {&MsgArea::SetPrivateFlag, &MsgArea::HasPrivateFlag, 0x0001},
      {&MsgArea::SetLocalFlag, &MsgArea::HasLocalFlag, 0x0100},
      {&MsgArea::SetKillSentFlag, &MsgArea::HasKillSentFlag, 0x0080},
      {&MsgArea::SetCrashFlag, &MsgArea::HasCrashFlag, 0x0006},
      {&MsgArea::SetReceivedFlag, &MsgArea::HasReceivedFlag, 0},
      {&MsgArea::SetSentFlag, &MsgArea::HasSentFlag, 0},
      {&MsgArea::SetAttachFlag, &MsgArea::HasAttachFlag, 0},
      {&MsgArea::SetReceiptReqFlag, &MsgArea::HasReceiptReqFlag, 0},
      {&MsgArea::SetConfirmReqFlag, &MsgArea::HasConfirmReqFlag, 0},
      {&MsgArea::SetIsReceiptFlag, &MsgArea::HasIsReceiptFlag, 0},
      {&MsgArea::SetFileReqFlag, &MsgArea::HasFileReqFlag, 0},
  };
  for (const Case& c : cases) {
    ProbeArea area(Traits());
    area.StartMessage();
    area.SetLocalFlag(true);  // a neighbour that must survive
    // Holds 0x0100 from the local flag. Setting crash must then give 0x0106, while a flag without
    // a row must leave 0x0100.
    std::uint32_t others = area.message().attributes;
    (area.*c.set)(true);
    EXPECT_EQ(area.message().attributes, others | c.bits) << c.bits;
    EXPECT_EQ((area.*c.has)(), c.bits != 0) << c.bits;
    (area.*c.set)(false);
    // The local flag is its own neighbour: clearing it leaves 0, where clearing another flag must
    // leave 0x0100.
    EXPECT_EQ(area.message().attributes, c.bits == 0x0100 ? 0u : others) << c.bits;
    EXPECT_FALSE((area.*c.has)()) << c.bits;
  }
  ProbeArea area(Traits());
  area.StartMessage();
  area.SetCrashFlag(true);
  // Clearing a flag that is not set must not disturb the crash bits.
  area.SetLocalFlag(false);
  EXPECT_TRUE(area.HasCrashFlag());
  area.msg_.attributes = 0x0002;  // half of a two-bit flag is not the flag
  EXPECT_FALSE(area.HasCrashFlag());
}

TEST(MsgDraft, FieldsAreCutToTheFormatsLengthsAndStartMessageClearsThem) {
  ProbeArea area(Traits());
  area.SetMailKind(MailKind::kNet);
  area.StartMessage();
  area.SetFromName("Frederick");
  area.SetToName("Tobias Q");
  area.SetSubject("Summary report");
  area.SetDateText("03-14-2024");
  area.SetTimeText("08:05:04");
  area.SetDestAddr({2, 250, 12, 3});
  area.SetOrigAddr({2, 250, 0, 0});
  area.SetReplyTo(-7);
  // 70000 does not fit into 16 bits, so a reply link narrowed on the way would come back changed.
  area.SetFirstReply(70000);
  area.SetSiblingReply(9);
  area.SetCostValue(65535);
  area.PutText("ab");
  EXPECT_EQ(area.GetFromName(), "Fred");
  EXPECT_EQ(area.GetToName(), "Tobia");
  EXPECT_EQ(area.GetSubject(), "Summar");
  // Date and time are cut by length and not reformatted: eight characters of "03-14-2024" leave
  // "03-14-20", and five of "08:05:04" leave "08:05".
  EXPECT_EQ(area.GetDateText(), "03-14-20");
  EXPECT_EQ(area.GetTimeText(), "08:05");
  EXPECT_EQ(area.GetDestAddr(), (NodeAddress{2, 250, 12, 3}));
  EXPECT_EQ(area.GetOrigAddr(), (NodeAddress{2, 250, 0, 0}));
  // One call for each address set, in the order of the setters. StartMessage itself has added
  // none.
  EXPECT_EQ(area.addressCalls, (std::vector<AddressSide>{AddressSide::kDest, AddressSide::kOrig}));
  EXPECT_EQ(area.GetReplyTo(), -7);
  EXPECT_EQ(area.GetFirstReply(), 70000);
  EXPECT_EQ(area.GetSiblingReply(), 9);
  EXPECT_EQ(area.GetCostValue(), 65535);
  EXPECT_TRUE(area.message().dateSet);

  area.StartMessage();
  EXPECT_EQ(area.begun, 2);
  EXPECT_EQ(area.GetFromName(), "");
  EXPECT_EQ(area.GetDestAddr(), NodeAddress{});
  EXPECT_FALSE(area.message().dateSet);
  EXPECT_FALSE(area.message().timeSet);
  EXPECT_EQ(area.TextLength(), 0);
  EXPECT_TRUE(area.BufferedText().empty());
  EXPECT_EQ(area.mailKind(), MailKind::kNet);  // set before StartMessage, kept
}

TEST(MsgDraft, FullBufferSpillsInOrderAndTheLimitDropsTheRest) {
  DraftTraits traits = Traits();
  traits.textLimit = 8;
  ProbeArea area(traits);
  area.StartMessage();
  area.PutText("abcdefghij");
  // The limit of 8 admits "abcdefgh". Blocks of 3 leave as "abc" and "def", "gh" stays buffered,
  // and "ij" is dropped. TextLength counts spilled and buffered text together, 6 + 2 = 8.
  EXPECT_EQ(area.spills, (std::vector<std::string>{"abc", "def"}));
  EXPECT_EQ(area.BufferedText(), "gh");
  EXPECT_EQ(area.TextLength(), 8);

  traits.spillAt = 0;  // all in memory
  ProbeArea whole(traits);
  whole.StartMessage();
  whole.PutText("abcdefghij");
  EXPECT_TRUE(whole.spills.empty());
  EXPECT_EQ(whole.BufferedText(), "abcdefgh");
}

// PutText works a block at a time; it must leave exactly what one PutChar
// per character leaves, whatever the buffer, the limit and the line ends.
TEST(MsgDraft, PutTextEqualsOnePutCharPerCharacter) {
  // Carriage returns, line feeds and the 0x8D byte occur alone, doubled and at the end of a text.
  // The last text has 61 characters, so it crosses the limit of 40 inside its run of x.
  const std::string texts[] = {"plain", "line\r\n\nnext\r", std::string("soft\x8D\n", 6),
                               "\r\r", "\n\n", std::string(50, 'x') + "\r" + std::string(9, 'y')};
  for (std::size_t spillAt : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
    for (std::size_t limit : {std::size_t{0}, std::size_t{5}, std::size_t{40}}) {
      for (bool keeps : {false, true}) {
        for (const std::string& text : texts) {
          SCOPED_TRACE(testing::Message() << spillAt << " " << limit << " " << keeps << " " << text);
          DraftTraits traits = Traits();
          traits.spillAt = spillAt;
          traits.textLimit = limit;
          // Both options follow the same variable, so the loops cover them both off or both on,
          // not one without the other.
          traits.softReturnKeepsLineState = keeps;
          traits.writerKeepsWrapFlag = keeps;
          ProbeArea block(traits), single(traits);
          block.StartMessage();
          single.StartMessage();
          // Leaves both drafts in the middle of a line before the text under test arrives. With a
          // block size of 3, the buffer then has one place left, so the next block starts partly
          // filled.
          block.PutText("ab");
          single.PutText("ab");
          block.PutText(text);
          for (char c : text) single.PutChar(c);
          EXPECT_EQ(block.spills, single.spills);
          EXPECT_EQ(block.BufferedText(), single.BufferedText());
          EXPECT_EQ(block.TextLength(), single.TextLength());
          EXPECT_EQ(block.AtLineStart(), single.AtLineStart());
          EXPECT_EQ(block.LastLineWrapped(), single.LastLineWrapped());
          EXPECT_EQ(block.GetTextPos(), single.GetTextPos());
        }
      }
    }
  }
}

// A carriage return starts a new line, while a line feed leaves the state as it was: "abc\r\n"
// stays at a line start, but the "x\n" at the end of the last case does not reach one. After a
// return, 0x8D counts as text unless softReturnKeepsLineState is set.
TEST(MsgDraft, LineStateAndControlLines) {
  struct Case {
    const char* text;
    bool softKeeps;
    bool atLineStart;
  } cases[] = {
      {"", false, true},          {"abc", false, false},       {"abc\r", false, true},
      {"abc\r\n", false, true},   {"abc\r\x8D", false, false}, {"abc\r\x8D", true, true},
      {"\r\nx\n", false, false},
  };
  for (const Case& c : cases) {
    DraftTraits traits = Traits();
    traits.spillAt = 0;
    traits.softReturnKeepsLineState = c.softKeeps;
    ProbeArea area(traits);
    area.StartMessage();
    area.PutText(c.text);
    EXPECT_EQ(area.AtLineStart(), c.atLineStart) << c.text;
  }

  DraftTraits traits = Traits();
  traits.spillAt = 0;
  traits.writerKeepsWrapFlag = true;
  ProbeArea area(traits);
  area.StartMessage();
  area.PutControlLine("INTL 1");  // nothing in front of the first line
  EXPECT_FALSE(area.LastLineWrapped());
  area.PutText("ab");
  EXPECT_TRUE(area.LastLineWrapped());
  area.PutControlLine("TOPT 3");  // the open line is ended first
  // The control line before it has already ended its own line, so this return makes an empty one.
  // The next control line therefore needs no extra return in front.
  area.PutText("\r");
  area.PutControlLine("FMPT 4");
  // The last literal is split because F is a hexadecimal digit and would otherwise be read as part
  // of the \x01 escape.
  EXPECT_EQ(area.BufferedText(), "\x01INTL 1\rab\r\x01TOPT 3\r\r\x01" "FMPT 4\r");
  EXPECT_FALSE(area.LastLineWrapped());
}

// Positions count from the format's origin, not from 0: the first character is at 190 and the end
// of this 19-character text at 209.
TEST(MsgDraft, ReadingTheLoadedTextFromTheFormatsOrigin) {
  DraftTraits traits = Traits();
  traits.textOrigin = 190;
  ProbeArea area(traits);
  area.LoadText("one two three\rfour\r");
  EXPECT_EQ(area.GetTextPos(), 190);
  EXPECT_EQ(area.ReadLine(8), "one two ");
  // The width of 8 ended this line, not a carriage return, so it counts as wrapped and the next
  // read goes on at 190 + 8 = 198.
  EXPECT_TRUE(area.LastLineWrapped());
  EXPECT_EQ(area.GetTextPos(), 198);
  EXPECT_EQ(area.ReadLine(80), "three");
  EXPECT_EQ(area.ReadLine(80), "four");
  EXPECT_TRUE(area.AtTextEnd());
  EXPECT_EQ(area.NextChar(), 0);
  // 201 is offset 11, the first "e" at the end of "three". Seeking back also works after the end
  // was reached.
  area.SetTextPos(201);
  EXPECT_EQ(area.ReadLine(80), "ee");
  area.RewindText();
  EXPECT_EQ(area.NextChar(), 'o');
  // A position below the origin reads as the end of the text, though 100 is smaller than 190.
  area.SetTextPos(100);  // before the text
  EXPECT_TRUE(area.AtTextEnd());
}

}  // namespace
}  // namespace talverin::msgbase
