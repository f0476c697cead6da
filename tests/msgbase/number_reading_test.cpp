// The numbers of configuration, log and report fields and the numbers inside
// message-base texts (addresses, board numbers, message file names, date
// parts) are read by one reader whose rules differ at the edges: one table
// shows what each caller gets.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/text.hpp"
#include "msgbase/number_text.hpp"

namespace talverin::msgbase {
namespace {

std::optional<std::uint16_t> Word(std::string_view text) {
  std::uint16_t v = 1;
  bool ok = ReadWord(text, v);
  EXPECT_TRUE(ok || v == 0) << "'" << text << "': a refused word reads 0";
  if (!ok) return std::nullopt;
  return v;
}

TEST(NumberReading, EachCallerGetsItsRulesAtTheEdges) {
  constexpr auto kNone = std::nullopt;
  struct Case {
    std::string text;
    std::int32_t field;                   // TextToInt32: 0 for no number
    std::optional<std::int32_t> decimal;  // the message base's reading
    std::optional<std::uint16_t> word;
    int datePart;
  };
  const Case cases[] = {
      {"", 0, kNone, kNone, 0},
      {"   ", 0, kNone, kNone, 0},
      {"42", 42, 42, 42, 42},
      {"  42", 42, 42, 42, 42},
      {"42 ", 0, kNone, kNone, 42},  // a date part drops trailing blanks
      {"\t42", 0, kNone, kNone, 0},  // only blanks lead
      {"-7", -7, -7, kNone, -7},
      {"+7", 7, 7, 7, 7},
      {"- 7", 0, kNone, kNone, 0},
      {"-", 0, kNone, kNone, 0},
      {"+", 0, kNone, kNone, 0},
      {"-0", 0, 0, 0, 0},
      {"007", 7, 7, 7, 7},
      {"12a", 0, kNone, kNone, 0},
      {"1.5", 0, kNone, kNone, 0},
      {"0x10", 0, kNone, kNone, 0},
      {"$1F", 31, kNone, kNone, 0},  // hexadecimal only in fields
      {"-$10", -16, kNone, kNone, 0},
      {"$", 0, kNone, kNone, 0},
      {"65535", 65535, 65535, 65535, 65535},
      {"65536", 65536, 65536, kNone, 65536},
      {"2147483647", INT32_MAX, INT32_MAX, kNone, INT32_MAX},
      {"-2147483648", INT32_MIN, INT32_MIN, kNone, INT32_MIN},
      {"2147483648", 0, kNone, kNone, 0},
      {"-2147483649", 0, kNone, kNone, 0},
      {"99999999999999999999", 0, kNone, kNone, 0},
      // A field is a text of at most 255 characters: what lies past them is
      // not read.
      {std::string(255, ' ') + "5", 0, 5, 5, 5},
      {std::string(254, ' ') + "55", 5, 55, 55, 55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    EXPECT_EQ(TextToInt32(c.text), c.field);
    EXPECT_EQ(ReadInt32(c.text, NumberDigits::kDecimal), c.decimal);
    EXPECT_EQ(Word(c.text), c.word);
    EXPECT_EQ(DatePartNumber(c.text), c.datePart);
  }
}

}  // namespace
}  // namespace talverin::msgbase
