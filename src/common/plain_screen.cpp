// The plain back end, for a stdout that is not a terminal (cron, a pipe, a
// file): every text becomes one line of its own, with no escape codes, no
// frame and no spinner, and a text written again where it already stands is
// not repeated, so the output reads as a log.
#include <array>
#include <string>

#include "common/screen.hpp"

namespace talverin {

namespace {

class PlainScreen : public Screen {
 public:
  explicit PlainScreen(std::FILE* out) : out_(out) { Clear(); }

  // A fresh screen: texts written from here on are news again.
  void Clear() override {
    for (std::string& row : shown_) row.assign(kScreenColumns, ' ');
  }

  void Write(int column, int row, int, int, std::string_view text) override {
    if (broken_) return;
    if (row < 1 || row > kScreenRows || column > kScreenColumns) return;
    if (column < 1) {
      const auto skip = static_cast<std::size_t>(1 - column);
      if (skip >= text.size()) return;
      text.remove_prefix(skip);
      column = 1;
    }
    text = text.substr(0, static_cast<std::size_t>(kScreenColumns - column + 1));
    // A text that is already in its place changes nothing a sysop would see
    // on a terminal ("Cannot locate temporary files" shown by every step
    // that misses the copy), so it is not logged again.
    std::string& shown = shown_[row - 1];
    const auto at = static_cast<std::size_t>(column - 1);
    if (shown.compare(at, text.size(), text) == 0) return;
    shown.replace(at, text.size(), text);
    // Texts that only blank out a place ("Almost finished.....      ", the
    // 32 blanks that clear row 12) say nothing in a log.
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return;
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    std::string line = Cp437ToUtf8(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out_);
    // Flushed line by line so that the lines keep their order with any
    // error message on stderr.
    std::fflush(out_);
    // A reader that went away (`talverin | head -1`) only silences the
    // screen; the run goes on.
    if (std::ferror(out_)) broken_ = true;
  }

  // Progress marks mean nothing once the run is over; they leave no trace
  // either, so "Working  |" written again is still the same text.
  void Spin(int, int, int, int, char) override {}
  void SetCursor(int, int) override {}
  void RestoreCursor() override {}
  bool IsColour() const override { return false; }
  void Flush() override { std::fflush(out_); }
  void FramedWindow(int, int, int, int, int, int) override {}

 private:
  std::FILE* out_;
  bool broken_ = false;
  // What a terminal would show, row by row, so that a text written again
  // where it already stands is not repeated in the log.
  std::array<std::string, kScreenRows> shown_;
};

}  // namespace

std::unique_ptr<Screen> MakePlainScreen(std::FILE* out) { return std::make_unique<PlainScreen>(out); }

std::unique_ptr<Screen> MakePlainScreen() { return MakePlainScreen(stdout); }

}  // namespace talverin
