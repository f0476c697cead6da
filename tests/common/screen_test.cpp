/*
 * Checks the screens a program can draw on by column and row: one kept in memory, one that sends
 * terminal escape sequences and one that prints each text as a plain line. It also covers the
 * change from code page 437 to UTF-8 and the choice of console from the environment. The terminal
 * and plain screens write to a memory stream, and the tests compare its exact bytes. A terminal
 * screen also writes when it is left or destroyed, so some tests read the stream before and after
 * that step.
 */
#include "common/screen.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "common/console.hpp"

namespace talverin {
namespace {

// Collects what a back end writes to its stream.
class Captured {
 public:
  Captured() : out_(open_memstream(&buf_, &size_)) {}
  ~Captured() {
    // The close has to come before the free, since it flushes into the buffer and may still move
    // it. The buffer of open_memstream belongs to the caller, who frees it.
    if (out_) std::fclose(out_);
    std::free(buf_);
  }
  std::FILE* stream() { return out_; }
  std::string Text() {
    // The buffer pointer and size are up to date only after a flush, and later output may move the
    // buffer, so a copy is returned.
    std::fflush(out_);
    return std::string(buf_, size_);
  }

 private:
  // These two have to stay above out_: members are initialised in the order of declaration, and
  // below it their initialisers would run after open_memstream and could wipe what it stored.
  char* buf_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* out_;
};

TEST(Cp437, PinnedCharacters) {
  struct Case {
    const char* cp437;
    const char* utf8;
  } cases[] = {
      {"Plain ASCII ~", "Plain ASCII ~"},
      {"\xC9\xCD\xBB", "╔═╗"},
      {"\xC8\xCD\xBC\xBA", "╚═╝║"},
      {"\x01\x7F", "☺⌂"},
      {"\x9E\xE1\xF9\xFA", "₧ß∙·"},
      {"\xB0\xDB\xFE", "░█■"},
      {"\x84\x94\x81\x8E\x99\x9A", "äöüÄÖÜ"},
      {"\xFF", "\u00A0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUtf8(c.cp437), c.utf8) << c.cp437;
  // A NUL must not reach the terminal.
  EXPECT_EQ(Cp437ToUtf8(std::string_view("\0", 1)), " ");
}

TEST(Cp437, EveryByteHasItsOwnCharacter) {
  std::set<std::string> seen;
  // Starts at 1 because a NUL turns into a blank and would repeat the character of byte 0x20.
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    std::string u = Cp437ToUtf8(std::string_view(&c, 1));
    ASSERT_FALSE(u.empty()) << b;
    EXPECT_TRUE(seen.insert(u).second) << "byte " << b << " repeats " << u;
    const bool ascii = b >= 0x20 && b < 0x7F;
    if (ascii) {
      EXPECT_EQ(u, std::string(1, c));
      continue;
    }
    // Outside printable ASCII the result has to start with a byte of a multi-byte UTF-8 sequence,
    // so control codes such as 0x1B come out as pictures and not as commands to the terminal.
    EXPECT_NE(static_cast<unsigned char>(u[0]) & 0x80, 0) << b;
  }
}

TEST(ConsoleKind, FromTerminalAndEnvironment) {
  // A terminal needs a tty and a TERM that is set, not empty and not "dumb". Colour then comes
  // from either TERM or COLORTERM, so "truecolor" gives it to a vt100, but a NO_COLOR that is not
  // empty overrules both.
  struct Case {
    bool tty;
    const char* term;
    const char* colorterm;
    const char* noColor;
    bool terminal, colour;
  } cases[] = {
      {false, "xterm-256color", nullptr, nullptr, false, false},
      {true, "xterm-256color", nullptr, nullptr, true, true},
      {true, "xterm", nullptr, nullptr, true, true},
      {true, "linux", nullptr, nullptr, true, true},
      {true, "screen.xterm-256color", nullptr, nullptr, true, true},
      {true, "tmux-256color", nullptr, nullptr, true, true},
      {true, "rxvt-unicode", nullptr, nullptr, true, true},
      {true, "vt100", nullptr, nullptr, true, false},
      {true, "vt100", "truecolor", nullptr, true, true},
      {true, "xterm", nullptr, "1", true, false},
      {true, "xterm", "truecolor", "1", true, false},
      {true, "xterm", nullptr, "", true, true},  // an empty NO_COLOR does not count
      {true, "dumb", nullptr, nullptr, false, false},
      {true, "", nullptr, nullptr, false, false},
      {true, nullptr, "truecolor", nullptr, false, false},
  };
  for (const auto& c : cases) {
    ConsoleKind k = ChooseConsoleKind(c.tty, c.term, c.colorterm, c.noColor);
    EXPECT_EQ(k.terminal, c.terminal) << (c.term ? c.term : "(unset)") << " tty=" << c.tty;
    EXPECT_EQ(k.colour, c.colour) << (c.term ? c.term : "(unset)") << " tty=" << c.tty;
  }
}

TEST(MemoryScreen, FramedWindowDrawsDoubleLineBox) {
  MemoryScreen s;
  s.FramedWindow(2, 1, 80, 5, 15, 1);
  // The window spans columns 2 to 80, which is 79 wide, so 77 bars fit between the corners. The
  // blank in front is column 1.
  EXPECT_EQ(s.Row(1), " \xC9" + std::string(77, '\xCD') + "\xBB");
  for (int r = 2; r <= 4; ++r) EXPECT_EQ(s.Row(r), " \xBA" + std::string(77, ' ') + "\xBA");
  EXPECT_EQ(s.Row(5), " \xC8" + std::string(77, '\xCD') + "\xBC");
  EXPECT_EQ(s.BackgroundAt(40, 3), 1);  // the interior is filled
  EXPECT_EQ(s.ForegroundAt(80, 5), 15);
  EXPECT_EQ(s.BackgroundAt(1, 3), 0);  // column 1 is outside the window
}

TEST(TerminalScreen, OneWriteIsPositionedColouredAndReset) {
  Captured out;
  {
    auto s = MakeTerminalScreen(true, out.stream());
    s->Write(3, 10, kYellow, kBlue, "Hi\xCD");
    // Write takes the column first but the escape sequence takes the row first, so (3, 10) becomes
    // 10;3.
    EXPECT_EQ(out.Text(), "\x1b[10;3H\x1b[93;44mHi═\x1b[0m");
  }
}

TEST(TerminalScreen, ColourNumbersFollowThePc) {
  // The PC counts blue as 1 and red as 4, the terminal the other way round, so these two bits
  // change places: background 4 gives 41 and 1 gives 44. Foregrounds from 8 up go to the 90s: 12
  // is 8 + 4, which gives 91.
  struct Case {
    int fg, bg;
    const char* sgr;
  } cases[] = {
      {15, 0, "\x1b[97;40m"}, {14, 4, "\x1b[93;41m"}, {7, 1, "\x1b[37;44m"},
      {0, 7, "\x1b[30;47m"},  {3, 6, "\x1b[36;43m"},  {12, 2, "\x1b[91;42m"},
  };
  for (const auto& c : cases) {
    Captured out;
    auto s = MakeTerminalScreen(true, out.stream());
    s->Write(1, 1, c.fg, c.bg, "x");
    EXPECT_EQ(out.Text(), std::string("\x1b[1;1H") + c.sgr + "x\x1b[0m") << c.fg << "/" << c.bg;
    s.reset();
  }
}

TEST(TerminalScreen, MonochromeHasNoColourCodes) {
  Captured out;
  auto s = MakeTerminalScreen(false, out.stream());
  EXPECT_FALSE(s->IsColour());
  s->Write(1, 10, kWhite, kRed, "Working  |");
  EXPECT_EQ(out.Text(), "\x1b[10;1HWorking  |\x1b[0m");
  s.reset();
}

TEST(TerminalScreen, TextsStayOnTheirRow) {
  Captured out;
  auto s = MakeTerminalScreen(true, out.stream());
  s->Write(79, 1, 15, 0, "abcd");    // cut at column 80
  s->Write(1, 26, 15, 0, "below");   // off the screen
  s->Write(81, 1, 15, 0, "right");   // off the screen
  s->Write(-1, 2, 15, 0, "xyz");     // starts off the left edge
  // "abcd" at column 79 has room for two characters. "xyz" at -1 puts x and y at columns -1 and 0,
  // so just z is written, at column 1 of row 2.
  EXPECT_EQ(out.Text(), "\x1b[1;79H\x1b[97;40mab\x1b[0m\x1b[2;1H\x1b[97;40mz\x1b[0m");
  s.reset();
}

TEST(TerminalScreen, ClearCursorAndHandingBack) {
  Captured out;
  auto s = MakeTerminalScreen(true, out.stream());
  s->Clear();
  EXPECT_EQ(out.Text(), "\x1b[0m\x1b[2J\x1b[H");
  s->Write(36, 15, 15, 0, "FINISHED");
  s->SetCursor(1, 8);
  s->RestoreCursor();
  const std::string before = out.Text();
  EXPECT_TRUE(before.ends_with("\x1b[8;1H\x1b[0m\x1b[?25h")) << before;
  s.reset();  // the shell's prompt comes below the lowest text, in its own colours
  // Handing back goes to row 15, the lowest row with text, and not to row 8 where the cursor was
  // last put; otherwise the prompt would land on top of the text.
  EXPECT_EQ(out.Text().substr(before.size()), "\x1b[15;1H\x1b[0m\x1b[?25h\r\n");
}

TEST(TerminalScreen, UnusedScreenWritesNothing) {
  Captured out;
  auto s = MakeTerminalScreen(true, out.stream());
  // Nothing was drawn, so there is nothing to hand back, and neither Leave nor the destructor may
  // send even a colour reset.
  s->Leave();
  s.reset();
  EXPECT_EQ(out.Text(), "");
}

TEST(TerminalScreen, LeaveOnceThenWritingTakesTheScreenAgain) {
  Captured out;
  auto s = MakeTerminalScreen(true, out.stream());
  s->Clear();
  s->Write(1, 12, 15, 0, "x");
  s->Leave();
  const std::string once = out.Text();
  EXPECT_TRUE(once.ends_with("\x1b[12;1H\x1b[0m\x1b[?25h\r\n")) << once;
  s->Leave();
  EXPECT_EQ(out.Text(), once);
  // Drawing after Leave makes the screen in use again, so the destructor hands it back a second
  // time, now below row 13.
  s->Write(1, 13, 15, 0, "y");
  s.reset();
  EXPECT_TRUE(out.Text().ends_with("\x1b[13;1H\x1b[0m\x1b[?25h\r\n"));
}

TEST(PlainScreen, EachTextOnceAsALine) {
  Captured out;
  auto s = MakePlainScreen(out.stream());
  EXPECT_FALSE(s->IsColour());
  s->Clear();
  s->FramedWindow(2, 1, 80, 5, 15, 1);
  s->Write(30, 2, 14, 1, "Sorvantis Log Summary");
  s->Write(1, 10, 14, 0, "Working  |");
  s->Spin(10, 10, 14, 0, '/');
  s->Write(1, 12, 15, 0, "Almost finished.....      ");
  s->Write(1, 12, 15, 0, std::string(32, ' '));
  s->Write(1, 12, 15, 0, "");
  s->Write(20, 10, 15, 0, "C:\\FD\\LOG\\BT\x84.LOG Not Found");
  s->SetCursor(1, 8);
  s->RestoreCursor();
  s->Write(1, 26, 15, 0, "off the screen");
  // A text written again where it already stands is not repeated, whatever
  // its colour and however often the spinner moved in between; a text that
  // changes what the place shows is, and so is everything after a clear.
  s->Write(1, 11, 14, 0, "Working  |");
  s->Write(26, 11, 14, 4, "Cannot locate temporary files");
  // Column 10 is where the bar of "Working  |" stands, after seven letters and two blanks, so the
  // spinner changes a character of the text that is written again next.
  for (char c : {'/', '|', '\\', '|'}) s->Spin(10, 11, 14, 0, c);
  s->Write(1, 11, 14, 0, "Working  |");
  s->Write(26, 11, 15, 0, "Cannot locate temporary files");
  // "Cannot" starts at column 26, so "annot" already stands at 27 and is not printed. "ANNOT"
  // differs in case and is.
  s->Write(27, 11, 15, 0, "annot");
  s->Write(27, 11, 15, 0, "ANNOT");
  s->Write(1, 12, 15, 0, "Creating Report.....");
  s->Write(1, 12, 15, 0, "Creating Report.....");
  s->Write(36, 15, 15, 0, "FINISHED");
  s->Clear();
  s->Write(36, 15, 15, 0, "FINISHED");
  s->Leave();
  EXPECT_EQ(out.Text(),
            "Sorvantis Log Summary\n"
            "Working  |\n"
            "Almost finished.....\n"
            "C:\\FD\\LOG\\BTä.LOG Not Found\n"
            "Working  |\n"
            "Cannot locate temporary files\n"
            "ANNOT\n"
            "Creating Report.....\n"
            "FINISHED\n"
            "FINISHED\n");
  EXPECT_EQ(out.Text().find('\x1b'), std::string::npos);
  s.reset();
}

TEST(PlainScreen, TextsAreCutAtTheRowEnd) {
  Captured out;
  auto s = MakePlainScreen(out.stream());
  // Columns 71 to 80 hold ten of the sixteen characters.
  s->Write(71, 1, 15, 0, "0123456789ABCDEF");
  EXPECT_EQ(out.Text(), "0123456789\n");
  s.reset();
}

}  // namespace
}  // namespace talverin
