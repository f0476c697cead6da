/*
 * Draws the program's text screen through TheScreen() and prints warnings without writing over it.
 * ChooseColours fills one shared palette that the banner and the spinner read at each call, so it
 * must run before them for its choice to show. Warnings take a separate path: a new line is
 * written at once, or held while the screen shares its terminal, and LeaveScreen writes the held
 * ones.
 */
#include "common/console.hpp"

#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "common/screen.hpp"

namespace talverin {

namespace {
std::string_view CutToScreen(std::string_view text) { return text.substr(0, kScreenColumns); }
}  // namespace

ScreenColours& Colours() {
  static ScreenColours colours;
  return colours;
}

void ChooseColours() {
  ScreenColours& c = Colours();
  if (TheScreen().IsColour()) {
    c = ScreenColours{kWhite, kRed, kBlue, kYellow};
    return;
  }
  c = ScreenColours{kWhite, kBlack, kBlack, kWhite};
}

void ShowBanner() {
  const ScreenColours& c = Colours();
  ClearScreen();
  TheScreen().FramedWindow(2, 1, 80, 5, c.frameColour, c.bannerBackground);
  WriteCentred(2, c.highlightColour, c.bannerBackground, kBannerTitle);
  WriteCentred(3, c.highlightColour, c.bannerBackground, kBannerVersion);
  WriteCentred(4, c.frameColour, c.bannerBackground, kBannerNotice);
  SetCursor(1, 8);
}

void SpinnerStep(char c) {
  TheScreen().Spin(kSpinnerColumn, kSpinnerRow, Colours().highlightColour, kBlack, c);
}

void WriteAt(int column, int row, int fg, int bg, std::string_view text) {
  TheScreen().Write(column, row, fg, bg, CutToScreen(text));
}

// Half the length is rounded down: 10 and 11 characters both start at column 35 and end at 44 and
// 45.
void WriteCentred(int row, int fg, int bg, std::string_view text) {
  text = CutToScreen(text);
  // An 80-character text would start at column 0, off the screen: it starts
  // at column 1 instead and fills the row.
  int column = 40 - static_cast<int>(text.size()) / 2;
  if (column < 1) column = 1;
  TheScreen().Write(column, row, fg, bg, text);
}

void ClearScreen() { TheScreen().Clear(); }

void SetCursor(int column, int row) { TheScreen().SetCursor(column, row); }

void RestoreCursor() { TheScreen().RestoreCursor(); }

namespace {

struct Warnings {
  std::FILE* out = nullptr;
  std::set<std::string> given;
  std::vector<std::string> held;
};

Warnings& TheWarnings() {
  static Warnings w;
  return w;
}

std::FILE* WarningStream() {
  Warnings& w = TheWarnings();
  return w.out ? w.out : stderr;
}

void WriteWarning(const std::string& line) {
  std::FILE* out = WarningStream();
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace

void LeaveScreen() {
  TheScreen().Leave();
  // Only after Leave, or the held lines would land on the drawn screen.
  FlushWarnings();
}

void Warn(std::string_view message) {
  Warnings& w = TheWarnings();
  std::string line = "talverin: " + std::string(message) + "\n";
  // A line counts as given before it is held or written, so a repeat is dropped even while the
  // first still waits.
  if (!w.given.insert(line).second) return;
  // With stderr redirected to a file, isatty is not 1 and the warning goes out at once.
  const bool sharesTerminal = TheScreen().OwnsTerminal() && WarningStream() == stderr &&
                              isatty(STDERR_FILENO) == 1;
  if (sharesTerminal) {
    w.held.push_back(std::move(line));
    return;
  }
  WriteWarning(line);
}

void StartWarnings(std::FILE* errors) {
  Warnings& w = TheWarnings();
  w.out = errors;
  w.given.clear();
  // Lines still held are dropped unwritten; FlushWarnings has to come first if they are to be
  // seen.
  w.held.clear();
}

void FlushWarnings() {
  Warnings& w = TheWarnings();
  for (const std::string& line : w.held) WriteWarning(line);
  w.held.clear();
}

}  // namespace talverin
