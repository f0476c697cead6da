// The ways a run of the real program ends: the mailer log not found, a
// missing configuration, a parameter error, a normal run, a run log that
// cannot be written, and a second run while another one is at work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/testkit.hpp"

namespace talverin {
namespace {

using testkit::CrLf;
using testkit::Exists;
using testkit::MatchesGolden;
using testkit::ReadFile;
using testkit::RunTalverin;
using testkit::TempDir;
using testkit::WriteFile;

const char* kWhen = "2024-03-14 10:21:34";

std::vector<std::string> WorkFilesLeft() {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    std::string name = e.path().filename().string();
    if (name.find("$$") != std::string::npos) found.push_back(name);
  }
  return found;
}

TEST(RunEndings, WithoutAMailerLogTheRunEndsWithNotFound) {
  TempDir dir;
  WriteFile("TALVERIN.CFG", CrLf({"LOG mailer.log", "MSGDIR Fnetmail"}));
  auto r = RunTalverin({"--verbose"}, kWhen);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("mailer.log Not Found"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("talverin: mailer log mailer.log not found\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("FINISHED"), std::string::npos) << r.output;
  EXPECT_TRUE(WorkFilesLeft().empty());
  EXPECT_FALSE(Exists("TALVERIN.LR"));
  EXPECT_EQ(ReadFile("TALVERIN.LOG"), "\r\n--- 10:21:34 a.m.  Thursday March 14, 2024\r\n");
}

// A cron job with a mistyped configuration name must not end as a success.
// HELP is a configuration name, not a command word.
TEST(RunEndings, AMissingConfigurationFileIsAFileErrorEnding) {
  TempDir dir;
  WriteFile("mailer.log", CrLf({"----------  Thu 14 Mar 24", "+ 02:00:01  BinkleyTerm begin"}));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "talverin: configuration file TALVERIN.CFG not found. "},
      {{"HELP"}, "talverin: configuration file HELP not found. "},
      {{"my.cfg", "RESET"}, "talverin: configuration file MY.CFG not found. "},
  };
  for (const Case& c : cases) {
    auto r = RunTalverin(c.args, kWhen);
    EXPECT_EQ(r.exitCode, ENOENT) << r.output;
    EXPECT_NE(r.output.find(std::string(c.message) + "talverin --help shows the command line.\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("FINISHED"), std::string::npos) << r.output;
  }
  // Each run wrote its header to the run log and nothing else anywhere.
  EXPECT_TRUE(MatchesGolden("tests/e2e/golden/run_endings/no_configuration.log", ReadFile("TALVERIN.LOG")));
  EXPECT_TRUE(WorkFilesLeft().empty());
  EXPECT_FALSE(Exists("TALVERIN.LR"));
  EXPECT_FALSE(Exists("MY.LR"));
}

TEST(RunEndings, AParameterErrorShowsTheUsageAndEndsWithTen) {
  TempDir dir;
  WriteFile("TALVERIN.CFG", "");
  auto r = RunTalverin({"--verbose", "ADD", "NODE", "1:0/0"}, kWhen);
  EXPECT_EQ(r.exitCode, 10) << r.output;
  EXPECT_NE(r.output.find("Incorrect Command"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("TALVERIN ADD <type> <node number> <sysop_name> <hub number."),
            std::string::npos)
      << r.output;
  // A second error appends to the same log.
  r = RunTalverin({"delete"}, "2024-03-14 13:05:09");
  EXPECT_EQ(r.exitCode, 10) << r.output;
  EXPECT_TRUE(MatchesGolden("tests/e2e/golden/run_endings/usage_error.log",
                            ReadFile("TALVERIN.LOG")));
}

TEST(RunEndings, ANormalRunFinishesAndRemovesItsWorkFiles) {
  TempDir dir;
  WriteFile("TALVERIN.CFG",
            CrLf({"; a tiny system", "NAME Joe Sysop", "BBS The Test Board", "NODEADDR 1:234/5",
                  "MSGDIR Fnetmail", "LOG mailer.log", "REPORTNAME daily.rpt",
                  "COSTFILE cost.tbl"}));
  WriteFile("cost.tbl", CrLf({"DIAL PREFIX 713", "COST LOCAL 0", "1-800 25"}));
  WriteFile("mailer.log",
            CrLf({"", "----------  Thu 14 Mar 24", "+ 02:00:01  Calling The Hub, 1:234/1, 1-800-555-1234",
                  "+ 02:00:20  CONNECT 14400", "+ 02:00:22  The Hub, 1:234/1",
                  "  02:00:30  Sent C:\\OUT\\00EA0001.PKT",
                  "  02:00:31  Eff (2048 bytes) 98%, 1100 Cps",
                  "+ 02:01:05  Mail transfer completed"}));
  std::filesystem::create_directory("netmail");
  auto r = RunTalverin({"--verbose"}, kWhen);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("FINISHED"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Not Found"), std::string::npos) << r.output;
  EXPECT_TRUE(WorkFilesLeft().empty());
  EXPECT_TRUE(Exists("TALVERIN.LR"));
  EXPECT_TRUE(Exists("daily.rpt"));
  // The mailer log is only read.
  EXPECT_NE(ReadFile("mailer.log").find("Mail transfer completed"), std::string::npos);
}

TEST(RunEndings, ADirectoryAsConfigurationFileIsAFileErrorEnding) {
  TempDir dir;
  std::filesystem::create_directory("MY.CFG");
  auto r = RunTalverin({"my.cfg"}, kWhen);
  EXPECT_EQ(r.exitCode, EISDIR) << r.output;
  EXPECT_NE(r.output.find("MY.CFG"), std::string::npos) << r.output;
  // The run log holds the header, and was closed on the way out.
  EXPECT_EQ(ReadFile("TALVERIN.LOG"), "\r\n--- 10:21:34 a.m.  Thursday March 14, 2024\r\n");
}

// Names and sizes of everything in the directory.
std::map<std::string, std::uintmax_t> Listing() {
  std::map<std::string, std::uintmax_t> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(".")) {
    files[e.path().string()] = e.is_regular_file() ? e.file_size() : 0;
  }
  return files;
}

// Feeds the pipe that stands for the mailer log, once its reader has opened
// it; gives up after ten seconds, so a run that never got there cannot hang
// the test.
bool FeedPipe(const std::string& path, const std::string& contents) {
  for (int i = 0; i < 200; ++i) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      bool ok = ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
      ::close(fd);
      return ok;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Two runs in one directory would mix their work files. While one run is at
// work (here it waits for its mailer log, a pipe), a second run or command
// changes nothing and ends at once with 11; the first run is undisturbed.
TEST(RunEndings, ASecondRunWhileOneIsAtWorkEndsWithElevenAndChangesNothing) {
  TempDir dir;
  std::filesystem::create_directory("netmail");
  WriteFile("TALVERIN.CFG", CrLf({"NAME Joe Sysop", "BBS The Test Board", "NODEADDR 1:234/5", "MSGDIR Fnetmail",
                                  "LOG mailer.log", "REPORTNAME daily.rpt"}));
  ASSERT_EQ(mkfifo("mailer.log", 0644), 0);
  const std::string first = testkit::FakeTimePrefix(kWhen) + "'" + TALVERIN_BINARY + "' 2>&1";
  FILE* running = popen(first.c_str(), "r");
  ASSERT_NE(running, nullptr);
  // The header is written once the first run holds the run log.
  for (int i = 0; i < 200 && ReadFile("TALVERIN.LOG").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string header = ReadFile("TALVERIN.LOG");
  EXPECT_EQ(header, "\r\n--- 10:21:34 a.m.  Thursday March 14, 2024\r\n");
  // A run with another configuration (whose mailer log is a plain file) and
  // a command.
  WriteFile("B.CFG", CrLf({"NAME Ann Other", "NODEADDR 1:234/5", "MSGDIR Fnetmail", "LOG b.log", "REPORTNAME b.rpt"}));
  WriteFile("b.log", CrLf({"----------  Thu 14 Mar 24", "+ 02:00:01  BinkleyTerm begin"}));
  const auto before = Listing();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"b.cfg"}, {"RESET"}}) {
    auto r = RunTalverin(args, "2024-03-14 10:22:00");
    EXPECT_EQ(r.exitCode, 11) << r.output;
    EXPECT_EQ(r.output, "talverin: another talverin run is working in this directory\n");
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(ReadFile("TALVERIN.LOG"), header);
  }

  EXPECT_TRUE(FeedPipe("mailer.log", CrLf({"----------  Thu 14 Mar 24", "+ 02:00:01  BinkleyTerm begin"})));
  std::string output;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, running)) > 0) output.append(buf, n);
  const int status = pclose(running);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_TRUE(WorkFilesLeft().empty());
  EXPECT_TRUE(MatchesGolden("tests/e2e/golden/run_endings/second_run.log", ReadFile("TALVERIN.LOG")));

  // The lock went with the first run.
  std::filesystem::remove("mailer.log");
  WriteFile("mailer.log", CrLf({"----------  Thu 14 Mar 24", "+ 02:00:01  BinkleyTerm begin"}));
  EXPECT_EQ(RunTalverin({}, "2024-03-14 10:30:00").exitCode, 0);
}

}  // namespace
}  // namespace talverin
