// The fault sweep: runs an operation again and again with the 1st, 2nd,
// 3rd ... file call failing, until a run completes without reaching the
// armed call, and checks after every run that
//
//  - the result is an error the operation may give for that fault (or 0
//    when it got over the fault), and
//  - every file is byte for byte what it was before the run, or wholly
//    what a run without faults leaves; with failureLeavesAllOld, a failed
//    run leaves every file as it was (a message base), and a run that got
//    over its fault leaves every file as the clean run does.
//
// Each run starts in a fresh temporary directory (the current directory)
// that setUp fills; the faulty file system is installed only around `run`.
// The three kinds: ENOSPC and EIO fail the Nth call of any kind in `calls`
// (open, read, write, sync, truncate, rename, lock, close, remove); a short
// write stores half of the Nth write and fails the rest with ENOSPC.
//
//   testkit::FaultSweep sweep;
//   sweep.setUp = [] { ... write the starting files ... };
//   sweep.run = [] { return area.SaveMessage(); };   // 0 = completed
//   sweep.failureLeavesAllOld = true;
//   auto rows = testkit::RunFaultSweep(sweep);
//   EXPECT_TRUE(testkit::SweepClean(rows));
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/fs.hpp"

namespace talverin::testkit {

enum class FaultKind { kNoSpace, kIoError, kShortWrite };
const char* FaultName(FaultKind kind);

struct FaultSweep {
  // Writes the starting files into the current directory.
  std::function<void()> setUp;
  // Runs the operation; its result code or exit code, 0 when it completed.
  std::function<int()> run;
  // Paths (relative, '/'-separated) that are not checked: work files that
  // an ending leaves behind, the run log.
  std::function<bool(const std::string& path)> ignore;
  // Whether a failing run's code is right for the fault; any non-zero code
  // when not given.
  std::function<bool(FaultKind kind, int code)> expectedCode;
  bool failureLeavesAllOld = false;
  std::uint16_t calls = kAllCalls;
  std::vector<FaultKind> kinds = {FaultKind::kNoSpace, FaultKind::kIoError, FaultKind::kShortWrite};
};

struct SweepRow {
  FaultKind kind = FaultKind::kNoSpace;
  int points = 0;    // runs that reached the armed call
  int failed = 0;    // of them, ended with an error
  int survived = 0;  // of them, completed all the same
  std::set<int> codes;  // the codes the failed runs ended with
  std::vector<std::string> problems;
};

// The clean run must complete (result 0); its files are the "new" state.
std::vector<SweepRow> RunFaultSweep(const FaultSweep& sweep);

// Success when no row has a problem; the failure names the first few.
::testing::AssertionResult SweepClean(const std::vector<SweepRow>& rows);

// "| operation | kind | points | failed | survived | codes | problems |" rows.
std::string SweepTable(const std::string& operation, const std::vector<SweepRow>& rows);

}  // namespace talverin::testkit
