// The terminal back end: every text is placed with an ANSI cursor-position
// sequence and drawn in its colour, code page 437 shown as UTF-8.
#include <string>

#include "common/screen.hpp"

namespace talverin {

namespace {

// The PC's colour numbers (0 black, 1 blue, 2 green, 3 cyan, 4 red,
// 5 magenta, 6 brown, 7 grey; +8 for the bright ones) in ANSI's order.
constexpr int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr const char* kReset = "\x1b[0m";
constexpr const char* kShowCursor = "\x1b[?25h";

class TerminalScreen : public Screen {
 public:
  TerminalScreen(bool colour, std::FILE* out) : colour_(colour), out_(out) {}
  ~TerminalScreen() override { Leave(); }

  void Clear() override {
    // Cleared in the terminal's own colours, not painted black, so a light
    // terminal is still light when the run is over.
    Emit(std::string(kReset) + "\x1b[2J\x1b[H");
    lowestRow_ = 1;
  }

  void Write(int column, int row, int fg, int bg, std::string_view text) override {
    if (row < 1 || row > kScreenRows) return;
    if (column < 1) {
      const auto skip = static_cast<std::size_t>(1 - column);
      if (skip >= text.size()) return;
      text.remove_prefix(skip);
      column = 1;
    }
    if (column > kScreenColumns) return;
    text = text.substr(0, static_cast<std::size_t>(kScreenColumns - column + 1));
    if (text.empty()) return;
    // Attributes are reset after every text: a run stopped half-way leaves
    // the shell in its own colours.
    Emit(Position(column, row) + Attributes(fg, bg) + Cp437ToUtf8(text) + kReset);
    if (row > lowestRow_) lowestRow_ = row;
  }

  void Spin(int column, int row, int fg, int bg, char c) override {
    Write(column, row, fg, bg, std::string_view(&c, 1));
  }

  void SetCursor(int column, int row) override {
    if (column < 1) column = 1;
    if (column > kScreenColumns) column = kScreenColumns;
    if (row < 1) row = 1;
    if (row > kScreenRows) row = kScreenRows;
    Emit(Position(column, row));
  }

  void RestoreCursor() override { Emit(std::string(kReset) + kShowCursor); }

  bool IsColour() const override { return colour_; }

  void Flush() override { std::fflush(out_); }

  bool OwnsTerminal() const override { return taken_; }

  void Leave() override {
    if (!taken_ || broken_) return;
    // The shell's prompt comes on the line after the last text.
    std::string s = Position(1, lowestRow_) + kReset + kShowCursor + "\r\n";
    std::fputs(s.c_str(), out_);
    std::fflush(out_);
    taken_ = false;
  }

 private:
  void Emit(const std::string& s) {
    // A terminal that went away (a closed window, a broken pipe) only
    // silences the display; the run goes on.
    if (broken_) return;
    // Flushed at once: the spinner must move while the step after it runs.
    std::fwrite(s.data(), 1, s.size(), out_);
    std::fflush(out_);
    taken_ = true;
    if (std::ferror(out_)) broken_ = true;
  }

  static std::string Position(int column, int row) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
  }

  std::string Attributes(int fg, int bg) const {
    if (!colour_) return "";
    fg &= 15;
    bg &= 7;
    const int fgCode = (fg < 8 ? 30 : 90) + kAnsiOf[fg & 7];
    return "\x1b[" + std::to_string(fgCode) + ";" + std::to_string(40 + kAnsiOf[bg]) + "m";
  }

  bool colour_;
  std::FILE* out_;
  bool taken_ = false;   // something was written since the last Leave
  bool broken_ = false;  // a write failed: nothing more is shown
  int lowestRow_ = 1;  // the lowest row written since the screen was cleared
};

}  // namespace

std::unique_ptr<Screen> MakeTerminalScreen(bool colour, std::FILE* out) {
  return std::make_unique<TerminalScreen>(colour, out);
}

std::unique_ptr<Screen> MakeTerminalScreen(bool colour) { return MakeTerminalScreen(colour, stdout); }

}  // namespace talverin
