// The ways a run of the real program ends: the mailer log not found, a
// parameter error, a normal run, and a run log that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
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
  EXPECT_EQ(r.exit_code, 0) << r.output;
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
    EXPECT_EQ(r.exit_code, ENOENT) << r.output;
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
  EXPECT_EQ(r.exit_code, 10) << r.output;
  EXPECT_NE(r.output.find("Incorrect Command"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("TALVERIN ADD <type> <node number> <sysop_name> <hub number."),
            std::string::npos)
      << r.output;
  // A second error appends to the same log.
  r = RunTalverin({"delete"}, "2024-03-14 13:05:09");
  EXPECT_EQ(r.exit_code, 10) << r.output;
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
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("FINISHED"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Not Found"), std::string::npos) << r.output;
  EXPECT_TRUE(WorkFilesLeft().empty());
  EXPECT_TRUE(Exists("TALVERIN.LR"));
  EXPECT_TRUE(Exists("daily.rpt"));
  // The mailer log is only read.
  EXPECT_NE(ReadFile("mailer.log").find("Mail transfer completed"), std::string::npos);
}

TEST(RunEndings, ARunLogThatCannotBeCreatedIsAFileErrorEnding) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions are not enforced for root";
  TempDir dir;
  ASSERT_EQ(chmod(".", 0555), 0);
  auto r = RunTalverin({}, kWhen);
  chmod(".", 0755);
  EXPECT_EQ(r.exit_code, EACCES) << r.output;
  EXPECT_NE(r.output.find("TALVERIN.LOG"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("FINISHED"), std::string::npos) << r.output;
}

TEST(RunEndings, ADirectoryAsConfigurationFileIsAFileErrorEnding) {
  TempDir dir;
  std::filesystem::create_directory("MY.CFG");
  auto r = RunTalverin({"my.cfg"}, kWhen);
  EXPECT_EQ(r.exit_code, EISDIR) << r.output;
  EXPECT_NE(r.output.find("MY.CFG"), std::string::npos) << r.output;
  // The run log holds the header, and was closed on the way out.
  EXPECT_EQ(ReadFile("TALVERIN.LOG"), "\r\n--- 10:21:34 a.m.  Thursday March 14, 2024\r\n");
}

}  // namespace
}  // namespace talverin
