/*
 * Checks conversion between address text and NodeAddress in both directions, with one formatter
 * and two readers. The readers differ over absent parts: ReadAddressText takes zone, net and node
 * from a caller's default and reports validity, while ParseAddressText uses 0 and returns the
 * address alone. So "12" reads as 1:100/12 in the first table and 0:0/12 in the second.
 */
#include "msgbase/address_text.hpp"

#include <gtest/gtest.h>

namespace talverin::msgbase {
namespace {

TEST(FormatAddress, ShowsZoneAlwaysAndPointOnlyWhenSet) {
  EXPECT_EQ(FormatAddress({2, 250, 0, 0}), "2:250/0");
  EXPECT_EQ(FormatAddress({2, 250, 0, 7}), "2:250/0.7");
  EXPECT_EQ(FormatAddress({0, 250, 0, 0}), "0:250/0");
  // 65535 is the largest value the parser's table below accepts for a part; 65536 there becomes 0.
  EXPECT_EQ(FormatAddress({65535, 65535, 65535, 65535}), "65535:65535/65535.65535");
}

TEST(ReadAddressText, FillsMissingPartsFromTheDefault) {
  struct Case {
    const char* text;
    NodeAddress want;
    bool valid;
  } cases[] = {
      {"250/12", {1, 250, 12, 0}, true},
      {"12", {1, 100, 12, 0}, true},
      {"2:250/12.x", {2, 250, 12, 0}, true},
      {"  2:250/12.3  ", {2, 250, 12, 3}, true},
      {"", {1, 100, 1, 0}, true},
      {"3:", {3, 100, 1, 0}, true},
      {"x:250/12", {0, 250, 12, 0}, false},
      {"2:250/1z", {2, 250, 0, 0}, false},
      {"2:70000/1", {2, 0, 1, 0}, false},
      {"2:250/ 12 ", {2, 250, 12, 0}, true},
  };
  // The point 9 must not turn up in a result: a missing point is 0, so "250/12" gives 1:250/12
  // without one.
  const NodeAddress defaults{1, 100, 1, 9};
  for (const auto& c : cases) {
    AddressReading r = ReadAddressText(c.text, defaults);
    // The address is compared for invalid texts too: a bad part becomes 0, not the default, and
    // the good parts stay, as in "x:250/12".
    EXPECT_EQ(r.address, c.want) << c.text;
    EXPECT_EQ(r.valid, c.valid) << c.text;
  }
}

TEST(ParseAddressText, ReadsZoneNetNodeAndPoint) {
  struct Case {
    const char* text;
    NodeAddress want;
  } cases[] = {
      {"2:250/12", {2, 250, 12, 0}},
      {"2:250/12.1", {2, 250, 12, 1}},
      {"2:240/1234.5   ", {2, 240, 1234, 5}},
      {"2:240/1234.0", {2, 240, 1234, 0}},
      {"2:240/1234.", {2, 240, 1234, 0}},
      // A point that is no number is 0; the node stays.
      {"2:240/1234.x", {2, 240, 1234, 0}},
      {"2:240/1234.65536", {2, 240, 1234, 0}},
      {"2:240/1234.5.6", {2, 240, 1234, 0}},
      {"2:240/x.5", {2, 240, 0, 5}},
      {"2:240/.5", {2, 240, 0, 5}},
      {"1234.5", {0, 0, 1234, 5}},
      {"2.1:240/1234", {0, 240, 1234, 0}},
      {"250/12", {0, 250, 12, 0}},
      {"2:250/12   ", {2, 250, 12, 0}},
      {"  2:  250/  12", {2, 250, 12, 0}},
      {"12", {0, 0, 12, 0}},
      {"2:250", {2, 0, 0, 0}},  // no "/": the whole text is the node
      {"", {0, 0, 0, 0}},
      {"2:/12", {2, 0, 12, 0}},
      {"250/12:3", {0, 0, 0, 0}},
      // Numbers outside 0..65535 count as 0.
      {"2:65536/12", {2, 0, 12, 0}},
      {"2:-1/12", {2, 0, 12, 0}},
      {"2:250/123456", {2, 250, 0, 0}},
      {"99999999999999999999999:1/1", {0, 1, 1, 0}},
      {"2:65535/65535", {2, 65535, 65535, 0}},
      {"2 :250/12", {0, 250, 12, 0}},
  };
  // A mismatch names its text and the remaining rows still run.
  for (const auto& c : cases) EXPECT_EQ(ParseAddressText(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace talverin::msgbase
