/*
 * Checks the fixed-size records of an Ezycom base without touching files. Headers and receiver
 * records are encoded and compared with bytes worked out by hand, then decoded again. This matters
 * because a round trip alone would also pass if both directions shared the same wrong offset. The
 * last test covers the rules that turn a board number into file names, a directory and places in
 * the shared files.
 */
#include "msgbase/ezycom_records.hpp"

#include <gtest/gtest.h>

#include "msgbase/name_crc.hpp"

namespace talverin::msgbase::ezycom {
namespace {

std::string Str(const Bytes& b) { return std::string(as_view(b)); }

Header PostedHeader() {
  Header h;
  // Four different bytes, so a wrong byte order shows in the encoded header.
  h.textOffset = 0x01020304;
  h.textLength = 11;
  h.dest = {2, 250, 12, 1};
  h.orig = {2, 250, 0, 0};
  h.attributes = kLocal | kPrivate;
  h.netAttributes = kKillSent;
  h.written = h.received = 0x586E52A0;  // 14 Mar 2024 10:21:00
  h.toName = "Joe Sysop";
  h.fromName = "Sysop Name";
  h.subject = "Summary.RPT";
  return h;
}

TEST(EzycomRecords, HeaderBytesAtTheirOffsets) {
  std::string b = Str(PostedHeader().Encode());
  ASSERT_EQ(b.size(), 186u);
  // Worked out from the layout: the text's place, both addresses, the
  // attributes of a posted report and the dates time word first.
  std::string want = std::string("\0\0\0\0", 4) + "\x04\x03\x02\x01" + std::string("\x0B\0\0\0", 4) +
                     std::string("\x02\0\xFA\0\x0C\0\x01\0", 8) +
                     std::string("\x02\0\xFA\0\0\0\0\0", 8) + std::string("\0\0", 2) +
                     "\x48\x01" + std::string(1, '\0') + "\xA0\x52\x6E\x58" + "\xA0\x52\x6E\x58";
  // The fixed part takes 41 bytes. After it come two names of 1 + 35 bytes and a subject of 1 +
  // 72, giving 186.
  EXPECT_EQ(b.substr(0, 41), want);
  EXPECT_EQ(b.substr(41, 36), "\x09" "Joe Sysop" + std::string(26, '\0'));
  EXPECT_EQ(b.substr(77, 36), "\x0A" "Sysop Name" + std::string(25, '\0'));
  EXPECT_EQ(b.substr(113, 73), "\x0B" "Summary.RPT" + std::string(61, '\0'));
}

// Numbers near the upper limit must survive unchanged. Texts that are too long are cut to the room
// of their field, 35 or 72 characters, and do not push later fields along.
TEST(EzycomRecords, HeaderRoundTripsAndCutsLongTexts) {
  Header h = PostedHeader();
  h.replyTo = 0xFFFE;
  h.firstReply = 7;
  h.cost = 0x1234;
  h.extraAttributes = 0x80;
  h.received = 0xFFFFFFFF;
  EXPECT_EQ(Header::Decode(as_view(h.Encode())), h);

  h.toName = std::string(40, 't');
  h.fromName = std::string(36, 'f');
  h.subject = std::string(80, 's');
  Header back = Header::Decode(as_view(h.Encode()));
  EXPECT_EQ(back.toName, std::string(35, 't'));
  EXPECT_EQ(back.fromName, std::string(35, 'f'));
  EXPECT_EQ(back.subject, std::string(72, 's'));
  EXPECT_EQ(h.Encode().size(), 186u);
}

TEST(EzycomRecords, DecodingToleratesShortAndOverlongFields) {
  // A length byte beyond the room reads as the whole room; a short record
  // reads as zeros.
  std::string b = Str(PostedHeader().Encode());
  // Offset 41 holds the length byte of toName; 255 must not make the decoder read into the next
  // field.
  b[41] = '\xFF';
  EXPECT_EQ(Header::Decode(b).toName.size(), 35u);
  // 20 bytes end right after the destination address, so the text length is still read while the
  // origin and the subject are empty.
  Header h = Header::Decode(b.substr(0, 20));
  EXPECT_EQ(h.textLength, 11u);
  EXPECT_EQ(h.orig, NodeAddress{});
  EXPECT_EQ(h.subject, "");
}

// Eight bytes, low byte first: four of checksum, two of board and two of message number.
TEST(EzycomRecords, FastRecordBytesAndRoundTrip) {
  FastRecord r{0x52D3168E, 12, 0xBEEF};
  EXPECT_EQ(Str(r.Encode()), std::string("\x8E\x16\xD3\x52\x0C\x00\xEF\xBE", 8));
  EXPECT_EQ(FastRecord::Decode(as_view(r.Encode())), r);
}

// Without the folding, a receiver written as "Jo" in one message and "JO" in another would get two
// checksums and a lookup would miss one of them.
TEST(EzycomRecords, ReceiverChecksumFoldsToUpperCase) {
  // Worked out by hand: "JO" from 0xFFFFFFFF, each step table[(crc ^ c) &
  // 0xFF] ^ (crc >> 8): table[0xB5] = 0xBB0B4703 gives 0xBBF4B8FC, then
  // table[0xB3] = 0x5268E236 gives 0x52D3168E; no inversion at the end.
  EXPECT_EQ(UpperNameCrc("jo"), 0x52D3168Eu);
  EXPECT_EQ(UpperNameCrc("Jo"), UpperNameCrc("JO"));
  EXPECT_EQ(UpperNameCrc("Sysop Name"), UpperNameCrc("SYSOP NAME"));
}

// The directory number is (board - 1) / 100 + 1: board 100 gives 1, 101 gives 2 and 999 gives 10.
// A board has one export byte at board - 1 and a two-byte count at twice that, so board 999 ends
// at byte 1998, inside the 2048 of the count file.
TEST(EzycomRecords, FileNamesAndPlacesOfABoard) {
  struct Case {
    std::uint16_t board;
    const char *header, *text, *area;
    std::int64_t exportAt, countAt;
  } cases[] = {
      {1, "msgh001.bbs", "msgt001.bbs", "AREA1", 0, 0},
      {12, "msgh012.bbs", "msgt012.bbs", "AREA1", 11, 22},
      {100, "msgh100.bbs", "msgt100.bbs", "AREA1", 99, 198},
      {101, "msgh101.bbs", "msgt101.bbs", "AREA2", 100, 200},
      {999, "msgh999.bbs", "msgt999.bbs", "AREA10", 998, 1996},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HeaderFileName(c.board), c.header);
    EXPECT_EQ(TextFileName(c.board), c.text);
    EXPECT_EQ(AreaDirectoryName(c.board), c.area);
    EXPECT_EQ(ExportOffset(c.board), c.exportAt);
    EXPECT_EQ(CountOffset(c.board), c.countAt);
  }
}

}  // namespace
}  // namespace talverin::msgbase::ezycom
