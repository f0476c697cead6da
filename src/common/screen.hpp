// The 80x25 text screen, with three back ends:
//  - a terminal: positioned colour output with ANSI sequences, code page 437
//    shown as UTF-8;
//  - plain lines when stdout is not a terminal: each text written once as a
//    line of its own, no escape codes and no spinner, so cron logs stay
//    readable;
//  - an in-memory screen for tests.
// Columns and rows are 1-based; texts are cut to what fits on the row.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talverin {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

class Screen {
 public:
  virtual ~Screen() = default;
  virtual void Clear() = 0;
  // fg 0-15, bg 0-7 (0 black, 1 blue, 4 red, 14 yellow, 15 white).
  virtual void Write(int column, int row, int fg, int bg, std::string_view text) = 0;
  // A one-character progress mark at a fixed place (the spinner).
  virtual void Spin(int column, int row, int fg, int bg, char c) = 0;
  virtual void SetCursor(int column, int row) = 0;
  virtual void RestoreCursor() = 0;
  virtual bool IsColour() const = 0;
  virtual void Flush() {}

  // A window from (left, top) to (right, bottom) with a double-line frame,
  // frame and blank interior in fg on bg. Drawn with Write unless a back
  // end has a better way (the plain back end leaves the frame out).
  virtual void FramedWindow(int left, int top, int right, int bottom, int fg, int bg);
  // Hands the display back to the shell: the cursor goes to the line after
  // the last text written, attributes are reset and the cursor is shown.
  // Call it before other output goes to the terminal (an error message);
  // the terminal back end also does it when destroyed. Writing afterwards
  // is allowed and takes the screen again.
  virtual void Leave() {}
  // True for the full-screen display on a terminal, which other output to
  // that terminal would break into.
  virtual bool OwnsTerminal() const { return false; }
};

// The screen in force; made on first use from stdout (terminal or plain).
Screen& TheScreen();
void SetScreen(Screen* screen);  // not owned; null restores the console

std::unique_ptr<Screen> MakeTerminalScreen(bool colour);
std::unique_ptr<Screen> MakePlainScreen();  // writes to stdout
// Says nothing: the console of a run under cron that was not asked to be
// verbose, where every line would be mailed to the sysop.
std::unique_ptr<Screen> MakeSilentScreen();
// The same back ends writing to `out` (not owned; tests use a memory stream).
std::unique_ptr<Screen> MakeTerminalScreen(bool colour, std::FILE* out);
std::unique_ptr<Screen> MakePlainScreen(std::FILE* out);

// Which back end the console gets, from whether stdout is a terminal, its
// width and the environment: TERM unset, empty or "dumb" cannot position the
// cursor, and a window narrower than 80 columns would wrap every row, so
// both get plain lines; colour when COLORTERM is set or TERM names a colour
// terminal, never when NO_COLOR is set (to anything but ""). A width of 0
// (not known) counts as 80.
struct ConsoleKind {
  bool terminal = false;  // false: plain lines
  bool colour = false;
};
ConsoleKind ChooseConsoleKind(bool stdoutIsTty, const char* term, const char* colorterm,
                              const char* noColor, int columns = kScreenColumns);

// Whether the console prints its plain progress lines when stdout is not a
// terminal (--verbose); otherwise it is silent there. Takes effect when the
// console is made, at the first use of TheScreen without a test screen.
void SetConsoleVerbose(bool verbose);

// The in-memory screen of tests.
class MemoryScreen : public Screen {
 public:
  explicit MemoryScreen(bool colour = true);
  void Clear() override;
  void Write(int column, int row, int fg, int bg, std::string_view text) override;
  void Spin(int column, int row, int fg, int bg, char c) override;
  void SetCursor(int column, int row) override;
  void RestoreCursor() override { cursorRestored = true; }
  bool IsColour() const override { return colour_; }

  // Row r (1-based) as 80 characters, trailing blanks kept.
  std::string Row(int row) const;
  char CharAt(int column, int row) const;
  int ForegroundAt(int column, int row) const;
  int BackgroundAt(int column, int row) const;
  // Rows first..last, trailing blanks removed, one per line.
  std::string Dump(int first = 1, int last = kScreenRows) const;

  int cursorColumn = 1, cursorRow = 1;
  bool cursorRestored = false;
  int clears = 0;
  std::vector<char> spins;  // every spinner character, in order

 private:
  struct Cell {
    char c = ' ';
    int fg = 7, bg = 0;
  };
  bool colour_;
  Cell cells_[kScreenRows][kScreenColumns];
};

class ScopedScreen {
 public:
  explicit ScopedScreen(Screen& s) { SetScreen(&s); }
  ~ScopedScreen() { SetScreen(nullptr); }
  ScopedScreen(const ScopedScreen&) = delete;
  ScopedScreen& operator=(const ScopedScreen&) = delete;
};

// Code page 437 byte to its Unicode character as UTF-8.
std::string Cp437ToUtf8(std::string_view text);

}  // namespace talverin
