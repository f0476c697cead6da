/*
 * Checks the fixed-size records of a Hudson message base in both directions. One test encodes each
 * record, decodes the bytes and compares the result with the start. Another compares encoded bytes
 * with hand-built records and literal strings, because a round trip alone would not notice two
 * fields swapped the same way in Encode and Decode. SampleHeader feeds both. The remaining tests
 * cover the limits: texts longer than their field, and message texts cut into 256-byte blocks.
 */
#include "msgbase/hudson_records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "hudson_fixture.hpp"

namespace talverin::msgbase::hudson {
namespace {

using namespace std::string_literals;
using testing::HeaderBytes;

// Several values fill their field or have two different bytes, as 0x1234 and 0xBEEF do, so that a
// swapped byte order or a narrowed field changes the result. The byte layout test repeats these
// values by hand, so a change here must be made there too.
HudsonHeader SampleHeader() {
  HudsonHeader h;
  h.number = 0x1234;
  h.replyTo = 7;
  h.nextReply = 9;
  h.timesRead = 3;
  h.firstBlock = 0xFF00;
  h.blockCount = 2;
  h.destNet = 250;
  h.destNode = 12;
  h.origNet = 0xBEEF;
  h.origNode = 0;
  h.destZone = 44;
  h.origZone = 2;
  h.cost = 65535;
  h.msgAttr = kLocal | kPrivate | kNetmail;
  h.netAttr = kKillSent;
  h.board = 200;
  h.time = "09:05";
  h.date = "03-14-24";
  h.to = "Sysop Name";
  h.from = "Other Name";
  h.subject = "Summary.RPT";
  return h;
}

TEST(HudsonRecords, RoundTripEveryRecord) {
  HudsonHeader h = SampleHeader();
  Bytes hb = h.Encode();
  ASSERT_EQ(hb.size(), HudsonHeader::kSize);
  EXPECT_EQ(HudsonHeader::Decode(as_view(hb)), h);

  HudsonInfo info;
  info.lowest = 1;
  info.highest = 65535;
  info.total = 17;
  info.active[0] = 3;
  info.active[199] = 14;
  Bytes ib = info.Encode();
  ASSERT_EQ(ib.size(), HudsonInfo::kSize);
  EXPECT_EQ(HudsonInfo::Decode(as_view(ib)), info);

  HudsonIndex index{0xFFFF, 200};
  Bytes xb = index.Encode();
  ASSERT_EQ(xb.size(), HudsonIndex::kSize);
  EXPECT_EQ(HudsonIndex::Decode(as_view(xb)), index);

  HudsonToIndex to{std::string(35, 'T')};
  Bytes tb = to.Encode();
  ASSERT_EQ(tb.size(), HudsonToIndex::kSize);
  EXPECT_EQ(HudsonToIndex::Decode(as_view(tb)), to);

  // 255 characters are the most that one length byte can count, and 0xB3 lies outside ASCII, so
  // the block has to carry high bytes unchanged.
  HudsonTextBlock block{std::string(255, '\xB3')};
  Bytes bb = block.Encode();
  ASSERT_EQ(bb.size(), HudsonTextBlock::kSize);
  EXPECT_EQ(HudsonTextBlock::Decode(as_view(bb)), block);
}

// Every field against bytes built by hand from the layout.
TEST(HudsonRecords, EncodedBytesMatchTheLayout) {
  HeaderBytes want;
  want.number = 0x1234;
  want.replyTo = 7;
  want.nextReply = 9;
  want.timesRead = 3;
  want.firstBlock = 0xFF00;
  want.blockCount = 2;
  want.destNet = 250;
  want.destNode = 12;
  want.origNet = 0xBEEF;
  want.destZone = 44;
  want.origZone = 2;
  want.cost = 65535;
  want.msgAttr = 0x4C;
  want.netAttr = 0x01;
  want.board = 200;
  want.time = "09:05";
  want.date = "03-14-24";
  want.to = "Sysop Name";
  want.from = "Other Name";
  want.subject = "Summary.RPT";
  EXPECT_EQ(std::string(as_view(SampleHeader().Encode())), want.Bytes());
  // A few offsets pinned directly, so the hand-built record is checked too.
  std::string b = want.Bytes();
  EXPECT_EQ(b.substr(0, 2), "\x34\x12"s);
  // 0xFF00 goes out low byte first, as 00 FF. The s suffix keeps the zero bytes, which would
  // otherwise end the literal.
  EXPECT_EQ(b.substr(8, 4), "\x00\xFF\x02\x00"s);
  EXPECT_EQ(b.substr(20, 7), "\x2C\x02\xFF\xFF\x4C\x01\xC8"s);
  // The literal is split because a hex escape takes in all hex digits that follow it, so the 0 and
  // 9 of the time would become part of the length byte.
  EXPECT_EQ(b.substr(27, 6), "\x05" "09:05"s);
  EXPECT_EQ(b.substr(33, 9), "\x08" "03-14-24"s);
  EXPECT_EQ(b.substr(42, 11), "\x0ASysop Name"s);
  EXPECT_EQ(b.substr(78, 11), "\x0AOther Name"s);
  EXPECT_EQ(b.substr(114, 12), "\x0BSummary.RPT"s);
  EXPECT_EQ(b.size(), 187u);

  EXPECT_EQ(std::string(as_view(HudsonToIndex{"Sysop Name"}.Encode())), want.ToIndexBytes());
  EXPECT_EQ(std::string(as_view(HudsonIndex{0x1234, 200}.Encode())), "\x34\x12\xC8"s);

  HudsonInfo info;
  info.lowest = 1;
  info.highest = 2;
  info.total = 3;
  info.active[4] = 0x0102;  // board 5, at 4 + 2 * 5
  EXPECT_EQ(std::string(as_view(info.Encode())), testing::InfoBytes(1, 2, 3, {{5, 0x0102}}));
  EXPECT_EQ(std::string(as_view(info.Encode())).substr(14, 2), "\x02\x01"s);
}

TEST(HudsonRecords, LongTextsAreCutToTheirRoom) {
  // Each text is longer than its field, the time by a single character. The surplus is dropped, so
  // the fields behind it keep their offsets and the record its size.
  HudsonHeader h;
  h.time = "123456";
  h.date = "123456789";
  h.to = std::string(40, 't');
  h.from = std::string(40, 'f');
  h.subject = std::string(80, 's');
  Bytes b = h.Encode();
  ASSERT_EQ(b.size(), HudsonHeader::kSize);
  HudsonHeader back = HudsonHeader::Decode(as_view(b));
  EXPECT_EQ(back.time, "12345");
  EXPECT_EQ(back.date, "12345678");
  EXPECT_EQ(back.to, std::string(35, 't'));
  EXPECT_EQ(back.from, std::string(35, 'f'));
  EXPECT_EQ(back.subject, std::string(72, 's'));
}

// A text one character longer than 64 full blocks.
std::vector<std::size_t> LengthsOfLongText() {
  std::vector<std::size_t> lengths(64, 255);
  lengths.push_back(1);
  return lengths;
}

TEST(HudsonRecords, TextIsSplitIntoFullBlocksAndOneLast) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> lengths;
  };
  // An empty text still takes one block, with length 0. A 256th character starts a second block
  // that holds just that character.
  for (const Case& c : std::vector<Case>{{0, {0}},
                                         {1, {1}},
                                         {255, {255}},
                                         {256, {255, 1}},
                                         {301, {255, 46}},
                                         {64 * 255 + 1, LengthsOfLongText()}}) {
    std::string text;
    // 255 is not a multiple of 26, so the second block starts with v where the first starts with
    // a, and blocks joined in the wrong order are noticed.
    for (std::size_t i = 0; i < c.size; ++i) text += static_cast<char>('a' + i % 26);
    Bytes b = EncodeText(text);
    std::vector<std::size_t> lengths;
    // The first byte of each block is its length: 301 characters read as 255 at offset 0 and 46 at
    // offset 256.
    for (std::size_t at = 0; at < b.size(); at += 256) lengths.push_back(b[at]);
    EXPECT_EQ(lengths, c.lengths) << c.size;
    EXPECT_EQ(BlocksFor(c.size) * 256, b.size()) << c.size;
    EXPECT_EQ(DecodeText(as_view(b)), text) << c.size;
  }
  EXPECT_EQ(std::string(as_view(EncodeText(std::string(301, 'x')))),
            testing::Blocks({std::string(255, 'x'), std::string(46, 'x')}));
}

}  // namespace
}  // namespace talverin::msgbase::hudson
