// Complete runs of the real program posting into Squish bases: the sample
// system's reports (whole files against golden files, numbers beyond 31
// bits in the run log), a base that cannot be opened, and eight programs
// posting into one base at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/squish_fixture.hpp"
#include "support/testkit.hpp"

namespace talverin {
namespace {

namespace fsys = std::filesystem;
using msgbase::testing::BaseRecordBytes;
using msgbase::testing::SquishBaseIsConsistent;
using msgbase::testing::Walked;
using testkit::MatchesGolden;
using testkit::ReadFile;
using testkit::RunTalverin;
using testkit::SourcePath;
using testkit::TempDir;
using testkit::WriteFile;

const std::string kGolden = "tests/e2e/golden/squish/";

void SampleSystem(const std::string& msgDir, const std::string& bbs = "The Sample Board") {
  testkit::CopySampleSystem(msgDir, bbs);
}

// An empty base whose next unique number is 2^31: the numbers given are
// past what a signed 32-bit or any 16-bit number shows.
TEST(SquishRun, TheSampleSystemPostsEveryReportIntoTheBase) {
  TempDir dir;
  SampleSystem("Smail/NetMail.sqd");
  fsys::create_directory("mail");
  WriteFile("mail/netmail.sqd", BaseRecordBytes({.nextUnique = 0x80000000u}));
  WriteFile("mail/netmail.sqi", "");
  auto r = RunTalverin({"TALVERIN.CFG"}, "1996-01-17 08:00:00");
  ASSERT_EQ(r.exitCode, 0) << r.output;

  std::string sqd = ReadFile("mail/netmail.sqd");
  std::string sqi = ReadFile("mail/netmail.sqi");
  Walked w;
  ASSERT_TRUE(SquishBaseIsConsistent(sqd, sqi, &w));
  EXPECT_EQ(w.uniques, (std::vector<std::uint32_t>{2147483648u, 2147483649u, 2147483650u}));
  EXPECT_TRUE(MatchesGolden(kGolden + "sample.sqd", sqd));
  EXPECT_TRUE(MatchesGolden(kGolden + "sample.sqi", sqi));
  EXPECT_TRUE(MatchesGolden(kGolden + "sample_run.log", ReadFile("TALVERIN.LOG")));
  // The summary's body is the report, line for line, then the tail.
  std::string body;
  for (char c : ReadFile("daily.rpt")) {
    if (c != '\n') body += c;
  }
  // The character set is in the control information, where Squish readers
  // look for kludges, not in the text.
  EXPECT_EQ(w.controls[0], std::string("\x01" "CHRS: CP437 2\0", 15));
  EXPECT_EQ(w.texts[0], body + " \r--- Sorvantis Cost Summary Report v1.0\r * Origin: The Sample Board (1:234/5)\r\r");
}

TEST(SquishRun, ABaseWithoutItsIndexCannotBeOpened) {
  TempDir dir;
  SampleSystem("Snetmail");
  WriteFile("netmail.sqd", BaseRecordBytes({}));
  auto r = RunTalverin({"TALVERIN.CFG"}, "1996-01-17 08:00:00");
  EXPECT_EQ(r.exitCode, 3) << r.output;
  EXPECT_NE(ReadFile("TALVERIN.LOG").find("  ERROR - Cannot Open Message Area Snetmail!\r\n"),
            std::string::npos);
  EXPECT_EQ(ReadFile("netmail.sqd"), BaseRecordBytes({}));
}

// Eight programs start at once, each in its own directory with its own
// board name, and post their summary, detailed and file-request reports
// into one base; round after round. Returns the walk over the base.
void PostFromEightProgramsAtOnce(const std::string& base, int rounds, Walked& w) {
  constexpr int kPrograms = 8;
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::string> subs =
        testkit::SampleSystemsSharing("S" + base, "r" + std::to_string(round), kPrograms);
    ASSERT_TRUE(testkit::RunTalverinAtOnce(subs));
    for (int p = 0; p < kPrograms; ++p) {
      std::string sub = "r" + std::to_string(round) + "p" + std::to_string(p);
      EXPECT_EQ(ReadFile(sub + "/rc"), "0\n") << ReadFile(sub + "/out");
      // Each program logged the three numbers it was given.
      std::string log = ReadFile(sub + "/TALVERIN.LOG");
      EXPECT_EQ(std::count(log.begin(), log.end(), '#'), 3) << sub;
    }
  }
  ASSERT_TRUE(SquishBaseIsConsistent(ReadFile(base + ".sqd"), ReadFile(base + ".sqi"), &w));
}

TEST(SquishRun, EightProgramsPostingAtOnceEachMessageOnce) {
  TempDir dir;
  const std::string base = dir.path() + "/shared/netmail";
  fsys::create_directory("shared");
  WriteFile(base + ".sqd", BaseRecordBytes({}));
  WriteFile(base + ".sqi", "");
  constexpr int kRounds = 4;
  Walked w;
  ASSERT_NO_FATAL_FAILURE(PostFromEightProgramsAtOnce(base, kRounds, w));
  ASSERT_EQ(w.texts.size(), std::size_t{3 * kRounds * 8});
  // Unique numbers 1 up, none twice (the walk checks that they rise).
  EXPECT_EQ(w.uniques.front(), 1u);
  EXPECT_EQ(w.uniques.back(), std::uint32_t{3 * kRounds * 8});
  for (int round = 0; round < kRounds; ++round) {
    for (int p = 0; p < 8; ++p) {
      std::string origin = " * Origin: Board r" + std::to_string(round) + "p" + std::to_string(p) + " (";
      int found = 0;
      for (const auto& t : w.texts) found += t.find(origin) != std::string::npos;
      EXPECT_EQ(found, 3) << origin;
    }
  }
}

// The same with a message limit: purges and reused free frames under the
// lock of eight programs keep both chains whole.
TEST(SquishRun, EightProgramsPostingIntoALimitedBase) {
  TempDir dir;
  const std::string base = dir.path() + "/shared/netmail";
  fsys::create_directory("shared");
  WriteFile(base + ".sqd", BaseRecordBytes({.limit = 20}));
  WriteFile(base + ".sqi", "");
  Walked w;
  ASSERT_NO_FATAL_FAILURE(PostFromEightProgramsAtOnce(base, 2, w));
  ASSERT_EQ(w.texts.size(), 20u);
  EXPECT_EQ(w.uniques.front(), 29u);  // 48 posted, the newest 20 kept
  EXPECT_EQ(w.uniques.back(), 48u);
  // Fewer frames than posts: freed frames were taken again.
  EXPECT_FALSE(w.free.empty());
  EXPECT_LT(w.messages.size() + w.free.size(), 48u);
}

}  // namespace
}  // namespace talverin
