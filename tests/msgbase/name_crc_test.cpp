#include "msgbase/name_crc.hpp"

#include <gtest/gtest.h>

namespace talverin::msgbase {
namespace {

TEST(NameCrc, ReflectedCrc32OfTheLowerCasedNameNotInverted) {
  EXPECT_EQ(NameCrc(""), 0xFFFFFFFFu);
  EXPECT_EQ(NameCrc("abc"), 0xCADBBE3Du);
  EXPECT_EQ(NameCrc("John Smith"), 0xBE43D433u);
  EXPECT_EQ(NameCrc("JOHN SMITH"), NameCrc("john smith"));
  // Only A-Z fold: an accented capital (code page 437 0x8E, A umlaut) stays.
  EXPECT_NE(NameCrc("\x8E"), NameCrc("\x84"));
}

TEST(NameCrc, UpperVariantFoldsTheOtherWay) {
  EXPECT_EQ(UpperNameCrc("john smith"), UpperNameCrc("JOHN SMITH"));
  EXPECT_NE(UpperNameCrc("john smith"), NameCrc("john smith"));
  EXPECT_EQ(UpperNameCrc(""), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace talverin::msgbase
