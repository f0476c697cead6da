/*
 * Draws framed windows through Write, keeps an in-memory copy of the 80x25 display, and picks the
 * screen the program writes to. TheScreen returns the screen given to SetScreen while there is
 * one, otherwise a console built once from stdout and the environment. Because that console is
 * kept, SetConsoleVerbose has to run before the call that builds it.
 */
#include "common/screen.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace talverin {

// ---- Screen ------------------------------------------------------------------

void Screen::FramedWindow(int left, int top, int right, int bottom, int fg, int bg) {
  // Code page 437 double-line frame characters.
  constexpr char kTopLeft = '\xC9', kTopRight = '\xBB', kBottomLeft = '\xC8',
                 kBottomRight = '\xBC', kHorizontal = '\xCD', kVertical = '\xBA';
  // Both corners need a column and a row of their own; without this test `inner` could also go
  // negative and wrap to a huge length.
  if (right - left < 1 || bottom - top < 1) return;
  // From column 10 to 20, nine inner characters and two frame characters fill the 11 columns.
  const auto inner = static_cast<std::size_t>(right - left - 1);
  Write(left, top, fg, bg, kTopLeft + std::string(inner, kHorizontal) + kTopRight);
  for (int row = top + 1; row < bottom; ++row)
    Write(left, row, fg, bg, kVertical + std::string(inner, ' ') + kVertical);
  Write(left, bottom, fg, bg, kBottomLeft + std::string(inner, kHorizontal) + kBottomRight);
}

// ---- MemoryScreen ------------------------------------------------------------

MemoryScreen::MemoryScreen(bool colour) : colour_(colour) {}

void MemoryScreen::Clear() {
  for (auto& row : cells_)
    for (auto& cell : row) cell = Cell{};
  ++clears;
}

void MemoryScreen::Write(int column, int row, int fg, int bg, std::string_view text) {
  if (row < 1 || row > kScreenRows) return;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int col = column + static_cast<int>(i);
    // Skips rather than stops, since later characters may still land on the row: "ABCD" at column
    // -1 shows "CD" from column 1.
    if (col < 1) continue;
    if (col > kScreenColumns) break;
    cells_[row - 1][col - 1] = Cell{text[i], fg, bg};
  }
}

void MemoryScreen::Spin(int column, int row, int fg, int bg, char c) {
  // Recorded before Write clips, so a mark placed off the screen still counts.
  spins.push_back(c);
  Write(column, row, fg, bg, std::string_view(&c, 1));
}

void MemoryScreen::SetCursor(int column, int row) {
  cursorColumn = column;
  cursorRow = row;
}

std::string MemoryScreen::Row(int row) const {
  std::string r;
  // A row outside 1 to 25 gives an empty string, not 80 blanks.
  if (row < 1 || row > kScreenRows) return r;
  for (const auto& cell : cells_[row - 1]) r += cell.c;
  return r;
}

// Unlike Row, these three index the cells directly: column must be 1 to 80 and row 1 to 25.
char MemoryScreen::CharAt(int column, int row) const { return cells_[row - 1][column - 1].c; }
int MemoryScreen::ForegroundAt(int column, int row) const { return cells_[row - 1][column - 1].fg; }
int MemoryScreen::BackgroundAt(int column, int row) const { return cells_[row - 1][column - 1].bg; }

std::string MemoryScreen::Dump(int first, int last) const {
  std::string out;
  for (int r = first; r <= last; ++r) {
    std::string line = Row(r);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    out += '\n';
  }
  return out;
}

// ---- The screen in force -----------------------------------------------------

namespace {

Screen* installedScreen = nullptr;
bool consoleVerbose = false;

class SilentScreen : public Screen {
 public:
  void Clear() override {}
  void Write(int, int, int, int, std::string_view) override {}
  void Spin(int, int, int, int, char) override {}
  void SetCursor(int, int) override {}
  void RestoreCursor() override {}
  bool IsColour() const override { return false; }
  void FramedWindow(int, int, int, int, int, int) override {}
};

int StdoutColumns() {
  winsize size{};
  // 0 stands for an unknown width, which ChooseConsoleKind does not treat as too narrow.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace

std::unique_ptr<Screen> MakeSilentScreen() { return std::make_unique<SilentScreen>(); }

void SetConsoleVerbose(bool verbose) { consoleVerbose = verbose; }

ConsoleKind ChooseConsoleKind(bool stdoutIsTty, const char* term, const char* colorterm,
                              const char* noColor, int columns) {
  ConsoleKind kind;
  const std::string t = term ? term : "";
  if (!stdoutIsTty || t.empty() || t == "dumb") return kind;
  if (columns > 0 && columns < kScreenColumns) return kind;
  kind.terminal = true;
  // Tested before COLORTERM and TERM so that it overrides both; the terminal back end is still
  // chosen, without colour.
  if (noColor && *noColor) return kind;
  if (colorterm && *colorterm) {
    kind.colour = true;
    return kind;
  }
  for (const char* family : {"color", "colour", "xterm", "screen", "tmux", "linux", "rxvt", "ansi",
                             "cygwin", "putty", "konsole", "kitty", "alacritty", "foot",
                             "wezterm"}) {
    // A match anywhere in the name is enough: "xterm-256color" gets colour, "vt100" stays a
    // monochrome terminal.
    if (t.find(family) != std::string::npos) {
      kind.colour = true;
      return kind;
    }
  }
  return kind;
}

Screen& TheScreen() {
  if (installedScreen) return *installedScreen;
  // Initialised once, so later changes to the environment, window width or verbosity have no
  // effect.
  static std::unique_ptr<Screen> console = []() -> std::unique_ptr<Screen> {
    const bool tty = isatty(STDOUT_FILENO) == 1;
    if (!tty && !consoleVerbose) return MakeSilentScreen();
    ConsoleKind kind = ChooseConsoleKind(tty, std::getenv("TERM"), std::getenv("COLORTERM"),
                                         std::getenv("NO_COLOR"), tty ? StdoutColumns() : 0);
    return kind.terminal ? MakeTerminalScreen(kind.colour) : MakePlainScreen();
  }();
  return *console;
}

void SetScreen(Screen* screen) { installedScreen = screen; }

}  // namespace talverin
