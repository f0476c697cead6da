// The fault sweep must tell a writer that can leave a half-written file
// from one that cannot.
#include "support/fault_sweep.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>

#include "common/file_error.hpp"
#include "common/fs.hpp"
#include "common/replacement.hpp"
#include "support/testkit.hpp"

namespace talverin {
namespace {

// Wraps a writer as a sweep: each set-up puts the old DATA.DAT in place, and a run turns a
// FileError into its code, or gives 0 on success. The lambda copies `write` because the parameter
// is gone by the time the sweep runs.
testkit::FaultSweep SweepOf(std::function<void()> write) {
  testkit::FaultSweep sweep;
  sweep.setUp = [] { testkit::WriteFile("DATA.DAT", "old contents"); };
  sweep.run = [write]() -> int {
    try {
      write();
    } catch (const FileError& e) {
      return e.code();
    }
    return 0;
  };
  return sweep;
}

TEST(FaultSweep, ReplacingAtomicallyPasses) {
  auto rows = testkit::RunFaultSweep(SweepOf([] { ReplaceFileAtomically("DATA.DAT", "new contents, longer"); }));
  EXPECT_TRUE(testkit::SweepClean(rows));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_GT(rows[0].points, 3);
  EXPECT_EQ(rows[2].points, 1);  // one write to cut short
}

TEST(FaultSweep, RewritingInPlaceIsCaught) {
  auto rows = testkit::RunFaultSweep(SweepOf([] {
    // The old contents are lost here, before the new ones are complete; a fault between the two
    // writes leaves just "new ".
    File f = File::Create("DATA.DAT");
    f.WriteAll("new ");
    f.WriteAll("contents, longer");
    f.Close();
  }));
  EXPECT_FALSE(testkit::SweepClean(rows));
  // Every kind of fault has to find the problem by itself, since one bad row would already make
  // SweepClean false.
  for (const auto& row : rows) EXPECT_FALSE(row.problems.empty()) << testkit::FaultName(row.kind);
}

TEST(FaultSweep, AWrongCodeAndLeftoversAreCaught) {
  auto sweep = SweepOf([] {
    File tmp = File::Create("DATA.TMP");
    tmp.WriteAll("new contents");
    tmp.Close();
    RenameOverOrThrow("DATA.TMP", "DATA.DAT");
  });
  // The temporary stays behind after a failed write: a leftover.
  EXPECT_FALSE(testkit::SweepClean(testkit::RunFaultSweep(sweep)));
  sweep.ignore = [](const std::string& path) { return path == "DATA.TMP"; };
  EXPECT_TRUE(testkit::SweepClean(testkit::RunFaultSweep(sweep)));
  // DATA.TMP is still ignored, so the narrower rule for codes is the only change from the clean
  // sweep above.
  sweep.expectedCode = [](testkit::FaultKind, int code) { return code == 28; };
  EXPECT_FALSE(testkit::SweepClean(testkit::RunFaultSweep(sweep)));
}

}  // namespace
}  // namespace talverin
