// The program as a Linux command: --help and --version, options before the
// configuration, silence under cron with every problem as one line on
// standard error, and a reader of its output that goes away.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/testkit.hpp"

namespace talverin {
namespace {

using testkit::CrLf;
using testkit::Exists;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

struct Streams {
  int exitCode = -1;
  std::string out, err;
};

// The real binary under a stopped clock, standard output and standard error
// kept apart; `pipeTo` puts a command after it in a pipe.
Streams RunProgram(const std::vector<std::string>& args, const std::string& pipeTo = "") {
  // The redirection stands before the pipe is added, so it catches the program's errors and not
  // those of the reader. Arguments are only wrapped in single quotes, so they must hold none
  // themselves.
  std::string cmd = testkit::FakeTimePrefix("2024-03-14 10:21:34") + "'" + TALVERIN_BINARY + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " 2>stderr.txt";
  // A pipeline normally ends with the status of its last command, so a crash of the program would
  // hide behind head's 0. PIPESTATUS belongs to bash, hence bash -c; the backslash keeps the outer
  // shell from expanding it too early.
  if (!pipeTo.empty()) cmd = "bash -c \"" + cmd + " | " + pipeTo + "; exit \\${PIPESTATUS[0]}\"";
  const testkit::RunResult r = testkit::RunShell(cmd);
  Streams s;
  s.exitCode = r.exitCode;
  // With `pipeTo` this is what the reader passed on, not everything the program printed.
  s.out = r.output;
  s.err = ReadFile("stderr.txt");
  // Removed so that FilesHere() sees only what the program itself left behind.
  std::filesystem::remove("stderr.txt");
  return s;
}

// The directory order is unspecified, so sort the names before comparing them with a list of more
// than one; the tests here only compare with an empty one.
std::vector<std::string> FilesHere() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename());
  return names;
}

void WriteTinySystem(const std::vector<std::string>& extraConfig = {}) {
  std::vector<std::string> config = {"NAME Joe Sysop", "BBS The Test Board", "NODEADDR 1:234/5",
                                     "MSGDIR Fnetmail", "LOG mailer.log", "COSTFILE costs.tbl"};
  config.insert(config.end(), extraConfig.begin(), extraConfig.end());
  WriteFile("TALVERIN.CFG", CrLf(config));
  WriteFile("costs.tbl", CrLf({"DIAL PREFIX 713", "COST LOCAL 0", "555 25"}));
  // The logged call ends at 02:01:05 on the day of the stopped clock, so it lies before the run at
  // 10:21:34.
  WriteFile("mailer.log",
            CrLf({"----------  Thu 14 Mar 24", "+ 02:00:01  Calling The Hub, 1:234/1, 555-1234",
                  "+ 02:00:20  CONNECT 14400", "+ 02:01:05  Mail transfer completed"}));
  std::filesystem::create_directory("netmail");
}

TEST(CommandLineOptions, HelpAndVersionReadAndWriteNothing) {
  TempDir dir;
  for (const char* help : {"--help", "-h"}) {
    // RESET comes along to show that help wins over a command; the empty directory at the end
    // proves that it did not run.
    Streams s = RunProgram({help, "RESET"});
    EXPECT_EQ(s.exitCode, 0) << s.err;
    EXPECT_TRUE(s.out.starts_with("Usage: talverin [OPTION]... [CONFIGURATION-FILE] [COMMAND]\n"))
        << s.out;
    for (const char* part : {"REPORT ALL", "talverin ADD NODE", "--verbose", "man talverin"})
      EXPECT_NE(s.out.find(part), std::string::npos) << part;
    EXPECT_EQ(s.err, "");
  }
  for (const char* version : {"--version", "-V"}) {
    Streams s = RunProgram({version});
    EXPECT_EQ(s.exitCode, 0);
    EXPECT_EQ(s.out, "talverin 1.2.0\n");
  }
  EXPECT_EQ(FilesHere(), std::vector<std::string>{}) << "no run log, no work file";
}

TEST(CommandLineOptions, AnUnknownOptionShowsTheUsageOnStandardErrorAndEndsWithTen) {
  TempDir dir;
  Streams s = RunProgram({"--colour", "TALVERIN.CFG"});
  EXPECT_EQ(s.exitCode, 10);
  EXPECT_EQ(s.out, "");
  EXPECT_TRUE(s.err.starts_with("talverin: unknown option --colour\nUsage: talverin")) << s.err;
  EXPECT_EQ(FilesHere(), std::vector<std::string>{});
}

