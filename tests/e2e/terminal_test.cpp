// The full-screen display in a real terminal: the binary runs in an 80x25
// tmux window, and the pane (with its colours) is compared with a golden
// capture. Without colour, on a dumb terminal and in a window narrower than
// 80 columns the display must stay readable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/testkit.hpp"

namespace talverin {
namespace {

using testkit::CrLf;
using testkit::MatchesGolden;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

bool HaveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// Runs talverin in a detached tmux session of `width` x 25 with `env` in
// front of it and returns the captured pane, escape sequences included.
std::string RunInTmux(int width, const std::string& env) {
  // A server of its own for every run: a second run on the socket of a
  // server that is still shutting down finds no server to start.
  static int runs = 0;
  const std::string socket = "talverin-test-" + std::to_string(getpid()) + "-" + std::to_string(++runs);
  WriteFile("run.sh", "#!/bin/sh\n" + env + " " + testkit::FakeTimePrefix("2024-03-14 10:21:34") + "'" +
                          TALVERIN_BINARY + "'\necho done >done.txt\nsleep 60\n");
  const std::string tmux = "tmux -L " + socket + " -f /dev/null ";
  const std::string start = tmux + "new-session -d -s t -x " + std::to_string(width) +
                            " -y 25 'sh run.sh' >/dev/null 2>&1";
  if (std::system(start.c_str()) != 0) return "(tmux did not start)";
  for (int i = 0; i < 400 && !std::filesystem::exists("done.txt"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The program has ended, but on a busy machine tmux may not have drawn
  // its last output yet: the pane is taken once it shows the end of the run
  // and stays the same between two looks.
  const std::string capture = tmux + "capture-pane -p -e -t t >pane.txt 2>/dev/null";
  std::string pane, before;
  for (int i = 0; i < 200; ++i) {
    std::system(capture.c_str());
    pane = ReadFile("pane.txt");
    if (pane.find("FINISHED") != std::string::npos && pane == before) break;
    before = pane;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::system((tmux + "kill-server >/dev/null 2>&1").c_str());
  std::filesystem::remove("done.txt");
  return pane;
}

// The pane of a run that matches `golden`: on a machine loaded to its
// limits tmux now and then shows a pane before it has taken the window's
// size or drawn the last output, so a run that does not match is repeated
// (up to three runs) before the difference counts.
std::string PaneLike(const std::string& golden, int width, const std::string& env) {
  const std::string want = ReadFile(testkit::SourcePath(golden));
  std::string pane;
  for (int attempt = 0; attempt < 3; ++attempt) {
    pane = RunInTmux(width, env);
    if (pane == want) break;
  }
  return pane;
}

class TerminalDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    WriteFile("TALVERIN.CFG", CrLf({"NAME Joe Sysop", "NODEADDR 1:234/5", "MSGDIR Fnetmail",
                                    "LOG mailer.log"}));
    WriteFile("mailer.log", CrLf({"----------  Thu 14 Mar 24", "+ 02:00:01  Sysop on line"}));
    std::filesystem::create_directory("netmail");
  }
  TempDir dir_;
};

TEST_F(TerminalDisplay, ColourBannerSpinnerAndFinished) {
  const std::string golden = "tests/e2e/golden/terminal/colour.pane";
  EXPECT_TRUE(MatchesGolden(golden, PaneLike(golden, 80, "TERM=screen COLORTERM= NO_COLOR=")));
}

TEST_F(TerminalDisplay, NoColourKeepsTheLayoutWithoutColours) {
  const std::string golden = "tests/e2e/golden/terminal/no_color.pane";
  EXPECT_TRUE(MatchesGolden(golden, PaneLike(golden, 80, "TERM=screen COLORTERM= NO_COLOR=1")));
}

TEST_F(TerminalDisplay, ADumbTerminalAndANarrowWindowGetPlainLines) {
  const std::string golden = "tests/e2e/golden/terminal/plain.pane";
  EXPECT_TRUE(MatchesGolden(golden, PaneLike(golden, 80, "TERM=dumb")));
  EXPECT_TRUE(MatchesGolden(golden, PaneLike(golden, 60, "TERM=screen COLORTERM= NO_COLOR=")));
}

}  // namespace
}  // namespace talverin
