// A message base that was missing for a night gets that night's reports
// once: the run that cannot post ends as before and changes nothing else,
// and the next night's run posts them before its own, counts nothing twice,
// and ends where two undisturbed nights end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/sweep_system.hpp"
#include "support/testkit.hpp"

namespace talverin {
namespace {

using namespace sweep;

// Runs the commands up to and including `last`, starting from `s`; the
// message area is taken away for the command `missing` (none when -1).
Snapshot Nights(std::size_t last, int missing, std::string& runLog) {
  const fsys::path root = fsys::current_path();
  Snapshot s = FirstState();
  Restore(root, s);
  for (std::size_t i = 0; i <= last; ++i) {
    const Operation& op = Operations()[i];
    for (const auto& [file, contents] : op.before) WriteFile(file, contents);
    const bool away = static_cast<int>(i) == missing;
    if (away) fsys::rename("netmail", "netmail.away");
    const testkit::RunResult r = testkit::RunTalverin(op.args, op.when);
    if (away) {
      EXPECT_NE(r.exitCode, 0) << op.name;
      fsys::rename("netmail.away", "netmail");
    } else {
      EXPECT_EQ(r.exitCode, 0) << op.name << r.output;
    }
  }
  runLog = ReadFile("TALVERIN.LOG");
  return Take(root);
}

// A message carries the time it was posted: the date text at offset 144 (20
// bytes) and the written and arrived stamps at 176 (8 bytes) of a *.MSG
// header. The rest must be the same.
Snapshot WithoutPostingTimes(Snapshot s) {
  for (auto& [file, contents] : s) {
    if (file.size() < 4 || file.compare(file.size() - 4, 4, ".msg") != 0 || contents.size() < 190) continue;
    contents.replace(144, 20, 20, '*');
    contents.replace(176, 8, 8, '*');
  }
  return s;
}

TEST(MissedNight, TheNextRunPostsThatNightsReportsOnceAndCountsNothingTwice) {
  std::string undisturbedLog, log;
  Snapshot undisturbed, missed, firstNightFailed;
  {
    testkit::TempDir dir;
    undisturbed = Nights(2, -1, undisturbedLog);
  }
  {
    testkit::TempDir dir;
    std::string ignored;
    const Snapshot reset = Nights(0, -1, ignored);
    firstNightFailed = Nights(1, 1, ignored);
    // The night without its area changed nothing but the journal and the
    // queued reports.
    for (const auto& [file, contents] : reset) {
      EXPECT_EQ(firstNightFailed.count(file) ? firstNightFailed.at(file) : "(missing)", contents) << file;
    }
  }
  {
    testkit::TempDir dir;
    missed = Nights(2, 1, log);
  }
  EXPECT_EQ(Difference(WithoutPostingTimes(undisturbed), WithoutPostingTimes(missed)), "");
  EXPECT_NE(log.find(" Completing the commit of an interrupted run\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Commit of the interrupted run completed\r\n"), std::string::npos) << log;
  // The first night's three reports and the second night's three, once each.
  std::size_t posts = 0;
  for (std::size_t at = log.find("posted to Area"); at != std::string::npos; at = log.find("posted to Area", at + 1)) {
    ++posts;
  }
  EXPECT_EQ(posts, 6u) << log;
}

}  // namespace
}  // namespace talverin