TEST(CommandLineOptions, UnderCronASuccessfulRunSaysNothingAndVerboseShowsTheProgress) {
  TempDir dir;
  WriteTinySystem();
  Streams quiet = RunProgram({});
  EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  // Silence alone could also mean that nothing was done; the last-run file shows that the run did
  // its work.
  EXPECT_TRUE(Exists("TALVERIN.LR"));

  Streams verbose = RunProgram({"--verbose"});
  EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
  EXPECT_NE(verbose.out.find("Sorvantis Log Summary"), std::string::npos) << verbose.out;
  EXPECT_NE(verbose.out.find("FINISHED"), std::string::npos) << verbose.out;
  EXPECT_EQ(verbose.out.find('\x1b'), std::string::npos) << "no escape codes in plain lines";
}

TEST(CommandLineOptions, EveryProblemIsOneLineOnStandardError) {
  struct Case {
    const char* what;
    std::vector<std::string> config;
    bool removeLog;
    int exitCode;
    const char* line;
  };
  // Problems with the log, a key or the cost file leave the exit code at 0; a message area that
  // cannot be opened ends the run with 3.
  const Case cases[] = {
      {"log not found", {}, true, 0, "talverin: mailer log mailer.log not found\n"},
      {"unknown key", {"REPROTNAME daily.rpt"}, false, 0,
       "talverin: TALVERIN.CFG:7: unknown key REPROTNAME, line ignored\n"},
      {"cost file", {"COSTFILE nowhere.tbl"}, false, 0,
       "talverin: cannot use cost file nowhere.tbl: it is missing, empty or has no dial or cost "
       "line; every call counts as free\n"},
      {"message base", {"MSGDIR Fno/such/dir"}, false, 3,
       "talverin: cannot open message area Fno/such/dir: No such file or directory\n"},
      {"area letter", {"MSGDIR Xnetmail"}, false, 3,
       "talverin: improper format for message directory Xnetmail: MSGDIR starts with F, J, S, H "
       "or E\n"
       "talverin: cannot open message area Xnetmail\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteTinySystem(c.config);
    if (c.removeLog) std::filesystem::remove("mailer.log");
    Streams s = RunProgram({});
    EXPECT_EQ(s.exitCode, c.exitCode) << s.err;
    EXPECT_EQ(s.out, "");
    // Compares the whole stream, so an additional or repeated message fails the case too.
    EXPECT_EQ(s.err, c.line);
  }
}

TEST(CommandLineOptions, KeysAReportNeedsAreNamedWhenMissing) {
  TempDir dir;
  // Written by hand because WriteTinySystem() sets both keys that must be missing here.
  WriteFile("TALVERIN.CFG", CrLf({"BBS The Test Board", "MSGDIR Fnetmail", "LOG mailer.log"}));
  WriteFile("mailer.log", CrLf({"----------  Thu 14 Mar 24", "+ 02:00:01  Sysop on line"}));
  std::filesystem::create_directory("netmail");
  Streams s = RunProgram({});
  EXPECT_EQ(s.exitCode, 0) << s.err;
  EXPECT_EQ(s.err,
            "talverin: NAME is not set in TALVERIN.CFG: reports need it\n"
            "talverin: NODEADDR is not set in TALVERIN.CFG: reports need it\n");
}

TEST(CommandLineOptions, AReaderThatGoesAwayDoesNotEndTheRun) {
  TempDir dir;
  WriteTinySystem();
  // head leaves after one line while the program may still be writing. An unhandled SIGPIPE would
  // kill it, and bash would report 128 + 13 = 141 instead of 0.
  Streams s = RunProgram({"--verbose"}, "head -1");
  EXPECT_EQ(s.exitCode, 0) << s.err;
  EXPECT_EQ(s.out.size(), s.out.find('\n') + 1) << "head passed one line";
  EXPECT_TRUE(Exists("TALVERIN.LR")) << "the run went through to its end";
  EXPECT_EQ(s.err, "");
}

}  // namespace
}  // namespace talverin
