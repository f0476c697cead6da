// Shared by the run tests: a fresh directory, a fixed clock, a screen in
// memory that also remembers every text written, and stand-ins for the
// maintenance commands that record their calls.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/screen.hpp"
#include "run/main_run.hpp"
#include "support/testkit.hpp"

namespace talverin::run::testing {

struct Written {
  int column, row, fg, bg;
  std::string text;
};

class RecordingScreen : public MemoryScreen {
 public:
  using MemoryScreen::MemoryScreen;
  void Write(int column, int row, int fg, int bg, std::string_view text) override {
    writes.push_back({column, row, fg, bg, std::string(text)});
    sequence += std::to_string(row) + "," + std::to_string(column) + " " + std::to_string(fg) + "/" +
                std::to_string(bg) + " " + std::string(text) + "\n";
    MemoryScreen::Write(column, row, fg, bg, text);
  }
  void Spin(int column, int row, int fg, int bg, char c) override {
    sequence += std::string("spin ") + c + "\n";
    MemoryScreen::Spin(column, row, fg, bg, c);
  }
  // The texts written on a row, in order.
  std::vector<std::string> TextsOnRow(int row) const {
    std::vector<std::string> texts;
    for (const auto& w : writes)
      if (w.row == row) texts.push_back(w.text);
    return texts;
  }
  std::vector<Written> writes;
  // Every write and every turn of the spinner, one line each, in order.
  std::string sequence;
};

// The text at the place where WriteCentred puts it on a row.
inline std::string AtCentre(const MemoryScreen& screen, int row, std::string_view text) {
  const int column = 40 - static_cast<int>(text.size()) / 2;
  return screen.Row(row).substr(static_cast<std::size_t>(column - 1), text.size());
}

class RunTest : public ::testing::Test {
 protected:
  RunTest()
      : clock_(MakeTime(2024, 3, 14, 10, 21, 34)), scopedClock_(clock_), scopedScreen_(screen_) {}

  // RunSummary with the recording commands; what went to the error stream
  // is kept in `errors`.
  int Run(const std::vector<std::string>& arguments) {
    std::FILE* err = std::tmpfile();
    const int code = RunSummary(arguments, err, commands_);
    errors.clear();
    std::rewind(err);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, err)) > 0) errors.append(buf, n);
    std::fclose(err);
    return code;
  }

  MaintenanceCommands Recording() {
    MaintenanceCommands c;
    c.resetCostData = [this](const RunConfig& config) { Called(config, "reset"); };
    c.writeCostShareReport = [this](const RunConfig& config) { Called(config, "report all"); };
    c.writeNodeStatement = [this](const RunConfig& config, const std::string& node) {
      Called(config, "statement " + node);
    };
    c.addAccount = [this](const RunConfig& config, const std::string& type,
                          const std::string& node, const std::string& sysop,
                          const std::string& hub) {
      Called(config, "add " + type + " " + node + " " + sysop + " " + hub);
    };
    c.deleteNode = [this](const RunConfig& config, const std::string& node) {
      Called(config, "delete " + node);
    };
    return c;
  }

  void Called(const RunConfig& config, const std::string& what) {
    calls.push_back(what);
    seen = config;
  }

  testkit::TempDir dir_;
  FixedClock clock_;
  ScopedClock scopedClock_;
  RecordingScreen screen_;
  ScopedScreen scopedScreen_;
  MaintenanceCommands commands_ = Recording();

  std::vector<std::string> calls;
  RunConfig seen;
  std::string errors;
};

}  // namespace talverin::run::testing
