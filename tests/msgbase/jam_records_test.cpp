/*
 * Pins the byte layout of the JAM records and checks that decoding reverses encoding. The literal
 * strings fix offsets, low-byte-first order and the all-ones default of unset CRCs; the round
 * trips cover the fields no literal shows. A message header is decoded in two steps, because
 * DecodeFixed yields the subfield length that tells how many bytes to hand to DecodeSubfields.
 * Records that are cut short must be refused.
 */
#include "msgbase/jam_records.hpp"

#include <gtest/gtest.h>

namespace talverin::msgbase::jam {
namespace {

std::string Str(const Bytes& b) { return std::string(as_view(b)); }

TEST(JamRecordsTest, BaseHeaderBytesAndRoundTrip) {
  BaseHeader h;
  h.dateCreated = 0x65F2D1A2;
  h.modCounter = 7;
  h.activeMessages = 300;
  h.baseMessageNumber = 501;
  std::string b = Str(Encode(h));
  ASSERT_EQ(b.size(), kBaseHeaderSize);
  // 300 is 0x012C and goes out as 2C 01; 501 is 0x01F5 and goes out as F5 01.
  EXPECT_EQ(b.substr(0, 24), std::string("JAM\0\xA2\xD1\xF2\x65\x07\0\0\0\x2C\x01\0\0"
                                         "\xFF\xFF\xFF\xFF\xF5\x01\0\0",
                                         24));
  EXPECT_EQ(b.substr(24), std::string(1000, '\0'));
  BaseHeader back;
  ASSERT_TRUE(Decode(b, back));
  EXPECT_EQ(back, h);
}

TEST(JamRecordsTest, BaseHeaderRefusesShortOrForeignBytes) {
  std::string b = Str(Encode(BaseHeader{}));
  BaseHeader h;
  EXPECT_FALSE(Decode(b.substr(0, 1023), h));
  // The length is right again here, so the refusal comes from the signature.
  b[2] = 'X';
  EXPECT_FALSE(Decode(b, h));
}

// subfieldLength is left unset because Encode works it out from the subfields. The last subfield
// has no data, which makes it a bare 8-byte head.
MessageHeader Sample() {
  MessageHeader h;
  h.timesRead = 2;
  h.replyTo = 3;
  h.firstReply = 4;
  h.nextReply = 5;
  h.dateWritten = 0x65F2B2C0;
  h.dateReceived = 6;
  h.dateProcessed = 0x65F2D1A2;
  h.messageNumber = 0x12345678;
  h.attribute = kLocal | kPrivate | kKillSent | kTypeNet;
  h.attribute2 = 8;
  h.textOffset = 0x00010000;
  h.textLength = 4001;
  h.cost = 9;
  h.subfields = {{kReceiverName, 0, "Joe Sysop"}, {kDestAddress, 0, "2:250/12"}, {kKludge, 0, ""}};
  return h;
}

TEST(JamRecordsTest, MessageHeaderBytesAndRoundTrip) {
  const MessageHeader h = Sample();
  std::string b = Str(Encode(h));
  ASSERT_EQ(b.size(), kFixedHeaderSize + 8 + 9 + 8 + 8 + 8);
  EXPECT_EQ(b.substr(0, 12), std::string("JAM\0\x01\0\0\0\x29\0\0\0", 12));
  EXPECT_EQ(b.substr(16, 8), std::string(8, '\xFF')) << "MSGID and REPLY CRCs";
  EXPECT_EQ(b.substr(48, 8), std::string("\x78\x56\x34\x12\x25\0\0\x02", 8));
  // 0x00010000 shows the order of all four bytes of the offset, and 4001 is 0x0FA1.
  EXPECT_EQ(b.substr(60, 8), std::string("\0\0\x01\0\xA1\x0F\0\0", 8));
  EXPECT_EQ(b.substr(68, 8), std::string("\xFF\xFF\xFF\xFF\x09\0\0\0", 8));
  EXPECT_EQ(b.substr(76, 17), std::string("\x03\0\0\0\x09\0\0\0Joe Sysop", 17));
  // The last head starts at 76 + 17 + 16 + 0 = 109, behind the two subfields before it.
  EXPECT_EQ(b.substr(109), std::string("\xD0\x07\0\0\0\0\0\0", 8));

  MessageHeader back;
  ASSERT_TRUE(DecodeFixed(b, back));
  EXPECT_EQ(back.subfieldLength, 41u);
  ASSERT_TRUE(DecodeSubfields(std::string_view(b).substr(kFixedHeaderSize, back.subfieldLength),
                              back.subfields));
  MessageHeader want = h;
  // Encode wrote the length 41 (three heads and 17 bytes of data) to the bytes but not into h, so
  // it is added for the comparison.
  want.subfieldLength = 41;
  EXPECT_EQ(back, want);
}

TEST(JamRecordsTest, SubfieldsThatRunPastTheirAreaAreRefused) {
  std::string b = Str(Encode(Sample())).substr(kFixedHeaderSize);
  std::vector<Subfield> out;
  EXPECT_FALSE(DecodeSubfields(b.substr(0, b.size() - 1), out)) << "last head cut";
  // Sixteen bytes hold the first head and eight of its nine characters.
  EXPECT_FALSE(DecodeSubfields(b.substr(0, 16), out)) << "data cut";
  MessageHeader h;
  EXPECT_FALSE(DecodeFixed(std::string(75, '\0'), h));
}

TEST(JamRecordsTest, IndexAndLastReadRecords) {
  IndexRecord r{0xFFFFFFFF, 1024};
  EXPECT_EQ(Str(Encode(r)), std::string("\xFF\xFF\xFF\xFF\0\x04\0\0", 8));
  EXPECT_EQ(DecodeIndex(Str(Encode(r))), r);
  std::string two = Str(Encode(IndexRecord{1, 2})) + Str(Encode(r));
  // The second argument is an offset in bytes, not a record number.
  EXPECT_EQ(DecodeIndex(two, 8), r);

  LastReadRecord l{0xAABBCCDD, 3, 17, 20};
  std::string lb = Str(Encode(l));
  EXPECT_EQ(lb, std::string("\xDD\xCC\xBB\xAA\x03\0\0\0\x11\0\0\0\x14\0\0\0", 16));
  EXPECT_EQ(DecodeLastRead(lb), l);
}

}  // namespace
}  // namespace talverin::msgbase::jam
