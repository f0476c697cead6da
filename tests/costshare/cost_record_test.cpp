/*
 * Checks that a cost record survives the trip through EncodeCostRecord and DecodeCostRecord, and
 * pins the bytes in between. The tests start from the record Sample builds or from over-long
 * texts. Offsets are checked on the encoded bytes themselves, so a layout change made alike in
 * both functions still shows.
 */
#include "costshare/cost_record.hpp"

#include <gtest/gtest.h>

namespace talverin::costshare {
namespace {

CostRecord Sample() {
  CostRecord r;
  r.sysop = "Ann Smith";
  r.node = "1:100/5";
  r.hub = "1:100/0";
  r.mailKb = 30;
  r.reserved = -7;
  r.cost = 275;
  r.startDate = "04 Jan 95 22:10.05";
  r.endDate = "31 Jan 95  23:59.10";
  return r;
}

TEST(CostRecord, RoundTripsEveryField) {
  CostRecord r = Sample();
  Bytes b = EncodeCostRecord(r);
  ASSERT_EQ(b.size(), kCostRecordSize);
  EXPECT_EQ(DecodeCostRecord(as_view(b)), r);
}

// A text takes 256 bytes, one for the length and 255 of room, so the first three end at 768. Three
// 4-byte integers follow, and the dates start at 780 and 1036, which makes 1036 + 256 = 1292 bytes
// in all.
TEST(CostRecord, FieldsSitAtTheirOffsets) {
  Bytes b = EncodeCostRecord(Sample());
  std::string_view v = as_view(b);
  EXPECT_EQ(b[0], 9);
  EXPECT_EQ(v.substr(1, 9), "Ann Smith");
  EXPECT_EQ(b[10], 0);  // the room behind a text is zero
  EXPECT_EQ(b[256], 7);
  EXPECT_EQ(v.substr(257, 7), "1:100/5");
  EXPECT_EQ(b[512], 7);
  EXPECT_EQ(v.substr(513, 7), "1:100/0");
  EXPECT_EQ(get_i32le(v, 768), 30);
  EXPECT_EQ(b[772], 0xF9);  // -7, little-endian
  EXPECT_EQ(b[775], 0xFF);
  EXPECT_EQ(b[776], 275 & 0xFF);
  EXPECT_EQ(b[777], 275 >> 8);
  EXPECT_EQ(b[780], 18);
  EXPECT_EQ(v.substr(781, 18), "04 Jan 95 22:10.05");
  EXPECT_EQ(b[1036], 19);
  EXPECT_EQ(v.substr(1037, 19), "31 Jan 95  23:59.10");
}

TEST(CostRecord, TextsFillTheirWholeRoomAndLongerOnesAreCut) {
  CostRecord r;
  r.sysop = std::string(255, 'S');
  r.endDate = std::string(300, 'E');  // the last field: nothing may spill past 1292
  Bytes b = EncodeCostRecord(r);
  ASSERT_EQ(b.size(), kCostRecordSize);
  CostRecord back = DecodeCostRecord(as_view(b));
  EXPECT_EQ(back.sysop, r.sysop);
  EXPECT_EQ(back.endDate, std::string(255, 'E'));
}

TEST(CostRecord, BytesBehindATextAreIgnored) {
  Bytes b = EncodeCostRecord(Sample());
  for (std::size_t i = 10; i < 256; ++i) b[i] = 'x';  // garbage behind "Ann Smith"
  // The length byte alone decides where a text ends: the room still holds 1:100/0, and a length of
  // 3 gives 1:1.
  b[512] = 3;                                          // a shorter hub text over the old one
  CostRecord back = DecodeCostRecord(as_view(b));
  EXPECT_EQ(back.sysop, "Ann Smith");
  EXPECT_EQ(back.hub, "1:1");
}

}  // namespace
}  // namespace talverin::costshare
