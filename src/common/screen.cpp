#include "common/screen.hpp"

#include <unistd.h>

namespace talverin {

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
    if (col < 1) continue;
    if (col > kScreenColumns) break;
    cells_[row - 1][col - 1] = Cell{text[i], fg, bg};
  }
}

void MemoryScreen::Spin(int column, int row, int fg, int bg, char c) {
  spins.push_back(c);
  Write(column, row, fg, bg, std::string_view(&c, 1));
}

void MemoryScreen::SetCursor(int column, int row) {
  cursor_column = column;
  cursor_row = row;
}

std::string MemoryScreen::Row(int row) const {
  std::string r;
  if (row < 1 || row > kScreenRows) return r;
  for (const auto& cell : cells_[row - 1]) r += cell.c;
  return r;
}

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
Screen* g_screen = nullptr;
}

Screen& TheScreen() {
  if (g_screen) return *g_screen;
  static std::unique_ptr<Screen> console =
      isatty(STDOUT_FILENO) ? MakeTerminalScreen(true) : MakePlainScreen();
  return *console;
}

void SetScreen(Screen* screen) { g_screen = screen; }

}  // namespace talverin
