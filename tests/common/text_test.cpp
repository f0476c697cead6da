/*
 * Pins down the text helpers: filling and cutting to a width, trimming, finding words and
 * positions, and turning numbers into text and back. Most tests are tables of inputs and wanted
 * results run through one loop that names the failing input. Some rules run through several
 * helpers: places count from 1, with 0 for not found, results stop at 255 bytes, and bytes outside
 * ASCII pass through unchanged. Text that is no number reads as 0 and not as an error.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talverin {
namespace {

const std::string k255(255, 'x');

TEST(Justify, FillsCutsAndCentres) {
  struct Case {
    char how;  // L, R, C
    std::string text;
    int width;
    char fill;
    std::string want;
  };
  // Right justifying also cuts at the end, so "abcdef" in 3 is "abc". Centring puts the odd blank
  // on the right: "abc" in 8 has 5 to spare, 2 in front and 3 behind. When it cuts, the odd
  // character also goes from the right: "abcdefg" in 4 loses 1 in front and 2 behind, which leaves
  // "bcde".
  const Case cases[] = {
      {'L', "abc", 5, ' ', "abc  "},      {'L', "abcdef", 3, ' ', "abc"},
      {'L', "abc", 0, ' ', ""},           {'L', "abc", -4, ' ', ""},
      {'L', "", 3, '.', "..."},           {'R', "abc", 5, ' ', "  abc"},
      {'R', "abcdef", 3, ' ', "abc"},     {'R', "7", 2, '0', "07"},
      {'R', "abc", 0, ' ', ""},           {'C', "abc", 8, ' ', "  abc   "},
      {'C', "abcdefgh", 4, ' ', "cdef"},  {'C', "abcdefg", 4, ' ', "bcde"},
      {'C', "ab", 2, ' ', "ab"},          {'C', "a", 4, '-', "-a--"},
      {'C', "", 3, '*', "***"},           {'C', "abc", 0, ' ', ""},
  };
  for (const Case& c : cases) {
    std::string got = c.how == 'L'   ? LeftJustify(c.text, c.width, c.fill)
                      : c.how == 'R' ? RightJustify(c.text, c.width, c.fill)
                                     : Centre(c.text, c.width, c.fill);
    EXPECT_EQ(got, c.want) << c.how << " '" << c.text << "' " << c.width;
  }
}

TEST(Justify, NeverLongerThan255) {
  // The width is held to 255, so one letter gets 254 blanks and not 299.
  EXPECT_EQ(LeftJustify("a", 300), "a" + std::string(254, ' '));
  EXPECT_EQ(RightJustify("a", 1000).size(), 255u);
  EXPECT_EQ(Centre("", 256).size(), 255u);
  EXPECT_EQ(LeftJustify("abc", 4), "abc ");  // default fill is a blank
}

TEST(Trim, BlanksOnly) {
  EXPECT_EQ(TrimRight("   "), "");
  EXPECT_EQ(TrimLeft("   "), "");
  EXPECT_EQ(Trim("  ab  "), "ab");
  EXPECT_EQ(Trim("  a b  "), "a b");
  EXPECT_EQ(TrimRight(" a \t"), " a \t");  // a tab is not a blank
  EXPECT_EQ(TrimLeft("\ta "), "\ta ");
  EXPECT_EQ(Trim(""), "");
}

TEST(UpperCase, OnlyAsciiLetters) {
  EXPECT_EQ(UpperCase("abz09 AZ{`"), "ABZ09 AZ{`");
  EXPECT_EQ(UpperCase("\x81\x82\xA4"), "\x81\x82\xA4");  // accented letters stay
}

TEST(Positions, LastAndNth) {
  EXPECT_EQ(LastPosition('\\', "C:\\A\\B.TXT"), 5);
  EXPECT_EQ(LastPosition('x', "abc"), 0);
  EXPECT_EQ(LastPosition('x', ""), 0);
  // Colons stand at 3, 6 and 11, counted from 1.
  EXPECT_EQ(NthPosition(':', "12:34:56 C:\\X", 3), 11);
  EXPECT_EQ(NthPosition(':', "12:34:56", 3), 8);  // too few: the length
  EXPECT_EQ(NthPosition(':', "12:34:56", 2), 6);
  // Without any colon the answer depends on n: 0 when the first is asked for, the length of the
  // text for a later one.
  EXPECT_EQ(NthPosition(':', "abc", 1), 0);
  EXPECT_EQ(NthPosition(':', "abc", 2), 3);  // none at all, n >= 2: the length
  EXPECT_EQ(NthPosition(':', "", 2), 0);
}

TEST(NthWord, WordsAndTheLastWordRule) {
  struct Case {
    const char* text;
    int n;
    const char* want;
  };
  const Case cases[] = {
      {"  one   two three", 1, "one"},
      {"  one   two three", 2, "two"},
      {"  one   two three", 3, "three"},
      {"  one   two three", 4, "three"},  // past the end: the last word again
      {"one two", 5, "two"},
      {"NODEADDR", 2, "NODEADDR"},
      {"one two ", 2, "two"},
      {"one two ", 3, ""},  // a trailing blank ends the repetition
      {"A B ", 3, ""},
      {"one two  ", 3, ""},
      {"", 1, ""},
      {"   ", 1, ""},
      {"   ", 4, ""},
      {"one", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NthWord(c.text, c.n), c.want) << "'" << c.text << "' " << c.n;
}

TEST(NthWord, FirstWordsAreTheNthWordsInOneWalk) {
  for (const char* text : {"  one   two three", "one two ", "A B ", "", "   ", "x", " a  b c  d e"}) {
    // Six is more than the words of any text here, the longest having five, so the last slots also
    // test what happens past the end.
    std::string_view words[6];
    FirstWordsOf(text, words);
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(words[n - 1], NthWordOf(text, n)) << "'" << text << "' " << n;
  }
}

TEST(Trim, RunsOfBlanksOfEveryLength) {
  // The list fields are padded with long runs of blanks, taken off eight
  // at a time: every run length about that.
  for (std::size_t n = 0; n <= 20; ++n) {
    const std::string blanks(n, ' ');
    EXPECT_EQ(TrimmedRight(blanks), "");
    EXPECT_EQ(TrimmedRight("x" + blanks), "x");
    // The run between the letters has to survive, so trimming must stop at the last byte that is
    // not a blank, even when it takes eight at a time.
    EXPECT_EQ(TrimmedRight("a" + blanks + "b" + blanks), "a" + blanks + "b");
    EXPECT_EQ(TrimmedRight("a\t" + blanks), "a\t");
  }
}

TEST(NumberReading, WholeTextOrZero) {
  struct Case {
    const char* text;
    std::int32_t want32;
    std::int16_t want16;
  };
  // Blanks may lead but not trail, then come an optional sign and decimal digits or $ with hex
  // digits. A value that does not fit gives 0 and does not wrap: $FFFF is 65535, so the 16-bit
  // result is 0 and not -1. The sign counts in the range check: $80000000 is one too large, but
  // -$80000000 is exactly INT32_MIN.
  const Case cases[] = {
      {"", 0, 0},
      {"42", 42, 42},
      {"  42", 42, 42},
      {"42 ", 0, 0},  // a trailing blank makes it no number
      {"-7", -7, -7},
      {"+7", 7, 7},
      {" -7", -7, -7},
      {"- 7", 0, 0},
      {"$1F", 31, 31},
      {"$1f", 31, 31},
      {"-$10", -16, -16},
      {"$", 0, 0},
      {"$G", 0, 0},
      {"-", 0, 0},
      {"+", 0, 0},
      {"   ", 0, 0},
      {"1,000", 0, 0},
      {"12a", 0, 0},
      {"0x10", 0, 0},
      {"1.5", 0, 0},
      {"007", 7, 7},
      {"32767", 32767, 32767},
      {"32768", 32768, 0},  // does not fit 16 bits
      {"-32768", -32768, -32768},
      {"-32769", -32769, 0},
      {"$FFFF", 65535, 0},
      {"2147483647", 2147483647, 0},
      {"-2147483648", INT32_MIN, 0},
      {"2147483648", 0, 0},
      {"-2147483649", 0, 0},
      {"99999999999999999999", 0, 0},
      {"$7FFFFFFF", 2147483647, 0},
      {"$80000000", 0, 0},
      {"-$80000000", INT32_MIN, 0},
      {"$FFFFFFFF", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextToInt32(c.text), c.want32) << "'" << c.text << "'";
    EXPECT_EQ(TextToInt16(c.text), c.want16) << "'" << c.text << "'";
  }
}

TEST(NumberWriting, PlainDecimal) {
  EXPECT_EQ(Int16ToText(0), "0");
  EXPECT_EQ(Int16ToText(-32768), "-32768");
  EXPECT_EQ(Int16ToText(32767), "32767");
  // The edge case of writing numbers: 2147483648 without its sign does not fit in 32 bits, so the
  // value cannot simply be negated in its own type.
  EXPECT_EQ(Int32ToText(INT32_MIN), "-2147483648");
  EXPECT_EQ(Int32ToText(1234567), "1234567");
}

TEST(Chars, OneBasedInclusiveAndClipped) {
  EXPECT_EQ(Chars("abcdef", 2, 4), "bcd");
  EXPECT_EQ(Chars("abcdef", 4, 4), "d");
  EXPECT_EQ(Chars("abcdef", 4, 3), "");
  EXPECT_EQ(Chars("abcdef", 5, 99), "ef");
  EXPECT_EQ(Chars("abcdef", 0, 2), "ab");
  // A start below 1 is raised to 1 and the end stays where it is, so -3 to 1 gives one character
  // and not five.
  EXPECT_EQ(Chars("abcdef", -3, 1), "a");
  EXPECT_EQ(Chars("abcdef", 7, 9), "");
  EXPECT_EQ(Chars("", 1, 1), "");
  EXPECT_EQ(CharsFrom("abcdef", 3), "cdef");
  EXPECT_EQ(CharsFrom("abcdef", 7), "");
  EXPECT_EQ(CharsFrom("abcdef", 0), "abcdef");
  // The text has 257 bytes, but reading stops at 255, which leaves places 250 to 255.
  EXPECT_EQ(CharsFrom(k255 + "yz", 250).size(), 6u);  // texts stop at 255
}

TEST(Position, FirstOccurrence) {
  EXPECT_EQ(Position("CONNECT", "  CONNECT 2400 CONNECT"), 3);
  EXPECT_EQ(Position("connect", "CONNECT"), 0);  // case-sensitive
  EXPECT_EQ(Position("abc", "ab"), 0);
  // An empty text counts as not found, unlike std::string::find, which would find it at the start.
  EXPECT_EQ(Position("", "abc"), 0);
  EXPECT_TRUE(Contains("+ 2:280/1 Someone", "2:280/1"));
  EXPECT_FALSE(Contains("Calling", "calling"));
  EXPECT_FALSE(Contains("abc", ""));
}

TEST(Cut255, KeepsTheFirst255) {
  EXPECT_EQ(Cut255(k255 + "tail"), k255);
  EXPECT_EQ(Cut255("short"), "short");
  // The cut comes before the trimming: the first 255 bytes are the blank and 254 letters, and the
  // blank then goes.
  EXPECT_EQ(Trim(" " + k255 + "tail"), std::string(254, 'x'));  // results stay within 255
  EXPECT_EQ(UpperCase(k255 + "abc").size(), 255u);
}

TEST(Bytes437, PassThrough) {
  // The length is given because the NUL would otherwise end the string after "a". With it the text
  // has six bytes, and just the blank parts words, so "z" is the second.
  const std::string raw("a\0\xFF\xB0 z", 6);
  EXPECT_EQ(Trim(raw), raw);
  EXPECT_EQ(LeftJustify(raw, 7), raw + " ");
  EXPECT_EQ(Chars(raw, 2, 3), std::string("\0\xFF", 2));
  EXPECT_EQ(NthWord(raw, 2), "z");
}

TEST(TwoDigits, LastTwoDigitsWithAFill) {
  struct Case {
    int v;
    // The value is taken without its sign and modulo 100: 1994 gives 94 and -5 gives 05.
    char fill;
    const char* want;
  } cases[] = {{0, '0', "00"}, {7, '0', "07"}, {42, '0', "42"}, {1994, '0', "94"},
               {-5, '0', "05"}, {8, ' ', " 8"}, {10, ' ', "10"}};
  for (const Case& c : cases) EXPECT_EQ(TwoDigits(c.v, c.fill), c.want) << c.v;
}

// Only ASCII letters fold: code page 437 letters (0x81 u umlaut, 0x9A U
// umlaut) are other bytes, not other cases.
TEST(AsciiCase, OnlyAsciiLettersFold) {
  EXPECT_EQ(AsciiUpper('a'), 'A');
  EXPECT_EQ(AsciiUpper('z'), 'Z');
  EXPECT_EQ(AsciiUpper('{'), '{');
  EXPECT_EQ(AsciiLower('Q'), 'q');
  EXPECT_EQ(AsciiLower('@'), '@');
  EXPECT_EQ(AsciiUpper('\x81'), '\x81');
  EXPECT_TRUE(SameIgnoringAsciiCase("Netmail.JHR", "NETMAIL.jhr"));
  // The literals are split because b and e are hex digits too: written as one, the escape would
  // run on into the letters.
  EXPECT_FALSE(SameIgnoringAsciiCase("\x81" "ber", "\x9A" "BER"));
  EXPECT_FALSE(SameIgnoringAsciiCase("abc", "abcd"));
}

}  // namespace
}  // namespace talverin
