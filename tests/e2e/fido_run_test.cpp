// Complete runs of the real program posting into Fido netmail directories:
// a directory of a long path, and one directory shared by eight programs
// posting at once, round after round, where every report is posted exactly
// once under a number of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "msgbase/fido_fixture.hpp"
#include "support/testkit.hpp"

namespace talverin {
namespace {

namespace fsys = std::filesystem;
using testkit::ReadFile;
using testkit::TempDir;

// The numbers a run log names: "... as MSG # 12."
std::vector<int> LoggedNumbers(const std::string& log) {
  std::vector<int> numbers;
  for (std::size_t at = log.find("MSG # "); at != std::string::npos; at = log.find("MSG # ", at + 1)) {
    numbers.push_back(std::atoi(log.c_str() + at + 6));
  }
  return numbers;
}

// A path longer than the old DOS buffers: the reports go into the
// directory named, not into the part of its path that fitted.
TEST(FidoRun, ALongDirectoryPathIsUsedWhole) {
  TempDir dir;
  const std::string parent = dir.path() + "/" + std::string(200 - dir.path().size(), 'p');
  const std::string netmail = parent + "/netmail";
  fsys::create_directories(netmail);
  testkit::CopySampleSystem("F" + netmail);
  auto r = testkit::RunTalverin({"TALVERIN.CFG"}, "1996-01-17 08:00:00");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(msgbase::testing::Listing(netmail), (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));
  EXPECT_EQ(msgbase::testing::Listing(parent), std::vector<std::string>{"netmail"});
  EXPECT_NE(ReadFile("TALVERIN.LOG").find("posted to Area F" + netmail + " as MSG # 4."), std::string::npos);
}

TEST(FidoRun, EightProgramsPostingIntoOneDirectoryEachReportOnce) {
  TempDir dir;
  const std::string netmail = dir.path() + "/shared/netmail";
  fsys::create_directories(netmail);
  constexpr int kRounds = 6;
  constexpr int kPrograms = 8;
  constexpr int kReportsPerRun = 3;
  std::set<int> logged;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> subs =
        testkit::SampleSystemsSharing("F" + netmail, "r" + std::to_string(round), kPrograms);
    ASSERT_TRUE(testkit::RunTalverinAtOnce(subs, "1996-01-17 08:00:00"));
    for (int p = 0; p < kPrograms; ++p) {
      std::string sub = "r" + std::to_string(round) + "p" + std::to_string(p);
      EXPECT_EQ(ReadFile(sub + "/rc"), "0\n") << ReadFile(sub + "/out");
      std::vector<int> numbers = LoggedNumbers(ReadFile(sub + "/TALVERIN.LOG"));
      EXPECT_EQ(numbers.size(), std::size_t{kReportsPerRun}) << sub;
      for (int n : numbers) EXPECT_TRUE(logged.insert(n).second) << "number " << n << " logged twice";
    }
  }
  // Every file is a message, named as a run log names it, with the origin
  // of one program: no work file, no message lost, none twice.
  std::vector<std::string> names = msgbase::testing::Listing(netmail);
  ASSERT_EQ(names.size(), std::size_t{kRounds * kPrograms * kReportsPerRun});
  std::set<int> onDisk;
  std::multiset<std::string> origins;
  for (const auto& name : names) {
    onDisk.insert(std::atoi(name.c_str()));
    EXPECT_EQ(name, std::to_string(std::atoi(name.c_str())) + ".msg");
    std::string text = ReadFile(netmail + "/" + name);
    std::size_t at = text.find(" * Origin: Board ");
    ASSERT_NE(at, std::string::npos) << name;
    origins.insert(text.substr(at, text.find(' ', at + 17) - at));
  }
  EXPECT_EQ(onDisk, logged);
  for (int round = 0; round < kRounds; ++round) {
    for (int p = 0; p < kPrograms; ++p) {
      std::string origin = " * Origin: Board r" + std::to_string(round) + "p" + std::to_string(p);
      EXPECT_EQ(origins.count(origin), std::size_t{kReportsPerRun}) << origin;
    }
  }
}

}  // namespace
}  // namespace talverin
