/*
 * Draws with the text-screen helpers into a MemoryScreen, then reads back its characters, colours,
 * cursor and counters. The helpers take no screen argument, so each test first puts a ScopedScreen
 * over its own screen to direct them there. Colours() is shared state that ChooseColours sets to
 * suit that screen, so the call belongs after the guard and before anything drawn in those
 * colours. Columns and rows count from 1 but the strings from Row and Dump are indexed from 0,
 * hence the shifts by one.
 */
#include "common/console.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/screen.hpp"

namespace talverin {
namespace {

// Column where a text starts on its row, or 0.
int ColumnOf(const MemoryScreen& s, int row, const std::string& text) {
  auto pos = s.Row(row).find(text);
  // Screen columns start at 1, so 0 cannot be mistaken for a real position.
  return pos == std::string::npos ? 0 : static_cast<int>(pos) + 1;
}

// A row of the title box holding `text` centred, as Dump shows it.
std::string BoxRow(const std::string& text) {
  std::string row = " \xBA" + std::string(77, ' ') + "\xBA";
  // The text starts at column 40 less half its length, and the further -1 turns that into a string
  // index: "v1.2" starts at column 38, index 37.
  row.replace(static_cast<std::size_t>(40 - static_cast<int>(text.size()) / 2 - 1), text.size(), text);
  return row + "\n";
}

struct BannerCase {
  bool colour;
  int frameFg, bannerBg, highlight;
};

class BannerTest : public ::testing::TestWithParam<BannerCase> {};

TEST_P(BannerTest, TitleBoxLayoutAndColours) {
  const BannerCase& c = GetParam();
  MemoryScreen s(c.colour);
  ScopedScreen guard(s);
  s.Write(1, 20, kWhite, kBlack, "left over from before");
  ChooseColours();
  ShowBanner();

  EXPECT_EQ(s.clears, 1);
  // The text written to row 20 beforehand must be gone, which shows that the banner clears the
  // whole screen and not just its own rows.
  EXPECT_EQ(s.Row(20), std::string(80, ' '));
  EXPECT_EQ(s.Dump(1, 5), " \xC9" + std::string(77, '\xCD') + "\xBB\n" +
                              BoxRow("Sorvantis Log Summary") + BoxRow("v1.2") +
                              BoxRow(std::string(kBannerNotice)) + " \xC8" +
                              std::string(77, '\xCD') + "\xBC\n");
  // The title has 21 characters; half of that rounds down to 10, and 40 - 10 gives column 30.
  EXPECT_EQ(ColumnOf(s, 2, "Sorvantis Log Summary"), 30);
  EXPECT_EQ(ColumnOf(s, 3, "v1.2"), 38);
  EXPECT_EQ(ColumnOf(s, 4, std::string(kBannerNotice)),
            40 - static_cast<int>(kBannerNotice.size()) / 2);

  // Frame and interior in the frame colour on the banner background.
  for (auto [col, row] : {std::pair{2, 1}, {80, 1}, {2, 5}, {80, 5}, {2, 3}, {80, 3}, {41, 1}, {5, 2}}) {
    EXPECT_EQ(s.ForegroundAt(col, row), c.frameFg) << col << "," << row;
    EXPECT_EQ(s.BackgroundAt(col, row), c.bannerBg) << col << "," << row;
  }
  EXPECT_EQ(s.BackgroundAt(1, 3), kBlack);  // column 1 is left alone
  EXPECT_EQ(s.ForegroundAt(30, 2), c.highlight);
  EXPECT_EQ(s.BackgroundAt(30, 2), c.bannerBg);
  // "v1.2" covers columns 38 to 41, so this looks at its last character, where the title above is
  // checked at its first.
  EXPECT_EQ(s.ForegroundAt(41, 3), c.highlight);
  const int notice = ColumnOf(s, 4, std::string(kBannerNotice));
  EXPECT_EQ(s.ForegroundAt(notice, 4), c.frameFg);
  EXPECT_EQ(s.BackgroundAt(notice, 4), c.bannerBg);

  EXPECT_EQ(s.cursorColumn, 1);
  EXPECT_EQ(s.cursorRow, 8);
}

INSTANTIATE_TEST_SUITE_P(Displays, BannerTest,
                         ::testing::Values(BannerCase{true, kWhite, kBlue, kYellow},
                                           BannerCase{false, kWhite, kBlack, kWhite}));

// Monochrome comes first and colour second, so the second call must replace every value the first
// one left behind. The frame is white on both displays.
TEST(ChooseColours, ColourAndMonochrome) {
  {
    MemoryScreen s(false);
    ScopedScreen guard(s);
    ChooseColours();
    EXPECT_EQ(Colours().frameColour, kWhite);
    EXPECT_EQ(Colours().alertBackground, kBlack);
    EXPECT_EQ(Colours().bannerBackground, kBlack);
    EXPECT_EQ(Colours().highlightColour, kWhite);
  }
  MemoryScreen s(true);
  ScopedScreen guard(s);
  ChooseColours();
  EXPECT_EQ(Colours().frameColour, kWhite);
  EXPECT_EQ(Colours().alertBackground, kRed);
  EXPECT_EQ(Colours().bannerBackground, kBlue);
  EXPECT_EQ(Colours().highlightColour, kYellow);
}

// Half the length is rounded down, so 78 and 79 characters both start at column 1 (40 - 39), and
// "abc" starts at 39 (40 - 1).
TEST(WriteCentred, StartsAtFortyLessHalfTheLength) {
  struct Case {
    std::string text;
    int column;
  } cases[] = {
      {"FINISHED", 36},
      {"v1.2", 38},
      {"abc", 39},
      {"x", 40},
      {std::string(78, 'a'), 1},
      {std::string(79, 'b'), 1},
  };
  for (const auto& c : cases) {
    MemoryScreen s;
    ScopedScreen guard(s);
    WriteCentred(15, kWhite, kBlack, c.text);
    EXPECT_EQ(ColumnOf(s, 15, c.text), c.column) << c.text;
    EXPECT_EQ(s.ForegroundAt(c.column, 15), kWhite);
  }
}

TEST(WriteCentred, LongTextsAreCutAndKeptWhole) {
  std::string text;
  // The running digits make a shift visible: a row that lost its first character would begin with
  // 1 instead of 0.
  for (int i = 0; i < 90; ++i) text += static_cast<char>('0' + i % 10);
  for (std::size_t len : {80u, 81u, 90u}) {
    MemoryScreen s;
    ScopedScreen guard(s);
    WriteCentred(10, kWhite, kBlack, std::string_view(text).substr(0, len));
    // Cut to 80 and started at column 1, not at column 0 where the first
    // character would be lost.
    EXPECT_EQ(s.Row(10), text.substr(0, 80)) << len;
  }
}

TEST(WriteAt, PlacesAndCuts) {
  MemoryScreen s;
  ScopedScreen guard(s);
  WriteAt(1, 12, kWhite, kBlack, "Creating Report.....");
  // This text is 26 characters long with its padding and covers all 20 of the first one; column 27
  // is blank because neither call reached it.
  WriteAt(1, 12, kWhite, kBlack, "Almost finished.....      ");
  EXPECT_EQ(s.Row(12).substr(0, 27), "Almost finished.....       ");
  WriteAt(1, 13, kWhite, kRed, std::string(100, 'z'));
  EXPECT_EQ(s.Row(13), std::string(80, 'z'));
  EXPECT_EQ(s.BackgroundAt(80, 13), kRed);
  // Only columns 75 to 80 are left on the row, so six of the ten digits fit.
  WriteAt(75, 14, kWhite, kBlack, "0123456789");
  EXPECT_EQ(s.Row(14).substr(74), "012345");
}

TEST(SpinnerStep, RocksAtColumnTenRowTen) {
  for (bool colour : {true, false}) {
    MemoryScreen s(colour);
    ScopedScreen guard(s);
    ChooseColours();
    // The bar is the tenth character of this text, exactly the cell that SpinnerStep redraws.
    WriteAt(1, 10, Colours().highlightColour, kBlack, "Working  |");
    for (char c : {'/', '|', '\\', '|'}) {
      SpinnerStep(c);
      EXPECT_EQ(s.CharAt(10, 10), c);
    }
    EXPECT_EQ(s.Row(10).substr(0, 11), "Working  | ");
    EXPECT_EQ(s.ForegroundAt(10, 10), colour ? kYellow : kWhite);
    EXPECT_EQ(s.BackgroundAt(10, 10), kBlack);
    EXPECT_EQ(s.spins, (std::vector<char>{'/', '|', '\\', '|'}));
  }
}

TEST(Cursor, SetAndRestore) {
  MemoryScreen s;
  ScopedScreen guard(s);
  ClearScreen();
  SetCursor(5, 20);
  EXPECT_EQ(s.clears, 1);
  EXPECT_EQ(s.cursorColumn, 5);
  EXPECT_EQ(s.cursorRow, 20);
  EXPECT_FALSE(s.cursorRestored);
  RestoreCursor();
  EXPECT_TRUE(s.cursorRestored);
}

}  // namespace
}  // namespace talverin
