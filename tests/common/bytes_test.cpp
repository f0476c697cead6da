#include "common/bytes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talverin {
namespace {

using namespace std::string_literals;

TEST(Bytes, PinnedLittleEndianLayout) {
  Bytes b;
  put_u8(b, 0xAB);
  put_u16le(b, 0x1234);
  put_u32le(b, 0xDEADBEEF);
  put_i32le(b, -2);
  put_pascal(b, "Hi", 4);
  put_cstr(b, "abc", 5);
  put_cstr(b, "abcdef", 4);                     // cut to keep its NUL
  put_cstr(b, "abcdef", 4, /*keepNul=*/false);  // the whole room
  put_raw(b, "R");
  put_zeros(b, 2);
  const std::string want =
      "\xAB"
      "\x34\x12"
      "\xEF\xBE\xAD\xDE"
      "\xFE\xFF\xFF\xFF"
      "\x02Hi\0\0"
      "abc\0\0"
      "abc\0"
      "abcd"
      "R\0\0"s;
  EXPECT_EQ(std::string(as_view(b)), want);
}

TEST(Bytes, RoundTrip) {
  Bytes b;
  put_u16le(b, 0xFFFF);
  put_u32le(b, 0x80000001u);
  put_i32le(b, INT32_MIN);
  put_pascal(b, "Node 2:280/1", 20);
  put_cstr(b, "Sysop", 36);
  put_pascal(b, std::string(300, 'x'), 300);  // a length byte holds at most 255
  std::string_view v = as_view(b);
  ASSERT_EQ(v.size(), 2u + 4 + 4 + 21 + 36 + 301);
  EXPECT_EQ(get_u16le(v, 0), 0xFFFF);
  EXPECT_EQ(get_i16le(v, 0), -1);
  EXPECT_EQ(get_u32le(v, 2), 0x80000001u);
  EXPECT_EQ(get_i32le(v, 6), INT32_MIN);
  EXPECT_EQ(get_pascal(v, 10, 20), "Node 2:280/1");
  EXPECT_EQ(get_cstr(v, 31, 36), "Sysop");
  EXPECT_EQ(get_u8(v, 67), 255);
  EXPECT_EQ(get_pascal(v, 67, 300), std::string(255, 'x'));
}

TEST(Bytes, ReadersStayInsideTheView) {
  const std::string data = "\x05"
                           "ab\x34\x12"s;
  std::string_view v = data;
  EXPECT_EQ(get_u8(v, 5), 0);
  EXPECT_EQ(get_u16le(v, 4), 0x12);  // the missing high byte reads as 0
  EXPECT_EQ(get_u32le(v, 10), 0u);
  EXPECT_EQ(get_pascal(v, 0, 3), "ab\x34");  // length 5 is cut to the room
  EXPECT_EQ(get_pascal(v, 0, 10), "ab\x34\x12");  // and to the view
  EXPECT_EQ(get_pascal(v, 4, 10), "");
  EXPECT_EQ(get_pascal(v, 9, 10), "");
  EXPECT_EQ(get_cstr("ab\0cd"s, 0, 5), "ab");
  EXPECT_EQ(get_cstr("abcd", 1, 2), "bc");  // no NUL: the whole room
  EXPECT_EQ(get_cstr("abcd", 2, 10), "cd");
  EXPECT_EQ(get_cstr("abcd", 4, 10), "");
}

}  // namespace
}  // namespace talverin
