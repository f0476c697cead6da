/*
 * Encodes a FidoHeader into its 190 bytes and decodes it again, checking both that nothing is lost
 * on the way and that each field lands at its fixed offset in little-endian order.
 */
#include "msgbase/fido_header.hpp"

#include <gtest/gtest.h>

namespace talverin::msgbase::fido {
namespace {

// Values such as 0x0102 and 0xBEEF have two different bytes, so a swapped byte order shows; 0x8001
// also sets the top bit.
FidoHeader Sample() {
  FidoHeader h;
  h.fromName = "Sysop Name";
  h.toName = "Node Sysop";
  h.subject = "Summary.RPT";
  h.dateTime = "14 Mar 24  08:05:04";
  h.timesRead = 0x0102;
  h.destNode = 12;
  h.origNode = 3;
  h.cost = 0xBEEF;
  h.origNet = 250;
  h.destNet = 251;
  h.written = {0x586E, 0x40A0};
  h.arrived = {0x586E, 0x52B1};
  h.replyTo = 7;
  h.attribute = kPrivate | kKillSent | kLocal;
  h.nextReply = 0x8001;
  return h;
}

TEST(FidoHeader, RoundTrip) {
  FidoHeader h = Sample();
  Bytes b = h.Encode();
  ASSERT_EQ(b.size(), kHeaderSize);
  EXPECT_EQ(FidoHeader::Decode(as_view(b)), h);
  // A date part never written stays zeros in front of the time.
  h.dateTime = std::string(11, '\0') + "08:05:00";
  EXPECT_EQ(FidoHeader::Decode(as_view(h.Encode())), h);
  // The stored field keeps its 11 leading zeros through encoding and decoding, while the text form
  // stops at the first NUL and so comes out empty.
  EXPECT_EQ(h.DateTimeText(), "");
  EXPECT_EQ(FidoHeader::Decode(as_view(FidoHeader{}.Encode())), FidoHeader{});
}

TEST(FidoHeader, PinnedBytes) {
  FidoHeader h = Sample();
  h.fromName = std::string(40, 'f');  // cut to 35 and a NUL
  Bytes b = h.Encode();
  std::string_view v = as_view(b);
  EXPECT_EQ(v.substr(0, 36), std::string(35, 'f') + '\0');
  EXPECT_EQ(v.substr(36, 11), std::string("Node Sysop\0", 11));
  EXPECT_EQ(v.substr(72, 12), std::string("Summary.RPT\0", 12));
  EXPECT_EQ(v.substr(144, 20), std::string("14 Mar 24  08:05:04\0", 20));
  EXPECT_EQ(v.substr(164, 26),
            std::string("\x02\x01\x0C\x00\x03\x00\xEF\xBE\xFA\x00\xFB\x00"
                        "\x6E\x58\xA0\x40\x6E\x58\xB1\x52\x07\x00\x81\x01\x01\x80",
                        26));
}

}  // namespace
}  // namespace talverin::msgbase::fido
