/*
 * Checks the encoding and decoding of the base, frame, message header and index records, and the
 * hash of a receiver's name. Round trips compare whole records but would miss an offset that
 * encoder and decoder get wrong alike, so a second test compares the encoded bytes with literals.
 * Both share the sample builders: changing a sample value means changing the literals that spell
 * it out.
 */
#include "msgbase/squish_records.hpp"

#include <gtest/gtest.h>

namespace talverin::msgbase::squish {
namespace {

// Leaves length at its default, which the offset test expects to encode as 256. 0x01020304 has
// four different bytes, so a wrong byte order shows.
BaseRecord SampleBase() {
  BaseRecord r;
  r.reserved = 0x0102;
  r.messageCount = 3;
  r.highestMessage = 3;
  r.neverPurged = 1;
  r.highWater = 2;
  r.nextUnique = 0x01020304;
  r.baseName = "/var/mail/net";
  // The name has 13 characters, so it must grow to the full field before index 40 can be written.
  // Decoding gives the full field back too, and a shorter name would not compare equal.
  r.baseName.resize(kBaseNameRoom, '\0');
  r.baseName[40] = 'x';  // what follows the NUL is kept too
  r.firstFrame = 256;
  r.lastFrame = 0x00ABCDEF;
  r.firstFree = 700;
  r.lastFree = 900;
  r.endOfData = 1234;
  r.messageLimit = 50;
  r.keepDays = 14;
  r.reservedTail[0] = '\x7F';
  return r;
}

MessageHeader SampleHeader() {
  MessageHeader h;
  h.attributes = 0x00010181;
  h.from = "Sysop Name";
  h.to = "Other Name";
  h.subject = "Summary";
  h.orig = {2, 250, 0, 7};
  h.dest = {2, 250, 12, 0};
  h.writtenDate = 0x586E;
  h.writtenTime = 0x40A0;
  h.arrivedDate = 0x586E;
  h.arrivedTime = 0x52B1;
  h.timeZoneOffset = -60;
  h.replyTo = 9;
  h.replies = {1, 2, 3, 4, 5, 6, 7, 8, 0xFFFFFFFF};
  h.uniqueId = 77;
  h.dateText = "14 Mar 24  08:05:00";
  return h;
}

TEST(SquishRecords, EveryRecordRoundTrips) {
  BaseRecord base = SampleBase();
  Bytes b = EncodeBaseRecord(base);
  ASSERT_EQ(b.size(), kBaseRecordSize);
  EXPECT_EQ(DecodeBaseRecord(as_view(b)), base);

  // A longer record keeps its reserved bytes behind the known fields.
  base.length = 300;
  base.reservedTail.assign(300 - kBaseReservedAt, 'r');
  b = EncodeBaseRecord(base);
  ASSERT_EQ(b.size(), 300u);
  EXPECT_EQ(DecodeBaseRecord(as_view(b)), base);

  FrameHeader frame{kFrameId, 1000, 256, 400, 390, 12, kFreeFrame, 0x0BAD};
  b = EncodeFrameHeader(frame);
  ASSERT_EQ(b.size(), kFrameHeaderSize);
  EXPECT_EQ(DecodeFrameHeader(as_view(b)), frame);

  MessageHeader header = SampleHeader();
  b = EncodeMessageHeader(header);
  ASSERT_EQ(b.size(), kMessageHeaderSize);
  EXPECT_EQ(DecodeMessageHeader(as_view(b)), header);

  IndexRecord index{0x80000001, 0xFFFFFFFE, 0x7FFFFFFF};
  // PutIndexRecord fills the buffer it is given, which still holds the message header; emptied
  // first, its size is that of the index record alone.
  b.clear();
  PutIndexRecord(b, index);
  ASSERT_EQ(b.size(), kIndexRecordSize);
  EXPECT_EQ(DecodeIndexRecord(as_view(b)), index);
}

// Offsets from the published layout of each record, not from the encoder.
TEST(SquishRecords, FieldsSitAtTheirOffsets) {
  Bytes base = EncodeBaseRecord(SampleBase());
  std::string_view v = as_view(base);
  // The literals need their explicit lengths: they hold NUL bytes, and a view made from the
  // pointer alone would end at the first one.
  EXPECT_EQ(v.substr(0, 4), std::string_view("\x00\x01\x02\x01", 4));  // 256, reserved
  EXPECT_EQ(v.substr(20, 4), std::string_view("\x04\x03\x02\x01", 4));  // next unique number
  EXPECT_EQ(v.substr(24, 14), std::string_view("/var/mail/net\0", 14));
  // The name starts at 24, so its index 40 is byte 64.
  EXPECT_EQ(base[64], 'x');
  EXPECT_EQ(v.substr(108, 4), std::string_view("\xEF\xCD\xAB\x00", 4));  // last frame
  EXPECT_EQ(get_u32le(v, 120), 1234u);
  EXPECT_EQ(get_u16le(v, 128), 14);
  EXPECT_EQ(v.substr(130, 3), std::string_view("\x1C\x00\x7F", 3));  // 28, then the tail

  Bytes frame = EncodeFrameHeader({kFrameId, 0x11223344, 0, 5, 6, 0, kFreeFrame, 0});
  EXPECT_EQ(as_view(frame).substr(0, 8), std::string_view("\x53\x44\xAE\xAF\x44\x33\x22\x11", 8));
  EXPECT_EQ(frame[12], 5);
  EXPECT_EQ(frame[16], 6);
  EXPECT_EQ(frame[24], 1);

  Bytes header = EncodeMessageHeader(SampleHeader());
  std::string_view h = as_view(header);
  EXPECT_EQ(h.substr(0, 4), std::string_view("\x81\x01\x01\x00", 4));
  EXPECT_EQ(h.substr(4, 11), std::string_view("Sysop Name\0", 11));
  EXPECT_EQ(h.substr(40, 11), std::string_view("Other Name\0", 11));
  EXPECT_EQ(h.substr(76, 8), std::string_view("Summary\0", 8));
  EXPECT_EQ(h.substr(148, 8), std::string_view("\x02\x00\xFA\x00\x00\x00\x07\x00", 8));
  EXPECT_EQ(h.substr(156, 8), std::string_view("\x02\x00\xFA\x00\x0C\x00\x00\x00", 8));
  // Date word first, then time word.
  EXPECT_EQ(h.substr(164, 4), std::string_view("\x6E\x58\xA0\x40", 4));
  // -60 as a 16-bit word is 65536 - 60 = 0xFFC4, low byte first.
  EXPECT_EQ(h.substr(172, 2), std::string_view("\xC4\xFF", 2));
  EXPECT_EQ(get_u32le(h, 174), 9u);
  EXPECT_EQ(get_u32le(h, 178), 1u);
  // The ninth reply: 178 + 8 * 4 = 210.
  EXPECT_EQ(get_u32le(h, 210), 0xFFFFFFFFu);
  EXPECT_EQ(get_u32le(h, 214), 77u);
  EXPECT_EQ(h.substr(218, 20), std::string_view("14 Mar 24  08:05:00\0", 20));
}

TEST(SquishRecords, OverlongTextsKeepTheirNul) {
  MessageHeader h;
  h.from = std::string(50, 'F');
  h.subject = std::string(90, 'S');
  h.dateText = std::string(30, 'D');
  Bytes b = EncodeMessageHeader(h);
  ASSERT_EQ(b.size(), kMessageHeaderSize);
  // The last byte of each field must stay NUL: from covers 4 to 39, which leaves 35 characters,
  // subject 76 to 147, which leaves 71, and the date text 218 to 237.
  EXPECT_EQ(b[39], 0);
  EXPECT_EQ(b[147], 0);
  EXPECT_EQ(b[237], 0);
  MessageHeader back = DecodeMessageHeader(as_view(b));
  EXPECT_EQ(back.from, std::string(35, 'F'));
  EXPECT_EQ(back.subject, std::string(71, 'S'));
}

// The top nibble is reached only from the seventh character on, so the two- and three-byte names
// test the shift and the case folding alone, and the longer ones the folding back as well.
TEST(SquishRecords, ReceiverHash) {
  struct Case {
    const char* name;
    std::uint32_t want;
  };
  // Worked by hand, four bits at a time. "Joe Sysop" folds the top nibble
  // back three times: ... 0x71577B03 -> |0x70 -> 0x71577B73; <<4 + 'o' =
  // 0x1577B79F (|0x10 changes nothing); <<4 + 'p' = 0x577B7A60 -> |0x50 ->
  // 0x577B7A70.
  const Case cases[] = {
      {"", 0},
      {"ab", 0x672},  // 0x61 << 4 + 0x62
      {"AB", 0x672},  // A-Z fold to a-z
      {"Joe Sysop", 0x577B7A70},
      {"Ab\xC4", 0x67E4},  // 0x672 << 4 + 0xC4: bytes above 127 count unsigned, unfolded
  };
  for (const Case& c : cases) EXPECT_EQ(ReceiverHash(c.name), c.want) << c.name;
  // Bit 31 never survives.
  EXPECT_EQ(ReceiverHash(std::string(40, '\xFF')) & 0x80000000u, 0u);
}

}  // namespace
}  // namespace talverin::msgbase::squish
